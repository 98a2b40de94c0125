// The windows that are not built yet: each says so when it is called, rather
// than pretending to have shown something.
#include <string>

#include "conf/conf_module.h"

namespace conf_module {

namespace {

[[noreturn]] void not_available(const std::string& what) {
    std::string message = what + " is not available yet in this version of the conf module";
    PyErr_SetString(PyExc_NotImplementedError, message.c_str());
    throw py::error_already_set();
}

}  // namespace

void inicioconfig(py::object) {
    not_available("conf.inicioconfig (the main configuration window)");
}

py::object unircamposlibre(py::object) {
    not_available("conf.unircamposlibre (the free-field mapping window)");
}

py::object tema(py::object) {
    not_available("conf.tema (the theme window)");
}

void Acercade() {
    not_available("conf.Acercade (the about box)");
}

}  // namespace conf_module
