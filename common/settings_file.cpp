#include "common/settings_file.h"

#include <string>

namespace telvoro {

namespace {

bool has_file_type(py::handle stat_module, const char* test, py::handle mode) {
    return stat_module.attr(test)(mode).cast<bool>();
}

const char* const kUtf8WithMark = "utf-8-sig";
const char* const kUtf8 = "utf-8";

std::string platform_encoding() {
    // What open(name, 'w') without an encoding would use.
    return py::module_::import("locale").attr("getpreferredencoding")(false).cast<std::string>();
}

std::string legacy_or_platform(const std::string& legacy_encoding) {
    return legacy_encoding.empty() ? platform_encoding() : legacy_encoding;
}

bool is_valid_utf8(py::bytes data) {
    try {
        data.attr("decode")(kUtf8);
        return true;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_UnicodeDecodeError)) {
            throw;
        }
        return false;
    }
}

std::string encoding_of(py::bytes data, const std::string& legacy_encoding) {
    if (data.attr("startswith")(py::bytes("\xEF\xBB\xBF")).cast<bool>()) {
        return kUtf8WithMark;
    }
    if (is_valid_utf8(data)) {
        return kUtf8;
    }
    return legacy_or_platform(legacy_encoding);
}

py::module_ os_module() { return py::module_::import("os"); }

// OSError(errno.<errno_name>, message, filename): Python picks the subclass
// (PermissionError, IsADirectoryError, ...) from the number.
[[noreturn]] void raise_os_error(const char* errno_name, py::handle message, py::handle filename,
                                 py::error_already_set* cause = nullptr) {
    py::object number = py::module_::import("errno").attr(errno_name);
    py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(number, message, filename);
    if (cause != nullptr) {
        PyException_SetCause(error.ptr(), cause->value().inc_ref().ptr());
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

// The OSError being handled again, with the same number and text, naming
// `filename`: the name the user knows rather than a temporary file's.
[[noreturn]] void raise_os_error_naming(py::error_already_set& error, py::handle filename) {
    py::object original = error.value();
    py::object number = original.attr("errno");
    if (number.is_none()) {
        throw error;
    }
    py::object replacement =
        py::reinterpret_borrow<py::object>(PyExc_OSError)(number, original.attr("strerror"), filename);
    PyException_SetCause(replacement.ptr(), original.inc_ref().ptr());
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(replacement.ptr())), replacement.ptr());
    throw py::error_already_set();
}

// os.stat(filename), following links; None when there is no such file (a
// link to nothing included: writing then creates its target). Anything that
// is not a regular file is an OSError naming `filename`, raised before the
// file is opened: a FIFO would block the read forever and a device would be
// read until memory runs out.
py::object regular_file_status(const std::string& filename) {
    py::module_ os = os_module();
    py::object status;
    try {
        status = os.attr("stat")(filename);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_FileNotFoundError)) {
            return py::none();
        }
        if (error.matches(PyExc_OSError)) {
            raise_os_error_naming(error, py::str(filename));  // a loop of links, a file as folder...
        }
        throw;
    }
    py::module_ stat = py::module_::import("stat");
    py::object mode = status.attr("st_mode");
    if (has_file_type(stat, "S_ISDIR", mode)) {
        raise_os_error("EISDIR", py::str("Is a directory, not a settings file"), py::str(filename));
    }
    if (!has_file_type(stat, "S_ISREG", mode)) {
        raise_os_error("EINVAL", py::str("Is not a regular file"), py::str(filename));
    }
    return status;
}

