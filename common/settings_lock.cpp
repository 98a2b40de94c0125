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

namespace telvoro {

namespace {

int open_lock_target(py::handle folder, py::handle file_name) {
    py::module_ os = py::module_::import("os");
    try {
#ifdef _WIN32
        py::object path = os.attr("path").attr("join")(folder, py::str(file_name) + py::str(".lock"));
        int flags =
            os.attr("O_RDWR").cast<int>() | os.attr("O_CREAT").cast<int>() | os.attr("O_NOINHERIT").cast<int>();
        return os.attr("open")(path, flags, 0666).cast<int>();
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

// Waits for the lock; false with errno set when it cannot be had.
bool wait_for_lock(int descriptor) {
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    OVERLAPPED whole_file = {};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file)) {
        return true;
    }
    errno = EACCES;
    return false;
#else
    return flock(descriptor, LOCK_EX) == 0;
#endif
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
    : descriptor_(open_lock_target(folder, file_name)) {
    for (;;) {
        bool locked = false;
        int error_number = 0;
        {
            py::gil_scoped_release others_may_run;
            locked = wait_for_lock(descriptor_);
            error_number = errno;
        }
        if (locked) {
            return;
        }
        if (error_number == EINTR && PyErr_CheckSignals() == 0) {
            continue;  // a signal whose handler did not raise
        }
        release_lock(descriptor_);
        if (error_number == EINTR) {
            throw py::error_already_set();  // the handler's exception (KeyboardInterrupt...)
        }
        errno = error_number;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, folder.ptr());
        throw py::error_already_set();
    }
}

SettingsLock::~SettingsLock() { release_lock(descriptor_); }

}  // namespace telvoro
