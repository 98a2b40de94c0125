#include "common/catalogues.h"

#include "common/python_helpers.h"
#include "common/settings_file.h"
#include "common/user_locale.h"

#include <string>
#include <utility>

namespace telvoro {

py::object resource_path(py::handle os_module, py::handle sys_module, py::handle module_file,
                         py::object relative) {
    py::object os_path = os_module.attr("path");
    py::object base;
    if (py::hasattr(sys_module, "_MEIPASS")) {
        base = sys_module.attr("_MEIPASS");
    } else {
        base = os_path.attr("abspath")(os_path.attr("dirname")(module_file));
    }
    py::object separator = os_module.attr("sep");
    if (PyUnicode_Check(relative.ptr()) && !separator.equal(py::str("\\"))) {
        relative = relative.attr("replace")("\\", separator);
    }
    return os_path.attr("abspath")(os_path.attr("join")(base, relative));
}

py::object find_catalogue(py::handle gettext_module, py::handle code, py::handle locale_folder) {
    if (!is_language_code(code)) {
        python_print(py::str("No translation catalogue for the language code " + telvoro::repr_text(code) +
                             ": a code is two lower-case letters"));
        return py::none();
    }
    try {
        py::list languages;
        languages.append(code);
        return gettext_module.attr("translation")(code, py::arg("localedir") = locale_folder,
                                                  py::arg("languages") = languages);
    } catch (py::error_already_set& error) {
        // A catalogue that is missing, unreadable or damaged; any other
        // error is a fault to be seen.
        bool catalogue_error = error.matches(PyExc_OSError) || error.matches(PyExc_ValueError) ||
                               error.matches(PyExc_LookupError) ||
                               error.matches(py::module_::import("struct").attr("error"));
        if (!catalogue_error) {
            throw;
        }
        python_print(error.value());
        return py::none();
    }
}

py::object configured_language() {
    UserLocale user = find_user_locale(py::module_::import("os"), py::module_::import("locale"));
    py::object parser = py::module_::import("configparser").attr("ConfigParser")();
    read_settings_file(parser, kSettingsFileName, user.encoding);
    py::object code =
        parser.attr("get")("windows", "idioma", py::arg("raw") = true, py::arg("fallback") = py::none());
    if (code.is_none()) {
        return py::str(user.language_code);
    }
    return code.attr("lower")();
}

WindowTexts::WindowTexts(py::object translations) : translations_(std::move(translations)) {}

py::str WindowTexts::translate(const char* text) const {
    return py::str(translations_.attr("gettext")(py::str(text)));
}

WindowTexts configured_window_texts(py::handle locale_folder) {
    py::object gettext = py::module_::import("gettext");
    py::object catalogue = find_catalogue(gettext, configured_language(), locale_folder);
    if (catalogue.is_none()) {
        catalogue = gettext.attr("NullTranslations")();
    }
    return WindowTexts(catalogue);
}

}  // namespace telvoro
