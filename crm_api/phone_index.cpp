// The index of the CRM's telephones in the local store: filled page by page,
// kept current through the documented listings ordered by dateUpdated and
// dateCreated, read by every ring; and the choices kept for shared numbers.
#include "crm_api/phone_index.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/documented_function.h"
#include "common/http_exchange.h"
#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "crm_api/crm_api.h"
#include "crm_api/failure_kind.h"
#include "crm_api/store/choices_and_locks.h"
#include "crm_api/store/connection.h"
#include "crm_api/store/damaged_store.h"
#include "crm_api/store/index_tables.h"
#include "crm_api/stored_json.h"

namespace crm_api {

namespace {

const char* const kAccounts = "accounts";
const char* const kContacts = "contacts";
const char* const kEntities[] = {kAccounts, kContacts};
const char* const kStampOrders[] = {"dateUpdated", "dateCreated"};
// A fill stops here (a million records) rather than read a CRM that never
// sends a short page for ever.
const int kMostFillPages = 20000;
// More changes than this since the last refresh: a rebuild reads them.
const int kMostRefreshPages = 100;
// A fill commits this many pages at once: each commit writes the pages it
// changed to the write-ahead log again, the index's inner pages among them.
const int kFillPagesPerCommit = 20;
// Only one process of the desk fills the index at a time; another waits.
const char* const kFillLock = "indice de telefonos";
const double kFillLockWait = 900.0;

const std::vector<const char*>& telephone_fields(const std::string& entity) {
    return entity == kAccounts ? kAccountTelephoneFields : kContactTelephoneFields;
}

py::object json_module() { return module_namespace.global("json"); }

// Seconds since the epoch of a stamp as the CRM writes them
// ("2026-12-31T09:00:00.123Z", UTC), or None.
py::object stamp_of(py::handle record, const char* field) {
    py::object text = record.attr("get")(field);
    if (!py::isinstance<py::str>(text)) {
        return py::none();
    }
    py::module_ datetime = py::module_::import("datetime");
    try {
        py::object moment = datetime.attr("datetime").attr("fromisoformat")(text);
        if (moment.attr("tzinfo").is_none()) {
            moment = moment.attr("replace")(py::arg("tzinfo") = datetime.attr("timezone").attr("utc"));
        }
        return moment.attr("timestamp")();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        return py::none();
    }
}

// An id the index can key a record by: an int or a non-empty text.
bool usable_id(py::handle id) {
    return (py::isinstance<py::int_>(id) && !py::isinstance<py::bool_>(id)) ||
           (py::isinstance<py::str>(id) && telvoro::truthy(id));
}

// The account a record belongs to: an account's own id, a contact's
// accountId ({"id", "value"} or a plain id).
py::object account_of(const std::string& entity, py::handle record) {
    if (entity == kAccounts) {
        return record.attr("get")("id");
    }
    py::object reference = record.attr("get")("accountId");
    if (py::isinstance<py::dict>(reference)) {
        reference = reference.attr("get")("id");
    }
    return usable_id(reference) ? reference : py::none();
}

// An entity as the index's tables hold it: 0 for accounts (first in a
// ring's order), 1 for contacts.
int entity_code(const std::string& entity) { return entity == kAccounts ? 0 : 1; }

// A record's place in the CRM's order: its page's number times this, and
// its place on the page (far beyond the 50 records a page holds).
const long long kOrderStride = 1024;

// Just past the string, object or list that opens at text[at]: its closing
// quote or bracket (one not closed before `end` runs to `end`).
size_t past_nested(const std::string& text, size_t at, size_t end) {
    int depth = 0;
    bool in_text = false;
    for (; at < end; ++at) {
        char c = text[at];
        if (in_text) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_text = false;
                if (depth == 0) {
                    return at + 1;
                }
            }
        } else if (c == '"') {
            in_text = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
    }
    return end;
}

// Where each element of a JSON list's text starts and how long it is; none
// when the text is not one plain list (blanks, then [ ... ], then blanks).
std::optional<std::vector<std::pair<size_t, size_t>>> element_spans(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::vector<std::pair<size_t, size_t>> spans;
    size_t at = 0;
    while (at < text.size() && blank(text[at])) {
        ++at;
    }
    if (at == text.size() || text[at] != '[') {
        return std::nullopt;
    }
    ++at;
    bool closed = false;
    while (!closed) {
        while (at < text.size() && blank(text[at])) {
            ++at;
        }
        if (at < text.size() && text[at] == ']' && spans.empty()) {
            ++at;
            break;
        }
        size_t start = at;
        while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']') {
            bool opens = text[at] == '"' || text[at] == '{' || text[at] == '[';
            at = opens ? past_nested(text, at, text.size()) : at + 1;
        }
        if (at >= text.size()) {
            return std::nullopt;
        }
        size_t end = at;
        while (end > start && blank(text[end - 1])) {
            --end;
        }
        if (end == start) {
            return std::nullopt;
        }
        spans.emplace_back(start, end - start);
        closed = text[at] == ']';
        ++at;
    }
    while (at < text.size() && blank(text[at])) {
        ++at;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    return spans;
}

// A page of records as the index keeps it: the JSON text of the list and
// where each record stands in it.
struct StoredPage {
    py::bytes text;
    std::vector<std::pair<size_t, size_t>> spans;
};

bool utf8_answer(py::handle response, const std::string& body) {
    py::object encoding = response.attr("encoding");
    if (!encoding.is_none()) {
        std::string name = telvoro::lenient_text(py::str(encoding).attr("lower")().attr("replace")("-", ""));
        if (name != "utf8") {
            return false;
        }
    }
    if (std::all_of(body.begin(), body.end(),
                    [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; })) {
        return true;  // ASCII
    }
    PyObject* decoded = PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), "strict");
    if (decoded == nullptr) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(decoded);
    return true;
}

