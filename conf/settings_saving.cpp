// Saving what the windows changed to config.ini.
#include <string>

#include "common/settings_file.h"
#include "common/user_locale.h"
#include "conf/conf_module.h"

namespace conf_module {

namespace {

using namespace pybind11::literals;
using telvoro::translate;

// Why the file could not be written, in words the user can act on.
py::str write_failure_reason(const py::error_already_set& error, py::handle filename) {
    if (error.matches(PyExc_UnicodeEncodeError)) {
        return py::str(translate("Hay caracteres que el fichero no puede guardar en su codificación: ") +
                       py::str(filename));
    }
    py::object strerror = error.value().attr("strerror");
    py::object reason = strerror.is_none() ? py::str(error.value()) : strerror;
    return py::str("{}: {}").format(reason, filename);
}

}  // namespace

void set_setting(py::handle self, const char* section, const char* key, py::handle value) {
    py::object stored = py::str(value).attr("replace")("%", "%%");
    self.attr("configparser").attr("set")(section, key, stored);
}

bool save_settings_file(py::handle self) {
    py::object filename = self.attr("ficheroini");
    // The code page conf read the file with, for a file that is not UTF-8.
    telvoro::UserLocale user =
        telvoro::find_user_locale(module_namespace.global("os"), module_namespace.global("locale"));
    try {
        telvoro::write_settings_file(self.attr("configparser"), py::str(filename).cast<std::string>(),
                                     user.encoding);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError) && !error.matches(PyExc_UnicodeEncodeError)) {
            throw;
        }
        toolkit().attr("popup_error")(translate("Error"), translate("No se pudo guardar la configuración"),
                                      write_failure_reason(error, filename), "keep_on_top"_a = true);
        return false;
    }
    return true;
}

}  // namespace conf_module
