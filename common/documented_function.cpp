#include "common/documented_function.h"

#include <structmember.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/c_boundary.h"
#include "common/python_helpers.h"

namespace telvoro {

namespace {

struct DocumentedFunction {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* target;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* text_signature;
    char* where;  // " in <qualname>()", for the re-entry guard's message
};

// Every call into the package passes here, so this is where deep re-entry
// (an argument whose __str__ calls the package again) is stopped.
PyObject* forward_call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* function = reinterpret_cast<DocumentedFunction*>(self);
    try {
        ReentryGuard guard(function->where);
        return PyObject_Vectorcall(function->target, args, nargsf, kwnames);
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

// As a Python function does: from an instance, a bound method.
PyObject* bind(PyObject* self, PyObject* instance, PyObject* /*owner*/) {
    if (instance == nullptr || instance == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, instance);
}

PyObject* represent(PyObject* self) {
    return PyUnicode_FromFormat("<function %U>", reinterpret_cast<DocumentedFunction*>(self)->qualname);
}

void deallocate(PyObject* self) {
    auto* function = reinterpret_cast<DocumentedFunction*>(self);
    Py_XDECREF(function->target);
    Py_XDECREF(function->name);
    Py_XDECREF(function->qualname);
    Py_XDECREF(function->module);
    Py_XDECREF(function->doc);
    Py_XDECREF(function->text_signature);
    PyMem_Free(function->where);
    Py_TYPE(self)->tp_free(self);
}

PyMemberDef members[] = {
    {"__name__", T_OBJECT, offsetof(DocumentedFunction, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(DocumentedFunction, qualname), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(DocumentedFunction, module), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(DocumentedFunction, doc), READONLY, nullptr},
    {"__text_signature__", T_OBJECT, offsetof(DocumentedFunction, text_signature), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// One type per extension module, made ready at its first use and kept for
// the life of the process.
PyTypeObject* function_type() {
    static PyTypeObject type{};
    static bool ready = false;
    if (!ready) {
        Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);  // a static object is never freed
        type.tp_name = "telvoro_crm.function";
        type.tp_basicsize = sizeof(DocumentedFunction);
        // A method descriptor: `obj.method(...)` calls it with obj first,
        // without making a bound method, as for Python functions.
        type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
        type.tp_vectorcall_offset = offsetof(DocumentedFunction, vectorcall);
        type.tp_call = PyVectorcall_Call;
        type.tp_descr_get = bind;
        type.tp_repr = represent;
        type.tp_dealloc = deallocate;
        type.tp_members = members;
        if (PyType_Ready(&type) < 0) {
            throw py::error_already_set();
        }
        ready = true;
    }
    return &type;
}

// "(self, cual=None, **kwargs)": the parameters of a function made by
// py::cpp_function, named and with defaults as its py::arg list gives them
// (pybind11 keeps that list in the function's record).
std::string signature_of(const py::cpp_function& function) {
    const py::detail::function_record* record =
        py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function.ptr()));
    if (record == nullptr || record->next != nullptr) {
        throw py::type_error("a documented function is made from one pybind11 function, without overloads");
    }
    std::size_t named = record->nargs - record->has_args - record->has_kwargs;
    std::vector<std::string> parts;
    for (std::size_t index = 0; index < named; ++index) {
        if (index == record->nargs_pos_only && index > 0) {
            parts.push_back("/");
        }
        if (index == record->nargs_pos) {
            parts.push_back(record->has_args ? "*args" : "*");
        }
        std::string part = index < record->args.size() && record->args[index].name != nullptr
                               ? record->args[index].name
                               : "arg" + std::to_string(index);
        if (index < record->args.size() && record->args[index].descr != nullptr) {
            part += std::string("=") + record->args[index].descr;
        }
        parts.push_back(part);
    }
    if (record->nargs_pos_only == named && named > 0) {
        parts.push_back("/");
    }
    if (record->has_args && record->nargs_pos == named) {
        parts.push_back("*args");
    }
    if (record->has_kwargs) {
        parts.push_back("**kwargs");
    }
    std::string signature = "(";
    for (std::size_t index = 0; index < parts.size(); ++index) {
        signature += (index > 0 ? ", " : "") + parts[index];
    }
    return signature + ")";
}

}  // namespace

py::object documented_function(const char* module_name, const char* qualname, const char* doc,
                               py::cpp_function target) {
    std::string signature = signature_of(target);
    PyTypeObject* type = function_type();
    auto* function = PyObject_New(DocumentedFunction, type);
    if (function == nullptr) {
        throw py::error_already_set();
    }
    function->vectorcall = forward_call;
    function->target = nullptr;
    function->name = nullptr;
    function->qualname = nullptr;
    function->module = nullptr;
    function->doc = nullptr;
    function->text_signature = nullptr;
    function->where = nullptr;
    py::object result = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(function));

    const char* last_dot = std::strrchr(qualname, '.');
    function->target = target.release().ptr();
    function->name = py::str(last_dot == nullptr ? qualname : last_dot + 1).release().ptr();
    function->qualname = py::str(qualname).release().ptr();
    function->module = py::str(module_name).release().ptr();
    function->doc = py::str(doc).release().ptr();
    function->text_signature = py::str(signature).release().ptr();
    std::string where = std::string(" in ") + qualname + "()";
    function->where = static_cast<char*>(PyMem_Malloc(where.size() + 1));
    if (function->where == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(function->where, where.c_str(), where.size() + 1);
    return result;
}

void add_method(py::dict& methods, const char* module_name, const char* class_name, const char* name,
                const char* doc, py::cpp_function target) {
    std::string qualname = std::string(class_name) + "." + name;
    methods[name] = documented_function(module_name, qualname.c_str(), doc, std::move(target));
}

}  // namespace telvoro
