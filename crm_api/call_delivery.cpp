// Delivery of the call journal: each waiting call claimed by one process,
// its account and the switchboard user looked up, a post whose answer was
// lost settled by reading the CRM's calls back, and, after a failure of the
// connection, a growing wait during which no call is posted at all.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "common/documented_function.h"
#include "common/http_settings.h"
#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "crm_api/call_journal.h"
#include "crm_api/crm_api.h"
#include "crm_api/failure_kind.h"
#include "crm_api/phone_index.h"
#include "crm_api/store/choices_and_locks.h"
#include "crm_api/store/connection.h"
#include "crm_api/store/damaged_store.h"
#include "crm_api/store/journal.h"

namespace crm_api {

bool passing_status(int status) { return status == 408 || status == 429 || status >= 500; }

namespace {

// Waits after a failure without Retry-After: 1, 2, 4 ... minutes, at most 15.
const double kFirstWait = 60.0;
const double kLongestWait = 900.0;
// A Retry-After beyond an hour is taken as an hour: calls must not wait days.
const double kLongestRetryAfter = 3600.0;
// How often a ring's delivery looks again at the set-aside calls.
const double kSetAsideReview = 300.0;
const double kKeptDeliveredSeconds = 30.0 * 24 * 3600;
// Reading back the CRM's calls: 50 a page, newest first, as far back as a
// little before the first post (the CRM's clock and ours may differ), and
// never more than this many pages.
const int kReadBackPageSize = 50;
const int kMostReadBackPages = 20;
const double kClockDifference = 600.0;

const char* const kNoUserReason = "no switchboard user: ";

// A journal entry claimed for delivery.
struct Entry {
    std::string clave;
    py::object ntlf, tipo, inicio, fin, duracion, cuenta, contacto, descripcion;
    bool maybe_in_crm = false;  // an earlier post got no answer that could be read
    double first_post = 0;
    py::object extension = py::none();
    long long notes = 0;  // how many of its notes its description holds
};

struct Outcome {
    enum Kind { kDeliveredNow, kWaitingStill, kSetAsideNow, kRefusedNow } kind;
    py::object id = py::none();
    std::string reason;
    double retry_after = -1;  // seconds the CRM asked for, or -1
    bool maybe_in_crm = false;
    SetAsideCause cause = SetAsideCause::kNoAccount;  // of a set-aside one
    int status = 0;                                   // of the CRM's refusal, with what it said
    std::string message = "";
    py::object user = py::none();  // the user a delivered one went under
};

Outcome delivered(py::object id) { return {Outcome::kDeliveredNow, std::move(id), "", -1, false}; }
Outcome set_aside(SetAsideCause cause, const std::string& reason) {
    Outcome outcome{Outcome::kSetAsideNow, py::none(), reason, -1, false};
    outcome.cause = cause;
    return outcome;
}
Outcome refused(const std::string& reason) { return {Outcome::kRefusedNow, py::none(), reason, -1, false}; }
Outcome refused_by_crm(const std::string& reason, const PostAnswer& posted) {
    Outcome outcome = refused(reason);
    outcome.status = posted.status;
    outcome.message = service_message(posted.answer);
    return outcome;
}

// The phone the CRM requires: the switchboard's text, "anonymous" for none.
py::object posted_phone(py::handle ntlf) {
    return telvoro::truthy(py::str(ntlf).attr("strip")()) ? py::reinterpret_borrow<py::object>(ntlf)
                                                          : py::object(py::str("anonymous"));
}
Outcome waiting(const std::string& reason, bool maybe_in_crm, double retry_after = -1) {
    return {Outcome::kWaitingStill, py::none(), reason, retry_after, maybe_in_crm};
}

std::string error_text(const py::error_already_set& error) {
    return telvoro::utf8_text(py::str(error.value()).attr("encode")("utf-8", "replace").attr("decode")("utf-8"),
                              "an error's text");
}

// Whether a failure of a look-up or the post means "later".
bool is_passing_failure(const py::error_already_set& error) { return failure_kind(error) == FailureKind::kLater; }

// Retry-After as seconds from now: a number of seconds or an HTTP date.
double retry_after_seconds(py::handle response) {
    py::object value = response.attr("headers").attr("get")("Retry-After");
    if (!py::isinstance<py::str>(value)) {
        return -1;
    }
    py::str text = py::str(value).attr("strip")();
    if (telvoro::truthy(text.attr("isdigit")()) && text.attr("isascii")().cast<bool>()) {
        return std::min(py::int_(text).cast<double>(), kLongestRetryAfter);
    }
    try {
        py::object moment = py::module_::import("email.utils").attr("parsedate_to_datetime")(text);
        py::object now = py::module_::import("datetime").attr("datetime").attr("now")(moment.attr("tzinfo"));
        double seconds = (moment - now).attr("total_seconds")().cast<double>();
        return std::min(std::max(seconds, 0.0), kLongestRetryAfter);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) {
            throw;
        }
        return -1;  // unreadable: the usual wait
    }
}

// Seconds since the epoch of the CRM's "2026-12-31T09:00:00.123Z", or NaN.
double crm_moment(py::handle text) {
    if (!py::isinstance<py::str>(text)) {
        return NAN;
    }
    try {
        py::object moment = py::module_::import("datetime").attr("datetime").attr("fromisoformat")(text);
        if (moment.attr("tzinfo").is_none()) {
            moment = moment.attr("replace")(py::arg("tzinfo") =
                                                py::module_::import("datetime").attr("timezone").attr("utc"));
        }
        return moment.attr("timestamp")().cast<double>();
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        return NAN;
    }
}

bool same_text(py::handle a, py::handle b) { return !a.is_none() && !b.is_none() && py::str(a).equal(py::str(b)); }

// The CRM's id of a call it already holds for this entry (same account,
// number, kind and start), or None. Reading fails as requests fails, or
// with ValueError when an answer is no listing.
py::object call_in_crm(py::handle self, const Entry& entry, py::handle account) {
    int type = call_type_number(telvoro::lenient_text(entry.tipo));
    for (int page = 0; page < kMostReadBackPages; ++page) {
        py::dict params;
        params["offset"] = page * kReadBackPageSize;
        params["count"] = kReadBackPageSize;
        params["order"] = "dateCreated";
        py::object answer = listing_page(self, py::str("calls"), py::none(), params, py::dict());
        if (!py::isinstance<py::list>(answer)) {
            throw py::value_error("the CRM's calls could not be read back: " + telvoro::repr_text(answer));
        }
        // A page larger than asked is no page of this listing: nothing on it is trusted.
        if (py::len(answer) > static_cast<size_t>(kReadBackPageSize)) {
            throw py::value_error("the CRM's calls could not be read back: a page of " +
                                  std::to_string(py::len(answer)) + " calls where " +
                                  std::to_string(kReadBackPageSize) + " were asked");
        }
        for (py::handle record : answer) {
            if (!py::isinstance<py::dict>(record) || telvoro::truthy(record.attr("get")("deleted"))) {
                continue;  // a deleted call is never this one
            }
            py::object get = record.attr("get");
            if (same_text(get("accountId"), account) && same_text(get("phone"), posted_phone(entry.ntlf)) &&
                get("type").equal(py::int_(type)) && same_text(get("startDate"), entry.inicio)) {
                return get("id");
            }
            double created = crm_moment(get("dateCreated"));
            if (!std::isnan(created) && created < entry.first_post - kClockDifference) {
                return py::none();  // older than the first post: it is not there
            }
        }
        if (py::len(answer) < static_cast<size_t>(kReadBackPageSize)) {
            return py::none();
        }
    }
    return py::none();
}

std::string account_ids(py::handle callers) {
    std::string listed;
    for (py::handle caller : callers) {
        listed += (listed.empty() ? "" : ", ") +
                  telvoro::utf8_text(py::str(caller["cuenta"].attr("get")("id")), "an id");
    }
    return listed;
}

// The one caller of the number, or among several the one whose account was
// kept as the number's choice; None otherwise.
py::object chosen_caller(py::handle callers, py::handle ntlf) {
    if (py::len(callers) == 1) {
        return callers[py::int_(0)];
    }
    if (py::len(callers) == 0) {
        return py::none();
    }
    StoreConnection store;
    py::object kept = kept_choice(store.get(), number_key(read_caller(ntlf)));
    for (py::handle caller : callers) {
        if (!kept.is_none() && py::str(caller["cuenta"].attr("get")("id")).equal(py::str(kept))) {
            return py::reinterpret_borrow<py::object>(caller);
        }
    }
    return py::none();
}

// The contact of `account` that the index holds the number on, or None;
// nothing is sent.
py::object indexed_contact(py::handle ntlf, py::handle account) {
    StoreConnection store;
    if (!index_filled(store.get())) {
        return py::none();
    }
    CallerNumber caller = read_caller(ntlf);
    for (py::handle hit : indexed_callers(store.get(), caller, py::str(""))) {
        if (py::str(hit["cuenta"].attr("get")("id")).equal(py::str(account)) && !hit["contacto"].is_none()) {
            return hit["contacto"].attr("get")("id");
        }
    }
    return py::none();
}

// One entry to the CRM. Failures that are not the CRM's (a bug, a full disk)
// go on.
Outcome deliver_one(py::handle self, const Entry& entry) {
    py::dict user;
    try {
        telvoro::with_python_errors([&] { user = call_user(self, entry.extension); });
    } catch (py::error_already_set& error) {
        if (is_passing_failure(error)) {
            return waiting(error_text(error), entry.maybe_in_crm);
        }
        if (error.matches(PyExc_ValueError)) {
            return set_aside(SetAsideCause::kNoSwitchboardUser, std::string(kNoUserReason) + error_text(error));
        }
        throw;
    }
    py::object account = entry.cuenta;
    py::object contact = entry.contacto;
    if (account.is_none() && is_withheld(entry.ntlf)) {
        return set_aside(SetAsideCause::kWithheldNumber, "withheld number");
    }
    if (account.is_none()) {
        py::list callers;
        try {
            telvoro::with_python_errors([&] { callers = find_callers(self, entry.ntlf, false); });
        } catch (py::error_already_set& error) {
            if (is_passing_failure(error)) {
                return waiting(error_text(error), entry.maybe_in_crm);
            }
            throw;
        }
        py::object chosen = chosen_caller(callers, entry.ntlf);
        if (py::len(callers) == 0) {
            return set_aside(SetAsideCause::kNoAccount, "no account");
        }
        if (chosen.is_none()) {
            return set_aside(SetAsideCause::kSeveralAccounts, "several accounts: " + account_ids(callers));
        }
        account = chosen["cuenta"].attr("get")("id");
        if (contact.is_none() && !chosen["contacto"].is_none()) {
            contact = chosen["contacto"].attr("get")("id");
        }
    } else if (contact.is_none() && !is_withheld(entry.ntlf)) {
        contact = indexed_contact(entry.ntlf, account);
    }
    if (entry.maybe_in_crm) {
        try {
            py::object found;
            telvoro::with_python_errors([&] { found = call_in_crm(self, entry, account); });
            if (!found.is_none()) {
                Outcome done = delivered(found);
                done.user = user;
                return done;
            }
        } catch (py::error_already_set& error) {
            if (is_passing_failure(error) || error.matches(PyExc_ValueError)) {
                return waiting(error_text(error), true);
            }
            throw;
        }
    }
    py::dict body;
    body["phone"] = posted_phone(entry.ntlf);
    body["accountId"] = account;
    body["salesRepId"] = user["id"];
    body["type"] = call_type_number(telvoro::lenient_text(entry.tipo));
    body["startDate"] = entry.inicio;
    body["endDate"] = entry.fin;
    body["duration"] = entry.duracion;
    if (!contact.is_none()) {
        body["contactId"] = contact;
    }
    if (!entry.descripcion.is_none()) {
        body["description"] = entry.descripcion;
    }
    // The claim marked it uncertain: from here until an answer is read, the
    // CRM may have the call.
    PostAnswer posted;
    try {
        telvoro::with_python_errors([&] { posted = post_answer(self, "calls", body); });
    } catch (py::error_already_set& error) {
        if (is_passing_failure(error)) {
            return waiting(error_text(error), true);
        }
        throw;
    }
    std::string said = "HTTP " + std::to_string(posted.status) + ": " + telvoro::repr_text(posted.answer);
    if (passing_status(posted.status)) {
        return waiting(said, entry.maybe_in_crm, retry_after_seconds(posted.response));
    }
    if (posted.status >= 400) {
        return refused_by_crm(said, posted);
    }
    py::object id = py::isinstance<py::dict>(posted.answer) ? posted.answer.attr("get")("id") : py::none();
    if (posted.status < 200 || posted.status >= 300 || id.is_none()) {
        return waiting("an answer without the call's id, " + said, true);
    }
    Outcome done = delivered(id);
    done.user = user;
    return done;
}

// Whether a failure is the entry's own (a number or time no delivery can
// use), not the CRM's nor ours: the entry is then refused, and the next
// delivered.
bool entry_fault(const py::error_already_set& error) {
    if (error.matches(PyExc_ValueError)) {
        return !py::hasattr(error.value(), "status");  // not an error answer of the CRM
    }
    return error.matches(PyExc_TypeError) || error.matches(PyExc_OverflowError);
}

Outcome delivered_or_refused(py::handle self, const Entry& entry) {
    try {
        return deliver_one(self, entry);
    } catch (py::error_already_set& error) {
        if (!entry_fault(error)) {
            throw;
        }
        return refused("the kept call cannot be delivered: " + error_text(error));
    }
}

}  // namespace

