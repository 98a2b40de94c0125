// Closing Python objects (windows, sessions, responses) on every way out of
// the code that uses them, as a `try/finally` would in Python.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace telvoro {

namespace py = pybind11;

// Runs `body`; if it raises, closes `resource` and lets the error go on.
void close_on_error(py::handle resource, const std::function<void()>& body);

// Runs `body`, then closes `resource` whatever happened.
void close_after(py::handle resource, const std::function<void()>& body);

}  // namespace telvoro
