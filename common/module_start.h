// The entry point of each module. On CPython 3.11, the only Python these
// modules are built for (pyproject.toml's requires-python), pybind11's own
// start in a sub-interpreter waits for the lock of the main interpreter's
// thread state, which this thread already holds: the import would hang for
// ever. So each module is refused in a sub-interpreter with an ImportError
// before pybind11 starts, and started by pybind11 in the main one:
//
//     TELVORO_MODULE(crm_api, module) { ... }   in place of PYBIND11_MODULE
#pragma once

#include <pybind11/pybind11.h>

namespace telvoro {

// False, with an ImportError naming `module_name` set, outside the main
// interpreter.
bool in_main_interpreter(const char* module_name);

}  // namespace telvoro

// pybind11's entry point is made under another name (PyInit_<name>_pybind11);
// its multi-phase start takes the module's name from the import, not from it.
#define TELVORO_MODULE(name, variable)                               \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##name##_pybind11(); \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##name() {           \
        if (!telvoro::in_main_interpreter(#name)) {                  \
            return nullptr;                                          \
        }                                                            \
        return PyInit_##name##_pybind11();                           \
    }                                                                \
    PYBIND11_MODULE(name##_pybind11, variable)
