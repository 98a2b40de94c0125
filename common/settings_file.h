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

// The settings file every module reads, in the current working directory.
const char* const kSettingsFileName = "config.ini";

// Fills `parser` (a configparser.ConfigParser) from `filename` and returns the
// bytes read. A missing file leaves the parser as it is: None. A file that
// exists but cannot be read raises the OSError naming it (configparser's own
// read would skip it silently, and the rewrite that follows would wipe the
// user's settings); so does one that is not, or does not lead to, a regular
// file (a folder, FIFO, device, loop of links), before anything is opened.
// `legacy_encoding` empty means the platform's default encoding.
py::object read_settings_file(py::handle parser, const std::string& filename,
                              const std::string& legacy_encoding);

// Writes `parser` to `filename` as described above. Nothing is written when
// the bytes would be those of the file, or those the caller read
// (`bytes_read`, from read_settings_file): another process may have saved
// since. A symbolic link is written through to its target. A read-only file
// is never replaced: PermissionError. On POSIX a new file gets mode 0600 (it
// holds API secrets); an existing one keeps its mode, owner and group.
// Errors name `filename` (or, when no temporary file can be made beside it,
// its folder), never the temporary file.
void write_settings_file(py::handle parser, const std::string& filename,
                         const std::string& legacy_encoding, py::handle bytes_read = py::none());

}  // namespace telvoro
