// Reads the JSON the index stores: the plain forms here, the rest through
// json.loads (see stored_json.h).
#include "crm_api/stored_json.h"

#include <string>
#include <unordered_map>

#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// A form left to json.loads.
struct NotPlain {};

// Deeper than any record of the CRM; json.loads says what it says of more.
const int kDeepestNesting = 64;
// The CRM's fields, custom ones included, are far fewer.
const size_t kMostKeysKept = 4096;

// Reads one JSON text by recursive descent, a single cursor moving forward over bytes the caller
// keeps alive. whole_text starts read_value, which picks a reader by the first character; lists
// and objects call it again one level deeper. Whatever a reader does not take as plain throws
// NotPlain, and stored_json_value then drops the partial result and gives the whole text to
// json.loads, so no reader has to word an error of its own. Object keys are shared between
// readings through a process-wide table.
class JsonReader {
public:
    JsonReader(const char* text, size_t length) : at_(text), end_(text + length) {}

    py::object whole_text() {
        skip_blanks();
        py::object value = read_value(0);
        skip_blanks();
        if (at_ != end_) {
            throw NotPlain();  // more after the value
        }
        return value;
    }

private:
    const char* at_;
    const char* end_;

    // Takes over the new reference a CPython call returned; a null means Python has an error set,
    // which goes up as it is and, not being NotPlain, is not tried again through json.loads.
    static py::object checked(PyObject* made) {
        if (made == nullptr) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::object>(made);
    }

