// Pieces of the crm_api module, wired together by module.cpp.
#pragma once

#include "common/http_settings.h"
#include "common/python_helpers.h"
#include "common/settings_file.h"
#include "common/window_toolkit.h"

#include <string>
#include <vector>

namespace crm_api {

namespace py = pybind11;

// The module's namespace: requests, json, configparser, sg, sys and the
// classes are read from it at each use, so a host or a test may replace them.
extern telvoro::ModuleNamespace module_namespace;

// The methods of each class, added to its namespace in order.

// The settings class `conf`.
void add_settings_methods(py::dict& methods);

// The module function `credenciales`: the credentials check of a host that
// must not let apicrmforce() stop the program.
void add_credentials_function(py::module_ module);

// Construction, login and the one transport operation of `apicrmforce`.
void add_session_methods(py::dict& methods);

// The CRM operations of `apicrmforce`, each one call of `request`.
void add_record_methods(py::dict& methods);

// The telephone lookup `buscatelefono` of `apicrmforce`.
void add_phone_lookup_method(py::dict& methods);

// What may stand in a telephone number: ASCII digits, blanks and + - . ( ).
bool is_phone_text(const std::string& text);

// ntlf as text, blanks around it dropped; ValueError unless it is phone text
// with at least one digit. Sends nothing.
std::string checked_telephone_number(py::handle ntlf);

// phone='f' or phone2='f' or phone3='f' for each form f, in order, joined by
// or. ValueError for a form that is not phone text.
std::string telephone_where(const std::vector<std::string>& forms);

// The hidden slot holding the client's requests Session.
extern const char* const kSessionSlot;

}  // namespace crm_api
