// The lookup `fichaweb(que)`: the search in the directory and the hits whose
// names hold the searched words.
#include <algorithm>
#include <string>
#include <vector>

#include "fichaweb/fichaweb.h"

namespace fichaweb {

namespace {

const char* const kDefaultSearchBase = "https://empresite.eleconomista.es/Actividad/";
// Only anchors whose title holds this lead to a company's profile page.
const char* const kProfileTitle = "Ver perfil";

// A profile anchor of the result page: its href as written, its name.
struct Hit {
    py::object href;
    py::object name;
};

std::string search_address(py::handle term) {
    return telvoro::environment_or("TELVORO_DIRECTORY_URL", kDefaultSearchBase) +
           telvoro::quote_path_segment(term, "the search term") + "/";
}

// `href` resolved against the page it came from; None when the result is not
// an http or https address with a host (mailto:, javascript:, a malformed link).
py::object web_address(py::handle page_address, py::handle href) {
    py::module_ parse = py::module_::import("urllib.parse");
    py::object address;
    py::object parts;
    try {
        address = parse.attr("urljoin")(page_address, href);
        parts = parse.attr("urlsplit")(address);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        return py::none();
    }
    py::object scheme = parts.attr("scheme");
    bool web_scheme = scheme.equal(py::str("http")) || scheme.equal(py::str("https"));
    if (!web_scheme || !telvoro::truthy(parts.attr("netloc"))) {
        return py::none();
    }
    return address;
}

// Every profile anchor of the result page, in page order (anchors after the
// page's end included, as a browser shows them).
std::vector<Hit> profile_anchors(py::handle response) {
    std::vector<Hit> hits;
    py::object root = parse_result_page(response);
    if (root.is_none()) {
        return hits;
    }
    TreeReading reading;
    py::str title_attribute = telvoro::interned("title");
    py::str href_attribute = telvoro::interned("href");
    py::str upper = telvoro::interned("upper");
    py::str profile_title(kProfileTitle);
    py::str no_name("");
    for (py::handle anchor : root.attr(reading.xpath)("//a")) {
        py::object get = anchor.attr(reading.get);
        py::object title = get(title_attribute);
        if (!telvoro::truthy(title) || !telvoro::contains(title, profile_title)) {
            continue;
        }
        py::object href = get(href_attribute);
        if (href.is_none()) {
            continue;
        }
        // The anchor's own leading text, before any child element.
        py::object own_text = anchor.attr(reading.text);
        py::object name =
            own_text.is_none() ? py::object(no_name) : reading.soup_text(own_text, anchor).attr(upper)();
        hits.push_back({href, name});
    }
    return hits;
}

// A hit is accepted when as many of its name words are search words as
// there are search words (a name word counts each time it occurs), and its
// link leads to a web page. Only accepted names have their links resolved.
AcceptedHits accept_hits(const std::vector<Hit>& hits, py::list search_words, py::handle page_address) {
    AcceptedHits accepted;
    py::ssize_t needed = py::len(search_words);
    py::str split = telvoro::interned("split");
    for (const Hit& hit : hits) {
        py::ssize_t matching = 0;
        for (py::handle word : hit.name.attr(split)()) {
            if (telvoro::contains(search_words, word)) {
                ++matching;
            }
        }
        if (matching < needed) {
            continue;
        }
        py::object address = web_address(page_address, hit.href);
        if (address.is_none()) {
            continue;
        }
        accepted.longest_name = std::max<py::ssize_t>(accepted.longest_name, py::len(hit.name));
        accepted.addresses.append(address);
        accepted.names.append(hit.name);
    }
    return accepted;
}

}  // namespace

py::object lookup(py::object que) {
    if (!py::isinstance<py::str>(que)) {
        throw py::type_error("fichaweb() argument 'que' must be str, not " +
                             telvoro::lenient_text(py::type::handle_of(que).attr("__name__")));
    }
    py::list search_words = que.attr("upper")().attr("split")();
    // The address form; also the company name when the profile has none.
    py::object term = que.attr("replace")(" ", "-").attr("strip")().attr("upper")();
    if (telvoro::is_dot_segment(telvoro::utf8_text(term, "the search term"))) {
        return py::dict();
    }
    py::object response = module_namespace.global("get_request")(search_address(term), py::arg("render") = false);
    if (response.is_none()) {
        return py::dict();
    }
    std::vector<Hit> hits;
    py::object page_address;
    close_after(response, [&] {
        page_address = response.attr("url");
        hits = profile_anchors(response);
    });

    AcceptedHits accepted = accept_hits(hits, search_words, page_address);
    if (accepted.addresses.empty()) {
        return py::dict();
    }
    py::object address =
        py::len(accepted.addresses) == 1 ? py::object(accepted.addresses[0]) : choose_hit(accepted);
    if (address.is_none()) {
        return py::dict();
    }
    return read_company_record(address, term);
}

}  // namespace fichaweb
