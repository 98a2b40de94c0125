// Pieces of the libzamtoconfig module, wired together by module.cpp.
#pragma once

#include "common/python_helpers.h"

namespace libzamtoconfig {

namespace py = pybind11;

// The module's namespace: os and locale are read from it at each use.
extern telvoro::ModuleNamespace module_namespace;

// Completes obj.configparser from obj.modelo and writes obj.ficheroini when
// something was added. True for a new installation.
py::object manejoini(py::object obj);

// The run-time settings: every key of [api] and [windows] as text.
py::dict actualizar_variables(py::object obj);

}  // namespace libzamtoconfig
