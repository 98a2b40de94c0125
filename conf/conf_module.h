// Pieces of the conf module, wired together by module.cpp.
#pragma once

#include "common/python_helpers.h"
#include "common/window_toolkit.h"

namespace conf_module {

namespace py = pybind11;

// The module's namespace: os, sys, gettext, locale, configparser, sg,
// webbrowser, ast, fichaweb, libzamtoconfig, foldimg, idioma... are read from
// it at each use, so a host or a test may replace them.
extern telvoro::ModuleNamespace module_namespace;

// The hidden slot holding what the configuration object read from its
// settings file (telvoro::SettingsRead), the base of its saves.
extern const char* const kSettingsReadSlot;

// The module's toolkit and browser module, as they are bound now.
inline py::object toolkit() { return module_namespace.global("sg"); }
inline py::object browser() { return module_namespace.global("webbrowser"); }

// Opens `address` in the user's browser, raised: `new_window` 1 in a new
// window, 2 in a new tab where possible.
inline void open_in_browser(const char* address, int new_window) {
    browser().attr("open")(address, py::arg("new") = new_window, py::arg("autoraise") = true);
}

// The absolute path of `cdir` inside the folder of the images and catalogues.
py::object foldimg(py::object cdir);

// Installs the catalogue of language `cidioma` as the builtin `_`.
void idioma(py::object cidioma);

// The windows' icon: the .ico file where the toolkit shows those (Windows),
// its PNG copy elsewhere.
py::object window_icon();

// The methods of the configuration class, in the order of its namespace.
void add_config_object_methods(py::dict& methods);

// The run-time settings as the host reads them: the auto-close time times ten
// as an int, the Android flag as a bool, and `autocierre`. True when the
// Android app is in use.
bool adjust_run_time_settings(py::handle settings);

// Sets `value` into the parser so that it reads back as typed: configparser
// takes a lone % as interpolation.
void set_setting(py::handle self, const char* section, const char* key, py::handle value);

// Writes self.configparser to self.ficheroini. When the file cannot be
// written, an error popup says why and the result is false; the file on disk
// stays whole.
bool save_settings_file(py::handle self);

// The windows, one function each.
void inicioconfig(py::object self);
py::object unircamposlibre(py::object self);
py::object tema(py::object self);
void Acercade();

}  // namespace conf_module