// The answer's own bytes when they are the list requests decoded (UTF-8 JSON,
// one element a record); otherwise the records written anew (web_url left out).
StoredPage stored_page(py::handle records, py::handle response) {
    StoredPage page;
    if (!response.is_none()) {
        py::bytes body = response.attr("content");
        std::string text = body;
        std::optional<std::vector<std::pair<size_t, size_t>>> spans = element_spans(text);
        if (spans && spans->size() == py::len(records) && utf8_answer(response, text)) {
            page.text = body;
            page.spans = std::move(*spans);
            return page;
        }
    }
    std::string text = "[";
    for (py::handle record : records) {
        py::object as_given = py::reinterpret_borrow<py::object>(record);
        if (py::isinstance<py::dict>(record) && py::reinterpret_borrow<py::dict>(record).contains("web_url")) {
            as_given = record.attr("copy")();
            as_given.attr("pop")("web_url");
        }
        if (text.size() > 1) {
            text += ", ";
        }
        // ASCII JSON: a lone surrogate in a field is kept as its escape.
        std::string written = telvoro::utf8_text(json_module().attr("dumps")(as_given), "a record's JSON");
        page.spans.emplace_back(text.size(), written.size());
        text += written;
    }
    text += "]";
    page.text = py::bytes(text);
    return page;
}

// Records stored together in one compressed text: few, so that a ring
// inflates little to read one; each text compressed against a dictionary of
// its entity's records (the start of a fill's first page of them), so that
// small texts still compress well.
const size_t kRecordsPerText = 9;
const size_t kDictionaryBytes = 4096;
// Raw deflate with an 8 KB window (a text and its dictionary fit in it).
const int kTextWindowBits = -13;
const int kTextMemoryLevel = 5;
const int kTextLevel = 6;

// A stored text's inflater and deflater, against `dictionary` (bytes) or
// none (None).
py::object text_inflater(py::handle dictionary) {
    py::object zlib = py::module_::import("zlib");
    return dictionary.is_none() ? zlib.attr("decompressobj")(kTextWindowBits)
                                : zlib.attr("decompressobj")(kTextWindowBits, dictionary);
}

py::object text_deflater(py::handle dictionary) {
    py::object zlib = py::module_::import("zlib");
    return dictionary.is_none()
               ? zlib.attr("compressobj")(kTextLevel, zlib.attr("DEFLATED"), kTextWindowBits, kTextMemoryLevel)
               : zlib.attr("compressobj")(kTextLevel, zlib.attr("DEFLATED"), kTextWindowBits, kTextMemoryLevel,
                                          zlib.attr("Z_DEFAULT_STRATEGY"), dictionary);
}

// `text` compressed against `dictionary` (bytes, or None) as texts are stored.
py::object compressed_text(const std::string& text, py::handle dictionary) {
    py::object deflater = text_deflater(dictionary);
    py::object compressed = deflater.attr("compress")(py::bytes(text));
    return compressed + deflater.attr("flush")();
}

// The record at `start` of a stored text (compressed against `dictionary`,
// or None), `length` long.
py::object stored_record(py::handle compressed, py::handle dictionary, long long start, long long length) {
    py::bytes text = text_inflater(dictionary).attr("decompress")(compressed, start + length);
    if (static_cast<long long>(py::len(text)) < start + length) {
        throw py::value_error("a stored text of the index is shorter than its records");
    }
    return stored_json_value(PyBytes_AS_STRING(text.ptr()) + start, static_cast<size_t>(length));
}

// Whether one of the record's telephones is the caller's number.
bool holds_callers_number(const CallerNumber& caller, bool contact, py::handle record) {
    for (const char* field : telephone_fields(contact ? kContacts : kAccounts)) {
        if (is_callers_value(caller, record.attr("get")(field))) {
            return true;
        }
    }
    return false;
}

// The writes of one page of records, made together: a statement each for
// all its records rather than several for each.
struct PageWrites {
    py::list forgotten;   // (entity, id) of the deleted ones
    py::list records;     // (entity, id, account, start, length, order)
    py::list telephones;  // (key, entity, id)
};

// Puts the record (the page's `position`th) or, deleted, leaves it out;
// whether it was one the index can hold.
bool put_record(PageWrites& page, const std::string& entity, py::handle record, size_t position) {
    if (!py::isinstance<py::dict>(record)) {
        return false;
    }
    py::object id = record.attr("get")("id");
    if (!usable_id(id)) {
        return false;
    }
    int code = entity_code(entity);
    if (telvoro::truthy(record.attr("get")("deleted"))) {
        page.forgotten.append(py::make_tuple(code, id));
        return true;
    }
    // An account is its own account: not written again (a ring reads a
    // contact's alone).
    py::object account = entity == kAccounts ? py::object(py::none()) : account_of(entity, record);
    page.records.append(py::make_tuple(code, id, account, position));
    for (const char* field : telephone_fields(entity)) {
        for (const std::string& key : stored_keys(record.attr("get")(field))) {
            page.telephones.append(py::make_tuple(key, code, id));
        }
    }
    return true;
}

// A dictionary the texts of an entity are compressed against: its id and
// its bytes, or None for none.
struct TextDictionary {
    py::object id = py::none();
    py::object bytes = py::none();
};

