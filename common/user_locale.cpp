#include "common/user_locale.h"

#include <string>

#include "common/python_helpers.h"

namespace telvoro {

namespace {

const char* const kWindowsCodePage = "cp1252";

// "es" for es_ES, es-ES or es; empty for C, POSIX, Spanish_Spain, ast_ES or
// anything that is not text.
std::string language_code_of(py::handle locale_name) {
    if (!PyUnicode_Check(locale_name.ptr()) || PyUnicode_GetLength(locale_name.ptr()) < 2) {
        return "";
    }
    py::object name = py::reinterpret_borrow<py::object>(locale_name);
    py::object rest = name[py::slice(2, 3, 1)];
    if (telvoro::truthy(rest) && telvoro::truthy(rest.attr("isalpha")())) {
        return "";
    }
    py::object code = name[py::slice(0, 2, 1)].attr("lower")();
    return is_language_code(code) ? utf8_text(code, "a language code") : "";
}

// Every printable ASCII character, the line ends, and the backslash escapes
// an escaping codec would turn into other characters.
const char* const kPlainText =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
    "\t\r\n\\u0041\\x41\\n+-";

// True for a codec that writes ASCII text as exactly its ASCII bytes and reads
// them back unchanged, as config.ini's readers expect of any charset. Not so
// for escaping codecs (unicode_escape), wide ones (utf-16), transforms (rot13,
// hex), or utf-7.
bool keeps_ascii_as_itself(py::handle encoding_name) {
    py::str sample(kPlainText);
    py::object ascii_bytes = sample.attr("encode")("ascii");
    try {
        py::object written = sample.attr("encode")(encoding_name);
        return written.equal(ascii_bytes) && ascii_bytes.attr("decode")(encoding_name).equal(sample);
    } catch (py::error_already_set& error) {
        // LookupError: not a text encoding; ValueError (UnicodeError
        // included): cannot hold or give back plain text.
        if (!error.matches(PyExc_LookupError) && !error.matches(PyExc_ValueError)) {
            throw;
        }
        return false;
    }
}

// The name itself when Python knows such a codec and it is a real charset,
// else empty (the platform default), so a misspelt or odd locale does not
// make config.ini unreadable.
std::string known_encoding(py::handle encoding_name) {
    if (!PyUnicode_Check(encoding_name.ptr()) || py::len(encoding_name) == 0) {
        return "";
    }
    try {
        py::module_::import("codecs").attr("lookup")(encoding_name);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_LookupError)) {
            throw;
        }
        return "";
    }
    if (!keeps_ascii_as_itself(encoding_name)) {
        return "";
    }
    return utf8_text(encoding_name, "the locale's encoding");
}

// locale.getlocale()[0], or None when the locale module cannot name it.
py::object current_locale_name(py::handle locale_module) {
    try {
        return locale_module.attr("getlocale")()[py::int_(0)];
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        return py::none();
    }
}

// locale.getdefaultlocale()[0]. On Windows getlocale() gives names such as
// Catalan_Spain where this one still gives ca_ES; its deprecation warning is
// kept from the host, since the call is ours.
py::object default_locale_name(py::handle locale_module) {
    if (!py::hasattr(locale_module, "getdefaultlocale")) {
        return py::none();
    }
    py::module_ warnings = py::module_::import("warnings");
    py::object guard = warnings.attr("catch_warnings")();
    guard.attr("__enter__")();
    py::object name = py::none();
    try {
        warnings.attr("simplefilter")("ignore", py::handle(PyExc_DeprecationWarning));
        name = locale_module.attr("getdefaultlocale")()[py::int_(0)];
    } catch (py::error_already_set& error) {
        guard.attr("__exit__")(py::none(), py::none(), py::none());
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        return py::none();  // a locale name it cannot parse
    } catch (...) {
        guard.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    guard.attr("__exit__")(py::none(), py::none(), py::none());
    return name;
}

// The code page a file that is not UTF-8 was written in: the desktop's (the
// platform's when the desktop names none), unless that is UTF-8 itself.
std::string legacy_code_page(const std::string& desktop_encoding) {
    std::string encoding = desktop_encoding;
    if (encoding.empty()) {
        encoding = platform_encoding();
    }
    std::string codec_name =
        utf8_text(py::module_::import("codecs").attr("lookup")(encoding).attr("name"), "a codec's name");
    return codec_name.rfind("utf-8", 0) == 0 ? kWindowsCodePage : encoding;
}

}  // namespace

std::string platform_encoding() {
    return utf8_text(py::module_::import("locale").attr("getpreferredencoding")(false), "the locale's encoding");
}

bool is_language_code(py::handle code) {
    if (!PyUnicode_Check(code.ptr()) || PyUnicode_GetLength(code.ptr()) != 2) {
        return false;
    }
    for (Py_ssize_t i = 0; i < 2; ++i) {
        Py_UCS4 c = PyUnicode_ReadChar(code.ptr(), i);
        if (c < 'a' || c > 'z') {
            return false;
        }
    }
    return true;
}

UserLocale find_user_locale(py::handle os_module, py::handle locale_module) {
    UserLocale found;
    py::object lang = os_module.attr("getenv")("LANG");
    if (!lang.is_none() && py::len(lang) > 0) {
        py::tuple name_and_rest = lang.attr("partition")(".");
        py::object name = name_and_rest[0].attr("partition")("@")[py::int_(0)];
        py::object encoding = name_and_rest[2].attr("partition")("@")[py::int_(0)];
        found.language_code = language_code_of(name);
        found.encoding = known_encoding(encoding);
    } else {
        found.language_code = language_code_of(current_locale_name(locale_module));
        if (found.language_code.empty()) {
            found.language_code = language_code_of(default_locale_name(locale_module));
        }
        found.encoding = known_encoding(locale_module.attr("getencoding")());
    }
    if (found.language_code.empty()) {
        found.language_code = "en";
    }
    found.encoding = legacy_code_page(found.encoding);
    return found;
}

}  // namespace telvoro