    void skip_blanks() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) {
            ++at_;
        }
    }

    // Looks at the current character without consuming it; callers advance at_ themselves. The end
    // of the text is NotPlain here, so a cut-off text such as {"a": cannot be read past its end.
    char next() {
        if (at_ == end_) {
            throw NotPlain();
        }
        return *at_;
    }

    void expect(char wanted) {
        if (next() != wanted) {
            throw NotPlain();
        }
        ++at_;
    }

    // Moves the cursor only on a full match, so read_value can try one word after another from the
    // same place. What follows the word is not looked at: in truex the x is left for the caller,
    // who finds neither a comma, a bracket nor the end there.
    bool literal(const char* word) {
        const char* at = at_;
        for (; *word != '\0'; ++word, ++at) {
            if (at == end_ || *at != *word) {
                return false;
            }
        }
        at_ = at;
        return true;
    }

    py::object read_value(int depth) {
        // The outermost value has depth 0. With the limit at 64, the 65th nested bracket is still
        // read, but a value inside it has depth 65 and sends the text to json.loads, which bounds
        // the C++ recursion.
        if (depth > kDeepestNesting) {
            throw NotPlain();
        }
        char first = next();
        if (first == '{') {
            return read_object(depth);
        }
        if (first == '[') {
            return read_list(depth);
        }
        if (first == '"') {
            return read_string();
        }
        if (first == '-' || (first >= '0' && first <= '9')) {
            return read_number();
        }
        if (literal("true")) {
            return py::bool_(true);
        }
        if (literal("false")) {
            return py::bool_(false);
        }
        if (literal("null")) {
            return py::none();
        }
        throw NotPlain();  // NaN, Infinity, or no JSON
    }

    py::object read_object(int depth) {
        ++at_;
        py::dict object;
        skip_blanks();
        if (next() == '}') {
            ++at_;
            return std::move(object);
        }
        for (;;) {
            // After a comma another key has to follow, so {"a":1,} meets the closing brace here
            // and is NotPlain.
            skip_blanks();
            if (next() != '"') {
                throw NotPlain();
            }
            py::object key = read_key();
            skip_blanks();
            expect(':');
            skip_blanks();
            py::object value = read_value(depth + 1);
            // As json.loads: the last of a repeated key holds.
            if (PyDict_SetItem(object.ptr(), key.ptr(), value.ptr()) != 0) {
                throw py::error_already_set();
            }
            skip_blanks();
            if (next() == ',') {
                ++at_;
                continue;
            }
            expect('}');
            return std::move(object);
        }
    }

    py::object read_list(int depth) {
        ++at_;
        py::list list;
        skip_blanks();
        if (next() == ']') {
            ++at_;
            return std::move(list);
        }
        for (;;) {
            skip_blanks();
            // A closing bracket right after a comma starts no value, so [1,] ends in read_value's
            // NotPlain.
            list.append(read_value(depth + 1));
            skip_blanks();
            if (next() == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return std::move(list);
        }
    }

    // Reads exactly four hex digits, each shifting the earlier ones up by four bits: 00e9 gives 0,
    // 0, 14 and then 14 * 16 + 9 = 233.
    unsigned hex_digits() {
        unsigned value = 0;
        for (int digit = 0; digit < 4; ++digit) {
            char c = next();
            ++at_;
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                throw NotPlain();
            }
        }
        return value;
    }

    // Writes one code point in the one to four bytes UTF-8 gives it: 0xE9 becomes C3 A9, and
    // 0x1F600 becomes F0 9F 98 80. Surrogates must not arrive here, since the strict decoding in
    // read_string would refuse their bytes; escaped_character keeps them out.
    static void append_utf8(std::string& text, unsigned code) {
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | (code >> 12));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (code >> 18));
            text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // \uXXXX, a surrogate pair as one character; a lone surrogate (which
    // json.loads keeps, and UTF-8 cannot hold) is left to it.
    unsigned escaped_character() {
        unsigned code = hex_digits();
        if (code >= 0xDC00 && code <= 0xDFFF) {
            throw NotPlain();
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            // The low half must follow at once as an escape of its own; literal consumes its
            // backslash and u, leaving the cursor on the four digits.
            if (!literal("\\u")) {
                throw NotPlain();
            }
            unsigned low = hex_digits();
            if (low < 0xDC00 || low > 0xDFFF) {
                throw NotPlain();
            }
            // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 + (0x3D << 10)
            // + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        return code;
    }

    // A key of an object: records repeat the same few, each made and hashed
    // once for the process (as json.loads does once for a text).
    py::object read_key() {
        // Scans ahead with a separate pointer and leaves at_ on the opening quote, because
        // read_string, which may still be needed, starts by stepping over that quote.
        const char* start = at_ + 1;
        const char* end = start;
        while (end != end_ && *end != '"' && *end != '\\' && static_cast<unsigned char>(*end) >= 0x20) {
            ++end;
        }
        if (end == end_ || *end != '"') {
            return read_string();  // an escape in it: read in full, not kept
        }
        std::string plain(start, static_cast<size_t>(end - start));
        auto kept = kept_keys().find(plain);
        if (kept != kept_keys().end()) {
            // Past the closing quote, where read_string would have left the cursor.
            at_ = end + 1;
            return py::reinterpret_borrow<py::object>(kept->second);
        }
        // Decoding comes before keeping, so a key that is not valid UTF-8 raises and never enters
        // the table.
        py::object key = read_string();
        // A full table still serves the keys it has; further ones are simply made anew at each
        // reading.
        if (kept_keys().size() < kMostKeysKept) {
            PyObject* held = key.inc_ref().ptr();  // for the process's life
            // A str remembers its hash, so computing it now spares every later dictionary
            // insertion the work.
            PyObject_Hash(held);
            kept_keys().emplace(plain, held);
        }
        return key;
    }

    // Maps a key's raw bytes to the str made of them. The map is allocated and never destroyed, so
    // no destructor touches it while the process exits. It has no lock of its own and relies on
    // the caller holding the GIL, which the Python calls around it need anyway.
    static std::unordered_map<std::string, PyObject*>& kept_keys() {
        static auto* keys = new std::unordered_map<std::string, PyObject*>();
        return *keys;
    }

    py::object read_string() {
        ++at_;
        std::string text;
        for (;;) {
            const char* run = at_;
            // The cast matters where char is signed: the bytes of an accented letter would be
            // negative, compare below 0x20 and pass for control characters.
            while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20) {
                ++at_;
            }
            // Copies everything up to the next quote or backslash in one go; a string without
            // escapes needs a single append.
            text.append(run, static_cast<size_t>(at_ - run));
            char c = next();
            ++at_;
            if (c == '"') {
                break;
            }
            if (c != '\\') {
                throw NotPlain();  // a control character, which json.loads refuses
            }
            char escape = next();
            ++at_;
            switch (escape) {
                case '"':
                case '\\':
                case '/': text += escape; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'u': append_utf8(text, escaped_character()); break;
                default: throw NotPlain();
            }
        }
        return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    }

    // Steps over one or more digits; none at all is NotPlain, which rules out a lone minus, 1. and
    // 1e.
    void digits() {
        const char* first = at_;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            ++at_;
        }
        if (at_ == first) {
            throw NotPlain();
        }
    }

    // int() or float() of the number's text, as json.loads makes them.
    py::object read_number() {
        const char* start = at_;
        if (*at_ == '-') {
            ++at_;
        }
        // A zero must stand alone before a point or an exponent: 0.5 and -0 pass, 012 does not.
        if (next() == '0') {
            ++at_;
            if (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
                throw NotPlain();  // a leading zero
            }
        } else {
            digits();
        }
        // A point or an exponent makes the number a float even when its value is whole: 1e2
        // becomes 100.0, while 100 stays an int.
        bool integer = true;
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            digits();
            integer = false;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) {
                ++at_;
            }
            digits();
            integer = false;
        }
        std::string number(start, static_cast<size_t>(at_ - start));
        if (integer) {
            // Python's own conversion has no fixed width, so an id beyond 64 bits keeps all its
            // digits.
            return checked(PyLong_FromString(number.c_str(), nullptr, 10));
        }
        py::str as_text(number);
        return checked(PyFloat_FromString(as_text.ptr()));
    }
};

}  // namespace

// Only NotPlain leads to the second reading; a Python error raised during the first one passes
// straight to the caller.
py::object stored_json_value(const char* text, size_t length) {
    try {
        return JsonReader(text, length).whole_text();
    } catch (NotPlain&) {
        // Starts over from the first byte, since the reader may have stopped anywhere. json.loads
        // gets a str, so bytes that are not UTF-8 raise here, before it is called.
        py::object decoded = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "strict"));
        if (!decoded) {
            throw py::error_already_set();
        }
        return module_namespace.global("json").attr("loads")(decoded);
    }
}

}  // namespace crm_api