bool claim_is_live(py::handle row, double now) {
    py::object pid = row["reclamada_pid"];
    py::object until = row["reclamada_hasta"];
    return !pid.is_none() && !until.is_none() && until.cast<double>() > now &&
           process_alive(pid.cast<long long>());
}

namespace {

// How long one delivery may take at most: its look-ups, read-back and post.
double claim_span() { return (kMostReadBackPages + 10) * telvoro::http_timeout() + 60.0; }

// The oldest entry in `states` that no live process has claimed and this
// run has not tried, claimed now within the caller's transaction; false
// when there is none.
bool claim_next_within(py::handle store, bool with_set_aside, py::set& tried, Entry& entry) {
    double now = wall_clock_now();
    for (py::handle row : claimable_calls(store, with_set_aside)) {
        py::object clave = row["clave"];
        if (tried.contains(clave) || claim_is_live(row, now)) {
            continue;
        }
        // Claimed, and uncertain from now on: a process that dies after its
        // post leaves the call to be read back, never posted twice. An
        // outcome reached before the post puts the entry's own back.
        claim_call(store, clave, now + claim_span(), now);
        tried.add(clave);
        entry.clave = telvoro::lenient_text(clave);
        entry.ntlf = row["ntlf"];
        entry.tipo = row["tipo"];
        entry.inicio = row["inicio"];
        entry.fin = row["fin"];
        entry.duracion = row["duracion"];
        entry.cuenta = row["cuenta"];
        entry.contacto = row["contacto"];
        entry.extension = row["extension"];
        entry.notes = note_count(store, entry.clave);
        entry.descripcion = noted_description(store, entry.clave, row["descripcion"], entry.notes);
        entry.maybe_in_crm = row["incierto"].cast<long long>() != 0;
        py::object first_post = row["primer_envio"];
        entry.first_post = first_post.is_none() ? wall_clock_now() : first_post.cast<double>();
        return true;
    }
    return false;
}

// claim_next_within in a transaction of its own.
bool claim_next(py::handle store, bool with_set_aside, py::set& tried, Entry& entry) {
    StoreTransaction transaction(store);
    if (!claim_next_within(store, with_set_aside, tried, entry)) {
        return false;
    }
    transaction.commit();
    return true;
}

// Gives the claim up unless the outcome was recorded.
class ClaimRelease {
public:
    ClaimRelease(py::handle store, const std::string& clave) : store_(store), clave_(clave) {}
    ~ClaimRelease() {
        if (!armed_) {
            return;
        }
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        try {
            release_call_claim(store_, py::str(clave_));
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("giving up a claim of the call journal");
        }
        PyErr_Restore(type, value, traceback);
    }
    ClaimRelease(const ClaimRelease&) = delete;
    ClaimRelease& operator=(const ClaimRelease&) = delete;
    void disarm() { armed_ = false; }

private:
    py::handle store_;
    std::string clave_;
    bool armed_ = true;
};

CallState state_of(Outcome::Kind kind) {
    switch (kind) {
        case Outcome::kDeliveredNow: return CallState::kDelivered;
        case Outcome::kWaitingStill: return CallState::kWaiting;
        case Outcome::kSetAsideNow: return CallState::kSetAside;
        case Outcome::kRefusedNow: return CallState::kRefused;
    }
    return CallState::kWaiting;
}

void record(py::handle store, const Entry& entry, const Outcome& outcome) {
    StoreTransaction transaction(store);
    bool delivered_now = outcome.kind == Outcome::kDeliveredNow;
    CallOutcomeColumns columns;
    columns.state = state_of(outcome.kind);
    if (!outcome.reason.empty()) {
        columns.motivo = py::str(outcome.reason);
    }
    if (outcome.kind == Outcome::kSetAsideNow) {
        columns.causa = py::str(cause_name(outcome.cause));
    }
    columns.id_crm = outcome.id;
    columns.incierto = !delivered_now && outcome.maybe_in_crm;
    if (delivered_now) {
        columns.entregada = py::float_(wall_clock_now());
    }
    if (outcome.status != 0) {
        columns.estado_http = py::int_(outcome.status);
        columns.mensaje = py::str(outcome.message);
    }
    record_call_outcome(store, entry.clave, columns);
    if (delivered_now) {
        record_delivered_call(store, entry.clave, outcome.user, entry.notes,
                              entry.maybe_in_crm && entry.notes > 0);
        clear_delivery_wait(store);
    } else if (outcome.kind == Outcome::kWaitingStill) {
        start_wait(store, outcome.retry_after);
    }
    transaction.commit();
}

}  // namespace

