// Listings that read every page: the service answers a page at a time
// (50 records unless asked otherwise) and says nothing of a total.
#include <string>
#include <utility>

#include "common/documented_function.h"
#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

// Ends the loop on a server that never sends a short page.
const int kMostPages = 200;

// Calls page with offset and count instead of page and a page-size header.
bool pages_by_offset(py::handle entity) { return entity.equal(py::str("calls")); }

[[noreturn]] void reject_listing(py::handle answer, const std::string& what) {
    throw py::value_error("the server did not answer with " + what + ": " + py::repr(answer).cast<std::string>());
}

// The web application calls accounts companies.
py::object web_section(py::handle entity) {
    return entity.equal(py::str("accounts")) ? py::str("companies")
                                             : py::reinterpret_borrow<py::object>(entity);
}

// Whether a record with this id came on an earlier page. A record without a
// plain id (JSON's lists and objects cannot be compared so) is kept.
bool already_read(py::set& seen_ids, py::handle record) {
    if (!py::isinstance<py::dict>(record)) {
        return false;
    }
    py::object id = record.attr("get")("id");
    if (id.is_none() || py::isinstance<py::list>(id) || py::isinstance<py::dict>(id)) {
        return false;
    }
    if (seen_ids.contains(id)) {
        return true;
    }
    seen_ids.add(id);
    return false;
}

}  // namespace

const int kPageSize = 50;

py::dict page_size_headers() {
    py::dict headers;
    std::string size = std::to_string(kPageSize);
    headers["X-FM-Entity-Count"] = size;
    headers["Count"] = size;
    return headers;
}

py::object all_pages(py::handle self, py::handle entity, py::handle resource, py::handle where,
                     py::handle progress) {
    py::list records;
    py::set seen_ids;
    for (int page = 0; page < kMostPages; ++page) {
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
        for (py::handle record : answer) {
            if (already_read(seen_ids, record)) {
                continue;  // moved onto a later page by a record added meanwhile
            }
            records.append(record);
        }
        if (!progress.is_none()) {
            progress(py::len(records));
        }
        if (py::len(answer) < static_cast<size_t>(kPageSize)) {
            return std::move(records);
        }
    }
    throw std::runtime_error("the server sent " + std::to_string(kMostPages) + " full pages of " +
                             py::repr(entity).cast<std::string>() + " (" +
                             std::to_string(kMostPages * kPageSize) +
                             " records) and was not done yet: stopped reading rather than go on for ever");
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

py::object client_listacompleta(py::object self, py::object cual, py::object where, py::object avance) {
    if (cual.is_none()) {
        telvoro::python_print(self.attr("listabbdd"));
        return py::list();
    }
    return linked_records(self, cual, all_pages(self, cual, py::none(), where, avance));
}

}  // namespace

void add_complete_listing_method(py::dict& methods) {
    telvoro::add_method(
        methods, "crm_api", "apicrmforce", "Listacompleta",
        "Every record of the entity cual that the filter where selects, as Lista\n"
        "returns them (a true id, web_url added), read page after page (GET\n"
        "<base>/<cual> with page, 50 records a page asked for in the page-size\n"
        "header; calls with offset and count) until a page holds fewer; each\n"
        "record once. avance, when given, is called with the count read so far\n"
        "after each page. Prints the entity list and returns [] when cual is\n"
        "None. ValueError when an answer is not a list of records, RuntimeError\n"
        "when the server still sends full pages after 200 of them.",
        py::cpp_function(&client_listacompleta, py::arg("self"), py::arg("cual") = py::none(),
                         py::arg("where") = py::none(), py::kw_only(), py::arg("avance") = py::none()));
}

}  // namespace crm_api
