// Pieces of the conf module, wired together by module.cpp.
#pragma once

#include "common/python_helpers.h"

namespace conf_module {

namespace py = pybind11;

// The module's namespace: os, sys, gettext, locale, configparser,
// libzamtoconfig, foldimg, idioma... are read from it at each use, so a host
// or a test may replace them.
extern telvoro::ModuleNamespace module_namespace;

// The absolute path of `cdir` inside the folder of the images and catalogues.
py::object foldimg(py::object cdir);

// Installs the catalogue of language `cidioma` as the builtin `_`.
void idioma(py::object cidioma);

// The methods of the configuration class, in the order of its namespace.
py::dict config_object_methods();

// The windows, one function each.
void inicioconfig(py::object self);
py::object unircamposlibre(py::object self);
py::object tema(py::object self);
void Acercade();

}  // namespace conf_module
