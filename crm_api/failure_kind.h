// What a failure of a request to the CRM means for the work at hand, told
// once from the exception's class and its own status, for the journal, the
// index and the command.
#pragma once

#include <pybind11/pybind11.h>

namespace crm_api {

namespace py = pybind11;

enum class FailureKind {
    kLater,     // the CRM cannot answer now: not reached, no answer in time, a cut
                // or unreadable answer, a refused login, 408, 429 or 5xx
    kRefused,   // the CRM answered no for good (any other error status)
    kSetAside,  // a ValueError or TypeError of no answer (a setting, a number):
                // nothing the CRM said; the work waits until it is put right
    kOther,     // not a failure of the CRM's: it goes on
};

FailureKind failure_kind(const py::error_already_set& error);
FailureKind failure_kind_of(py::handle error);

// clasefallo(error), for the command.
void add_failure_kind_function(py::module_& module);

}  // namespace crm_api
