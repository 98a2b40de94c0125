/*
 * Turns C++ failures and exception objects into the pending Python error, then throws
 * error_already_set to unwind to the caller. The raise_ functions that build or chain an error end
 * in raise_exception, which takes the type from the instance itself.
 */
#include "common/python_errors.h"

#include <stdexcept>

namespace telvoro {

void raise_exception(py::handle error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void raise_from(py::handle error, const py::error_already_set& cause) { raise_from(error, cause.value()); }

void raise_from(py::handle error, py::handle cause) {
    // PyException_SetCause takes over the reference it is given.
    PyException_SetCause(error.ptr(), cause.inc_ref().ptr());
    raise_exception(error);
}

void raise_os_error_naming(const py::error_already_set& error, py::handle filename) {
    py::object original = error.value();
    py::object number = original.attr("errno");
    // Without a number OSError could not choose its subclass, as it does for errno 2, which gives
    // FileNotFoundError.
    if (number.is_none()) {
        throw error;
    }
    py::object os_error = py::reinterpret_borrow<py::object>(PyExc_OSError);
    // On Windows the system's own code picks the subclass and stays readable.
    py::object windows_code = py::getattr(original, "winerror", py::none());
    // Attribute absent outside Windows, hence the None default above.
    if (!windows_code.is_none()) {
        raise_from(os_error(number, original.attr("strerror"), filename, windows_code), error);
    }
    raise_from(os_error(number, original.attr("strerror"), filename), error);
}

void with_python_errors(const std::function<void()>& work) {
    try {
        work();
    } catch (py::builtin_exception& error) {
        error.set_error();
        throw py::error_already_set();
    } catch (std::runtime_error& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        throw py::error_already_set();
    }
}

}  // namespace telvoro