// The newest dictionary of the entity's texts, or none.
TextDictionary newest_dictionary(py::handle store, int entity) {
    TextDictionary dictionary;
    py::object row = newest_dictionary_row(store, entity);
    if (!row.is_none()) {
        dictionary.id = row["diccionario"];
        dictionary.bytes = row["datos"];
    }
    return dictionary;
}

// Records of pages of a listing as the index stores them, and the writes
// of their records, until written.
class StoredTexts {
public:
    StoredTexts(py::handle store, IndexTables tables) : store_(store), tables_(std::move(tables)) {}

    // A new dictionary for the entity's texts from here on, made of the
    // start of these records' text.
    void new_dictionary(const std::string& entity, py::handle records, py::handle response) {
        StoredPage page = stored_page(records, response);
        std::string text = page.text;
        if (page.spans.empty()) {
            return;
        }
        std::string sample = text.substr(page.spans.front().first, kDictionaryBytes);
        // No number of anyone in it, so that a number forgotten leaves no
        // copy behind: the digits help the compression little.
        for (char& character : sample) {
            if (character >= '1' && character <= '9') {
                character = '0';
            }
        }
        TextDictionary& dictionary = dictionaries_[entity_code(entity)];
        dictionary.bytes = py::bytes(sample);
        dictionary.id = insert_dictionary(store_, entity_code(entity), dictionary.bytes);
    }

    // Adds a page of the entity's records as the CRM answered them
    // (`response` the answer, or None), and their writes; its texts are
    // stored at once, the writes by write().
    void add(const std::string& entity, py::handle records, py::handle response, const PageWrites& page) {
        int code = entity_code(entity);
        if (!dictionary_known_[code]) {
            if (dictionaries_[code].id.is_none()) {
                dictionaries_[code] = newest_dictionary(store_, code);
            }
            dictionary_known_[code] = true;
        }
        if (py::len(page.records) != 0) {
            StoredPage stored = stored_page(records, response);
            std::string text = stored.text;
            std::vector<py::handle> rows;
            for (py::handle row : page.records) {
                rows.push_back(row);
                if (rows.size() == kRecordsPerText) {
                    store_text(code, text, stored.spans, rows);
                    rows.clear();
                }
            }
            if (!rows.empty()) {
                store_text(code, text, stored.spans, rows);
            }
        }
        for (py::handle row : page.telephones) {
            telephones_.append(row);
        }
        for (py::handle row : page.forgotten) {
            forgotten_.append(row);
        }
    }

    // Writes the records added since the last write. A record keeps the
    // place in the CRM's order it had.
    void write() {
        // A changed record's former numbers may stay under it: a ring reads the
        // record's own telephones, and the next full fill leaves them.
        write_index_rows(store_, tables_, records_, telephones_, forgotten_);
        records_ = py::list();
        telephones_ = py::list();
        forgotten_ = py::list();
    }

private:
    // Stores the texts of these rows' records (entity, id, account, position
    // on the page) as one compressed text.
    void store_text(int entity, const std::string& text, const std::vector<std::pair<size_t, size_t>>& spans,
                    const std::vector<py::handle>& rows) {
        std::string joined;
        std::vector<std::pair<size_t, size_t>> places;
        for (py::handle row : rows) {
            const std::pair<size_t, size_t>& span = spans.at(row[py::int_(3)].cast<size_t>());
            if (!joined.empty()) {
                joined += "\n";
            }
            places.emplace_back(joined.size(), span.second);
            joined += text.substr(span.first, span.second);
        }
        const TextDictionary& dictionary = dictionaries_[entity];
        long long number = insert_text(store_, compressed_text(joined, dictionary.bytes), dictionary.id);
        for (size_t at = 0; at < rows.size(); ++at) {
            py::handle row = rows[at];
            records_.append(py::make_tuple(row[py::int_(0)], row[py::int_(1)], row[py::int_(2)], number,
                                           places[at].first, places[at].second,
                                           number * kOrderStride + static_cast<long long>(at)));
        }
    }

    py::handle store_;
    IndexTables tables_;
    TextDictionary dictionaries_[2];
    bool dictionary_known_[2] = {false, false};
    py::list records_;
    py::list telephones_;
    py::list forgotten_;
};

// Stores one page of the entity's records and their writes.
void write_page(py::handle store, const IndexTables& tables, const std::string& entity, py::handle records,
                py::handle response, const PageWrites& page) {
    StoredTexts texts(store, tables);
    texts.add(entity, records, response, page);
    texts.write();
}

// One page of a listing of `entity`, ordered by `order` (newest first) when
// given. ValueError when the answer is no list of records.
py::list index_page(py::handle self, const char* entity, int page, const char* order,
                    py::object* response = nullptr) {
    py::dict params;
    params["page"] = page;
    if (order != nullptr) {
        params["order"] = order;
    }
    py::object answer = listing_page(self, py::str(entity), py::none(), params, page_size_headers(), response);
    if (!py::isinstance<py::list>(answer)) {
        throw py::value_error("the CRM did not answer the listing of " + std::string(entity) + " (page " +
                              std::to_string(page) + ") with a list of records: " + telvoro::repr_text(answer));
    }
    return answer;
}

// The newest stamp of `order` among the CRM's records of `entity` now: the
// first record of the listing in that order. None when none has one.
py::object newest_stamp(py::handle self, const char* entity, const char* order) {
    py::object newest = py::none();
    for (py::handle record : index_page(self, entity, 0, order)) {
        if (!py::isinstance<py::dict>(record)) {
            continue;
        }
        py::object stamp = stamp_of(record, order);
        if (!stamp.is_none() && (newest.is_none() || stamp.cast<double>() > newest.cast<double>())) {
            newest = stamp;
        }
    }
    return newest;
}

