// The directory's pages parsed by lxml into its own tree, and read the way
// BeautifulSoup read them: its choice of encodings, its text rules, and its
// idea of the node just before an element.
#include <initializer_list>

#include "fichaweb/fichaweb.h"

namespace fichaweb {

namespace {

bool tag_is_one_of(py::handle tag, std::initializer_list<const char*> names) {
    if (!PyUnicode_Check(tag.ptr())) {
        return false;  // a comment's or a processing instruction's
    }
    for (const char* name : names) {
        if (PyUnicode_CompareWithASCIIString(tag.ptr(), name) == 0) {
            return true;
        }
    }
    return false;
}

// BeautifulSoup files the text inside these apart from the page's own text
// (one kind of string per element name).
bool is_string_container(py::handle tag) {
    return tag_is_one_of(tag, {"rt", "rp", "style", "script", "template"});
}

// Inside these it keeps blank strings as they are.
bool preserves_whitespace(py::handle tag) { return tag_is_one_of(tag, {"pre", "textarea"}); }

// Only the ASCII blanks BeautifulSoup counts: space, tab, line feed, form
// feed, carriage return.
bool ascii_blank(Py_UCS4 character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\f' || character == '\r';
}

// Whether `text` holds nothing but those blanks, and a line break among them.
bool all_ascii_blank(py::handle text, bool& line_break) {
    PyObject* string = text.ptr();
    Py_ssize_t length = PyUnicode_GET_LENGTH(string);
    line_break = false;
    for (Py_ssize_t index = 0; index < length; ++index) {
        Py_UCS4 character = PyUnicode_READ_CHAR(string, index);
        if (!ascii_blank(character)) {
            return false;
        }
        line_break = line_break || character == '\n';
    }
    return true;
}

// A parser of lxml's HTML kind, as BeautifulSoup makes one; `encoding` None
// for text.
py::object html_parser(py::handle etree, py::handle encoding) {
    return etree.attr("HTMLParser")(py::arg("recover") = true, py::arg("encoding") = encoding);
}

// The page fed to `parser` whole; the document's first element, or None for
// a page without any (empty, only a comment or a doctype).
py::object parse_with(py::handle parser, py::handle markup) {
    parser.attr("feed")(markup);
    return parser.attr("close")();
}

}  // namespace

TreeReading::TreeReading()
    : tag(telvoro::interned("tag")),
      text(telvoro::interned("text")),
      tail(telvoro::interned("tail")),
      get(telvoro::interned("get")),
      getparent(telvoro::interned("getparent")),
      getprevious(telvoro::interned("getprevious")),
      xpath(telvoro::interned("xpath")) {}

bool TreeReading::is_element(py::handle node) const { return py::isinstance<py::str>(node.attr(tag)); }

TextPlace TreeReading::place_inside(py::handle element) const {
    TextPlace place;
    for (py::object node = py::reinterpret_borrow<py::object>(element); !node.is_none();
         node = node.attr(getparent)()) {
        py::object name = node.attr(tag);
        if (place.container.is_none() && is_string_container(name)) {
            place.container = name;
        }
        if (preserves_whitespace(name)) {
            place.preserving = true;
        }
    }
    return place;
}

TextPlace TreeReading::place_within(py::handle element, const TextPlace& outer) const {
    TextPlace place = outer;
    py::object name = element.attr(tag);
    if (is_string_container(name)) {
        place.container = name;
    }
    if (preserves_whitespace(name)) {
        place.preserving = true;
    }
    return place;
}

py::object soup_string(py::handle text, bool preserving) {
    bool line_break = false;
    if (preserving || !all_ascii_blank(text, line_break)) {
        return py::reinterpret_borrow<py::object>(text);
    }
    return py::str(line_break ? "\n" : " ");
}

py::object TreeReading::soup_text(py::handle text, py::handle element) const {
    bool line_break = false;
    if (!all_ascii_blank(text, line_break)) {
        return py::reinterpret_borrow<py::object>(text);
    }
    return soup_string(text, place_inside(element).preserving);
}

py::object TreeReading::text_of_element(py::handle element) const {
    py::object parent = element.attr(getparent)();
    TextPlace outer = parent.is_none() ? TextPlace() : place_inside(parent);
    // A script's own text is its text; any other element's text leaves out
    // the strings of the containers inside it (and all of it inside one).
    py::object wanted = place_within(element, TextPlace()).container;
    py::list parts;
    collect_text(element, place_within(element, outer), wanted, parts);
    return py::str("").attr("join")(parts);
}

void TreeReading::collect_text(py::handle element, const TextPlace& place, py::handle wanted,
                               py::list& parts) const {
    bool counted = place.container.equal(wanted);
    py::object own_text = element.attr(text);
    if (counted && !own_text.is_none()) {
        parts.append(soup_string(own_text, place.preserving));
    }
    for (py::handle child : element) {
        if (is_element(child)) {
            collect_text(child, place_within(child, place), wanted, parts);
        }
        // Comments and processing instructions add only the text after them.
        py::object after = child.attr(tail);
        if (counted && !after.is_none()) {
            parts.append(soup_string(after, place.preserving));
        }
    }
}

py::object TreeReading::text_before(py::handle element) const {
    py::object previous = element.attr(getprevious)();
    if (previous.is_none()) {
        // The first child: its parent element comes just before it.
        py::object parent = element.attr(getparent)();
        py::object parent_text = parent.attr(text);
        if (parent_text.is_none()) {
            return py::none();
        }
        return soup_text(parent_text, parent);
    }
    py::object after = previous.attr(tail);
    if (!after.is_none()) {
        return soup_text(after, element.attr(getparent)());
    }
    // Otherwise the last node inside the previous sibling, however deep.
    py::object node = previous;
    while (is_element(node)) {
        py::ssize_t children = py::len(node);
        if (children == 0) {
            py::object own_text = node.attr(text);
            if (own_text.is_none()) {
                return py::none();
            }
            return soup_text(own_text, node);
        }
        py::object last = node[py::int_(children - 1)];
        py::object last_tail = last.attr(tail);
        if (!last_tail.is_none()) {
            return soup_text(last_tail, node);
        }
        node = last;
    }
    return py::none();  // a comment or a processing instruction
}

namespace {

// Whether the bytes end right after "<meta", in any case. requests-html's
// encoding helper (w3lib 2.6, through its native frostwork) panics on such a
// page, and a panic is a BaseException that no caller expects.
bool ends_in_open_meta(py::handle body) {
    static const char kOpenMeta[] = "<meta";
    const size_t length = sizeof kOpenMeta - 1;
    if (!PyBytes_Check(body.ptr()) || static_cast<size_t>(PyBytes_GET_SIZE(body.ptr())) < length) {
        return false;
    }
    const char* tail = PyBytes_AS_STRING(body.ptr()) + PyBytes_GET_SIZE(body.ptr()) - length;
    for (size_t index = 0; index < length; ++index) {
        char lower =
            (tail[index] >= 'A' && tail[index] <= 'Z') ? static_cast<char>(tail[index] - 'A' + 'a') : tail[index];
        if (lower != kOpenMeta[index]) {
            return false;
        }
    }
    return true;
}

}  // namespace

py::object parse_result_page(py::handle response) {
    py::object body = response.attr("content");
    if (!telvoro::truthy(body)) {
        return py::none();
    }
    if (ends_in_open_meta(body)) {
        return py::none();  // a page cut off right after "<meta" is a page without data
    }
    // requests-html's rule for the encoding, which is what response.html.encoding
    // runs, without building response.html: that parses the page once more
    // and fails on a page without elements.
    py::object page = py::module_::import("requests_html")
                          .attr("BaseParser")(py::arg("element") = py::none(), py::arg("html") = body,
                                              py::arg("default_encoding") = response.attr("encoding"),
                                              py::arg("url") = response.attr("url"));
    py::object text = body.attr("decode")(page.attr("encoding"), "replace");
    py::object etree = py::module_::import("lxml.etree");
    return parse_with(html_parser(etree, py::none()), text);
}

namespace {

// libxml2 before 2.14 keeps the bytes that are no text in the encoding as
// they are, and lxml fails on them only when that text is read.
bool keeps_undecodable_bytes(py::handle etree) {
    int older = PyObject_RichCompareBool(etree.attr("LIBXML_VERSION").ptr(), py::make_tuple(2, 14).ptr(), Py_LT);
    if (older < 0) {
        throw py::error_already_set();
    }
    return older == 1;
}

// Reads every text, tail and attribute of the tree: the UnicodeDecodeError
// such bytes give. BeautifulSoup reads them all while parsing, so there the
// encoding is refused and the next one tried.
void read_every_text(py::handle root) {
    for (py::handle node : root.attr("iter")()) {
        py::object text = node.attr("text");  // an attribute is read only when held
        py::object tail = node.attr("tail");
        node.attr("items")();
    }
}

// UTF-7, which libxml2 2.14 refuses to decode (so the next encoding is
// tried) and 2.11 decodes into other text than the page's.
bool is_utf7(py::handle encoding) {
    try {
        py::object codec = py::module_::import("codecs").attr("lookup")(encoding);
        return telvoro::utf8_text(codec.attr("name"), "a codec's name") == "utf-7";
    } catch (py::error_already_set& error) {
        if (error.matches(PyExc_LookupError) || error.matches(PyExc_TypeError)) {
            return false;  // lxml says what it makes of it
        }
        throw;
    }
}

}  // namespace

py::object parse_profile_page(py::handle body) {
    // BeautifulSoup's order of encodings: a byte-order mark, the page's own
    // declaration, a guess from the bytes, UTF-8, windows-1252. Each is
    // handed to lxml with the bytes until one is taken.
    py::object detector =
        py::module_::import("bs4.dammit").attr("EncodingDetector")(body, py::arg("is_html") = true);
    py::object markup = detector.attr("markup");
    py::object etree = py::module_::import("lxml.etree");
    py::object parser_error = etree.attr("ParserError");
    // libxml2's own refusal of an encoding it names but cannot decode with
    // (a page declaring utf-7): "xmlParserInputBufferPush failed".
    py::object syntax_error = etree.attr("ParseError");
    bool check_every_text = keeps_undecodable_bytes(etree);
    for (py::handle encoding : detector.attr("encodings")) {
        if (check_every_text && is_utf7(encoding)) {
            continue;  // refused, as libxml2 2.14 refuses it
        }
        try {
            py::object root = parse_with(html_parser(etree, encoding), markup);
            if (check_every_text && !root.is_none()) {
                read_every_text(root);
            }
            return root;
        } catch (py::error_already_set& error) {
            if (error.matches(PyExc_UnicodeDecodeError) || error.matches(PyExc_LookupError) ||
                error.matches(parser_error) || error.matches(syntax_error)) {
                continue;  // refused in this encoding: the next one
            }
            if (error.matches(PyExc_ValueError)) {
                // A name lxml will not even take (a control character in a
                // <meta charset>): BeautifulSoup gave up on such a page.
                return py::none();
            }
            throw;
        }
    }
    return py::none();
}

}  // namespace fichaweb
