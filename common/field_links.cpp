#include "common/field_links.h"

#include "common/python_helpers.h"

#include <cstdio>
#include <vector>

namespace telvoro {

namespace {

const Py_UCS4 kQuote = 0;  // quotes the next character inside a link
const Py_UCS4 kPartSeparator = '|';

std::vector<Py_UCS4> code_points(py::handle text) {
    py::str as_text(text);
    Py_ssize_t length = PyUnicode_GetLength(as_text.ptr());
    std::vector<Py_UCS4> points;
    points.reserve(static_cast<size_t>(length));
    for (Py_ssize_t index = 0; index < length; ++index) {
        points.push_back(PyUnicode_ReadChar(as_text.ptr(), index));
    }
    return points;
}

py::str text_of(const std::vector<Py_UCS4>& points) {
    PyObject* text =
        PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, points.data(), static_cast<Py_ssize_t>(points.size()));
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(text);
}

void append_ascii(std::vector<Py_UCS4>& points, const char* text) {
    for (; *text != '\0'; ++text) {
        points.push_back(static_cast<unsigned char>(*text));
    }
}

// One part of a link, its separators and quotes quoted, written as the
// inside of a Python string literal between double quotes.
void append_part(std::vector<Py_UCS4>& literal, py::handle part) {
    for (Py_UCS4 point : code_points(part)) {
        if (point == kQuote || point == kPartSeparator) {
            append_ascii(literal, "\\x00");
        }
        if (point == '\\' || point == '"') {
            literal.push_back('\\');
            literal.push_back(point);
        } else if (point == kPartSeparator || Py_UNICODE_ISPRINTABLE(point)) {
            literal.push_back(point);
        } else {
            char escape[12];
            if (point < 0x100) {
                std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(point));
            } else if (point < 0x10000) {
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
            } else {
                std::snprintf(escape, sizeof escape, "\\U%08x", static_cast<unsigned>(point));
            }
            append_ascii(literal, escape);
        }
    }
}

// The parts of one link: split at each `|` that no NUL quotes.
std::vector<std::vector<Py_UCS4>> link_parts(py::handle link) {
    std::vector<std::vector<Py_UCS4>> parts(1);
    std::vector<Py_UCS4> points = code_points(link);
    for (size_t index = 0; index < points.size(); ++index) {
        Py_UCS4 point = points[index];
        if (point == kQuote && index + 1 < points.size()) {
            parts.back().push_back(points[++index]);
        } else if (point == kPartSeparator) {
            parts.emplace_back();
        } else {
            parts.back().push_back(point);
        }
    }
    return parts;
}

// What ast.literal_eval raises for a text that is no literal (or too deep,
// or too large, to be one).
bool is_unreadable_literal(const py::error_already_set& error) {
    return error.matches(PyExc_ValueError) || error.matches(PyExc_SyntaxError) || error.matches(PyExc_TypeError) ||
           error.matches(PyExc_MemoryError) || error.matches(PyExc_RecursionError);
}

const char* const kUnreadable = "the free-field links of config.ini ([api] camposlibres) are not a list of texts";

}  // namespace

py::str stored_field_link(py::handle description, py::handle type, py::handle record_field) {
    std::vector<Py_UCS4> literal;
    append_ascii(literal, " \"");
    append_part(literal, description);
    literal.push_back(kPartSeparator);
    append_part(literal, type);
    literal.push_back(kPartSeparator);
    append_part(literal, record_field);
    append_ascii(literal, "\", ");
    return text_of(literal);
}

py::list read_field_links(py::handle stored, py::handle ast_module) {
    py::list links;
    if (!truthy(py::str(stored).attr("strip")())) {
        return links;
    }
    py::object parsed;
    try {
        parsed = ast_module.attr("literal_eval")(stored);
    } catch (py::error_already_set& error) {
        if (!is_unreadable_literal(error)) {
            throw;
        }
        py::raise_from(error, PyExc_ValueError, kUnreadable);
        throw py::error_already_set();
    }
    if (PyUnicode_Check(parsed.ptr())) {
        parsed = py::make_tuple(parsed);  // a single link written without its comma
    }
    if (!PyTuple_Check(parsed.ptr()) && !PyList_Check(parsed.ptr())) {
        PyErr_SetString(PyExc_ValueError, kUnreadable);
        throw py::error_already_set();
    }
    for (py::handle link : parsed) {
        if (!PyUnicode_Check(link.ptr())) {
            continue;
        }
        std::vector<std::vector<Py_UCS4>> parts = link_parts(link);
        if (parts.size() >= 3) {
            links.append(py::make_tuple(text_of(parts[0]), text_of(parts[1]), text_of(parts[2])));
        }
    }
    return links;
}

}  // namespace telvoro
