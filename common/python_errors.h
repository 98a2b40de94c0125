// Raising a Python exception object from C++, as `raise` does in Python.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace telvoro {

namespace py = pybind11;

// `raise error`: sets `error` (an exception instance) as the current Python
// error and throws error_already_set.
[[noreturn]] void raise_exception(py::handle error);

// `raise error from cause`: as raise_exception, `cause` (the error being
// handled) becoming its __cause__.
[[noreturn]] void raise_from(py::handle error, const py::error_already_set& cause);

// The same, `cause` an exception instance kept from an earlier failure.
[[noreturn]] void raise_from(py::handle error, py::handle cause);

// The OSError being handled (`error`) again, with the same number and text,
// naming `filename`: the name the user knows rather than a temporary file's.
// An OSError without a number goes on unchanged.
[[noreturn]] void raise_os_error_naming(const py::error_already_set& error, py::handle filename);

// Runs `work` with pybind11's C++ exceptions (py::value_error and its
// siblings, std::runtime_error) turned into the Python errors they stand
// for, so that one `catch (py::error_already_set&)` sees every failure.
void with_python_errors(const std::function<void()>& work);

}  // namespace telvoro
