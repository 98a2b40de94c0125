// File stamps: the system's own stat where it is plain POSIX (a ring asks
// twice, and os.stat costs more than the rest of a known ring's checks);
// os.stat on Windows, whose file ids only it reads.
#include "crm_api/file_stamp.h"

#include <pybind11/pybind11.h>

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#endif

namespace crm_api {

namespace py = pybind11;

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size && changed_ns == other.changed_ns;
}

std::optional<FileStamp> file_stamp(const char* path) {
#ifdef _WIN32
    py::object status;
    try {
        status = py::module_::import("os").attr("stat")(path);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_FileNotFoundError)) {
            return std::nullopt;
        }
        throw;
    }
    FileStamp stamp;
    stamp.device = status.attr("st_dev").cast<long long>();
    stamp.inode = status.attr("st_ino").cast<long long>();
    stamp.size = status.attr("st_size").cast<long long>();
    stamp.changed_ns = status.attr("st_mtime_ns").cast<long long>();
    return stamp;
#else
    struct stat status {};
    if (::stat(path, &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path);
        throw py::error_already_set();
    }
    FileStamp stamp;
    stamp.device = static_cast<long long>(status.st_dev);
    stamp.inode = static_cast<long long>(status.st_ino);
    stamp.size = static_cast<long long>(status.st_size);
    stamp.changed_ns = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    return stamp;
#endif
}

}  // namespace crm_api
