// Reading and saving config.ini, shared by every module that touches it.
//
// The file is read as UTF-8 when its bytes are valid UTF-8 (a byte-order mark
// accepted) and in the reader's legacy code page otherwise, and it is written
// back in the encoding it was found in, so a save never changes the bytes of
// a value nobody changed. A new file gets the platform's default encoding.
// A save replaces the file atomically; a failed one leaves the old one whole.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace telvoro {

namespace py = pybind11;

// The settings file every module reads, in the current working directory.
const char* const kSettingsFileName = "config.ini";

// What a reader found in the file, kept for its later saves: a tuple of the
// bytes read (None when there was no file), the encoding they were read in
// and the reader's legacy code page. A Python object, so that a settings
// object can hold it from its construction to a save.
using SettingsRead = py::tuple;

// Fills `parser` (a configparser.ConfigParser) from `filename`. A missing
// file leaves the parser as it is. A file that exists but cannot be read
// raises the OSError naming it (configparser's own read would skip it
// silently, and a save would then wipe the user's settings); so does one
// that is not, or does not lead to, a regular file (a folder, FIFO, device,
// loop of links), before anything is opened. Bytes that are text in neither
// encoding: UnicodeDecodeError naming the file, the encodings tried and the
// byte offset; after a byte-order mark only UTF-8 is tried.
// `legacy_encoding` empty means the platform's default encoding.
SettingsRead read_settings_file(py::handle parser, const std::string& filename,
                                const std::string& legacy_encoding);

// Saves what `parser` changed from what was read (`read`: the keys added,
// changed or removed) onto `filename` as it stands now, under a SettingsLock:
// what another process saved meanwhile stays, except where both changed the
// same key (the last save wins). Nothing is written when nothing
// changed or the file's bytes would stay the same. A symbolic link is written
// through to its target. A read-only file is never replaced:
// PermissionError. A new file is private to the user (it holds API secrets:
// see make_private_file) and gets the platform's line ends; an existing one
// keeps its line ends, its mode or access list, owner and group. Errors name
// `filename` (or, when the folder cannot be written, the folder), never the
// temporary file.
void write_settings_file(py::handle parser, const std::string& filename, const SettingsRead& read);

// parser[section][key], as configparser reads it. A missing section or key
// is a KeyError, a malformed % the interpolation error of configparser's own
// type, both naming `filename` and never quoting the value (it may be the
// private key).
py::object setting_value(py::handle parser, py::handle section, py::handle key, const std::string& filename);

// settings['api_key'] == '' or settings['private_key'] == '': the test every
// reader of the credentials makes (blanks count as content).
bool credentials_missing(py::handle settings);

}  // namespace telvoro
