#include "conf/conf_module.h"

namespace conf_module {

telvoro::ModuleNamespace module_namespace;

}  // namespace conf_module

PYBIND11_MODULE(conf, module) {
    using namespace conf_module;
    module_namespace.bind(module);
    module.attr("configparser") = py::module_::import("configparser");
    module.attr("gettext") = py::module_::import("gettext");
    module.attr("os") = py::module_::import("os");
    module.attr("locale") = py::module_::import("locale");
    module.attr("webbrowser") = py::module_::import("webbrowser");
    module.attr("sg") = telvoro::import_toolkit();
    module.attr("sys") = py::module_::import("sys");
    module.attr("ast") = py::module_::import("ast");
    module.attr("fichaweb") = py::module_::import("fichaweb");
    module.attr("libzamtoconfig") = py::module_::import("libzamtoconfig");

    module.def("foldimg", &foldimg, py::arg("cdir"),
               "The absolute path of cdir inside the folder of the images and catalogues.");
    module.def("idioma", &idioma, py::arg("cidioma"),
               "Installs the catalogue of the language cidioma as the builtin _.");
    module.attr("conf") = telvoro::make_plain_class(module, "conf", config_object_methods());
    module.def("Acercade", &Acercade, "Opens the support web site and shows the support telephone.");
}
