// Functions that Python shows like its own: help() and inspect.signature()
// read their name, signature and docstring, never pybind11's function record
// (pybind11 makes that record the `__self__` of every function it creates, so
// help() would name it beside each one).
#pragma once

#include <pybind11/pybind11.h>

namespace telvoro {

namespace py = pybind11;

// A function that forwards every call to `target` unchanged. `qualname` is
// "name" for a module function and "Class.name" for a method; `signature` is
// the parameter list as Python writes it, "(self, cual=None)". Stored in a
// class it binds like a function defined in Python (self comes first).
py::object documented_function(const char* module_name, const char* qualname,
                               const char* signature, const char* doc,
                               py::cpp_function target);

}  // namespace telvoro
