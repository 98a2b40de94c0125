// Listings that read every page: the service answers a page at a time
// (50 records unless asked otherwise) and says nothing of a total.
#include <string>
#include <utility>

#include "common/documented_function.h"
#include "common/http_exchange.h"
#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// Ends the loop on a server that keeps sending full pages of new records:
// far beyond any desk's listing, and a bounded time and memory for its ids.
const size_t kMostRecords = 1000000;

// Calls page with offset and count instead of page and a page-size header.
bool pages_by_offset(py::handle entity) { return entity.equal(py::str("calls")); }

[[noreturn]] void reject_listing(py::handle answer, const std::string& what) {
    throw py::value_error("the server did not answer with " + what + ": " + telvoro::repr_text(answer));
}

// The web application calls accounts companies.
py::object web_section(py::handle entity) {
    return entity.equal(py::str("accounts")) ? py::str("companies") : py::reinterpret_borrow<py::object>(entity);
}

}  // namespace

// Whether a record with this id came on an earlier page. A record without a
// plain id (JSON's lists and objects cannot be compared so) is kept.
bool PageRepeatCheck::already_read(py::handle record) {
    if (!py::isinstance<py::dict>(record)) {
        return false;
    }
    py::object id = record.attr("get")("id");
    if (id.is_none() || py::isinstance<py::list>(id) || py::isinstance<py::dict>(id)) {
        return false;
    }
    if (seen_ids_.contains(id)) {
        return true;
    }
    seen_ids_.add(id);
    return false;
}

py::list PageRepeatCheck::fresh_records(py::handle entity, long long page, py::handle answer) {
    py::list fresh;
    for (py::handle record : answer) {
        if (!already_read(record)) {
            fresh.append(record);  // a record seen already was moved onto this page by one added meanwhile
        }
    }
    if (py::len(answer) >= static_cast<size_t>(kPageSize) && py::len(fresh) == 0) {
        throw std::runtime_error("page " + std::to_string(page) + " of " + telvoro::repr_text(entity) +
                                 " holds only records of earlier pages: the server does not page as asked, "
                                 "so reading on would never end; stopped after " +
                                 std::to_string(read_) + " records");
    }
    read_ += py::len(fresh);
    return fresh;
}

// The documented default. Its maximum is not documented, and a page smaller
// than asked for is how the end shows, so asking for more could end early.
const int kPageSize = 50;

py::dict page_size_headers() {
    py::dict headers;
    std::string size = std::to_string(kPageSize);
    headers["X-FM-Entity-Count"] = size;
    headers["Count"] = size;
    return headers;
}

py::object all_pages(py::handle self, py::handle entity, py::handle resource, py::handle where,
                     py::handle progress, py::handle page_sink) {
    telvoro::EnvironmentReadOnce environment;
    py::list records;
    PageRepeatCheck repeats;
    size_t read = 0;
    for (long long page = 0;; ++page) {
        py::dict params;
        if (!where.is_none()) {
            params["where"] = where;
        }
        if (pages_by_offset(entity)) {
            params["offset"] = page * kPageSize;
            params["count"] = kPageSize;
        } else {
            params["page"] = page;
        }
        py::object answer = listing_page(self, entity, resource, params, page_size_headers());
        if (!py::isinstance<py::list>(answer)) {
            if (page == 0) {
                return answer;
            }
            reject_listing(answer, "a list of records on page " + std::to_string(page));
        }
        py::list fresh = repeats.fresh_records(entity, page, answer);
        bool full = py::len(answer) >= static_cast<size_t>(kPageSize);
        read += py::len(fresh);
        if (read > kMostRecords) {
            throw std::runtime_error("the server sent more than " + std::to_string(kMostRecords) + " records of " +
                                     telvoro::repr_text(entity) +
                                     " and was not done yet: stopped reading rather than go on for ever");
        }
        if (page_sink.is_none()) {
            for (py::handle record : fresh) {
                records.append(record);
            }
        } else {
            page_sink(fresh);
        }
        if (!progress.is_none()) {
            progress(read);
        }
        if (!full) {
            break;
        }
    }
    if (page_sink.is_none()) {
        return std::move(records);
    }
    return py::int_(read);
}

py::object web_link(py::handle self, py::handle entity, py::handle id) {
    // Python's own +, so an entity name that is not text raises TypeError.
    py::object web = self.attr("web");
    return web + web_section(entity) + py::str("/") + py::str(id);
}

py::list linked_records(py::handle self, py::handle entity, py::handle answer) {
    if (!py::isinstance<py::list>(answer)) {
        reject_listing(answer, "a list of records");
    }
    py::list records;
    for (py::handle record : answer) {
        if (!py::isinstance<py::dict>(record)) {
            reject_listing(answer, "a list of records");
        }
        py::object id = record.attr("get")("id");
        if (!telvoro::truthy(id)) {
            continue;
        }
        record["web_url"] = web_link(self, entity, id);
        records.append(record);
    }
    return records;
}

namespace {

py::object client_listacompleta(py::object self, py::object cual, py::object where, py::object avance,
                                py::object porpagina) {
    if (cual.is_none()) {
        telvoro::python_print(self.attr("listabbdd"));
        return py::list();
    }
    if (porpagina.is_none()) {
        return linked_records(self, cual, all_pages(self, cual, py::none(), where, avance));
    }
    bool handed_over = false;  // the sink runs only within all_pages, while this frame lives
    py::cpp_function linked_page_sink([&handed_over, self, cual, porpagina](py::handle page) {
        handed_over = true;
        porpagina(linked_records(self, cual, page));
    });
    py::object count = all_pages(self, cual, py::none(), where, avance, linked_page_sink);
    if (!handed_over) {
        reject_listing(count, "a list of records");  // a first answer that is no list, as without porpagina
    }
    return count;
}

}  // namespace

void add_complete_listing_method(py::dict& methods) {
    telvoro::add_method(methods, "crm_api", "apicrmforce", "Listacompleta",
                        "Every record of the entity cual that the filter where selects, as Lista\n"
                        "returns them (a true id, web_url added), read page after page (GET\n"
                        "<base>/<cual> with page, 50 records a page asked for in the page-size\n"
                        "header; calls with offset and count) until a page holds fewer; each\n"
                        "record once. avance, when given, is called with the count read so far\n"
                        "after each page. porpagina, when given, is called with each page's\n"
                        "records as soon as the page is read, and they are not kept: then the\n"
                        "count of records read is returned, and memory stays that of a page\n"
                        "and of the ids seen.\n"
                        "Prints the entity list and returns [] when cual is None.\n"
                        "RespuestaDeError for an error answer (an HTTP status from 400),\n"
                        "ValueError when an answer is not a list of records; RuntimeError when a full page\n"
                        "holds only records of earlier pages (a server that does not page as\n"
                        "asked) or after 1,000,000 records.",
                        py::cpp_function(&client_listacompleta, py::arg("self"), py::arg("cual") = py::none(),
                                         py::arg("where") = py::none(), py::kw_only(),
                                         py::arg("avance") = py::none(), py::arg("porpagina") = py::none()));
}

}  // namespace crm_api