long long count_of(py::handle store, const char* entity) {
    return indexed_record_count(store, entity_code(entity));
}

// The index can be rebuilt from the CRM: its writes are not flushed to the
// disk one by one (the journal's are, on connections of their own).
void write_without_flushes(py::handle store) { set_flushed_commits(store, false); }

// A page read from the CRM and not written yet: the index writes what it
// read in transactions of their own, never holding the store while it waits
// for the CRM (another process's writer, the journal's above all, would wait
// with it).
struct ReadPage {
    const char* entity;
    int number;
    py::list records;
    py::object response;
    PageWrites writes;
};

// Writes a fill's pages read, in one transaction, and forgets them. The
// first page of an entity gives its texts' dictionary.
void write_fill_pages(py::handle store, StoredTexts& stored, std::vector<ReadPage>& pages) {
    StoreTransaction transaction(store);
    for (const ReadPage& page : pages) {
        if (page.number == 0) {
            stored.new_dictionary(page.entity, page.records, page.response);
        }
        stored.add(page.entity, page.records, page.response, page.writes);
    }
    stored.write();
    transaction.commit();
    pages.clear();
}

py::dict fill_without_lock(py::handle self, py::handle store, py::handle progress) {
    telvoro::EnvironmentReadOnce environment;
    write_without_flushes(store);
    // The newest stamps before any page is read: whatever changes while the
    // pages are read is newer, and the next refresh reads it.
    std::vector<py::object> marks;
    for (const char* entity : kEntities) {
        for (const char* order : kStampOrders) {
            marks.push_back(newest_stamp(self, entity, order));
        }
    }
    IndexTables tables = make_fill_tables(store);
    // The stored texts and dictionaries from here on are this fill's; those
    // before it leave with the index they belong to.
    long long first_page = next_text_number(store);
    long long first_dictionary = next_dictionary_number(store);
    long long pages = 0;
    std::vector<ReadPage> unwritten;
    StoredTexts stored(store, tables);
    for (const char* entity : kEntities) {
        long long read = 0;
        PageRepeatCheck repeats;
        for (int number = 0;; ++number) {
            if (number == kMostFillPages) {
                throw std::runtime_error("the CRM sent " + std::to_string(kMostFillPages) + " full pages of " +
                                         entity + " and was not done yet: the index was not filled");
            }
            ReadPage page{entity, number, py::list(), py::none(), PageWrites()};
            page.records = index_page(self, entity, number, nullptr, &page.response);
            ++pages;
            py::list fresh = repeats.fresh_records(py::str(entity), number, page.records);
            size_t next_fresh = 0;
            for (size_t position = 0; position < py::len(page.records); ++position) {
                py::handle record = page.records[position];
                if (next_fresh < py::len(fresh) && fresh[next_fresh].ptr() == record.ptr()) {
                    ++next_fresh;
                    put_record(page.writes, entity, record, position);
                }
            }
            bool last = py::len(page.records) < static_cast<size_t>(kPageSize);
            unwritten.push_back(std::move(page));
            if (pages % kFillPagesPerCommit == 0) {
                write_fill_pages(store, stored, unwritten);
            }
            read += static_cast<long long>(py::len(fresh));
            if (!progress.is_none()) {
                progress(entity, read);
            }
            if (last) {
                break;
            }
        }
    }
    if (!unwritten.empty()) {
        write_fill_pages(store, stored, unwritten);
    }
    StoreTransaction transaction(store);
    // The new tables take the place of the old; what no page held any longer has left the CRM.
    put_fill_tables_in_place(store, tables);
    drop_texts_before(store, first_page, first_dictionary);
    note_index_filled(store, clock_now());
    size_t mark = 0;
    for (const char* entity : kEntities) {
        for (const char* order : kStampOrders) {
            keep_index_mark(store, entity, order, marks[mark++]);
        }
    }
    transaction.commit();
    // The new tables' pages packed (written as the CRM's order came, they are
    // a tenth empty), then the write-ahead log back to nothing: the fill's
    // pages are in the store now.
    pack_store(store);
    empty_store_log(store);
    py::dict counts;
    counts["cuentas"] = count_of(store, kAccounts);
    counts["contactos"] = count_of(store, kContacts);
    counts["paginas"] = pages;
    return counts;
}

// Runs `work`; false when the CRM was out of reach (and `alone_when_out`
// lets the index answer alone), every other failure going on.
bool reached(bool alone_when_out, const std::function<void()>& work) {
    try {
        telvoro::with_python_errors(work);
        return true;
    } catch (py::error_already_set& error) {
        if (alone_when_out && failure_kind(error) == FailureKind::kLater) {
            return false;
        }
        throw;
    }
}

}  // namespace

bool index_filled(py::handle store) { return !index_state_row(store)["llenado"].is_none(); }

py::dict fill_index(py::handle self, py::handle progress, bool when_missing_only) {
    NamedStoreLock lock(kFillLock, kFillLockWait);
    StoreConnection store(StoreConnection::kOwn);
    if (when_missing_only && index_filled(store.get())) {
        py::dict counts;  // another process of the desk filled it meanwhile
        counts["cuentas"] = count_of(store.get(), kAccounts);
        counts["contactos"] = count_of(store.get(), kContacts);
        counts["paginas"] = 0;
        return counts;
    }
    return fill_without_lock(self, store.get(), progress);
}

