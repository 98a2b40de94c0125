#include "common/python_helpers.h"

#include <cstdlib>
#include <string>

namespace telvoro {

void ModuleNamespace::bind(py::module_ module) {
    // Owned for the life of the process: modules are not unloaded, and a
    // reference released during interpreter shutdown would crash.
    namespace_dict_ = module.attr("__dict__").ptr();
    Py_INCREF(namespace_dict_);
}

py::object ModuleNamespace::global(const char* name) const {
    PyObject* value = PyDict_GetItemString(namespace_dict_, name);
    if (value == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object as_method(py::cpp_function function) {
    PyObject* method = PyInstanceMethod_New(function.ptr());
    if (method == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(method);
}

py::object make_plain_class(py::module_ module, const char* name, py::dict methods,
                            py::tuple slots) {
    py::dict class_namespace;
    class_namespace["__module__"] = module.attr("__name__");
    class_namespace["__qualname__"] = name;
    if (py::len(slots) > 0) {
        py::list all_slots;
        all_slots.append("__dict__");
        all_slots.append("__weakref__");
        for (py::handle slot : slots) {
            all_slots.append(slot);
        }
        class_namespace["__slots__"] = py::tuple(all_slots);
    }
    for (auto item : methods) {
        class_namespace[item.first] = item.second;
    }
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    py::object object_type =
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    return type(name, py::make_tuple(object_type), class_namespace);
}

py::str interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(name);
}

py::object call_with_keywords(py::handle callable, py::tuple positional, py::dict keywords) {
    PyObject* result = PyObject_Call(callable.ptr(), positional.ptr(), keywords.ptr());
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

bool contains(py::handle container, py::handle item) {
    int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0) {
        throw py::error_already_set();
    }
    return found == 1;
}

bool truthy(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) {
        throw py::error_already_set();
    }
    return result == 1;
}

std::string utf8_text(py::handle value, const char* what) {
    py::str text(value);
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (bytes != nullptr) {
        return std::string(bytes, static_cast<size_t>(size));
    }
    py::error_already_set error;
    if (!error.matches(PyExc_UnicodeEncodeError)) {
        throw error;
    }
    // The same error, its reason naming the argument the text came from.
    py::object original = error.value();
    py::object named = py::reinterpret_borrow<py::object>(PyExc_UnicodeEncodeError)(
        original.attr("encoding"), original.attr("object"), original.attr("start"),
        original.attr("end"), py::str(original.attr("reason")) + py::str(" in ") + py::str(what));
    PyException_SetCause(named.ptr(), original.inc_ref().ptr());
    PyErr_SetObject(PyExc_UnicodeEncodeError, named.ptr());
    throw py::error_already_set();
}

namespace {

// Calls into the package nest a few levels deep (Lista, request, login); a
// chain of fifty is a callback loop. The interpreter's own recursion limit
// alone lets such a loop overflow a thread stack of 256 KB, since every
// level costs far more C stack than a Python call.
const int kDeepestReentry = 50;
thread_local int reentry_depth = 0;

}  // namespace

ReentryGuard::ReentryGuard(const char* where) {
    if (reentry_depth >= kDeepestReentry) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s (%d nested calls)", where,
                     kDeepestReentry);
        throw py::error_already_set();
    }
    if (Py_EnterRecursiveCall(where) != 0) {
        throw py::error_already_set();
    }
    ++reentry_depth;
}

ReentryGuard::~ReentryGuard() {
    --reentry_depth;
    Py_LeaveRecursiveCall();
}

void python_print(py::handle value) {
    py::module_::import("builtins").attr("print")(value);
}

py::str translate(const char* text) {
    py::object builtins = py::module_::import("builtins");
    if (!py::hasattr(builtins, "_")) {
        return py::str(text);
    }
    return py::str(builtins.attr("_")(py::str(text)));
}

py::object import_toolkit() {
    py::dict modules = py::module_::import("sys").attr("modules");
    if (modules.contains("PySimpleGUI")) {
        py::object host_toolkit = modules["PySimpleGUI"];
        if (!host_toolkit.is_none()) {
            return host_toolkit;
        }
    }
    return py::module_::import("FreeSimpleGUI");
}

std::string environment_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return fallback;
    }
    return value;
}

namespace {

const double kLongestTimeoutSeconds = 24 * 60 * 60;

// Digits with at most one '.', and at least one digit: no sign, blank,
// exponent, hexadecimal or locale-dependent decimal comma.
bool is_plain_decimal(const std::string& text) {
    bool has_digit = false;
    bool has_point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            has_digit = true;
        } else if (c == '.' && !has_point) {
            has_point = true;
        } else {
            return false;
        }
    }
    return has_digit;
}

// The setting as the user wrote it, for the error text; bytes that are not
// UTF-8 shown as escapes.
std::string shown_setting(const std::string& text) {
    py::object decoded = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
    if (!decoded) {
        throw py::error_already_set();
    }
    return py::repr(decoded).cast<std::string>();
}

}  // namespace

double http_timeout() {
    std::string text = environment_or("TELVORO_HTTP_TIMEOUT", "30");
    double seconds = 0;
    if (is_plain_decimal(text)) {
        // Python's float() reads '.' as the decimal point whatever the C locale.
        seconds = py::float_(py::str(text)).cast<double>();
    }
    if (!(seconds > 0 && seconds <= kLongestTimeoutSeconds)) {
        throw py::value_error("TELVORO_HTTP_TIMEOUT must be a decimal number of seconds above 0 and at "
                              "most 86400 (one day), not " + shown_setting(text));
    }
    return seconds;
}

std::string quote_path_segment(py::handle value, const char* what) {
    std::string text = utf8_text(value, what);
    if (is_dot_segment(text)) {
        throw py::value_error("'" + text + "' cannot be sent as a path segment");
    }
    static const char hex_digits[] = "0123456789ABCDEF";
    std::string quoted;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            quoted += static_cast<char>(c);
        } else {
            quoted += '%';
            quoted += hex_digits[c >> 4];
            quoted += hex_digits[c & 0x0F];
        }
    }
    return quoted;
}

bool is_dot_segment(const std::string& text) {
    return text == "." || text == "..";
}

}  // namespace telvoro
