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
    py::list addresses;                 // profile page addresses
    py::list names;                     // upper-cased names, parallel to addresses
    py::ssize_t longest_name = 0;       // in characters, for the list's width
};

// Lets the user pick one of several hits: its address, or None when the
// window was closed.
py::object choose_hit(const AcceptedHits& hits);

// Reads the profile page at `address` into the company record; {} when the
// page does not answer 200. `term` is the address form of the search term,
// the company name of last resort.
py::object read_company_record(py::object address, py::object term);

}  // namespace fichaweb