long long refresh_index(py::handle self) {
    telvoro::EnvironmentReadOnce environment;
    StoreConnection store(StoreConnection::kOwn);
    write_without_flushes(store.get());
    IndexTables tables;
    long long changed = 0;
    bool forgotten = false;
    for (const char* entity : kEntities) {
        for (const char* order : kStampOrders) {
            py::object mark = kept_index_mark(store.get(), entity, order);
            py::object newest = mark;
            bool done = false;
            int page = 0;
            PageRepeatCheck repeats;
            // Written with the listing's new mark once it is read: a listing
            // cut short leaves the mark as it was, so the next refresh reads
            // its changes again (the mark is the newest stamp, read first).
            std::vector<ReadPage> pages;
            for (; !done && page < kMostRefreshPages; ++page) {
                ReadPage read{entity, page, py::list(), py::none(), PageWrites()};
                read.records = index_page(self, entity, page, order, &read.response);
                py::list fresh = repeats.fresh_records(py::str(entity), page, read.records);
                size_t next_fresh = 0;
                for (size_t position = 0; position < py::len(read.records) && !done; ++position) {
                    py::handle record = read.records[position];
                    if (next_fresh == py::len(fresh) || fresh[next_fresh].ptr() != record.ptr()) {
                        continue;
                    }
                    ++next_fresh;
                    py::object stamp = py::isinstance<py::dict>(record) ? stamp_of(record, order) : py::none();
                    if (stamp.is_none() || (!mark.is_none() && stamp.cast<double>() <= mark.cast<double>())) {
                        done = true;  // no newer than what was seen: the rest is older still
                        break;
                    }
                    changed += put_record(read.writes, entity, record, position) ? 1 : 0;
                    if (newest.is_none() || stamp.cast<double>() > newest.cast<double>()) {
                        newest = stamp;
                    }
                }
                forgotten = forgotten || py::len(read.writes.forgotten) != 0;
                done = done || py::len(read.records) < static_cast<size_t>(kPageSize);
                pages.push_back(std::move(read));
            }
            StoreTransaction transaction(store.get());
            StoredTexts texts(store.get(), tables);
            for (const ReadPage& read : pages) {
                texts.add(entity, read.records, read.response, read.writes);
            }
            texts.write();
            keep_index_mark(store.get(), entity, order, newest);
            if (!done) {
                // Too much changed to read it so: the next lookup rebuilds.
                mark_index_for_rebuild(store.get());
            }
            transaction.commit();
        }
    }
    if (forgotten) {
        StoreTransaction transaction(store.get());
        drop_telephones_of_records_gone(store.get());
        transaction.commit();
    }
    // A text whose records all came again on later pages stays, read by
    // nothing, until the next full fill: finding such texts means reading
    // every record's place, which cost a refresh of a thousand changes an
    // eighth of its time.
    note_refresh(store.get());
    return changed;
}

void note_refresh(py::handle store) { note_index_refreshed(store, clock_now()); }

void index_accounts(py::handle store, py::handle accounts) {
    PageWrites writes;
    size_t position = 0;
    for (py::handle account : accounts) {
        put_record(writes, kAccounts, account, position++);
    }
    StoreTransaction transaction(store);
    write_page(store, IndexTables(), kAccounts, accounts, py::none(), writes);
    transaction.commit();
}

namespace {

// The hits of the records the index holds under the caller's keys one of
// whose telephones is the caller's number, each account once in the CRM's
// order with the first of its contacts that has the number.
// A record under one of the caller's keys, with the account it gives and
// where both are stored.
struct RingRow {
    py::object row;
    py::object account;       // the account's id
    long long account_order;  // the account's place in the CRM's order
    long long entity;         // an account's own telephones before its contacts'
    long long record_order;
};

py::list callers_under(py::handle store, const CallerNumber& caller, py::handle web) {
    std::vector<std::string> keys = caller_keys(caller);
    // Each record under a key, with the account it gives (its own, or its
    // contact's) and where both are stored, in the CRM's order (the order
    // the fill read the accounts in): sorted here, a ring finding few.
    std::vector<RingRow> found;
    for (py::handle row : records_under_keys(store, keys)) {
        found.push_back({py::reinterpret_borrow<py::object>(row), row["cuenta"],
                         row["orden_cuenta"].cast<long long>(), row["entidad"].cast<long long>(),
                         row["orden"].cast<long long>()});
    }
    std::stable_sort(found.begin(), found.end(), [](const RingRow& left, const RingRow& right) {
        return std::tie(left.account_order, left.entity, left.record_order) <
               std::tie(right.account_order, right.entity, right.record_order);
    });
    py::list callers;
    py::dict hit_of;  // account id -> its hit, each account once
    py::set seen;     // (entity, id) of the records read
    for (const RingRow& found_row : found) {
        py::handle row = found_row.row;
        py::tuple which = py::make_tuple(found_row.entity, row["id"]);
        if (seen.contains(which)) {
            continue;  // under two of the caller's keys
        }
        seen.add(which);
        bool contact = found_row.entity != 0;
        const py::object& account = found_row.account;
        if (hit_of.contains(account) && (!contact || !hit_of[account]["contacto"].is_none())) {
            continue;  // the account's hit has all a record of it could give
        }
        py::object record = stored_record(row["datos"], row["diccionario"], row["desde"].cast<long long>(),
                                          row["largo"].cast<long long>());
        if (!holds_callers_number(caller, contact, record)) {
            continue;  // a number the record no longer has, or another that shares a key
        }
        if (hit_of.contains(account)) {
            py::object hit = hit_of[account];
            if (hit["contacto"].is_none() && contact) {
                hit["contacto"] = record;
            }
            continue;
        }
        py::object account_record = record;
        if (contact) {
            // The contact's account: its text read only now, an account's own hit needing none.
            py::object text = text_and_dictionary(store, row["pagina_cuenta"]);
            account_record =
                stored_record(text["datos"], text["diccionario"], row["desde_cuenta"].cast<long long>(),
                              row["largo_cuenta"].cast<long long>());
        }
        py::object link = web + py::str("companies/") + py::str(account);
        account_record["web_url"] = link;
        py::dict hit;
        hit["cuenta"] = account_record;
        hit["contacto"] = contact ? record : py::object(py::none());
        hit["web_url"] = link;
        hit_of[account] = hit;
        callers.append(hit);
    }
    return callers;
}

}  // namespace

