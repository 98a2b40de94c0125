// The index of the CRM's telephones in the local store: filled page by page,
// kept current through the documented listings ordered by dateUpdated and
// dateCreated, read by every ring; and the choices kept for shared numbers.
#include "crm_api/phone_index.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/documented_function.h"
#include "common/http_exchange.h"
#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "crm_api/crm_api.h"
#include "crm_api/failure_kind.h"
#include "crm_api/local_store.h"

namespace crm_api {

namespace {

const char* const kAccounts = "accounts";
const char* const kContacts = "contacts";
const char* const kEntities[] = {kAccounts, kContacts};
const char* const kStampOrders[] = {"dateUpdated", "dateCreated"};
const char* const kCreatedStamp = "dateCreated";
const char* const kUpdatedStamp = "dateUpdated";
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

// The writes of a page of records, made together: a statement each for
// all its records rather than several for each.
struct PageWrites {
    py::list touched;    // (entity, id) of every record put or forgotten
    py::list forgotten;  // (entity, id) of the deleted ones
    py::list records;    // indice_fichas rows
    py::list numbers;    // indice_numeros rows
};

void write_page(py::handle store, const PageWrites& page) {
    store_execute_many(store, "DELETE FROM indice_numeros WHERE entidad = ? AND id = ?", page.touched);
    store_execute_many(store, "DELETE FROM indice_fichas WHERE entidad = ? AND id = ?", page.forgotten);
    store_execute_many(store,
                       "INSERT INTO indice_fichas (entidad, id, cuenta, ficha, creada, cambiada, generacion)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (entidad, id) DO UPDATE SET"
                       " cuenta = excluded.cuenta, ficha = excluded.ficha, creada = excluded.creada,"
                       " cambiada = excluded.cambiada, generacion = excluded.generacion",
                       page.records);
    store_execute_many(store,
                       "INSERT INTO indice_numeros (clave, entidad, id, valor, espanol, valido, mas)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?)",
                       page.numbers);
}

// The record as the CRM gave it, its telephones under their keys; a deleted
// one leaves. Whether the record was one the index can hold.
bool put_record(PageWrites& page, const std::string& entity, py::handle record, long long generation) {
    if (!py::isinstance<py::dict>(record)) {
        return false;
    }
    py::object id = record.attr("get")("id");
    if (!usable_id(id)) {
        return false;
    }
    py::tuple which = py::make_tuple(entity, id);
    page.touched.append(which);
    if (telvoro::truthy(record.attr("get")("deleted"))) {
        page.forgotten.append(which);
        return true;
    }
    py::dict as_given = py::reinterpret_borrow<py::dict>(record).attr("copy")();
    as_given.attr("pop")("web_url", py::none());
    // ASCII JSON: a lone surrogate in a field is kept as its escape.
    py::object text = json_module().attr("dumps")(as_given);
    page.records.append(py::make_tuple(entity, id, account_of(entity, record), text,
                                       stamp_of(record, kCreatedStamp), stamp_of(record, kUpdatedStamp),
                                       generation));
    for (const char* field : telephone_fields(entity)) {
        py::object value = record.attr("get")(field);
        StoredReading reading = stored_reading(value);
        std::set<std::string> written;
        for (const std::string& key : reading.keys) {
            if (written.insert(key).second) {
                page.numbers.append(
                    py::make_tuple(key, entity, id, value, reading.spanish, reading.valid ? 1 : 0, reading.plus));
            }
        }
    }
    return true;
}

long long current_generation(py::handle store) {
    return store_rows(store, "SELECT generacion FROM indice")[0][py::int_(0)].cast<long long>();
}

// One page of a listing of `entity`, ordered by `order` (newest first) when
// given. ValueError when the answer is no list of records.
py::list index_page(py::handle self, const char* entity, int page, const char* order) {
    py::dict params;
    params["page"] = page;
    if (order != nullptr) {
        params["order"] = order;
    }
    py::object answer = listing_page(self, py::str(entity), py::none(), params, page_size_headers());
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

py::object index_state(py::handle store) {
    py::list rows = store_rows(store, "SELECT llenado, refrescado FROM indice");
    return rows[0];
}

void keep_mark(py::handle store, const char* entity, const char* order, py::handle mark) {
    store_execute(store, "INSERT OR REPLACE INTO indice_marcas (entidad, orden, marca) VALUES (?, ?, ?)",
                  py::make_tuple(entity, order, mark));
}

py::object kept_mark(py::handle store, const char* entity, const char* order) {
    py::list rows = store_rows(store, "SELECT marca FROM indice_marcas WHERE entidad = ? AND orden = ?",
                               py::make_tuple(entity, order));
    return py::len(rows) == 0 ? py::object(py::none()) : py::object(rows[0][py::int_(0)]);
}

long long count_of(py::handle store, const char* entity) {
    return store_rows(store, "SELECT count(*) FROM indice_fichas WHERE entidad = ?",
                      py::make_tuple(entity))[0][py::int_(0)]
        .cast<long long>();
}

// The index can be rebuilt from the CRM: its writes are not flushed to the
// disk one by one (the journal's are, on connections of their own).
void write_without_flushes(py::handle store) { store_execute(store, "PRAGMA synchronous = NORMAL"); }

py::dict fill_without_lock(py::handle self, py::handle store, py::handle progress) {
    write_without_flushes(store);
    // The newest stamps before any page is read: whatever changes while the
    // pages are read is newer, and the next refresh reads it.
    std::vector<py::object> marks;
    for (const char* entity : kEntities) {
        for (const char* order : kStampOrders) {
            marks.push_back(newest_stamp(self, entity, order));
        }
    }
    long long generation = current_generation(store) + 1;
    long long pages = 0;
    // The pages written since the last commit.
    std::optional<StoreTransaction> pages_open;
    for (const char* entity : kEntities) {
        long long read = 0;
        PageRepeatCheck repeats;
        for (int page = 0;; ++page) {
            if (page == kMostFillPages) {
                throw std::runtime_error("the CRM sent " + std::to_string(kMostFillPages) + " full pages of " +
                                         entity + " and was not done yet: the index was not filled");
            }
            py::list records = index_page(self, entity, page, nullptr);
            ++pages;
            py::list fresh = repeats.fresh_records(py::str(entity), page, records);
            PageWrites writes;
            for (py::handle record : fresh) {
                put_record(writes, entity, record, generation);
            }
            if (!pages_open) {
                pages_open.emplace(store);
            }
            write_page(store, writes);
            if (pages % kFillPagesPerCommit == 0) {
                pages_open->commit();
                pages_open.reset();
            }
            read += static_cast<long long>(py::len(fresh));
            if (!progress.is_none()) {
                progress(entity, read);
            }
            if (py::len(records) < static_cast<size_t>(kPageSize)) {
                break;
            }
        }
    }
    if (pages_open) {
        pages_open->commit();
        pages_open.reset();
    }
    StoreTransaction transaction(store);
    // What no page held any longer has left the CRM.
    store_execute(store,
                  "DELETE FROM indice_numeros WHERE (entidad, id) IN"
                  " (SELECT entidad, id FROM indice_fichas WHERE generacion < ?)",
                  py::make_tuple(generation));
    store_execute(store, "DELETE FROM indice_fichas WHERE generacion < ?", py::make_tuple(generation));
    double now = clock_now();
    store_execute(store, "UPDATE indice SET llenado = ?, refrescado = ?, generacion = ?",
                  py::make_tuple(now, now, generation));
    size_t mark = 0;
    for (const char* entity : kEntities) {
        for (const char* order : kStampOrders) {
            keep_mark(store, entity, order, marks[mark++]);
        }
    }
    transaction.commit();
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

py::object loaded(py::handle text) { return json_module().attr("loads")(text); }

}  // namespace

bool index_filled(py::handle store) { return !index_state(store)[py::int_(0)].is_none(); }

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
    StoreConnection store(StoreConnection::kOwn);
    write_without_flushes(store.get());
    long long generation = current_generation(store.get());
    long long changed = 0;
    for (const char* entity : kEntities) {
        for (const char* order : kStampOrders) {
            py::object mark = kept_mark(store.get(), entity, order);
            py::object newest = mark;
            bool done = false;
            int page = 0;
            PageRepeatCheck repeats;
            for (; !done && page < kMostRefreshPages; ++page) {
                py::list records = index_page(self, entity, page, order);
                PageWrites writes;
                for (py::handle record : repeats.fresh_records(py::str(entity), page, records)) {
                    py::object stamp = py::isinstance<py::dict>(record) ? stamp_of(record, order) : py::none();
                    if (stamp.is_none() || (!mark.is_none() && stamp.cast<double>() <= mark.cast<double>())) {
                        done = true;  // no newer than what was seen: the rest is older still
                        break;
                    }
                    changed += put_record(writes, entity, record, generation) ? 1 : 0;
                    if (newest.is_none() || stamp.cast<double>() > newest.cast<double>()) {
                        newest = stamp;
                    }
                }
                StoreTransaction transaction(store.get());
                write_page(store.get(), writes);
                keep_mark(store.get(), entity, order, newest);
                transaction.commit();
                done = done || py::len(records) < static_cast<size_t>(kPageSize);
            }
            if (!done) {
                // Too much changed to read it so: the next lookup rebuilds.
                store_execute(store.get(), "UPDATE indice SET llenado = 0");
            }
        }
    }
    note_refresh(store.get());
    return changed;
}

void note_refresh(py::handle store) {
    store_execute(store, "UPDATE indice SET refrescado = ?", py::make_tuple(clock_now()));
}

void index_accounts(py::handle store, py::handle accounts) {
    long long generation = current_generation(store);
    PageWrites writes;
    for (py::handle account : accounts) {
        put_record(writes, kAccounts, account, generation);
    }
    StoreTransaction transaction(store);
    write_page(store, writes);
    transaction.commit();
}

namespace {

// The hits of the telephones the index holds under `keys` that `keep`
// accepts (given the row: valor, espanol, valido, mas), each account once
// in the CRM's order with the first of its contacts that has the number.
py::list callers_under(py::handle store, const std::vector<std::string>& keys, py::handle web,
                       const std::function<bool(py::handle)>& keep) {
    // Each telephone under a key, with the account it gives (its own, or its
    // contact's) and that account's record: one query, a ring's every query
    // counting.
    std::string sql =
        "SELECT DISTINCT n.valor, n.espanol, n.valido, n.mas, a.id AS cuenta, a.ficha AS ficha_cuenta, a.rowid,"
        " CASE WHEN n.entidad = 'contacts' THEN f.ficha END AS ficha_contacto, n.entidad, f.rowid"
        " FROM indice_numeros n"
        " JOIN indice_fichas f ON f.entidad = n.entidad AND f.id = n.id"
        " JOIN indice_fichas a ON a.entidad = 'accounts'"
        " AND a.id = CASE WHEN n.entidad = 'accounts' THEN n.id ELSE f.cuenta END"
        " WHERE n.clave IN (?";
    for (size_t key = 1; key < keys.size(); ++key) {
        sql += ", ?";
    }
    // In the CRM's order (the order the fill read the accounts in), an
    // account's own telephones before its contacts'.
    sql += ") ORDER BY a.rowid, n.entidad, f.rowid";
    py::tuple parameters(keys.size());
    for (size_t key = 0; key < keys.size(); ++key) {
        parameters[key] = py::str(keys[key]);
    }
    py::list callers;
    py::dict hit_of;  // account id -> its hit, each account once
    for (py::handle row : store_rows(store, sql.c_str(), parameters)) {
        if (!keep(row)) {
            continue;
        }
        py::object account = row["cuenta"];
        py::object contact = row["ficha_contacto"];
        if (hit_of.contains(account)) {
            py::object hit = hit_of[account];
            if (hit["contacto"].is_none() && !contact.is_none()) {
                hit["contacto"] = loaded(contact);
            }
            continue;
        }
        py::dict record = loaded(row["ficha_cuenta"]);
        py::object link = web + py::str("companies/") + py::str(account);
        record["web_url"] = link;
        py::dict hit;
        hit["cuenta"] = record;
        hit["contacto"] = contact.is_none() ? py::object(py::none()) : loaded(contact);
        hit["web_url"] = link;
        hit_of[account] = hit;
        callers.append(hit);
    }
    return callers;
}

}  // namespace

py::list callers_by_form(py::handle store, const std::string& given, py::handle web) {
    return callers_under(store, {"c:" + given}, web, [](py::handle) { return true; });
}

py::list indexed_callers(py::handle store, const CallerNumber& caller, py::handle web) {
    return callers_under(store, caller_keys(caller), web, [&](py::handle row) {
        return is_callers_reading(caller, row["valor"], row["espanol"], row["valido"].cast<long long>() != 0,
                                  row["mas"]);
    });
}

py::object kept_choice(py::handle store, const std::string& key) {
    py::list rows = store_rows(store, "SELECT cuenta FROM elecciones WHERE numero = ?", py::make_tuple(key));
    return py::len(rows) == 0 ? py::object(py::none()) : py::object(rows[0][py::int_(0)]);
}

void keep_choice(py::handle store, const std::string& key, py::handle account) {
    store_execute(store, "INSERT OR REPLACE INTO elecciones (numero, cuenta, elegida) VALUES (?, ?, ?)",
                  py::make_tuple(key, account, wall_clock_now()));
}

bool forget_choice(py::handle store, const std::string& key) {
    return store_execute(store, "DELETE FROM elecciones WHERE numero = ?", py::make_tuple(key)) > 0;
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
    std::string given = checked_telephone_number(ntlf);
    IndexSettings settings = index_settings();
    // The whole lookup's waits on the store, as on the CRM, end with the ring's.
    std::optional<StoreWaitBound> store_wait;
    store_wait.emplace(settings.ring_wait);
    py::object store = kept_store();
    // One read of the index's state: a ring's every query counts.
    py::object state = index_state(store);
    py::object filled = state[py::int_(0)];
    py::object refreshed = state[py::int_(1)];
    double now = clock_now();
    bool rebuild = !filled.is_none() && now - filled.cast<double>() >= settings.rebuild_every;
    bool refresh = rebuild || refreshed.is_none() || now - refreshed.cast<double>() >= settings.refresh_every;
    py::object web = web_application(self);
    if (!filled.is_none() && !refresh) {
        // Caller ID's own forms of a known Spanish number: no reading needed.
        py::list known = callers_by_form(store, given, web);
        if (py::len(known) != 0) {
            return known;
        }
    }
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
        if (store_damaged(error)) {
            set_damaged_store_aside();  // the next ring fills a new index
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
    std::string given = checked_telephone_number(ntlf);
    StoreConnection connection;
    py::handle store = connection.get();
    if (!index_filled(store)) {
        read_caller(ntlf);  // a caller ID that is no number says so first
        telvoro::raise_exception(py::reinterpret_borrow<py::object>(PyExc_LookupError)(
            "the local index of the CRM's telephones is not filled yet: a client's first lookup, or "
            "`telvoro index`, fills it"));
    }
    py::object web = web_application(py::none());
    py::list callers = callers_by_form(store, given, web);
    if (py::len(callers) == 0) {
        callers = indexed_callers(store, read_caller(ntlf), web);
    }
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
    py::object state = index_state(store.get());
    py::dict status;
    status["llenado"] = state[py::int_(0)];
    status["refrescado"] = state[py::int_(1)];
    status["cuentas"] = count_of(store.get(), kAccounts);
    status["contactos"] = count_of(store.get(), kContacts);
    status["numeros"] =
        store_rows(store.get(), "SELECT count(DISTINCT valor) FROM indice_numeros")[0][py::int_(0)];
    status["elecciones"] = store_rows(store.get(), "SELECT count(*) FROM elecciones")[0][py::int_(0)];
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

}  // namespace crm_api
