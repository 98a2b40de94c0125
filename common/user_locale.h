// The user's language and the code page of legacy config.ini files, as the
// desktop reports them. Shared by conf and libzamtoconfig: both must decode
// and write back a legacy file with the same code page.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace telvoro {

namespace py = pybind11;

struct UserLocale {
    // Two lower-case letters; "en" when the locale names no language.
    std::string language_code;
    // The code page of a config.ini that is not UTF-8: the desktop's own, or
    // cp1252 (what the Windows program writes) when the desktop's is UTF-8 or
    // unknown, since such a file cannot be UTF-8.
    std::string encoding;
};

// What open(name, 'w') without an encoding would use.
std::string platform_encoding();

// Exactly two lower-case ASCII letters, the form of every language code here.
bool is_language_code(py::handle code);

// LANG (ll_CC.ENC@modifier) when it is set, as on every Linux desktop;
// otherwise what the locale module reports.
UserLocale find_user_locale(py::handle os_module, py::handle locale_module);

}  // namespace telvoro
