// A value made on first use and kept from then on: the names a hot path
// looks up, classes made at run time. On CPython 3.11, the only Python these
// modules are built for (pyproject.toml's requires-python), pybind11 keeps
// it in storage of the whole process that is never freed, since releasing
// Python objects after the interpreter has shut down would crash.
#pragma once

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/pybind11.h>

namespace telvoro {

namespace py = pybind11;

// storage (a function's `static py::gil_safe_call_once_and_store<T>`) made
// by `make()` the first time, safely when threads race for it.
template <typename T, typename Make>
T& made_once(py::gil_safe_call_once_and_store<T>& storage, Make make) {
    return storage.call_once_and_store_result(make).get_stored();
}

}  // namespace telvoro
