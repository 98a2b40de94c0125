#include "common/settings_file.h"

#include <string>
#include <vector>

#include "common/private_file.h"
#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "common/settings_lock.h"
#include "common/sharing_retry.h"
#include "common/user_locale.h"

namespace telvoro {

namespace {

bool has_file_type(py::handle stat_module, const char* test, py::handle mode) {
    return stat_module.attr(test)(mode).cast<bool>();
}

const char* const kUtf8WithMark = "utf-8-sig";
const char* const kUtf8 = "utf-8";
const char* const kByteOrderMark = "\xEF\xBB\xBF";
const Py_ssize_t kByteOrderMarkSize = 3;

std::string legacy_or_platform(const std::string& legacy_encoding) {
    return legacy_encoding.empty() ? platform_encoding() : legacy_encoding;
}

bool is_utf8_codec(const std::string& encoding) {
    std::string name =
        utf8_text(py::module_::import("codecs").attr("lookup")(encoding).attr("name"), "a codec's name");
    return name == kUtf8;
}

// `data` decoded, or a null object and the decoding error in `error_value`.
py::object decode_or_null(py::bytes data, const char* encoding, py::object& error_value) {
    try {
        return data.attr("decode")(encoding);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_UnicodeDecodeError)) {
            throw;
        }
        error_value = error.value();
        return py::object();
    }
}

// The decoding error again, naming the file and what was tried; its offset
// counts from the file's first byte.
[[noreturn]] void raise_undecodable(py::bytes data, const std::string& encoding, py::handle failure,
                                    Py_ssize_t offset_shift, const std::string& why, const std::string& filename) {
    Py_ssize_t start = failure.attr("start").cast<Py_ssize_t>() + offset_shift;
    Py_ssize_t end = failure.attr("end").cast<Py_ssize_t>() + offset_shift;
    std::string reason = lenient_text(failure.attr("reason")) + " (" + filename + " " + why + ")";
    py::object error =
        py::reinterpret_borrow<py::object>(PyExc_UnicodeDecodeError)(encoding, data, start, end, reason);
    raise_from(error, failure);
}

// The text of the file and the encoding it is in: UTF-8 after a byte-order
// mark (which says so) or when the bytes are valid UTF-8, otherwise the
// legacy code page.
py::str decoded_settings(py::bytes data, const std::string& legacy_encoding, const std::string& filename,
                         std::string& encoding) {
    py::object failure;
    if (data.attr("startswith")(py::bytes(kByteOrderMark)).cast<bool>()) {
        encoding = kUtf8WithMark;
        py::object text = decode_or_null(data, kUtf8WithMark, failure);
        if (!text) {
            raise_undecodable(data, kUtf8, failure, kByteOrderMarkSize,
                              "starts with a UTF-8 byte-order mark, so only UTF-8 was tried", filename);
        }
        return text;
    }
    encoding = kUtf8;
    py::object text = decode_or_null(data, kUtf8, failure);
    if (text) {
        return text;
    }
    encoding = legacy_or_platform(legacy_encoding);
    if (is_utf8_codec(encoding)) {
        raise_undecodable(data, kUtf8, failure, 0, "is not UTF-8 text, the only encoding tried", filename);
    }
    std::string utf8_offset = lenient_text(failure.attr("start"));
    text = decode_or_null(data, encoding.c_str(), failure);
    if (!text) {
        raise_undecodable(data, encoding, failure, 0,
                          "is neither UTF-8 text (not at byte " + utf8_offset + ") nor " + encoding +
                              " text; tried utf-8, then " + encoding,
                          filename);
    }
    return text;
}

py::module_ os_module() { return py::module_::import("os"); }

