// Pieces of the libzamtoconfig module, wired together by module.cpp.
#pragma once

#include "common/python_helpers.h"

namespace libzamtoconfig {

namespace py = pybind11;

// The module's namespace: os is read from it at each use (locale is bound
// there too, for hosts that reach it through the module; nothing here reads it).
extern telvoro::ModuleNamespace module_namespace;

// Adds to obj.configparser, in memory only, every section and key of
// obj.modelo it lacks, with the model's default; it writes nothing (the
// configuration object writes the file once its construction has
// succeeded). True for a new installation: obj.ficheroini did not exist or
// the parser had no [api] section before completing.
py::object manejoini(py::object obj);

// The run-time settings: a new dict of every key of [api] and [windows] as
// text, a missing section adding nothing. A malformed % is configparser's
// interpolation error, naming obj.ficheroini.
py::dict actualizar_variables(py::object obj);

}  // namespace libzamtoconfig
