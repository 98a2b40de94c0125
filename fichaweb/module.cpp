#include "fichaweb/fichaweb.h"

namespace fichaweb {

telvoro::ModuleNamespace module_namespace;

namespace {

const char* const kGetRequestDoc =
    "Fetches url with a session of its own; returns the response, or None when\n"
    "the final answer is not 200.";
const char* const kLookupDoc =
    "\n"
    "\n"
    "    :param que: lo que busco\n"
    "    :return: {} diccionario\n";

}  // namespace

}  // namespace fichaweb

PYBIND11_MODULE(fichaweb, module) {
    using namespace fichaweb;
    module_namespace.bind(module);
    module.attr("requests") = py::module_::import("requests");
    module.attr("configparser") = py::module_::import("configparser");
    py::module_ datetime_module = py::module_::import("datetime");
    module.attr("datetime") = datetime_module.attr("datetime");
    module.attr("timedelta") = datetime_module.attr("timedelta");
    module.attr("BeautifulSoup") = py::module_::import("bs4").attr("BeautifulSoup");
    module.attr("requests_html") = py::module_::import("requests_html");
    module.attr("sg") = telvoro::import_toolkit();
    module.attr("webbrowser") = py::module_::import("webbrowser");

    py::options options;
    options.disable_function_signatures();
    module.def("get_request", &get_request, kGetRequestDoc, py::arg("url"), py::arg("render") = false);
    module.def("fichaweb", &lookup, kLookupDoc, py::arg("que"));
    module.attr("__test__") = py::dict();
}