// OSError(errno.<errno_name>, message, filename): Python picks the subclass
// (PermissionError, IsADirectoryError, ...) from the number.
[[noreturn]] void raise_os_error(const char* errno_name, py::handle message, py::handle filename) {
    py::object number = py::module_::import("errno").attr(errno_name);
    raise_exception(py::reinterpret_borrow<py::object>(PyExc_OSError)(number, message, filename));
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
    py::cpp_function opener(
        [no_wait](py::object name, int flags) { return os_module().attr("open")(name, flags | no_wait); });
    // open() raises the OSError that names the file (no permission, a folder).
    py::object file = while_shared(
        [&] { return py::module_::import("builtins").attr("open")(path, "rb", py::arg("opener") = opener); });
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
        return py::module_::import("tempfile")
            .attr("mkstemp")(py::arg("prefix") = py::str(".") + py::str(base_name) + py::str("."),
                             py::arg("suffix") = ".tmp", py::arg("dir") = folder);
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

// The line ends of the file's bytes (`data`, None for no file): CRLF when
// its first line ends so, LF when it ends in a bare LF; the platform's for a
// new file or one without any line end. Another tool's or the user's file
// keeps its own.
std::string line_ends_of(py::handle data) {
    if (!data.is_none()) {
        std::string bytes = py::reinterpret_borrow<py::bytes>(data);
        std::string::size_type end = bytes.find('\n');
        if (end != std::string::npos) {
            return end > 0 && bytes[end - 1] == '\r' ? "\r\n" : "\n";
        }
    }
    return utf8_text(os_module().attr("linesep"), "os.linesep");
}

// The parser's text in `encoding`, with `line_separator` ending each line.
// Everything that can fail before the file is touched happens here:
// configparser's own checks and characters the encoding cannot hold.
py::bytes rendered(py::handle parser, const std::string& encoding, const std::string& line_separator) {
    py::object buffer = py::module_::import("io").attr("StringIO")();
    parser.attr("write")(buffer);
    py::str text = buffer.attr("getvalue")();
    if (line_separator != "\n") {
        text = text.attr("replace")("\n", line_separator);
    }
    return text.attr("encode")(encoding);
}

// Fills `parser` from the bytes of the file.
void parse_into(py::handle parser, py::bytes data, const std::string& legacy_encoding, const std::string& filename,
                std::string& encoding) {
    py::str text = decoded_settings(data, legacy_encoding, filename, encoding);
    // Universal newlines, as configparser's own read would open the file.
    py::object stream = py::module_::import("io").attr("StringIO")(text, py::arg("newline") = py::none());
    parser.attr("read_file")(stream, py::arg("source") = filename);
}

// A plain ConfigParser holding what the writer read.
py::object parser_of_what_was_read(const SettingsRead& read, const std::string& filename) {
    py::object parser = py::module_::import("configparser").attr("ConfigParser")();
    if (!read[0].is_none()) {
        std::string encoding;
        parse_into(parser, read[0], utf8_text(read[2], "the legacy encoding"), filename, encoding);
    }
    return parser;
}

// section -> {key -> raw value}: every section with its own keys, as written.
py::dict raw_sections(py::handle parser) {
    py::dict sections;
    for (py::handle section : parser.attr("sections")()) {
        py::dict keys;
        for (py::handle key : parser.attr("options")(section)) {
            keys[key] = parser.attr("get")(section, key, py::arg("raw") = true);
        }
        sections[section] = keys;
    }
    return sections;
}

// One change a writer made: the section, the key (None for the whole
// section) and its new raw value (None for a removal).
struct SettingChange {
    py::object section;
    py::object key;
    py::object value;
};

std::vector<SettingChange> changes_made(py::handle before, py::handle after) {
    std::vector<SettingChange> changes;
    py::dict old_sections = raw_sections(before);
    py::dict new_sections = raw_sections(after);
    for (auto section_and_keys : new_sections) {
        py::object section = py::reinterpret_borrow<py::object>(section_and_keys.first);
        py::dict keys = py::reinterpret_borrow<py::dict>(section_and_keys.second);
        py::dict old_keys = old_sections.contains(section) ? py::dict(old_sections[section]) : py::dict();
        if (!old_sections.contains(section)) {
            changes.push_back({section, py::none(), py::str("")});
        }
        for (auto key_and_value : keys) {
            py::object key = py::reinterpret_borrow<py::object>(key_and_value.first);
            py::object value = py::reinterpret_borrow<py::object>(key_and_value.second);
            if (!old_keys.contains(key) || !py::object(old_keys[key]).equal(value)) {
                changes.push_back({section, key, value});
            }
        }
        for (auto old_key : old_keys) {
            if (!keys.contains(old_key.first)) {
                changes.push_back({section, py::reinterpret_borrow<py::object>(old_key.first), py::none()});
            }
        }
    }
    for (auto old_section : old_sections) {
        if (!new_sections.contains(old_section.first)) {
            changes.push_back({py::reinterpret_borrow<py::object>(old_section.first), py::none(), py::none()});
        }
    }
    return changes;
}

// Applies `changes` to `parser` without interpolation checks: the values are
// raw, as the writer holds them.
void apply_changes(py::handle parser, const std::vector<SettingChange>& changes) {
    py::object raw_set = py::module_::import("configparser").attr("RawConfigParser").attr("set");
    for (const SettingChange& change : changes) {
        bool has_section = truthy(parser.attr("has_section")(change.section));
        if (change.key.is_none()) {
            if (change.value.is_none()) {
                parser.attr("remove_section")(change.section);
            } else if (!has_section) {
                parser.attr("add_section")(change.section);
            }
        } else if (change.value.is_none()) {
            if (has_section) {
                parser.attr("remove_option")(change.section, change.key);
            }
        } else {
            if (!has_section) {
                parser.attr("add_section")(change.section);
            }
            raw_set(parser, change.section, change.key, change.value);
        }
    }
}

// Replaces the file at `target` by `data` through a temporary file beside it.
// The replacement gets the former file's protection, or, for a new file, is
// private to the user (it holds the API secrets), before anything is written.
void replace_file(py::handle target, py::bytes data, py::object status, const std::string& filename) {
    py::module_ os = os_module();
    py::object os_path = os.attr("path");
    py::tuple handle_and_name =
        create_temporary(os_path.attr("dirname")(target), os_path.attr("basename")(target));
    py::object descriptor = handle_and_name[0];
    py::object temporary = handle_and_name[1];
    try {
        if (status.is_none()) {
            make_private_file(temporary);
        } else {
            copy_file_access(target, temporary);
        }
        write_to_descriptor(os, descriptor, data);
        keep_owner(os, temporary, status);
        // A reader's open file stands in the way on Windows for a moment.
        while_shared([&] { return os.attr("replace")(temporary, target); });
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

}  // namespace

SettingsRead read_settings_file(py::handle parser, const std::string& filename,
                                const std::string& legacy_encoding) {
    if (regular_file_status(filename).is_none()) {
        return py::make_tuple(py::none(), platform_encoding(), legacy_encoding);
    }
    py::bytes data = read_bytes(py::str(filename));
    std::string encoding;
    parse_into(parser, data, legacy_encoding, filename, encoding);
    return py::make_tuple(data, encoding, legacy_encoding);
}

void write_settings_file(py::handle parser, const std::string& filename, const SettingsRead& read) {
    std::string legacy_encoding = utf8_text(read[2], "the legacy encoding");
    std::vector<SettingChange> changes = changes_made(parser_of_what_was_read(read, filename), parser);
    if (changes.empty()) {
        return;
    }
    py::module_ os = os_module();
    py::object os_path = os.attr("path");
    py::object target = os_path.attr("realpath")(filename);
    SettingsLock lock(os_path.attr("dirname")(target), os_path.attr("basename")(target));

    py::object status = regular_file_status(filename);
    std::string encoding = platform_encoding();
    py::object current = py::none();
    if (!status.is_none()) {
        if (is_read_only(os, target, status)) {
            raise_os_error("EACCES", py::str("The settings file is read-only"), py::str(filename));
        }
        current = read_bytes(target);
    }

    // The writer's own parser when the file is as it read it; otherwise the
    // file as it stands now, with the writer's changes applied.
    py::object saved = py::reinterpret_borrow<py::object>(parser);
    if (!current.equal(read[0])) {
        saved = py::type::of(parser)();
        if (!current.is_none()) {
            parse_into(saved, current, legacy_encoding, filename, encoding);
        }
        apply_changes(saved, changes);
    } else if (!current.is_none()) {
        encoding = utf8_text(read[1], "the encoding read");
    }
    py::bytes data = rendered(saved, encoding, line_ends_of(current));
    if (current.is_none() || !data.equal(current)) {
        replace_file(target, data, status, filename);
    }
}

py::object setting_value(py::handle parser, py::handle section, py::handle key, const std::string& filename) {
    py::module_ configparser = py::module_::import("configparser");
    if (!truthy(parser.attr("has_option")(section, key))) {
        std::string where = "[" + lenient_text(section) + "]";
        std::string message = truthy(parser.attr("has_section")(section))
                                  ? filename + ": " + where + " has no " + lenient_text(key)
                                  : filename + " has no section " + where;
        py::object missing = py::reinterpret_borrow<py::object>(PyExc_KeyError)(message);
        missing.attr("filename") = filename;  // as an OSError names its file
        raise_exception(missing);
    }
    try {
        return parser.attr("get")(section, key);
    } catch (py::error_already_set& error) {
        py::object interpolation_error = configparser.attr("InterpolationError");
        if (!error.matches(interpolation_error)) {
            throw;
        }
        // The same type, its text naming the file and not quoting the value.
        py::object original = error.value();
        py::object type = py::reinterpret_borrow<py::object>(py::type::handle_of(original));
        const char* what = "has a % that is not doubled (write %% for a %)";
        if (error.matches(configparser.attr("InterpolationMissingOptionError"))) {
            what = "refers with %(name)s to a key that is missing";
        } else if (error.matches(configparser.attr("InterpolationDepthError"))) {
            what = "refers with %(name)s to other keys too deeply";
        }
        py::object named = type.attr("__new__")(type);
        interpolation_error.attr("__init__")(
            named, key, section, py::str("{}: the value of {} in [{}] {}").format(filename, key, section, what));
        if (py::hasattr(original, "reference")) {
            named.attr("reference") = original.attr("reference");
        }
        raise_from(named, error);
    }
}

bool credentials_missing(py::handle settings) {
    py::str empty("");
    py::object api_key = settings["api_key"];
    py::object private_key = settings["private_key"];
    return api_key.equal(empty) || private_key.equal(empty);
}

}  // namespace telvoro
