#include "common/http_settings.h"

#include <string>

#include "common/python_helpers.h"

namespace telvoro {

std::string environment_or(const char* name, const char* fallback) {
    // Python's os.environ, not the C runtime's copy: what a host or a test
    // sets there is what counts, whichever C runtime the module was built on.
    py::module_ os = py::module_::import("os");
    py::object value = os.attr("environ").attr("get")(name);
    if (value.is_none()) {
        return fallback;
    }
    // The bytes the process was given (os.fsencode undoes the decoding).
    std::string bytes = py::bytes(os.attr("fsencode")(value));
    if (bytes.empty()) {
        return fallback;
    }
    return bytes;
}

namespace {

const double kLongestTimeoutSeconds = 24 * 60 * 60;

// Digits with at most one '.', and at least one digit: no sign, blank,
// exponent, hexadecimal or locale-dependent decimal comma.
bool is_plain_decimal(const std::string& text) {
    bool has_digit = false;
    bool has_point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            has_digit = true;
        } else if (c == '.' && !has_point) {
            has_point = true;
        } else {
            return false;
        }
    }
    return has_digit;
}

// The setting as the user wrote it, for the error text; bytes that are not
// UTF-8 shown as escapes.
std::string shown_setting(const std::string& text) {
    py::object decoded = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
    if (!decoded) {
        throw py::error_already_set();
    }
    return telvoro::repr_text(decoded);
}

}  // namespace

double http_timeout() {
    std::string text = environment_or("TELVORO_HTTP_TIMEOUT", "30");
    double seconds = 0;
    if (is_plain_decimal(text)) {
        // Python's float() reads '.' as the decimal point whatever the C locale.
        seconds = py::float_(py::str(text)).cast<double>();
    }
    if (!(seconds > 0 && seconds <= kLongestTimeoutSeconds)) {
        throw py::value_error(
            "TELVORO_HTTP_TIMEOUT must be a decimal number of seconds above 0 and at "
            "most 86400 (one day), not " +
            shown_setting(text));
    }
    return seconds;
}

std::string quote_path_segment(py::handle value, const char* what) {
    std::string text = utf8_text(value, what);
    if (is_dot_segment(text)) {
        throw py::value_error("'" + text + "' cannot be sent as a path segment");
    }
    static const char hex_digits[] = "0123456789ABCDEF";
    std::string quoted;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            quoted += static_cast<char>(c);
        } else {
            quoted += '%';
            quoted += hex_digits[c >> 4];
            quoted += hex_digits[c & 0x0F];
        }
    }
    return quoted;
}

bool is_dot_segment(const std::string& text) { return text == "." || text == ".."; }

}  // namespace telvoro
