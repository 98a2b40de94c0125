#include "crm_api/crm_api.h"

namespace crm_api {

telvoro::ModuleNamespace module_namespace;
const char* const kSessionSlot = "_sesion";

}  // namespace crm_api

PYBIND11_MODULE(crm_api, module) {
    using namespace crm_api;
    module_namespace.bind(module);
    module.attr("requests") = py::module_::import("requests");
    module.attr("json") = py::module_::import("json");
    module.attr("configparser") = py::module_::import("configparser");
    module.attr("sg") = telvoro::import_toolkit();
    module.attr("sys") = py::module_::import("sys");

    module.attr("conf") = telvoro::make_plain_class(module, "conf", settings_methods());

    py::dict client_methods;
    add_session_methods(client_methods);
    add_record_methods(client_methods);
    module.attr("apicrmforce") = telvoro::make_plain_class(module, "apicrmforce", client_methods,
                                                           py::make_tuple(kSessionSlot));
}
