// The image folder and the interface language.
#include <string>

#include "common/catalogues.h"
#include "conf/conf_module.h"

namespace conf_module {

namespace {

// After a failed install the former `_` stays; when there is none (or the
// interactive interpreter left a plain value there) the texts show as they
// stand, so every window can still call `_`.
void keep_a_translation_installed() {
    py::object current = py::getattr(py::module_::import("builtins"), "_", py::none());
    if (current.is_none() || !PyCallable_Check(current.ptr())) {
        module_namespace.global("gettext").attr("NullTranslations")().attr("install")();
    }
}

}  // namespace

py::object foldimg(py::object cdir) {
    return telvoro::resource_path(module_namespace.global("os"), module_namespace.global("sys"),
                                  module_namespace.global("__file__"), cdir);
}

void idioma(py::object cidioma) {
    py::object localedir = module_namespace.global("foldimg")("locale");
    py::object translation = telvoro::find_catalogue(module_namespace.global("gettext"), cidioma, localedir);
    if (translation.is_none()) {
        keep_a_translation_installed();
        return;
    }
    translation.attr("install")();
}

py::object window_icon() {
    std::string platform = telvoro::lenient_text(module_namespace.global("sys").attr("platform"));
    bool shows_ico_files = platform.rfind("win", 0) == 0;
    return module_namespace.global("foldimg")(shows_ico_files ? "img\\hola.ico" : "img\\hola.png");
}

}  // namespace conf_module
