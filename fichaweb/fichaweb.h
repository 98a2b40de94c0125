// Pieces of the fichaweb module, wired together by module.cpp.
#pragma once

#include "common/closing.h"
#include "common/http_settings.h"
#include "common/python_helpers.h"
#include "common/window_toolkit.h"

namespace fichaweb {

namespace py = pybind11;

// The module's namespace: requests_html, BeautifulSoup, sg, webbrowser and
// get_request are read from it at each use, so a host or a test may replace them.
extern telvoro::ModuleNamespace module_namespace;

// get_request(url, render=False): the page at `url` as a requests_html
// response, or None when the final answer is not 200.
py::object get_request(py::object url, py::object render);

// Every fetched page, session and window is closed on every path.
using telvoro::close_after;
using telvoro::close_on_error;

// fichaweb(que): the company record of the directory's hit for `que`, or {}.
py::object lookup(py::object que);

// The hits whose names hold every search word, in page order.
struct AcceptedHits {
    py::list addresses;            // profile page addresses
    py::list names;                // upper-cased names, parallel to addresses
    py::ssize_t longest_name = 0;  // in characters, for the list's width
};

// Lets the user pick one of several hits: its address, or None when the
// window was closed.
py::object choose_hit(const AcceptedHits& hits);

// Where a text stands, for BeautifulSoup's text rules: the innermost element
// around it whose text BeautifulSoup files apart (script, style, template,
// rt, rp; None when there is none), and whether a <pre> or <textarea>
// around it keeps its blanks.
struct TextPlace {
    py::object container = py::none();
    bool preserving = false;
};

// A blank string (ASCII blanks only) as BeautifulSoup keeps it: one line
// break when it holds one, otherwise one space; as it is when `preserving`.
py::object soup_string(py::handle text, bool preserving);

// Reading an lxml tree as BeautifulSoup read the same page, with the names
// looked up at every node made once per page.
class TreeReading {
public:
    TreeReading();
    py::str tag, text, tail, get, getparent, getprevious, xpath;

    // An element, not a comment or a processing instruction.
    bool is_element(py::handle node) const;
    // The place of a text directly inside `element`.
    TextPlace place_inside(py::handle element) const;
    // `text`, standing directly inside `element`, as BeautifulSoup keeps it.
    py::object soup_text(py::handle text, py::handle element) const;
    // All the text inside `element` (its .text in BeautifulSoup).
    py::object text_of_element(py::handle element) const;
    // The text node just before `element` in document order (its .previous
    // in BeautifulSoup); None when an element, a comment or a processing
    // instruction comes just before it.
    py::object text_before(py::handle element) const;

private:
    TextPlace place_within(py::handle element, const TextPlace& outer) const;
    void collect_text(py::handle element, const TextPlace& place, py::handle wanted, py::list& parts) const;
};

// The result page parsed by lxml, decoded first as requests-html decodes it;
// None when the page has no element at all.
py::object parse_result_page(py::handle response);

// A profile page's bytes parsed by lxml in the first of BeautifulSoup's
// encodings that lxml takes; None when the page has no element, or none of
// the encodings can be used.
py::object parse_profile_page(py::handle body);

// Reads the profile page at `address` into the company record; {} when the
// page does not answer 200. `term` is the address form of the search term,
// the company name of last resort.
py::object read_company_record(py::object address, py::object term);

}  // namespace fichaweb
