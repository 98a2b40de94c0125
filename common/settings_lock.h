// The advisory lock that a save of config.ini holds while it reads the file as
// it stands, merges its own changes in and replaces it, so that two processes
// saving at once both keep their changes. Readers take no lock: a replace is
// atomic, so they see the former file or the new one, whole.
#pragma once

#include <pybind11/pybind11.h>

namespace telvoro {

namespace py = pybind11;

// Held from construction to destruction. On POSIX the lock is flock() on the
// folder holding the file (nothing is added to it); on Windows, where a
// folder cannot be locked, LockFileEx() on "<file>.lock" beside it, made when
// missing and removed by its last holder. Waiting for another holder
// releases the GIL. An OSError naming `folder` when the lock cannot be had
// (on Windows with the system's error code).
class SettingsLock {
public:
    SettingsLock(py::handle folder, py::handle file_name);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

private:
    py::object folder_;
    py::object file_name_;
    int descriptor_ = -1;
};

}  // namespace telvoro