py::list indexed_callers(py::handle store, const CallerNumber& caller, py::handle web) {
    return callers_under(store, caller, web);
}

namespace {

// How long a ring's own write (a refresh's pages, a live answer kept) may
// wait on another process's transaction before it is skipped.
const double kRingWriteWait = 0.2;

// Runs a ring's own write; false when another process held the store's
// write lock: it is skipped, the ring does not wait for it.
bool written_unless_busy(const std::function<void()>& write) {
    StoreWaitBound bound(kRingWriteWait);
    try {
        telvoro::with_python_errors(write);
        return true;
    } catch (py::error_already_set& error) {
        if (!store_busy(error)) {
            throw;
        }
        return false;
    }
}

// The accounts the CRM answered a ring with, as hits.
py::list live_hits(py::handle accounts) {
    py::list found;
    for (py::handle account : accounts) {
        py::dict hit;
        hit["cuenta"] = account;
        hit["contacto"] = py::none();
        hit["web_url"] = account.attr("get")("web_url");
        found.append(hit);
    }
    return found;
}

py::list callers_with_index(py::handle self, py::handle ntlf, bool alone_when_out) {
    checked_telephone_number(ntlf);  // a text that is no telephone number says so first
    IndexSettings settings = index_settings();
    // The whole lookup's waits on the store, as on the CRM, end with the ring's.
    std::optional<StoreWaitBound> store_wait;
    store_wait.emplace(settings.ring_wait);
    StoreConnection connection;
    py::handle store = connection.get();
    // One read of the index's state: a ring's every query counts.
    py::object state = index_state_row(store);
    py::object filled = state["llenado"];
    py::object refreshed = state["refrescado"];
    double now = clock_now();
    bool rebuild = !filled.is_none() && now - filled.cast<double>() >= settings.rebuild_every;
    bool refresh = rebuild || refreshed.is_none() || now - refreshed.cast<double>() >= settings.refresh_every;
    py::object web = web_application(self);
    CallerNumber caller = read_caller(ntlf);
    if (filled.is_none()) {
        // No index to answer alone yet: the first fill takes what it takes.
        store_wait.reset();
        fill_index(self, py::none(), true);
        store_wait.emplace(settings.ring_wait);
    }
    std::optional<telvoro::OverallDeadline> ring;
    ring.emplace(settings.ring_wait, "[api] espera_timbre");
    bool out = false;
    if (!filled.is_none() && refresh) {
        written_unless_busy([&] {
            out = !reached(alone_when_out, [&] { refresh_index(self); });
            if (out) {
                note_refresh(store);  // one wait per interval while the CRM is away, not one per ring
            }
        });
    }
    if (rebuild && !out) {
        // The CRM answers: the rebuild reads it all, beyond the ring's wait.
        ring.reset();
        store_wait.reset();
        out = !reached(alone_when_out, [&] { fill_index(self, py::none(), false); });
        ring.emplace(settings.ring_wait, "[api] espera_timbre");
        store_wait.emplace(settings.ring_wait);
    }
    py::list callers = indexed_callers(store, caller, web);
    if (py::len(callers) != 0 || out) {
        return callers;
    }
    py::list accounts;
    if (!reached(alone_when_out, [&] { accounts = live_accounts(self, caller); })) {
        return callers;
    }
    written_unless_busy([&] { index_accounts(store, accounts); });
    // As the CRM answered: its own filter decides for a short number.
    return live_hits(accounts);
}

}  // namespace

py::list find_callers(py::handle self, py::handle ntlf, bool alone_when_out) {
    try {
        return callers_with_index(self, ntlf, alone_when_out);
    } catch (py::error_already_set& error) {
        if (!store_unusable(error)) {
            throw;
        }
        // The next ring fills a new index; a ring within other work (a call
        // delivered) leaves the store to it.
        if (store_damaged(error) && !store_in_use()) {
            set_damaged_store_aside();
        }
    }
    // A store that cannot be used: the CRM answers the ring, within its wait.
    CallerNumber caller = read_caller(ntlf);
    telvoro::OverallDeadline ring(index_settings().ring_wait, "[api] espera_timbre");
    return live_hits(live_accounts(self, caller));
}

