// The settings of an HTTP exchange that come from the environment, and the
// quoting of what goes into an address: shared by crm_api and fichaweb.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace telvoro {

namespace py = pybind11;

// Seconds a whole HTTP exchange may take: TELVORO_HTTP_TIMEOUT, default 30.
// A plain decimal number (digits, at most one '.'), read the same in every
// locale, above 0 and at most one day; anything else is a ValueError naming
// the variable.
double http_timeout();

// The environment variable `name`, or `fallback` when it is unset or empty.
std::string environment_or(const char* name, const char* fallback);

// `value` formatted with str() (`what` names it in errors) and percent-encoded as one path segment, so a
// '/', '?', '#' or '%' in it can never change which resource is addressed.
// ValueError for '.' and '..', which HTTP clients resolve as dot segments
// even when percent-encoded.
std::string quote_path_segment(py::handle value, const char* what);

// "." or "..": HTTP clients resolve these as dot segments on the way out,
// even percent-encoded, so no encoding can send them as names.
bool is_dot_segment(const std::string& text);

}  // namespace telvoro
