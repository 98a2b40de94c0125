// The image folder and the interface language.
#include <string>

#include "common/user_locale.h"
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
    py::object os = module_namespace.global("os");
    py::object os_path = os.attr("path");
    py::object sys = module_namespace.global("sys");
    py::object base;
    if (py::hasattr(sys, "_MEIPASS")) {
        base = sys.attr("_MEIPASS");  // the folder a one-file bundle unpacks into
    } else {
        base = os_path.attr("abspath")(os_path.attr("dirname")(module_namespace.global("__file__")));
    }
    // The windows name their files Windows-style (img\es.png).
    py::object separator = os.attr("sep");
    if (PyUnicode_Check(cdir.ptr()) && !separator.equal(py::str("\\"))) {
        cdir = cdir.attr("replace")("\\", separator);
    }
    return os_path.attr("abspath")(os_path.attr("join")(base, cdir));
}

void idioma(py::object cidioma) {
    py::object localedir = module_namespace.global("foldimg")("locale");
    // The code is both the gettext domain and the language: anything else (a
    // path, "..") could make gettext load a file from outside the locale folder.
    if (!telvoro::is_language_code(cidioma)) {
        telvoro::python_print(py::str("No translation catalogue for the language code " +
                                      py::repr(cidioma).cast<std::string>() +
                                      ": a code is two lower-case letters"));
        keep_a_translation_installed();
        return;
    }
    try {
        py::list languages;
        languages.append(cidioma);
        py::object translation = module_namespace.global("gettext").attr("translation")(
            cidioma, py::arg("localedir") = localedir, py::arg("languages") = languages);
        translation.attr("install")();
    } catch (py::error_already_set& error) {
        // A catalogue that is missing, unreadable or damaged; any other
        // error is a fault to be seen.
        bool catalogue_error = error.matches(PyExc_OSError) || error.matches(PyExc_ValueError) ||
                               error.matches(PyExc_LookupError) ||
                               error.matches(py::module_::import("struct").attr("error"));
        if (!catalogue_error) {
            throw;
        }
        telvoro::python_print(error.value());
        keep_a_translation_installed();
    }
}

py::object window_icon() {
    std::string platform = py::str(module_namespace.global("sys").attr("platform")).cast<std::string>();
    bool shows_ico_files = platform.rfind("win", 0) == 0;
    return module_namespace.global("foldimg")(shows_ico_files ? "img\\hola.ico" : "img\\hola.png");
}

}  // namespace conf_module
