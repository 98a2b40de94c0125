#include "common/closing.h"

namespace telvoro {

void close_on_error(py::handle resource, const std::function<void()>& body) {
    try {
        body();
    } catch (py::error_already_set& body_error) {
        try {
            resource.attr("close")();
        } catch (py::error_already_set& close_error) {
            // As after a Python `finally:`, the error from closing goes on and
            // carries the first one as its context.
            PyException_SetContext(close_error.value().ptr(), body_error.value().inc_ref().ptr());
            throw;
        }
        throw;
    } catch (...) {
        resource.attr("close")();
        throw;
    }
}

void close_after(py::handle resource, const std::function<void()>& body) {
    close_on_error(resource, body);
    resource.attr("close")();
}

}  // namespace telvoro
