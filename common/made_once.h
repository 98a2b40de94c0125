// A value made on first use and kept for the life of the interpreter: the
// names a hot path looks up, classes made at run time. Never freed, since
// releasing Python objects while the interpreter shuts down would crash.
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
