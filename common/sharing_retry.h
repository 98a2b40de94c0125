// Opening or replacing a file that another process has open.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>

namespace telvoro {

namespace py = pybind11;

// Runs `attempt` and returns what it returns. On Windows a file another
// process holds open cannot be replaced, nor opened while it is being
// replaced or removed (winerror 5, access denied, or 32, sharing violation;
// EACCES from the C runtime's open);
// there `attempt` is run again, a few milliseconds apart with the GIL
// released, for two seconds at most, and the last error goes on after that.
// Any other error goes on at once; on POSIX `attempt` runs once.
py::object while_shared(const std::function<py::object()>& attempt);

}  // namespace telvoro
