// Raising a Python exception object from C++, as `raise` does in Python.
#pragma once

#include <pybind11/pybind11.h>

namespace telvoro {

namespace py = pybind11;

// `raise error`: sets `error` (an exception instance) as the current Python
// error and throws error_already_set.
[[noreturn]] void raise_exception(py::handle error);

// `raise error from cause`: as raise_exception, `cause` (the error being
// handled) becoming its __cause__.
[[noreturn]] void raise_from(py::handle error, const py::error_already_set& cause);

}  // namespace telvoro
