// The one reading of a failure of the CRM's: "later", "refused" or "set
// aside", by the exception's class and the status it carries.
#include "crm_api/failure_kind.h"

#include "common/documented_function.h"
#include "crm_api/call_journal.h"
#include "crm_api/crm_api.h"

namespace crm_api {

// The order of the tests matters. Some of requests' errors, InvalidURL for one, are ValueErrors
// too and would end as kSetAside if that class were tested first; a refused login is a KeyError
// and would end as kOther.
FailureKind failure_kind_of(py::handle error) {
    if (py::isinstance(error, module_namespace.global("requests").attr("exceptions").attr("RequestException")) ||
        py::isinstance(error, module_namespace.global("LoginRechazado"))) {
        return FailureKind::kLater;  // requests' errors, and a refused login (whatever its status)
    }
    if (!py::isinstance(error, py::handle(PyExc_ValueError)) &&
        !py::isinstance(error, py::handle(PyExc_TypeError))) {
        return FailureKind::kOther;
    }
    // The default None lets a plain ValueError, which has no status, through to the next test
    // instead of raising AttributeError.
    py::object status = py::getattr(error, "status", py::none());
    // Only a true whole number counts as a status: a text "503" or a bool is treated as none, and
    // the cast below relies on that.
    if (!py::isinstance<py::int_>(status) || py::isinstance<py::bool_>(status)) {
        return FailureKind::kSetAside;
    }
    // A RespuestaDeError with status 503 gives kLater, one with 404 gives kRefused.
    return passing_status(status.cast<int>()) ? FailureKind::kLater : FailureKind::kRefused;
}

// For C++ catch blocks: unwraps the exception object, so both forms give the same reading.
FailureKind failure_kind(const py::error_already_set& error) { return failure_kind_of(error.value()); }

namespace {

// The words come from state_name, so they stay those of the journal's states. kOther leaves the
// switch and returns None.
py::object clasefallo(py::object error) {
    switch (failure_kind_of(error)) {
        case FailureKind::kLater: return py::str(state_name(CallState::kWaiting));
        case FailureKind::kRefused: return py::str(state_name(CallState::kRefused));
        case FailureKind::kSetAside: return py::str(state_name(CallState::kSetAside));
        case FailureKind::kOther: break;
    }
    return py::none();
}

}  // namespace

void add_failure_kind_function(py::module_& module) {
    module.attr("clasefallo") =
        telvoro::documented_function("crm_api", "clasefallo",
                                     "What a failure of a request to the CRM means for a call, as the journal\n"
                                     "reads it: 'esperando' (the CRM cannot answer now: requests' errors, a\n"
                                     "refused login, an error answer whose status is 408, 429 or 5xx; sent\n"
                                     "later), 'rechazada' (an error answer of any other status: refused for\n"
                                     "good), 'apartada' (a ValueError or TypeError carrying no status: a\n"
                                     "setting or a number to put right first), or None for any other error.",
                                     py::cpp_function(&clasefallo, py::arg("error")));
}

}  // namespace crm_api
