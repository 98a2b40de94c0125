// Saving what the windows changed to config.ini.
#include <string>

#include "common/settings_file.h"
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
    if (error.matches(PyExc_UnicodeDecodeError)) {
        return py::str(error.value());  // names the file and the offset
    }
    if (!error.matches(PyExc_OSError)) {
        // A parsing error quotes the line, which may hold the private key.
        return py::str("{}: {}").format(filename, py::type::handle_of(error.value()).attr("__name__"));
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
    try {
        telvoro::write_settings_file(self.attr("configparser"), telvoro::utf8_text(filename, "ficheroini"),
                                     py::tuple(self.attr(kSettingsReadSlot)));
    } catch (py::error_already_set& error) {
        // The file as it stands now may be one that cannot be read any more.
        bool cannot_save = error.matches(PyExc_OSError) || error.matches(PyExc_UnicodeError) ||
                           error.matches(module_namespace.global("configparser").attr("Error"));
        if (!cannot_save) {
            throw;
        }
        toolkit().attr("popup_error")(translate("Error"), translate("No se pudo guardar la configuración"),
                                      write_failure_reason(error, filename), "keep_on_top"_a = true);
        return false;
    }
    return true;
}

}  // namespace conf_module
