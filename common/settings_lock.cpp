#include "common/settings_lock.h"

#include <cerrno>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "common/python_errors.h"
#include "common/sharing_retry.h"

namespace telvoro {

namespace {

#ifdef _WIN32
py::object lock_file_path(py::handle folder, py::handle file_name) {
    return py::module_::import("os").attr("path").attr("join")(folder, py::str(file_name) + py::str(".lock"));
}
#endif

int open_lock_target(py::handle folder, py::handle file_name) {
    py::module_ os = py::module_::import("os");
    try {
#ifdef _WIN32
        py::object path = lock_file_path(folder, file_name);
        int flags =
            os.attr("O_RDWR").cast<int>() | os.attr("O_CREAT").cast<int>() | os.attr("O_NOINHERIT").cast<int>();
        // The last holder may be removing the file this very moment.
        return while_shared([&] { return os.attr("open")(path, flags, 0666); }).cast<int>();
#else
        (void)file_name;
        int flags = os.attr("O_RDONLY").cast<int>() | os.attr("O_DIRECTORY").cast<int>() |
                    os.attr("O_CLOEXEC").cast<int>();
        return os.attr("open")(folder, flags).cast<int>();
#endif
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_OSError)) {
            raise_os_error_naming(error, folder);
        }
        throw;
    }
}

// Waits for the lock; false when it cannot be had, the reason in `error`
// (errno on POSIX, the system's error code on Windows).
bool wait_for_lock(int descriptor, long& error) {
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    OVERLAPPED whole_file = {};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file)) {
        return true;
    }
    error = static_cast<long>(GetLastError());
    return false;
#else
    if (flock(descriptor, LOCK_EX) == 0) {
        return true;
    }
    error = errno;
    return false;
#endif
}

bool interrupted(long error) {
#ifdef _WIN32
    (void)error;
    return false;
#else
    return error == EINTR;
#endif
}

[[noreturn]] void raise_lock_error(long error, py::handle folder) {
#ifdef _WIN32
    PyErr_SetExcFromWindowsErrWithFilenameObject(PyExc_OSError, static_cast<int>(error), folder.ptr());
#else
    errno = static_cast<int>(error);
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, folder.ptr());
#endif
    throw py::error_already_set();
}

void release_lock(int descriptor) {
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    OVERLAPPED whole_file = {};
    UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole_file);
    _close(descriptor);
#else
    flock(descriptor, LOCK_UN);
    close(descriptor);
#endif
}

}  // namespace

SettingsLock::SettingsLock(py::handle folder, py::handle file_name)
    : folder_(py::reinterpret_borrow<py::object>(folder)),
      file_name_(py::reinterpret_borrow<py::object>(file_name)),
      descriptor_(open_lock_target(folder, file_name)) {
    for (;;) {
        bool locked = false;
        long error = 0;
        {
            py::gil_scoped_release others_may_run;
            locked = wait_for_lock(descriptor_, error);
        }
        if (locked) {
            return;
        }
        if (interrupted(error) && PyErr_CheckSignals() == 0) {
            continue;  // a signal whose handler did not raise
        }
        release_lock(descriptor_);
        if (interrupted(error)) {
            throw py::error_already_set();  // the handler's exception (KeyboardInterrupt...)
        }
        raise_lock_error(error, folder);
    }
}

SettingsLock::~SettingsLock() {
    release_lock(descriptor_);
#ifdef _WIN32
    // The lock file goes with its last holder. Anyone else who has it open
    // (waiting for the lock) keeps it: Windows refuses to remove a file open
    // without delete sharing, which is how os.open opens it. An error is then
    // no fault, only the sign of the next holder.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        py::module_::import("os").attr("unlink")(lock_file_path(folder_, file_name_));
    } catch (py::error_already_set&) {
    }
    PyErr_Restore(type, value, traceback);
#endif
}

}  // namespace telvoro