void start_wait(py::handle store, double retry_after) {
    double wait = delivery_wait(store).wait;
    double pause = retry_after;
    if (pause < 0) {
        wait = wait <= 0 ? kFirstWait : std::min(wait * 2, kLongestWait);
        pause = wait;
    }
    set_delivery_wait(store, wait, clock_now() + pause);
}

namespace {

// Where a delivery run starts: whether a wait after a failure runs (no
// request at all then), and whether the set-aside calls are tried too (noted
// in entrega when so).
struct RunStart {
    bool wait_runs = false;
    bool with_set_aside = false;
};

RunStart start_run(py::handle store, bool whatever_the_waits, bool set_aside_too) {
    RunStart start;
    drop_delivered_calls(store, wall_clock_now() - kKeptDeliveredSeconds);
    DeliveryWait wait = delivery_wait(store);
    double now = clock_now();
    if (!whatever_the_waits && now < wait.next) {
        start.wait_runs = true;
        return start;
    }
    start.with_set_aside = set_aside_too || now >= wait.last_review + kSetAsideReview;
    if (start.with_set_aside) {
        note_set_aside_review(store, now);
    }
    return start;
}

// Delivers `entry` when `claimed`, then each next entry claimed, until none
// is left or the CRM cannot take calls now; then what delivered calls owe.
long long deliver_claimed(py::handle self, py::handle store, bool with_set_aside, py::set& tried, Entry& entry,
                          bool claimed, py::handle progress) {
    long long count = 0;
    bool stopped = false;
    while (claimed || claim_next(store, with_set_aside, tried, entry)) {
        claimed = false;
        ClaimRelease release(store, entry.clave);
        Outcome outcome = delivered_or_refused(self, entry);
        record(store, entry, outcome);
        release.disarm();
        if (outcome.kind == Outcome::kDeliveredNow) {
            ++count;
            if (!progress.is_none()) {
                progress(count);
            }
        } else if (outcome.kind == Outcome::kWaitingStill) {
            stopped = true;
            break;  // the CRM cannot take calls now: the rest wait too
        }
    }
    if (!stopped) {
        deliver_follow_ups(self, py::none());
    }
    return count;
}

}  // namespace

