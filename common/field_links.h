// The stored form of the links between CRM free fields and company-record
// fields ([api] camposlibres): the text of a Python sequence of strings, one
// "description|type|record field" string per link, read with ast.literal_eval.
//
// Any text fits in a part. Inside the literal, `\`, `"` and every character
// that is not printable (line breaks, CR, NUL, tabs, lone surrogates...) are
// written as Python escapes, so the value stays one line of config.ini.
// Inside a link, a NUL quotes the character after it: `|` in a part is
// NUL `|`, a NUL is NUL NUL. Links written before these escapes existed never
// held a NUL (ast.literal_eval refuses one in its source), so they read as
// before.
#pragma once

#include <pybind11/pybind11.h>

namespace telvoro {

namespace py = pybind11;

// One link in stored form, as the mapping window appends it to the links it
// made: a blank, the quoted "D|T|K", a comma and a blank. Each part is
// formatted with str().
py::str stored_field_link(py::handle description, py::handle type, py::handle record_field);

// The links in `stored` (the text of [api] camposlibres), in stored order:
// a list of tuples (description, type, record_field), each a str. Blank text
// holds none; a single string is one link; items that are not strings, and
// links of fewer than three parts, are skipped; parts past the third are
// ignored. ValueError when the text does not read as a sequence of links.
// `ast_module` is the `ast` whose literal_eval reads the text (a module's
// own global, so a host or a test may replace it).
py::list read_field_links(py::handle stored, py::handle ast_module);

}  // namespace telvoro