// Opening never waits (a FIFO put in place after the check) and what was
// opened must be a regular file.
py::bytes read_bytes(py::handle path) {
    py::module_ os = os_module();
    int no_wait = py::getattr(os, "O_NONBLOCK", py::int_(0)).cast<int>();
    py::cpp_function opener([no_wait](py::object name, int flags) {
        return os_module().attr("open")(name, flags | no_wait);
    });
    // open() raises the OSError that names the file (no permission, a folder).
    py::object file = py::module_::import("builtins").attr("open")(path, "rb", py::arg("opener") = opener);
    py::object data;
    try {
        py::object mode = os.attr("fstat")(file.attr("fileno")()).attr("st_mode");
        if (!has_file_type(py::module_::import("stat"), "S_ISREG", mode)) {
            raise_os_error("EINVAL", py::str("Is not a regular file"), path);
        }
        data = file.attr("read")();
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return data;
}

bool is_read_only(py::module_ os, py::handle path, py::object status) {
    if (!os.attr("access")(path, os.attr("W_OK")).cast<bool>()) {
        return true;
    }
    // access() says yes to root whatever the mode; the write bits still mark
    // a file its owner protected.
    int mode = py::module_::import("stat").attr("S_IMODE")(status.attr("st_mode")).cast<int>();
    return (mode & 0222) == 0;
}

void remove_leftover(py::module_ os, py::handle temporary) {
    try {
        os.attr("unlink")(temporary);
    } catch (py::error_already_set&) {
        // The write's own failure is the one to report; a temporary file that
        // cannot be removed either is only clutter beside the intact original.
    }
}

// The replacement gets the former file's owner and group before it takes its
// place: a process of another user (root, say) must not take the file away
// from its owner. Failing that, nothing is replaced.
void keep_owner(py::module_ os, py::handle temporary, py::handle former_status) {
    if (former_status.is_none() || !py::hasattr(os, "chown")) {
        return;
    }
    py::object own_status = os.attr("stat")(temporary);
    py::object uid = former_status.attr("st_uid");
    py::object gid = former_status.attr("st_gid");
    if (!uid.equal(own_status.attr("st_uid")) || !gid.equal(own_status.attr("st_gid"))) {
        os.attr("chown")(temporary, uid, gid);
    }
}

// A new temporary file beside `target`: (descriptor, name). A folder that
// cannot be written is an error naming the folder.
py::tuple create_temporary(py::handle folder, py::handle base_name) {
    try {
        return py::module_::import("tempfile").attr("mkstemp")(
            py::arg("prefix") = py::str(".") + py::str(base_name) + py::str("."), py::arg("suffix") = ".tmp",
            py::arg("dir") = folder);
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_OSError)) {
            raise_os_error_naming(error, folder);
        }
        throw;
    }
}

void write_to_descriptor(py::module_ os, py::handle descriptor, py::handle data) {
    py::object file;
    try {
        file = os.attr("fdopen")(descriptor, "wb");
    } catch (...) {
        os.attr("close")(descriptor);
        throw;
    }
    try {
        file.attr("write")(data);
        file.attr("flush")();
        os.attr("fsync")(file.attr("fileno")());
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
}

}  // namespace

py::object read_settings_file(py::handle parser, const std::string& filename,
                              const std::string& legacy_encoding) {
    if (regular_file_status(filename).is_none()) {
        return py::none();
    }
    py::bytes data = read_bytes(py::str(filename));
    std::string encoding = encoding_of(data, legacy_encoding);
    py::object text = data.attr("decode")(encoding);
    // Universal newlines, as configparser's own read would open the file.
    py::object stream = py::module_::import("io").attr("StringIO")(text, py::arg("newline") = py::none());
    parser.attr("read_file")(stream, py::arg("source") = filename);
    return std::move(data);
}

void write_settings_file(py::handle parser, const std::string& filename,
                         const std::string& legacy_encoding, py::handle bytes_read) {
    py::module_ os = os_module();
    py::object os_path = os.attr("path");
    py::object status = regular_file_status(filename);
    py::object target = os_path.attr("realpath")(filename);

    std::string encoding;
    py::object mode = py::none();
    py::object current = py::none();
    if (!status.is_none()) {
        if (is_read_only(os, target, status)) {
            raise_os_error("EACCES", py::str("The settings file is read-only"), py::str(filename));
        }
        current = read_bytes(target);
        encoding = encoding_of(current, legacy_encoding);
        mode = py::module_::import("stat").attr("S_IMODE")(status.attr("st_mode"));
    } else {
        encoding = platform_encoding();
        if (os.attr("name").cast<std::string>() == "posix") {
            mode = py::int_(0600);
        }
    }

    // Everything that can fail before the file is touched happens here:
    // configparser's own checks and characters the encoding cannot hold.
    py::object buffer = py::module_::import("io").attr("StringIO")();
    parser.attr("write")(buffer);
    py::str text = buffer.attr("getvalue")();
    std::string line_separator = os.attr("linesep").cast<std::string>();
    if (line_separator != "\n") {
        text = text.attr("replace")("\n", line_separator);
    }
    py::bytes data = text.attr("encode")(encoding);

    // Nothing to change: writing anyway would undo what another process may
    // have saved since this one read the file.
    if (!status.is_none() && (data.equal(current) || data.equal(bytes_read))) {
        return;
    }

    py::tuple handle_and_name = create_temporary(os_path.attr("dirname")(target), os_path.attr("basename")(target));
    py::object descriptor = handle_and_name[0];
    py::object temporary = handle_and_name[1];
    try {
        write_to_descriptor(os, descriptor, data);
        keep_owner(os, temporary, status);
        if (!mode.is_none()) {
            os.attr("chmod")(temporary, mode);
        }
        os.attr("replace")(temporary, target);
    } catch (py::error_already_set& error) {
        remove_leftover(os, temporary);
        if (error.matches(PyExc_OSError)) {
            raise_os_error_naming(error, py::str(filename));
        }
        throw;
    } catch (...) {
        remove_leftover(os, temporary);
        throw;
    }
}

}  // namespace telvoro
