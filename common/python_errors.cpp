#include "common/python_errors.h"

namespace telvoro {

void raise_exception(py::handle error) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

void raise_from(py::handle error, const py::error_already_set& cause) {
    // PyException_SetCause takes over the reference it is given.
    PyException_SetCause(error.ptr(), cause.value().inc_ref().ptr());
    raise_exception(error);
}

}  // namespace telvoro
