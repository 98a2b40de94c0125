// The JSON of a record the index stores, read into Python objects as
// json.loads reads it, without its cost for a small text: a ring reads one
// record or two, and json.loads' own steps cost more than the reading.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace crm_api {

namespace py = pybind11;

// The value of the UTF-8 JSON text (`length` bytes at `text`): dicts, lists,
// str, int, float, bool and None, equal to json.loads'. A text of a form not
// read here (NaN or Infinity, a lone surrogate, a control character in a
// string, deep nesting, no JSON at all) goes to json.loads, with its errors.
py::object stored_json_value(const char* text, size_t length);

}  // namespace crm_api