namespace {

py::object buscaenindice(py::object ntlf, bool personas) {
    if (is_withheld(ntlf)) {
        return py::list();
    }
    checked_telephone_number(ntlf);  // a text that is no telephone number says so first
    StoreConnection connection;
    py::handle store = connection.get();
    if (!index_filled(store)) {
        read_caller(ntlf);  // a caller ID that is no number says so first
        telvoro::raise_exception(py::reinterpret_borrow<py::object>(PyExc_LookupError)(
            "the local index of the CRM's telephones is not filled yet: a client's first lookup, or "
            "`telvoro index`, fills it"));
    }
    py::list callers = indexed_callers(store, read_caller(ntlf), web_application(py::none()));
    if (personas) {
        return std::move(callers);
    }
    py::list accounts;
    for (py::handle hit : callers) {
        accounts.append(hit["cuenta"]);
    }
    return std::move(accounts);
}

py::object eleccion(py::object ntlf) {
    CallerNumber caller = read_caller(ntlf);
    StoreConnection store;
    return kept_choice(store.get(), number_key(caller));
}

py::object checked_account_id(py::handle cuenta) {
    bool is_id = (py::isinstance<py::int_>(cuenta) && !py::isinstance<py::bool_>(cuenta)) ||
                 (py::isinstance<py::str>(cuenta) && telvoro::truthy(py::str(cuenta).attr("strip")()));
    if (!is_id) {
        throw py::type_error("cuenta must be an account id (an int or a str), not " + telvoro::repr_text(cuenta));
    }
    if (py::isinstance<py::int_>(cuenta)) {
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(cuenta.ptr(), &overflow);
        if (overflow != 0) {
            throw py::value_error("cuenta is out of range: " + telvoro::repr_text(cuenta));
        }
    }
    return py::reinterpret_borrow<py::object>(cuenta);
}

void guardaeleccion(py::object ntlf, py::object cuenta) {
    py::object account = checked_account_id(cuenta);
    CallerNumber caller = read_caller(ntlf);
    StoreConnection store;
    keep_choice(store.get(), number_key(caller), account);
}

bool olvidaeleccion(py::object ntlf) {
    CallerNumber caller = read_caller(ntlf);
    StoreConnection store;
    return forget_choice(store.get(), number_key(caller));
}

py::object index_status() {
    StoreConnection store;
    if (!index_filled(store.get())) {
        return py::none();
    }
    py::object state = index_state_row(store.get());
    py::dict status;
    status["llenado"] = state["llenado"];
    status["refrescado"] = state["refrescado"];
    status["cuentas"] = count_of(store.get(), kAccounts);
    status["contactos"] = count_of(store.get(), kContacts);
    status["numeros"] = indexed_key_count(store.get());
    status["elecciones"] = choice_count(store.get());
    return std::move(status);
}

py::object estadoindice() {
    py::object status;
    with_damage_repaired([&] { status = index_status(); });
    return status;
}

py::dict client_llenaindice(py::object self, py::object avance) { return fill_index(self, avance, false); }

long long client_refrescaindice(py::object self) {
    StoreConnection store;
    if (!index_filled(store.get())) {
        fill_index(self, py::none(), true);
        return 0;
    }
    return refresh_index(self);
}

}  // namespace

void add_phone_index_functions(py::module_& module) {
    module.attr("buscaenindice") = telvoro::documented_function(
        "crm_api", "buscaenindice",
        "What buscatelefono(ntlf) answers, from the local index of the CRM's\n"
        "telephones alone, without a client and never a request: for a host\n"
        "whose CRM is down. With personas, what buscallamante answers. [] for a\n"
        "withheld number; buscatelefono's ValueError; LookupError when no index\n"
        "has been filled yet.",
        py::cpp_function(&buscaenindice, py::arg("ntlf"), py::kw_only(), py::arg("personas") = false));
    module.attr("eleccion") =
        telvoro::documented_function("crm_api", "eleccion",
                                     "The account id kept as the choice for the number ntlf (in whatever form\n"
                                     "it comes), or None. Sends nothing.",
                                     py::cpp_function(&eleccion, py::arg("ntlf")));
    module.attr("guardaeleccion") =
        telvoro::documented_function("crm_api", "guardaeleccion",
                                     "Keeps cuenta as the account calling from the number ntlf, which several\n"
                                     "accounts share: registrallamada without cuenta, and telvoro call, use it\n"
                                     "then. Sends nothing.",
                                     py::cpp_function(&guardaeleccion, py::arg("ntlf"), py::arg("cuenta")));
    module.attr("olvidaeleccion") = telvoro::documented_function(
        "crm_api", "olvidaeleccion", "Drops the choice kept for the number ntlf; whether there was one.",
        py::cpp_function(&olvidaeleccion, py::arg("ntlf")));
    module.attr("estadoindice") =
        telvoro::documented_function("crm_api", "estadoindice",
                                     "The local index of the CRM's telephones: {'llenado', 'refrescado' (seconds\n"
                                     "since the epoch), 'cuentas', 'contactos', 'numeros', 'elecciones'}, or\n"
                                     "None when none has been filled. Sends nothing.",
                                     py::cpp_function(&estadoindice));
}

void add_phone_index_methods(py::dict& methods) {
    telvoro::add_method(
        methods, "crm_api", "apicrmforce", "llenaindice",
        "Fills the local index of the CRM's telephones anew: every page of\n"
        "accounts and contacts, each page written as it comes (the index as it\n"
        "was answers meanwhile); what the CRM no longer has leaves it. avance,\n"
        "when given, is called with (entity, count read so far) after each page.\n"
        "Returns {'cuentas', 'contactos', 'paginas'}. requests' errors and\n"
        "ValueError for an answer that is no listing go on.",
        py::cpp_function(&client_llenaindice, py::arg("self"), py::kw_only(), py::arg("avance") = py::none()));
    telvoro::add_method(methods, "crm_api", "apicrmforce", "refrescaindice",
                        "Applies to the local index what changed in the CRM since it was last\n"
                        "read (accounts and contacts ordered by dateUpdated and by dateCreated,\n"
                        "newest first, down to the first record no newer than those seen; a\n"
                        "deleted one leaves): four requests when nothing changed. Fills the index\n"
                        "when there is none. Returns how many records changed.",
                        py::cpp_function(&client_refrescaindice, py::arg("self")));
}

