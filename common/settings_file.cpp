#include "common/settings_file.h"

#include <string>

namespace telvoro {

namespace {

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

py::bytes read_bytes(const std::string& path) {
    // open() raises the OSError that names the file (no permission, a folder).
    py::object file = py::module_::import("builtins").attr("open")(path, "rb");
    py::object data;
    try {
        data = file.attr("read")();
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return data;
}

bool is_read_only(py::module_ os, const std::string& path, py::object status) {
    if (!os.attr("access")(path, os.attr("W_OK")).cast<bool>()) {
        return true;
    }
    // access() says yes to root whatever the mode; the write bits still mark
    // a file its owner protected.
    int mode = py::module_::import("stat").attr("S_IMODE")(status.attr("st_mode")).cast<int>();
    return (mode & 0222) == 0;
}

void raise_os_error(PyObject* type, int error_number, const std::string& message,
                    const std::string& filename) {
    py::object error_type = py::reinterpret_borrow<py::object>(type);
    py::object error = error_type(error_number, message, filename);
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

void remove_leftover(py::module_ os, py::handle temporary) {
    try {
        os.attr("unlink")(temporary);
    } catch (py::error_already_set&) {
        // The write's own failure is the one to report; a temporary file that
        // cannot be removed either is only clutter beside the intact original.
    }
}

}  // namespace

void read_settings_file(py::handle parser, const std::string& filename,
                        const std::string& legacy_encoding) {
    py::module_ os = py::module_::import("os");
    if (!os.attr("path").attr("exists")(filename).cast<bool>()) {
        return;
    }
    py::bytes data = read_bytes(filename);
    std::string encoding = encoding_of(data, legacy_encoding);
    py::object text = data.attr("decode")(encoding);
    // Universal newlines, as configparser's own read would open the file.
    py::object stream = py::module_::import("io").attr("StringIO")(text, py::arg("newline") = py::none());
    parser.attr("read_file")(stream, py::arg("source") = filename);
}

void write_settings_file(py::handle parser, const std::string& filename,
                         const std::string& legacy_encoding) {
    py::module_ os = py::module_::import("os");
    py::object os_path = os.attr("path");
    std::string target = os_path.attr("realpath")(filename).cast<std::string>();

    std::string encoding;
    py::object mode = py::none();
    if (os_path.attr("exists")(target).cast<bool>()) {
        if (!os_path.attr("isfile")(target).cast<bool>()) {
            raise_os_error(PyExc_IsADirectoryError, 21, "Is not a regular file", filename);
        }
        py::object status = os.attr("stat")(target);
        if (is_read_only(os, target, status)) {
            raise_os_error(PyExc_PermissionError, 13, "The settings file is read-only", filename);
        }
        encoding = encoding_of(read_bytes(target), legacy_encoding);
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

    py::object folder = os_path.attr("dirname")(target);
    py::object base_name = os_path.attr("basename")(target);
    py::tuple handle_and_name = py::module_::import("tempfile").attr("mkstemp")(
        py::arg("prefix") = py::str(".") + base_name + py::str("."), py::arg("suffix") = ".tmp",
        py::arg("dir") = folder);
    py::object descriptor = handle_and_name[0];
    py::object temporary = handle_and_name[1];
    try {
        py::object file = os.attr("fdopen")(descriptor, "wb");
        try {
            file.attr("write")(data);
            file.attr("flush")();
            os.attr("fsync")(file.attr("fileno")());
        } catch (...) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
        if (!mode.is_none()) {
            os.attr("chmod")(temporary, mode);
        }
        os.attr("replace")(temporary, target);
    } catch (...) {
        remove_leftover(os, temporary);
        throw;
    }
}

}  // namespace telvoro
