#include "common/sharing_retry.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace telvoro {

namespace {

const auto kLongestSharingWait = std::chrono::seconds(2);
const auto kSharingPause = std::chrono::milliseconds(5);

bool is_sharing_error(const py::error_already_set& error) {
#ifdef _WIN32
    if (!error.matches(PyExc_OSError)) {
        return false;
    }
    py::object code = py::getattr(error.value(), "winerror", py::none());
    if (code.is_none()) {
        // os.open goes through the C runtime, which gives only errno: EACCES
        // stands for both codes there.
        return py::getattr(error.value(), "errno", py::none()).equal(py::int_(EACCES));
    }
    long number = code.cast<long>();
    return number == 5 || number == 32;
#else
    (void)error;
    return false;
#endif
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
