// Reading and rewriting config.ini, shared by every module that touches it.
//
// The file is read as UTF-8 when its bytes are valid UTF-8 (a byte-order mark
// accepted) and in the caller's legacy code page otherwise, and it is written
// back in the encoding it was found in, so a rewrite never changes the bytes
// of a value nobody changed. A new file gets the platform's default encoding.
// Writes replace the file atomically; a failed write leaves the old one whole.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace telvoro {

namespace py = pybind11;

// Fills `parser` (a configparser.ConfigParser) from `filename`. A missing file
// leaves the parser as it is. A file that exists but cannot be read raises the
// OSError naming it (configparser's own read would skip it silently, and the
// rewrite that follows would wipe the user's settings). `legacy_encoding`
// empty means the platform's default encoding.
void read_settings_file(py::handle parser, const std::string& filename,
                        const std::string& legacy_encoding);

// Writes `parser` to `filename` as described above. A symbolic link is
// written through to its target. A read-only file is never replaced:
// PermissionError. On POSIX a new file gets mode 0600 (it holds API secrets);
// an existing one keeps its mode.
void write_settings_file(py::handle parser, const std::string& filename,
                         const std::string& legacy_encoding);

}  // namespace telvoro
