// Functions that CPython calls through its C convention (no pybind11 wrapper
// between) must not let a C++ exception unwind through the interpreter's frames.
#pragma once

namespace telvoro {

// Sets the exception being handled as the current Python error: an
// error_already_set as it was, any other C++ exception as pybind11 translates
// it (cast_error as a RuntimeError, std::bad_alloc as a MemoryError...).
// Call only inside a catch block; the caller then returns its error value.
void set_python_error_from_current_exception() noexcept;

}  // namespace telvoro
