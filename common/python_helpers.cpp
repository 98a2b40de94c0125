#include "common/python_helpers.h"

#include <cerrno>
#include <cmath>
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

void ModuleNamespace::set(const char* name, py::handle value) const {
    if (PyDict_SetItemString(namespace_dict_, name, value.ptr()) != 0) {
        throw py::error_already_set();
    }
}

py::dict ModuleNamespace::dict() const {
    return py::reinterpret_borrow<py::dict>(namespace_dict_);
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

bool truthy(py::handle value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0) {
        throw py::error_already_set();
    }
    return result == 1;
}

bool is_empty_text(py::handle value) {
    return value.equal(py::str(""));
}

std::string join_path(std::initializer_list<py::object> parts) {
    std::string joined;
    for (const py::object& part : parts) {
        if (!joined.empty()) {
            joined += '/';
        }
        joined += py::str(part).cast<std::string>();
    }
    return joined;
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

double http_timeout() {
    std::string text = environment_or("TELVORO_HTTP_TIMEOUT", "30");
    char* end = nullptr;
    errno = 0;
    double seconds = std::strtod(text.c_str(), &end);
    bool whole_text_read = end != nullptr && *end == '\0';
    if (!whole_text_read || errno != 0 || !std::isfinite(seconds) || seconds <= 0) {
        throw py::value_error("TELVORO_HTTP_TIMEOUT must be a positive number of seconds, not '" +
                              text + "'");
    }
    return seconds;
}

std::string quote_path_segment(py::handle value) {
    std::string text = py::str(value).cast<std::string>();  // UTF-8
    if (text == "." || text == "..") {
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

}  // namespace telvoro
