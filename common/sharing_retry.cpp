#include "common/sharing_retry.h"

#include <chrono>
#include <thread>

namespace telvoro {

namespace {

const auto kLongestSharingWait = std::chrono::seconds(2);
const auto kSharingPause = std::chrono::milliseconds(5);

bool is_sharing_error(const py::error_already_set& error) {
    if (!error.matches(PyExc_OSError)) {
        return false;
    }
    py::object code = py::getattr(error.value(), "winerror", py::none());
    if (code.is_none()) {
        return false;
    }
    long number = code.cast<long>();
    return number == 5 || number == 32;
}

}  // namespace

py::object while_shared(const std::function<py::object()>& attempt) {
    auto deadline = std::chrono::steady_clock::now() + kLongestSharingWait;
    for (;;) {
        try {
            return attempt();
        } catch (py::error_already_set& error) {
            if (!is_sharing_error(error) || std::chrono::steady_clock::now() >= deadline) {
                throw;
            }
        }
        py::gil_scoped_release others_may_run;
        std::this_thread::sleep_for(kSharingPause);
    }
}

}  // namespace telvoro
