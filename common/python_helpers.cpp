#include "common/python_helpers.h"

#include "common/python_errors.h"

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

py::object make_plain_class(py::module_ module, const char* name, py::dict methods, py::tuple slots) {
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
    py::object object_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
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
        original.attr("encoding"), original.attr("object"), original.attr("start"), original.attr("end"),
        py::str(original.attr("reason")) + py::str(" in ") + py::str(what));
    raise_from(named, error);
}

std::string lenient_text(py::handle value) {
    py::object encoded = py::str(value).attr("encode")("utf-8", "replace");
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.ptr(), &bytes, &size) != 0) {
        throw py::error_already_set();
    }
    return std::string(bytes, static_cast<size_t>(size));
}

std::string repr_text(py::handle value) { return lenient_text(py::repr(value)); }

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

void python_print(py::handle value) { py::module_::import("builtins").attr("print")(value); }

}  // namespace telvoro