long long deliver_waiting(py::handle self, bool whatever_the_waits, bool set_aside_too, py::handle progress) {
    StoreConnection store;
    RunStart start = start_run(store.get(), whatever_the_waits, set_aside_too);
    if (start.wait_runs) {
        return 0;
    }
    py::set tried;
    Entry entry;
    return deliver_claimed(self, store.get(), start.with_set_aside, tried, entry, false, progress);
}

py::object keep_and_deliver(py::handle self, CheckedCall& call, double store_wait, bool& kept) {
    py::object known = journal_delivered_without_it(call);
    if (!known.is_none()) {
        kept = true;
        return known;
    }
    std::unique_ptr<StoreWaitBound> keeping(new StoreWaitBound(store_wait));
    StoreConnection store;
    RunStart start;
    py::set tried;
    Entry entry;
    bool claimed = false;
    {
        StoreTransaction transaction(store.get());
        bool recorded = false;
        known = journal_keep(store.get(), call, recorded);
        if (known.is_none()) {
            start = start_run(store.get(), false, false);
            claimed = !start.wait_runs && claim_next_within(store.get(), start.with_set_aside, tried, entry);
        }
        transaction.commit();
        kept = true;
        journal_kept(recorded);
    }
    keeping.reset();
    if (!known.is_none() || start.wait_runs) {
        return known;
    }
    try {
        StoreWaitBound delivering(store_wait);
        deliver_claimed(self, store.get(), start.with_set_aside, tried, entry, claimed, py::none());
    } catch (py::error_already_set& error) {
        if (!store_busy(error)) {
            throw;
        }
        // Another process holds the store: the call is kept, sent later.
    }
    return py::none();
}

