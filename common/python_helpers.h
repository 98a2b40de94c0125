// Small adapters for calling into Python from the modules' C++ code.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace telvoro {

namespace py = pybind11;

// The namespace of a module, kept for looking its globals up at each use.
// Taken once in the module's init function; the dict lives as long as the
// interpreter keeps the module.
class ModuleNamespace {
public:
    void bind(py::module_ module);
    // The current value of a global, as Python code would read it: a host or a
    // test may have replaced it since import. NameError when it is gone.
    py::object global(const char* name) const;

private:
    PyObject* namespace_dict_ = nullptr;
};

// A plain Python class (base object only, instances take attributes freely)
// whose methods are C++ functions. `slots` names extra hidden slots beside
// __dict__ and __weakref__, kept out of vars(instance).
py::object make_plain_class(py::module_ module, const char* name, py::dict methods, py::tuple slots = py::tuple());

// Wraps a C++ function so that, stored in a class, it binds like a function
// defined in Python (self comes first).
py::object as_method(py::cpp_function function);

// `text` as an interned Python str. Code run at every call keeps these for
// the names it looks up: a lookup by C string builds and hashes a new str
// each time and misses the interpreter's attribute cache.
py::str interned(const char* text);

// callable(*positional, **keywords). For code run at every call: pybind11's
// own `f(**kwargs)` and py::arg check each keyword through a Python-level
// __contains__ call, which costs more than many a call it makes.
py::object call_with_keywords(py::handle callable, py::tuple positional, py::dict keywords);

// `item in container`, as Python tests it.
bool contains(py::handle container, py::handle item);

// Python's truth test, for values of any type.
bool truthy(py::handle value);

// str(value) as UTF-8. Text that cannot be encoded (a lone surrogate) raises
// UnicodeEncodeError naming `what`, the argument it came from.
std::string utf8_text(py::handle value, const char* what);

// repr(value) as UTF-8, for error texts: what cannot be encoded (a lone
// surrogate from a __repr__ of a caller's) is replaced, so an error text
// never fails to be made.
std::string repr_text(py::handle value);

// str(value) as UTF-8 with what cannot be encoded replaced by '?': for text
// that comes from a server (a CRM's record, a page) and is only shown or
// compared, where one odd value must not stop the rest.
std::string lenient_text(py::handle value);

// Entered by every function the package offers (see documented_function): re-entry from a
// callback (an argument's __str__ calling the package again) raises
// RecursionError before the C stack runs out, even on a small thread stack.
class ReentryGuard {
public:
    explicit ReentryGuard(const char* where);
    ~ReentryGuard();
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;
};

// print(*args) through Python's builtin, so output goes where sys.stdout says.
void python_print(py::handle value);

}  // namespace telvoro
