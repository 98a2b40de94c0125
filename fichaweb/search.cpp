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

struct Hit {
    py::object address;
    py::object name;
};

std::string search_address(py::handle term) {
    return telvoro::environment_or("TELVORO_DIRECTORY_URL", kDefaultSearchBase) +
           telvoro::quote_path_segment(term, "the search term") + "/";
}

// What profile_hits uses at every anchor, looked up once per page (names as
// interned strings, see telvoro::interned()).
struct AnchorReading {
    py::object urljoin = py::module_::import("urllib.parse").attr("urljoin");
    py::object urlsplit = py::module_::import("urllib.parse").attr("urlsplit");
    py::str attrs = telvoro::interned("attrs");
    py::str get = telvoro::interned("get");
    py::str title = telvoro::interned("title");
    py::str href = telvoro::interned("href");
    py::str element = telvoro::interned("element");
    py::str text = telvoro::interned("text");
    py::str upper = telvoro::interned("upper");
    py::str scheme = telvoro::interned("scheme");
    py::str netloc = telvoro::interned("netloc");
    py::str http = py::str("http");
    py::str https = py::str("https");
    py::str profile_title = py::str(kProfileTitle);
    py::str no_name = py::str("");
};

// `href` resolved against the page it came from; None when the result is not
// an http or https address with a host (mailto:, javascript:, a malformed link).
py::object web_address(const AnchorReading& reading, py::handle page_address, py::handle href) {
    py::object address;
    py::object parts;
    try {
        address = reading.urljoin(page_address, href);
        parts = reading.urlsplit(address);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        return py::none();
    }
    py::object scheme = parts.attr(reading.scheme);
    bool web_scheme = scheme.equal(reading.http) || scheme.equal(reading.https);
    if (!web_scheme || !telvoro::truthy(parts.attr(reading.netloc))) {
        return py::none();
    }
    return address;
}

// Every profile anchor of the result page, in page order.
std::vector<Hit> profile_hits(py::handle response) {
    std::vector<Hit> hits;
    py::object page_address = response.attr("url");
    AnchorReading reading;
    for (py::handle anchor : response.attr("html").attr("find")("a")) {
        py::object attrs = anchor.attr(reading.attrs);
        py::object get = attrs.attr(reading.get);
        py::object title = get(reading.title);
        if (!telvoro::truthy(title) || !telvoro::contains(title, reading.profile_title)) {
            continue;
        }
        py::object href = get(reading.href);
        if (href.is_none()) {
            continue;
        }
        py::object address = web_address(reading, page_address, href);
        if (address.is_none()) {
            continue;
        }
        // The anchor's own leading text, before any child element.
        py::object own_text = anchor.attr(reading.element).attr(reading.text);
        py::object name = own_text.is_none() ? reading.no_name : own_text.attr(reading.upper)();
        hits.push_back({address, name});
    }
    return hits;
}

// A hit is accepted when as many of its name words are search words as
// there are search words; a name word counts each time it occurs.
AcceptedHits accept_hits(const std::vector<Hit>& hits, py::list search_words) {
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
        accepted.longest_name = std::max<py::ssize_t>(accepted.longest_name, py::len(hit.name));
        accepted.addresses.append(hit.address);
        accepted.names.append(hit.name);
    }
    return accepted;
}

}  // namespace

py::object lookup(py::object que) {
    if (!py::isinstance<py::str>(que)) {
        throw py::type_error("fichaweb() argument 'que' must be str, not " +
                             py::str(py::type::handle_of(que).attr("__name__")).cast<std::string>());
    }
    py::list search_words = que.attr("upper")().attr("split")();
    // The address form; also the company name when the profile has none.
    py::object term = que.attr("replace")(" ", "-").attr("strip")().attr("upper")();
    if (telvoro::is_dot_segment(telvoro::utf8_text(term, "the search term"))) {
        return py::dict();
    }
    py::object response = module_namespace.global("get_request")(search_address(term),
                                                                 py::arg("render") = false);
    if (response.is_none()) {
        return py::dict();
    }
    std::vector<Hit> hits;
    close_after(response, [&] { hits = profile_hits(response); });

    AcceptedHits accepted = accept_hits(hits, search_words);
    if (accepted.addresses.empty()) {
        return py::dict();
    }
    py::object address = py::len(accepted.addresses) == 1 ? py::object(accepted.addresses[0])
                                                           : choose_hit(accepted);
    if (address.is_none()) {
        return py::dict();
    }
    return read_company_record(address, term);
}

}  // namespace fichaweb