py::object post_without_journal(py::handle self, const CheckedCall& call, const std::string& why_not_kept) {
    Entry entry;
    entry.clave = call.clave;
    entry.ntlf = py::str(call.ntlf);
    entry.tipo = py::str(call.tipo);
    entry.inicio = py::str(call.inicio);
    entry.fin = py::str(call.fin);
    entry.duracion = py::int_(call.duracion);
    entry.cuenta = call.cuenta;
    entry.contacto = call.contacto;
    entry.descripcion = call.descripcion;
    entry.extension = call.extension;
    entry.first_post = wall_clock_now();
    Outcome outcome = deliver_one(self, entry);
    if (outcome.kind == Outcome::kDeliveredNow) {
        module_namespace.global("warnings")
            .attr("warn")(why_not_kept + ": the call was posted to the CRM directly (id " +
                              telvoro::repr_text(outcome.id) + "), without the journal",
                          py::handle(PyExc_RuntimeWarning));
        return outcome.id;
    }
    if (outcome.kind == Outcome::kRefusedNow) {
        std::string text = "the CRM did not take the call: " + outcome.reason + " (" + why_not_kept + ")";
        if (outcome.status != 0) {
            raise_error_message(text, outcome.status, outcome.message);
        }
        throw py::value_error(text);
    }
    std::string taken =
        outcome.kind == Outcome::kSetAsideNow ? "it could not be posted: " : "the CRM could not take it now: ";
    telvoro::raise_exception(py::reinterpret_borrow<py::object>(PyExc_OSError)(
        why_not_kept + "; " + taken + outcome.reason + ": the call was NOT kept"));
}

namespace {

long long client_entregapendientes(py::object self, bool ahora, py::object avance) {
    long long count = 0;
    with_damage_repaired([&] { count = deliver_waiting(self, ahora, true, avance); });
    return count;
}

}  // namespace

void add_delivery_method(py::dict& methods) {
    telvoro::add_method(methods, "crm_api", "apicrmforce", "entregapendientes",
                        "Posts the calls of the local journal that wait, oldest first, once the\n"
                        "wait after the last failure is over (with ahora, whatever the wait),\n"
                        "and tries the set-aside ones again (delivered once the switchboard user\n"
                        "is known and exactly one account holds the number). Stops at the first\n"
                        "failure of the connection; the CRM's Retry-After sets the next wait,\n"
                        "otherwise 1, 2, 4 ... minutes, at most 15. A call whose post got no\n"
                        "readable answer is looked for among the CRM's calls before it is posted\n"
                        "again. Each call is claimed by one process at a time. avance, when\n"
                        "given, is called with the count delivered so far after each delivery.\n"
                        "Returns how many calls reached the CRM.",
                        py::cpp_function(&client_entregapendientes, py::arg("self"), py::kw_only(),
                                         py::arg("ahora") = false, py::arg("avance") = py::none()));
}

}  // namespace crm_api
