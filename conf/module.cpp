#include "common/documented_function.h"
#include "common/module_start.h"
#include "conf/conf_module.h"

namespace conf_module {

telvoro::ModuleNamespace module_namespace;

namespace {

const char* const kModuleDoc =
    "The configuration windows of the switchboard.\n\n"
    "conf() is the configuration object: it reads config.ini, installs the\n"
    "interface language and opens the main window when the API credentials are\n"
    "missing; its methods inicioconfig, unircamposlibre and tema are the windows.\n"
    "Acercade() shows the support details.";
const char* const kFoldimgDoc =
    "The absolute path of cdir (a name such as 'img' or 'img\\es.png', '\\' a\n"
    "separator on every platform) inside the folder of the images and catalogues:\n"
    "sys._MEIPASS in a one-file bundle, else the folder of this module. The path\n"
    "is not checked.";
const char* const kIdiomaDoc =
    "Installs the catalogue of the language cidioma (two lower-case letters) as\n"
    "the builtin _. A code without a catalogue, or a damaged one, is printed and\n"
    "leaves the former translation in force. Returns None.";
const char* const kClassDoc =
    "The configuration object: config.ini's settings (configparser) and the\n"
    "run-time settings cvariables, and the configuration windows.";
const char* const kAboutDoc =
    "Opens the vendor's web site in the browser and shows the support telephone in\n"
    "a popup that stays on top; returns None once the popup is closed.";

}  // namespace

}  // namespace conf_module

const char* const conf_module::kSettingsReadSlot = "_leido";

TELVORO_MODULE(conf, module) {
    using namespace conf_module;
    module_namespace.bind(module);
    module.doc() = kModuleDoc;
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

    module.attr("foldimg") =
        telvoro::documented_function("conf", "foldimg", kFoldimgDoc, py::cpp_function(&foldimg, py::arg("cdir")));
    module.attr("idioma") =
        telvoro::documented_function("conf", "idioma", kIdiomaDoc, py::cpp_function(&idioma, py::arg("cidioma")));
    py::dict methods;
    add_config_object_methods(methods);
    py::object configuration_class =
        telvoro::make_plain_class(module, "conf", methods, py::make_tuple(kSettingsReadSlot));
    configuration_class.attr("__doc__") = kClassDoc;
    module.attr("conf") = configuration_class;
    module.attr("Acercade") =
        telvoro::documented_function("conf", "Acercade", kAboutDoc, py::cpp_function(&Acercade));
}