namespace {

// `text` with the bytes of each of `spans` blanked: the other records keep
// their places.
void blank_spans(std::string& text, const std::vector<std::pair<long long, long long>>& spans) {
    for (const std::pair<long long, long long>& span : spans) {
        text.replace(static_cast<size_t>(span.first), static_cast<size_t>(span.second),
                     static_cast<size_t>(span.second), ' ');
    }
}

std::string inflated_text(py::handle compressed, py::handle dictionary) {
    return py::bytes(text_inflater(dictionary).attr("decompress")(compressed));
}

// Whether a record (its JSON text) holds the caller's number in one of the
// telephones of an account or of a contact. A text that is no record is
// taken to hold it: nothing tells it does not.
bool copy_holds_number(const CallerNumber& caller, const char* json, size_t length) {
    py::object record;
    try {
        record = stored_json_value(json, length);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        return true;
    }
    if (!py::isinstance<py::dict>(record)) {
        return true;
    }
    return holds_callers_number(caller, false, record) || holds_callers_number(caller, true, record);
}

// The JSON objects within text[from, to): where each starts and how long it
// is. One left unfinished runs to `to`.
std::vector<std::pair<long long, long long>> objects_between(const std::string& text, size_t from, size_t to) {
    std::vector<std::pair<long long, long long>> objects;
    size_t at = from;
    while (at < to) {
        if (text[at] != '{') {
            ++at;
            continue;
        }
        size_t start = at;
        at = past_nested(text, at, to);
        objects.emplace_back(start, at - start);
    }
    return objects;
}

// The former copies of records that hold the caller's number, blanked: a
// refresh or a live answer stores a changed record in a new text and leaves
// its former copy where it was, read by nothing. A text no record stands in
// any longer goes whole.
void forget_former_copies(py::handle store, const CallerNumber& caller) {
    std::map<long long, std::vector<std::pair<long long, long long>>> places;
    for (py::handle row : record_places(store)) {
        places[row["pagina"].cast<long long>()].emplace_back(row["desde"].cast<long long>(),
                                                             row["largo"].cast<long long>());
    }
    for (py::handle row : every_text(store)) {
        long long number = row["pagina"].cast<long long>();
        std::string text = inflated_text(row["datos"], row["diccionario"]);
        std::vector<std::pair<long long, long long>>& current = places[number];
        std::sort(current.begin(), current.end());
        std::vector<std::pair<long long, long long>> former;
        size_t from = 0;
        auto look_before = [&](size_t to) {
            for (const std::pair<long long, long long>& copy : objects_between(text, from, to)) {
                if (copy_holds_number(caller, text.data() + copy.first, static_cast<size_t>(copy.second))) {
                    former.push_back(copy);
                }
            }
        };
        for (const std::pair<long long, long long>& place : current) {
            look_before(std::min(text.size(), static_cast<size_t>(place.first)));
            from = std::max(from, static_cast<size_t>(place.first + place.second));
        }
        look_before(text.size());
        if (former.empty()) {
            continue;
        }
        if (current.empty()) {
            delete_text(store, number);
        } else {
            blank_spans(text, former);
            rewrite_text(store, number, compressed_text(text, row["diccionario"]));
        }
    }
}

// The keys of the record's own telephones now.
std::vector<std::string> record_keys(bool contact, py::handle record) {
    std::vector<std::string> keys;
    for (const char* field : telephone_fields(contact ? kContacts : kAccounts)) {
        for (const std::string& key : stored_keys(record.attr("get")(field))) {
            keys.push_back(key);
        }
    }
    return keys;
}

}  // namespace

long long forget_indexed_number(py::handle store, const CallerNumber& caller) {
    std::vector<std::string> keys = caller_keys(caller);
    py::list records;
    // The caller's keys left under records that no longer hold the number
    // (it changed since they were stored): (key, entity, id).
    py::list former_telephones;
    // Each text holding a forgotten record: its bytes, dictionary and the
    // records' places in it.
    std::map<long long, std::vector<std::pair<long long, long long>>> spans_by_text;
    py::dict text_of;
    for (py::handle row : records_to_forget(store, keys)) {
        py::tuple record = py::make_tuple(row["entidad"], row["id"]);
        if (telvoro::contains(records, record)) {
            continue;
        }
        bool contact = row["entidad"].cast<long long>() != 0;
        long long start = row["desde"].cast<long long>();
        long long length = row["largo"].cast<long long>();
        py::object stored = stored_record(row["datos"], row["diccionario"], start, length);
        if (!holds_callers_number(caller, contact, stored)) {
            // Another number under one of the caller's keys, or the caller's
            // number before the record changed.
            std::vector<std::string> own = record_keys(contact, stored);
            for (const std::string& key : keys) {
                if (std::find(own.begin(), own.end(), key) == own.end()) {
                    former_telephones.append(py::make_tuple(key, row["entidad"], row["id"]));
                }
            }
            continue;
        }
        records.append(record);
        long long text = row["pagina"].cast<long long>();
        spans_by_text[text].emplace_back(start, length);
        text_of[py::int_(text)] = py::make_tuple(row["datos"], row["diccionario"]);
    }
    for (const auto& [text, spans] : spans_by_text) {
        py::tuple stored = text_of[py::int_(text)];
        std::string inflated = inflated_text(stored[0], stored[1]);
        blank_spans(inflated, spans);
        rewrite_text(store, text, compressed_text(inflated, stored[1]));
    }
    delete_index_records(store, records);
    delete_telephones(store, former_telephones);
    drop_telephones_without_record(store, keys);
    forget_former_copies(store, caller);
    return static_cast<long long>(py::len(records));
}

}  // namespace crm_api
