#include "libzamtoconfig/libzamtoconfig.h"

namespace libzamtoconfig {

telvoro::ModuleNamespace module_namespace;

}  // namespace libzamtoconfig

PYBIND11_MODULE(libzamtoconfig, module) {
    using namespace libzamtoconfig;
    module_namespace.bind(module);
    module.attr("os") = py::module_::import("os");
    module.attr("locale") = py::module_::import("locale");

    module.def("manejoini", &manejoini, py::arg("obj"),
               "Adds to obj.configparser what obj.modelo has and it lacks, writing the file\n"
               "when anything was added. True when config.ini did not exist or had no [api].");
    module.def("actualizar_variables", &actualizar_variables, py::arg("obj"),
               "A new dict of every key of the [api] and [windows] sections, as text.");
}
