#include "common/c_boundary.h"

#include <pybind11/pybind11.h>

namespace telvoro {

void set_python_error_from_current_exception() noexcept { pybind11::detail::try_translate_exceptions(); }

}  // namespace telvoro
