// Functions that Python shows like its own: help() and inspect.signature()
// read their name, signature and docstring, never pybind11's function record
// (pybind11 makes that record the `__self__` of every function it creates, so
// help() would name it beside each one).
#pragma once

#include <pybind11/pybind11.h>

namespace telvoro {

namespace py = pybind11;

// A function that forwards every call to `target` unchanged. `qualname` is
// "name" for a module function and "Class.name" for a method. Its signature,
// as Python writes it ("(self, cual=None)"), is made from target's py::arg
// list, the one place where the parameters are written. Stored in a class it
// binds like a function defined in Python (self comes first). Every call
// passes a re-entry guard first: RecursionError instead of a crash when a
// callback calls back into the package too deeply.
py::object documented_function(const char* module_name, const char* qualname, const char* doc,
                               py::cpp_function target);

// methods[name] = the documented method `name` of `class_name`: the one way
// the package's classes get their methods.
void add_method(py::dict& methods, const char* module_name, const char* class_name, const char* name,
                const char* doc, py::cpp_function target);

}  // namespace telvoro
