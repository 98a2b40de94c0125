// registrallamada and guardallamada: a call checked, kept in the journal,
// then posted to the CRM (POST calls), the way the service takes calls from
// telephone systems; pendientes and asignallamada read and settle the
// journal.
#include <cmath>
#include <string>

#include "common/documented_function.h"
#include "common/python_errors.h"
#include "crm_api/call_journal.h"
#include "crm_api/crm_api.h"
#include "crm_api/phone_index.h"
#include "crm_api/store/connection.h"
#include "crm_api/store/damaged_store.h"
#include "crm_api/store/journal.h"

namespace crm_api {

// The words pass both ways: stored_state recognises a row by comparing its estado with what this
// function returns. Changing a word here makes rows that already hold the old one raise there.
const char* state_name(CallState state) {
    switch (state) {
        case CallState::kWaiting: return "esperando";
        case CallState::kSetAside: return "apartada";
        case CallState::kRefused: return "rechazada";
        case CallState::kDelivered: return "entregada";
    }
    return "esperando";
}

// Inverse of state_name, done by trying each state in the list. An unknown word raises instead of
// falling back to waiting, so a garbled row is not taken for one to send. A new CallState has to
// be added to this list as well as to the switch in state_name.
CallState stored_state(py::handle name) {
    for (CallState state :
         {CallState::kWaiting, CallState::kSetAside, CallState::kRefused, CallState::kDelivered}) {
        if (name.equal(py::str(state_name(state)))) {
            return state;
        }
    }
    throw py::value_error("the journal holds a call in no known state: " + telvoro::repr_text(name));
}

const char* task_state_name(TaskState state) {
    switch (state) {
        case TaskState::kOwed: return "debida";
        case TaskState::kMade: return "hecha";
        case TaskState::kRefused: return "rechazada";
    }
    return "debida";
}

// None means the call has no call-back task, which is different from a task already made or
// refused, though all three give false. Only "debida" gives true; a word outside task_state_name's
// three raises.
bool task_owed(py::handle tarea) {
    if (tarea.is_none()) {
        return false;
    }
    for (TaskState state : {TaskState::kOwed, TaskState::kMade, TaskState::kRefused}) {
        if (tarea.equal(py::str(task_state_name(state)))) {
            return state == TaskState::kOwed;
        }
    }
    throw py::value_error("the journal holds a call-back task in no known state: " + telvoro::repr_text(tarea));
}

const char* cause_name(SetAsideCause cause) {
    switch (cause) {
        case SetAsideCause::kNotChosen: return "sin_elegir";
        case SetAsideCause::kNoSwitchboardUser: return "sin_usuario";
        case SetAsideCause::kWithheldNumber: return "numero_oculto";
        case SetAsideCause::kNoAccount: return "sin_cuenta";
        case SetAsideCause::kSeveralAccounts: return "varias_cuentas";
    }
    return "sin_cuenta";
}

namespace {

// The position of each word is the service's code for it: call_kind turns 0, 1 and 2 into words by
// index, and call_type_number turns words back into the index. Reordering the array would change
// the code of every kind.
const char* const kCallKinds[] = {"entrante", "saliente", "perdida"};
// No call lasts longer; a larger duracion is a mistake, not a call.
const double kLongestCall = 366.0 * 24 * 3600;
// A call may end a little after this machine's now (the switchboard's clock
// runs ahead), not more.
const double kLongestAheadSeconds = 60.0;

// A kind as a word, or as the service's own code of it (0, 1, 2).
std::string call_kind(py::handle tipo) {
    for (int number = 0; number < 3; ++number) {
        // Python's bool is a kind of int and True equals 1, so without this test True would pass
        // as "saliente". A bool is compared with the words instead, matches none and ends in the
        // error below. The float 1.0 fails the same way, while the int 2 gives "perdida".
        bool code = py::isinstance<py::int_>(tipo) && !py::isinstance<py::bool_>(tipo);
        if (tipo.equal(code ? py::object(py::int_(number)) : py::object(py::str(kCallKinds[number])))) {
            return kCallKinds[number];
        }
    }
    throw py::value_error("tipo must be 'entrante', 'saliente' or 'perdida' (0, 1, 2), not " +
                          telvoro::repr_text(tipo));
}

py::module_ datetime_module() { return py::module_::import("datetime"); }

// The years the service and the store can write a moment in.
const int kEarliestYear = 1900;
const int kLatestYear = 9999;

// Keeping the year between 1900 and 9999 also keeps it at four digits, so the texts service_form
// writes have one width and can be read back with the same format.
void check_year(py::handle moment, const char* name) {
    int year = moment.attr("year").cast<int>();
    if (year < kEarliestYear || year > kLatestYear) {
        throw py::value_error(std::string(name) + " is out of range (the years " + std::to_string(kEarliestYear) +
                              " to " + std::to_string(kLatestYear) + "): " + telvoro::repr_text(moment));
    }
}

// A moment in local time: an aware datetime converted, a naive one taken as
// local. Sub-second parts are kept for the arithmetic.
py::object local_moment(py::handle moment, const char* name) {
    // A plain date has no time of day and is not an instance of datetime, so it is rejected here
    // with a TypeError.
    if (!py::isinstance(moment, datetime_module().attr("datetime"))) {
        throw py::type_error(std::string(name) + " must be a datetime, not " + telvoro::repr_text(moment));
    }
    py::object local = py::reinterpret_borrow<py::object>(moment);
    check_year(local, name);
    if (!local.attr("tzinfo").is_none()) {
        try {
            // The zone is dropped after conversion because Python refuses to subtract a naive
            // datetime from an aware one. From here on each moment is naive local time, like the
            // "now" that checked_call compares it with.
            local = local.attr("astimezone")().attr("replace")(py::arg("tzinfo") = py::none());
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_OverflowError)) {
                throw;
            }
            // astimezone overflows when the converted moment would leave the years Python can
            // hold, for instance late on 31 December 9999 in a zone behind the local one. It
            // becomes a ValueError, like the other range errors here.
            throw py::value_error(std::string(name) + " is out of range: " + telvoro::repr_text(moment));
        }
        // Checked a second time because conversion can cross a year boundary: 1900-01-01 00:30 at
        // +02:00 is 1899-12-31 22:30 on a machine running in UTC, which is outside the range
        // although the moment as given was inside it.
        check_year(local, name);
    }
    return local;
}

// As the service writes it: whole seconds, the fraction dropped.
std::string service_form(py::handle moment) {
    return telvoro::lenient_text(moment.attr("strftime")("%Y/%m/%d %H:%M:%S"));
}

// duracion in seconds: an int or a float, not a bool.
double given_seconds(py::handle duracion) {
    double seconds = 0;
    // bool is tested first because it would otherwise pass the int test, and True would be logged
    // as a call of one second.
    if (py::isinstance<py::bool_>(duracion) ||
        !(py::isinstance<py::int_>(duracion) || py::isinstance<py::float_>(duracion))) {
        throw py::type_error("duracion must be seconds (an int or a float), not " + telvoro::repr_text(duracion));
    }
    if (py::isinstance<py::int_>(duracion)) {
        int overflow = 0;
        // This call reports a Python int too large for 64 bits through the flag, without setting a
        // Python exception, so the error has to be raised here. When the flag is set, the returned
        // value is only a marker and must not be used.
        long long whole = PyLong_AsLongLongAndOverflow(duracion.ptr(), &overflow);
        if (overflow != 0) {
            throw py::value_error("duracion is out of range: " + telvoro::repr_text(duracion));
        }
        seconds = static_cast<double>(whole);
    } else {
        seconds = duracion.cast<double>();
    }
    // The finite test is needed for NaN, which compares false with everything: it would pass both
    // range checks and reach the integer cast in rounded(), where the result is undefined. Exactly
    // kLongestCall is still accepted.
    if (!std::isfinite(seconds) || seconds > kLongestCall) {
        throw py::value_error("duracion is out of range (at most a year of seconds): " +
                              telvoro::repr_text(duracion));
    }
    if (seconds < 0) {
        throw py::value_error("duracion is negative: " + telvoro::repr_text(duracion));
    }
    return seconds;
}

// `moment` and `seconds` more, within the years a call may be written in.
py::object moment_after(py::handle moment, double seconds, const char* name) {
    // Also used backwards: checked_call passes a negative number of seconds to find a start from
    // an end. The result is checked for its year again, since an end at 1900-01-01 00:00:10 less
    // 60 s falls in 1899.
    py::object later;
    try {
        later = moment + datetime_module().attr("timedelta")(py::arg("seconds") = seconds);
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OverflowError)) {
            throw;
        }
        throw py::value_error(std::string(name) + " is out of range");
    }
    check_year(later, name);
    return later;
}

// Rounds halves up for the non-negative lengths it is given: 59.4 becomes 59 and 59.5 becomes 60.
// service_form drops fractions instead, so a call from 10:00:00 to 10:00:59.6 is written as ending
// at 10:00:59 with a duracion of 60.
long long rounded(double seconds) { return static_cast<long long>(std::floor(seconds + 0.5)); }

// Negative when end is before start, a sign checked_call and llamadaapartada both rely on.
// total_seconds includes whole days and the fraction, which the timedelta's own seconds field
// leaves out.
double seconds_between(py::handle start, py::handle end) {
    return (end - start).attr("total_seconds")().cast<double>();
}

// An account or contact id as the caller gives it: an int or a text.
py::object checked_id(py::handle value, const char* name) {
    if (value.is_none()) {
        return py::none();
    }
    if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) {
        int overflow = 0;
        // Only the overflow flag matters here. The id is returned as the caller's own Python int,
        // so 12 and "12" stay an int and a text and are not brought to one form.
        PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        if (overflow != 0) {
            throw py::value_error(std::string(name) + " is out of range: " + telvoro::repr_text(value));
        }
        return py::reinterpret_borrow<py::object>(value);
    }
    if (py::isinstance<py::str>(value)) {
        return py::str(telvoro::utf8_text(value, name));
    }
    throw py::type_error(std::string(name) + " must be an id (an int or a str), not " + telvoro::repr_text(value));
}

// The number as a module-made clave writes it: its digits and a leading +,
// letters kept ("private"), "anonymous" for none; no blank and nothing a
// shell reads, so that the clave pastes as one word.
std::string clave_number(const std::string& ntlf) {
    // "+34 600-123" gives "+34600123", and "(+34) 600" gives "+34600", because the plus only has
    // to come before the first character kept. Numbers that differ just in blanks or punctuation
    // therefore give the same clave. Text with nothing to keep, the empty one included, gives
    // "anonymous".
    std::string kept;
    for (char character : ntlf) {
        bool plus = character == '+' && kept.empty();
        if (plus || (character >= '0' && character <= '9') || (character >= 'a' && character <= 'z') ||
            (character >= 'A' && character <= 'Z')) {
            kept += character;
        }
    }
    return kept.empty() ? "anonymous" : kept;
}

// Only None stands for "not given"; an empty str goes through as a text of its own.
py::object optional_text(py::handle value, const char* name) {
    if (value.is_none()) {
        return py::none();
    }
    if (!py::isinstance<py::str>(value)) {
        throw py::type_error(std::string(name) + " must be a str, not " + telvoro::repr_text(value));
    }
    return py::str(telvoro::utf8_text(value, name));
}

}  // namespace

// Takes only the words call_kind returns, not the numeric codes a caller may use, so it is meant
// for a call that has already been checked.
int call_type_number(const std::string& tipo) {
    for (int number = 0; number < 3; ++number) {
        if (tipo == kCallKinds[number]) {
            return number;
        }
    }
    throw py::value_error("no call kind " + tipo);
}

// Turns the caller's arguments into one CheckedCall, or throws. Callers run it before they open
// the journal, so a bad argument leaves no half-made entry. Times are worked out as datetimes with
// their fractions and become text only at the end, once the comparisons are done.
CheckedCall checked_call(py::handle ntlf, py::handle tipo, py::handle inicio, py::handle fin, py::handle duracion,
                         py::handle cuenta, py::handle contacto, py::handle descripcion, py::handle clave) {
    CheckedCall call;
    // A withheld number is kept as given: its call is set aside, never looked up.
    // Any other is read as a ring reads it: "7" is no number to post.
    call.ntlf = is_withheld(ntlf) ? telvoro::utf8_text(ntlf, "ntlf") : read_caller(ntlf).given;
    call.tipo = call_kind(tipo);
    py::object timedelta = datetime_module().attr("timedelta");
    // Read once, so that the default end and the test for a future end use the same instant.
    // fromtimestamp without a zone gives naive local time, the form local_moment returns.
    py::object now = datetime_module().attr("datetime").attr("fromtimestamp")(clock_now());
    py::object start = inicio.is_none() ? py::object(py::none()) : local_moment(inicio, "inicio");
    py::object end = fin.is_none() ? py::object(py::none()) : local_moment(fin, "fin");
    bool timed = !duracion.is_none();
    double seconds = timed ? given_seconds(duracion) : 0.0;
    // Any two of start, end and length give the third; one alone is a call
    // of its length ending now, or of no length.
    if (!start.is_none() && !end.is_none()) {
        double elapsed = seconds_between(start, end);
        if (elapsed < 0) {
            throw py::value_error("fin (" + service_form(end) + ") is before inicio (" + service_form(start) +
                                  ")");
        }
        // Less than a second of difference is put down to rounding: 60 against an elapsed 60.9
        // passes, 60 against 61 does not. The error prints both values rounded to whole seconds.
        if (timed && std::fabs(seconds - elapsed) >= 1.0) {
            throw py::value_error("duracion (" + std::to_string(rounded(seconds)) +
                                  " s) disagrees with fin less inicio (" + std::to_string(rounded(elapsed)) +
                                  " s)");
        }
        // A length the caller gave wins over the computed one, so 60 given with 60.9 elapsed is
        // logged as 60.
        seconds = timed ? seconds : elapsed;
    } else if (!start.is_none()) {
        // Without duracion, seconds is 0 here, so a start alone gives an end equal to it. The same
        // holds for an end alone in the next branch.
        end = moment_after(start, seconds, "fin (inicio and duracion)");
    } else if (!end.is_none()) {
        start = moment_after(end, -seconds, "inicio (fin less duracion)");
    } else {
        end = now;
        start = now - timedelta(py::arg("seconds") = seconds);
    }
    // Tested on the final end, computed or given: a call starting now with a duracion of 120 would
    // end 120 s ahead and is refused. An end in the past gives a negative number and passes,
    // however old it is.
    double ahead = seconds_between(now, end);
    if (ahead > kLongestAheadSeconds) {
        throw py::value_error("the call would end at " + service_form(end) +
                              ", more than a minute from now: check inicio, fin and duracion");
    }
    call.inicio = service_form(start);
    call.fin = service_form(end);
    call.duracion = rounded(seconds);
    call.cuenta = checked_id(cuenta, "cuenta");
    call.contacto = checked_id(contacto, "contacto");
    call.descripcion = optional_text(descripcion, "descripcion");
    if (clave.is_none()) {
        // Two calls alike in number, kind and start to the second are one call.
        call.clave = clave_number(call.ntlf) + "-" + call.tipo + "-" +
                     telvoro::lenient_text(start.attr("strftime")("%Y%m%dT%H%M%S"));
        // With ntlf "+34 600123", kind "perdida" and a start of 10:20:30 on 6 May 2024, the clave
        // is "+34600123-perdida-20240506T102030" and this form is "+34 600123|perdida|2024/05/06
        // 10:20:30". It is set only for a clave made here, and stored_clave uses it to find an
        // entry kept under it.
        call.former_clave = call.ntlf + "|" + call.tipo + "|" + call.inicio;
    } else if (py::isinstance<py::str>(clave) && telvoro::truthy(py::str(clave).attr("strip")())) {
        // The strip in the condition only tells a blank text from a real one; its result is not
        // what gets stored.
        call.clave = telvoro::utf8_text(clave, "clave");
    } else {
        throw py::type_error("clave must be the switchboard's id of the call, a non-empty str, not " +
                             telvoro::repr_text(clave));
    }
    return call;
}

namespace {

// The reduced form of a row that outcome_of reads. journal_delivered_without_it builds a dict with
// the same keys by hand, so a key added here has to be added there too.
py::dict entry_state(py::handle row) {
    py::dict state;
    state["estado"] = row["estado"];
    state["id_crm"] = row["id_crm"];
    state["motivo"] = row["motivo"];
    state["estado_http"] = row["estado_http"];
    state["mensaje"] = row["mensaje"];
    return state;
}

}  // namespace

// Opens a connection of its own, so it shows what has been committed and not what a transaction
// still open elsewhere has written. Returns None when the journal has no such clave.
py::object journal_entry(const std::string& clave) {
    StoreConnection store;
    py::object row = call_state_row(store.get(), clave);
    return row.is_none() ? row : py::object(entry_state(row));
}

namespace {

// Calls posted while the store could not keep them: {(store's path,
// clave): (the journal's row of a delivered call)}, written into that
// journal at its next write, so that the same clave again is never posted
// twice.
py::dict& unrecorded_deliveries() {
    // Allocated once and never deleted, because a static py::dict would be destroyed at process
    // exit, when the interpreter may already be gone and its references can no longer be released.
    // The entries live in memory only and end with the process.
    static py::dict* unrecorded = new py::dict();
    return *unrecorded;
}

// The absolute path is part of the key, so a delivery noted for one store is not written into
// another when the working directory, and with it the meaning of a relative file name, changes.
py::tuple unrecorded_key(const std::string& clave) {
    return py::make_tuple(py::module_::import("os").attr("path").attr("abspath")(kLocalStoreFileName), clave);
}

// Whether a task is owed is settled when the row is made and goes into the row. The setting is
// asked last, so only a missed call not yet delivered consults it; an "entrante" call is never
// owed one.
py::tuple call_row(const CheckedCall& call, CallState state, py::handle id) {
    // A missed call is owed a call-back task (one posted without the journal
    // gets none: nothing could keep it owed).
    bool owes_task = state != CallState::kDelivered && call.tipo == "perdida" && callback_tasks_wanted();
    return new_call_row(call, state, id, owes_task);
}

// Writes those of this store; true when there were any.
bool record_unrecorded(py::handle store) {
    // The entries stay in the dict here. They are dropped by forget_recorded only after the
    // commit, so if the transaction fails they are still there for the next write.
    py::dict& unrecorded = unrecorded_deliveries();
    py::object path = py::module_::import("os").attr("path").attr("abspath")(kLocalStoreFileName);
    bool any = false;
    for (auto item : unrecorded) {
        if (path.equal(item.first[py::int_(0)])) {
            insert_call(store, py::reinterpret_borrow<py::tuple>(item.second));
            any = true;
        }
    }
    return any;
}

void forget_recorded() {
    py::dict& unrecorded = unrecorded_deliveries();
    py::object path = py::module_::import("os").attr("path").attr("abspath")(kLocalStoreFileName);
    // The keys are copied into a list first, because Python does not allow a dict to change size
    // while it is being iterated.
    for (py::handle key : py::list(unrecorded.attr("keys")())) {
        if (path.equal(key[py::int_(0)])) {
            unrecorded.attr("pop")(key);
        }
    }
}

}  // namespace

// Call it only once the CRM has given its id, since the row is built as delivered and a repeat of
// the same clave is then answered with that id and not posted.
void remember_delivered_without_journal(const CheckedCall& call, py::handle id) {
    unrecorded_deliveries()[unrecorded_key(call.clave)] = call_row(call, CallState::kDelivered, id);
}

namespace {

// The clave of the call's entry: its former form when the journal keeps it
// under that one.
std::string stored_clave(py::handle store, const CheckedCall& call) {
    // Without this a call journalled under its former clave would look new when it is reported
    // again, and would be inserted and posted a second time. A clave given by the caller has no
    // former form and is used as it is.
    if (!call.former_clave.empty() && call_is_kept(store, call.former_clave)) {
        return call.former_clave;
    }
    return call.clave;
}

const char* const kNotChosenReason = "no account was chosen";

}  // namespace

// Answers from memory without opening the store, so a repeated call is recognised even while the
// store is still unusable. Returns None when nothing is noted for this clave, and leaves the note
// in place for record_unrecorded to write.
py::object journal_delivered_without_it(const CheckedCall& call) {
    py::dict& unrecorded = unrecorded_deliveries();
    py::tuple key = unrecorded_key(call.clave);
    if (!unrecorded.contains(key)) {
        return py::none();
    }
    py::tuple row = unrecorded[key];
    py::dict state;
    state["estado"] = state_name(CallState::kDelivered);
    state["id_crm"] = new_call_row_id(row);
    state["motivo"] = py::none();
    state["estado_http"] = py::none();
    state["mensaje"] = py::none();
    return std::move(state);
}

// Needs an open transaction, because the lookup and the insert must act as one step. Returns None
// when the call was newly kept or settled, or the existing entry's state when nothing was changed
// for it. It may replace call.clave with the former form, so callers must use the clave as it
// stands afterwards.
py::object journal_keep(py::handle store, CheckedCall& call, bool& recorded) {
    // Written before the lookup, so that a call posted earlier without the journal is found below
    // as delivered and is not inserted again as waiting.
    recorded = record_unrecorded(store);
    call.clave = stored_clave(store, call);
    py::object row = call_state_row(store, call.clave);
    if (!row.is_none()) {
        // Only a set-aside call is settled by being reported again, and only with a cuenta. A
        // refused one comes back as refused even when a new cuenta is given; asignallamada is the
        // way to send that again.
        bool settles = stored_state(row["estado"]) == CallState::kSetAside && !call.cuenta.is_none();
        if (!settles) {
            return entry_state(row);
        }
        // The same call again with its account: the one set aside is settled,
        // as it is said now.
        settle_set_aside_call(store, call);
        return py::none();
    }
    insert_call(store, call_row(call, CallState::kWaiting, py::none()));
    // The row goes in as waiting and is set aside straight after. Both belong to the caller's
    // transaction, so once committed the call is already set aside and no delivery finds it
    // waiting.
    if (call.not_chosen) {
        set_call_aside(store, call.clave, SetAsideCause::kNotChosen, kNotChosenReason);
    }
    return py::none();
}

// Call it only after the commit. Forgetting earlier would lose the record of a posted call if the
// commit failed, and the same clave could then be posted twice.
void journal_kept(bool recorded) {
    if (recorded) {
        forget_recorded();
    }
}

// Keeps the call without sending it. The in-memory deliveries are consulted first, then the
// journal is changed in one transaction, and the memory is cleared only once that is committed.
// Returns the known state of a repeated call, or None for one newly kept or settled.
py::object journal_add(CheckedCall& call) {
    py::object delivered = journal_delivered_without_it(call);
    if (!delivered.is_none()) {
        return delivered;
    }
    StoreConnection store;
    StoreTransaction transaction(store.get());
    bool recorded = false;
    py::object known = journal_keep(store.get(), call, recorded);
    transaction.commit();
    journal_kept(recorded);
    return known;
}

namespace {

// What registrallamada returns for the entry's state: the CRM's id once
// delivered, None while kept; RespuestaDeError for a call the CRM refused,
// ValueError for one no delivery could post.
py::object outcome_of(py::handle state) {
    // Waiting and set aside both end as None, so a caller who needs to tell them apart has to look
    // at pendientes.
    CallState estado = stored_state(state["estado"]);
    if (estado == CallState::kDelivered) {
        return state["id_crm"];
    }
    if (estado == CallState::kRefused) {
        std::string text = "the CRM did not take the call: " + telvoro::lenient_text(state["motivo"]);
        // With an HTTP status the error carries that status and the CRM's message; without one,
        // the motivo alone goes into a plain ValueError.
        if (!state["estado_http"].is_none()) {
            raise_error_message(text, state["estado_http"].cast<int>(), telvoro::lenient_text(state["mensaje"]));
        }
        throw py::value_error(text);
    }
    return py::none();
}

// How long a hang-up waits on another process's write transaction to keep
// its call, and then to deliver what waits.
const double kHangUpStoreWait = 2.0;

// The call checked, with apartada: the user chose no account, so none may go with it.
CheckedCall checked_call_set_aside(py::handle ntlf, py::handle tipo, py::handle inicio, py::handle fin,
                                   py::handle duracion, py::handle cuenta, py::handle contacto,
                                   py::handle descripcion, py::handle clave, bool apartada) {
    CheckedCall call = checked_call(ntlf, tipo, inicio, fin, duracion, cuenta, contacto, descripcion, clave);
    if (apartada && !call.cuenta.is_none()) {
        throw py::value_error("apartada: a call set aside for want of a choice has no cuenta, not " +
                              telvoro::repr_text(call.cuenta));
    }
    // Read in two places: journal_keep sets the call aside because of it, and
    // client_registrallamada does not post such a call directly when the store fails.
    call.not_chosen = apartada;
    return call;
}

py::object client_registrallamada(py::object self, py::object ntlf, py::object tipo, py::object inicio,
                                  py::object fin, py::object duracion, py::object cuenta, py::object contacto,
                                  py::object descripcion, py::object clave, bool apartada, py::object extension) {
    CheckedCall call =
        checked_call_set_aside(ntlf, tipo, inicio, fin, duracion, cuenta, contacto, descripcion, clave, apartada);
    call.extension = checked_extension(extension);
    // Runs at most twice. Only the first pass may continue, after a damaged store was moved aside;
    // any later error is rethrown or handled below.
    for (int attempt = 0;; ++attempt) {
        // Reset on each pass, because a call kept in the store that was moved aside is not in the
        // new one.
        bool kept = false;
        try {
            py::object known = keep_and_deliver(self, call, kHangUpStoreWait, kept);
            if (!known.is_none()) {
                return outcome_of(known);  // the same call again: nothing new is posted
            }
            // The state is read back because the delivery may have left the call delivered,
            // refused, set aside or still waiting. call.clave is used as it stands now, since
            // keeping the call can change it to the former form.
            return outcome_of(journal_entry(call.clave));
        } catch (py::error_already_set& error) {
            if (attempt == 0 && store_damaged(error) && set_damaged_store_aside()) {
                continue;  // the call is kept in the new store
            }
            // A damaged store another process holds open: posted directly below.
            if (!store_unusable(error)) {
                throw;
            }
            // Once the journal holds the call it must not be posted directly as well: the next
            // delivery would send it again and the CRM would have it twice.
            if (kept) {
                return py::none();  // in the journal, which delivers it once it can
            }
            if (call.not_chosen) {
                raise_store_trouble(error, ": the call was NOT kept");  // no account to post it to
            }
            // Posting comes before remembering. If the post throws, nothing is noted, so reporting
            // the call again tries again instead of being answered as delivered.
            py::object id = post_without_journal(self, call, store_trouble(error));
            remember_delivered_without_journal(call, id);
            return id;
        }
    }
}

std::string guardallamada(py::object ntlf, py::object tipo, py::object inicio, py::object fin, py::object duracion,
                          py::object cuenta, py::object contacto, py::object descripcion, py::object clave,
                          bool apartada, py::object extension) {
    CheckedCall call =
        checked_call_set_aside(ntlf, tipo, inicio, fin, duracion, cuenta, contacto, descripcion, clave, apartada);
    call.extension = checked_extension(extension);
    try {
        // The state journal_add returns is ignored, so a call already delivered or refused is no
        // error here and its clave is returned like that of a new one.
        with_damage_repaired([&] { journal_add(call); });
    } catch (py::error_already_set& error) {
        if (!store_unusable(error)) {
            throw;
        }
        raise_store_trouble(error, ": the call was NOT kept");
    }
    // Read after journal_add, which may have switched it to the former form under which the
    // journal keeps the call.
    return call.clave;
}

py::dict comprueballamada(py::object ntlf, py::object tipo, py::object inicio, py::object fin, py::object duracion,
                          py::object cuenta, py::object contacto, py::object descripcion, py::object clave,
                          py::object extension) {
    CheckedCall call = checked_call(ntlf, tipo, inicio, fin, duracion, cuenta, contacto, descripcion, clave);
    // Run only for its errors; the extension is not part of the returned dict.
    checked_extension(extension);
    py::dict checked;
    checked["clave"] = call.clave;
    checked["ntlf"] = call.ntlf;
    checked["tipo"] = call.tipo;
    // Parsed back from the text, so the caller sees the moment as it would be sent, with the
    // fraction of a second already dropped.
    checked["inicio"] = datetime_module().attr("datetime").attr("strptime")(call.inicio, "%Y/%m/%d %H:%M:%S");
    checked["fin"] = datetime_module().attr("datetime").attr("strptime")(call.fin, "%Y/%m/%d %H:%M:%S");
    checked["duracion"] = call.duracion;
    return checked;
}

// A moment of the journal; one written with a short year ("1/01/01 ...")
// read with it padded, and one that reads as none given as the text kept.
py::object moment_of(py::handle service_text) {
    py::object parse = datetime_module().attr("datetime").attr("strptime");
    // The first pass reads the text as it is; the second pads the part before the first slash to
    // four digits, so "1/01/01 10:00:00" is read as "0001/01/01 10:00:00". Text without a slash
    // leaves the loop and is returned unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            py::object text = py::reinterpret_borrow<py::object>(service_text);
            if (attempt == 1) {
                py::list parts = py::str(service_text).attr("split")("/", 1);
                if (py::len(parts) != 2) {
                    break;
                }
                text = parts[0].attr("zfill")(4) + py::str("/") + parts[1];
            }
            return parse(text, "%Y/%m/%d %H:%M:%S");
        } catch (py::error_already_set& error) {
            // strptime raises ValueError for a text in another form and TypeError for a value that
            // is no text, such as None. Both mean "not readable" here, so one odd row does not
            // stop the listing of the others.
            if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) {
                throw;
            }
        }
    }
    return py::reinterpret_borrow<py::object>(service_text);
}

py::list journal_rows(bool todas) {
    StoreConnection store;
    return journal_calls(store.get(), todas);
}

py::list pendientes(bool todas) {
    py::list rows;
    // Only the reading is guarded. The rows are taken as a whole and the connection is closed when
    // journal_rows returns, so the shaping below works on data already in memory.
    with_damage_repaired([&] { rows = journal_rows(todas); });
    py::list entries;
    for (py::handle row : rows) {
        py::dict entry;
        // Copied into a plain dict, since the entry is changed below: its times become datetimes
        // and its notes are added.
        for (py::handle column : row.attr("keys")()) {
            entry[column] = row[column];
        }
        // May still be text when the stored moment cannot be read, so code that does arithmetic on
        // it has to check the type first, as llamadaapartada does.
        entry["inicio"] = moment_of(entry["inicio"]);
        entry["fin"] = moment_of(entry["fin"]);
        add_notes_of(entry);
        entries.append(entry);
    }
    return entries;
}

void asignallamada(py::object clave, py::object cuenta) {
    std::string key = telvoro::utf8_text(clave, "clave");
    py::object account = checked_id(cuenta, "cuenta");
    // checked_id lets None through because an account is optional when a call is logged. Here the
    // account is the whole point, so None is an error.
    if (account.is_none()) {
        throw py::type_error("cuenta must be an account id (an int or a str), not None");
    }
    StoreConnection store;
    StoreTransaction transaction(store.get());
    // The state is read inside the same transaction that changes it, so that the check below and
    // the assignment concern the same state of the call.
    py::object row = call_state_row(store.get(), key);
    if (row.is_none()) {
        telvoro::raise_exception(py::reinterpret_borrow<py::object>(PyExc_KeyError)(
            "the journal has no call " + telvoro::repr_text(py::str(key))));
    }
    CallState estado = stored_state(row["estado"]);
    // A delivered call is turned away because sending it again would post it twice, and a waiting
    // one because it is already due at the next delivery.
    if (estado != CallState::kSetAside && estado != CallState::kRefused) {
        throw py::value_error("the call " + telvoro::repr_text(py::str(key)) +
                              " is neither set aside nor refused but " + state_name(estado));
    }
    // A refused call given another account is sent again: the CRM did not take it.
    assign_call_account(store.get(), key, account);
    transaction.commit();
}

// How long after a ring set aside the same number and kind again is taken
// for the same call, settled with the account it is given.
const double kSameRingSeconds = 600.0;

// Finds the set-aside entry a new ring belongs to. The ring goes through checked_call with its
// start alone, so number and kind take the form the journal stores, and a start more than a minute
// ahead is refused like any other call.
py::object llamadaapartada(py::object ntlf, py::object tipo, py::object inicio) {
    CheckedCall call =
        checked_call(ntlf, tipo, inicio, py::none(), py::none(), py::none(), py::none(), py::none(), py::none());
    py::object parse = datetime_module().attr("datetime").attr("strptime");
    // Taken from the text, so it has whole seconds like the stored moments. A ring in the same
    // second as the entry then gives exactly 0, which is inside the window.
    py::object start = parse(call.inicio, "%Y/%m/%d %H:%M:%S");
    py::object kept = py::none();
    py::object kept_start = py::none();
    for (py::handle entry : pendientes(false)) {
        if (stored_state(entry["estado"]) != CallState::kSetAside || !py::str(call.ntlf).equal(entry["ntlf"]) ||
            !py::str(call.tipo).equal(entry["tipo"]) ||
            !py::isinstance(entry["inicio"], datetime_module().attr("datetime"))) {
            continue;
        }
        double before = seconds_between(entry["inicio"], start);
        // The window includes both ends, and the latest start wins. For a ring at 10:08 with
        // entries from 10:00 and 10:05, the 10:05 one is chosen; at 10:12 the 10:00 entry, 720 s
        // back, is out. Entries later than the ring give a negative number and are skipped. Of two
        // with the same start, the first met stays.
        if (before >= 0 && before <= kSameRingSeconds &&
            (kept_start.is_none() || seconds_between(kept_start, entry["inicio"]) > 0)) {
            // Takes a reference of its own, because the list being looped over is a temporary that
            // goes away with the loop.
            kept = py::reinterpret_borrow<py::object>(entry);
            kept_start = entry["inicio"];
        }
    }
    return kept;
}

py::dict client_usuario(py::object self) { return switchboard_user(self); }

}  // namespace

// pybind11 matches the py::arg entries to the C++ parameters by position, so their order must
// follow the signature. Those after kw_only can be passed only by name. The "2 s" in the help text
// repeats kHangUpStoreWait and has to change with it.
void add_call_log_method(py::dict& methods) {
    telvoro::add_method(methods, "crm_api", "apicrmforce", "usuario",
                        "The switchboard user, config.ini's [api] usuario, as the CRM knows it:\n"
                        "{'id', 'branchId', 'email'}, looked up once per client (GET users).\n"
                        "ValueError when the setting is missing or names no user of the CRM; a\n"
                        "host may ask before a call, so that the user hears of it at once.",
                        py::cpp_function(&client_usuario, py::arg("self")));
    telvoro::add_method(
        methods, "crm_api", "apicrmforce", "registrallamada",
        "Logs one call in the CRM (POST <base>/calls) through the local call\n"
        "journal: the call is kept there first, under clave (the switchboard's id\n"
        "of the call; left out, the number, the kind and the start to the second),\n"
        "then posted with what was waiting before it. Returns the CRM's id once\n"
        "it has the call (the same id again for a clave already delivered, with\n"
        "nothing posted); None while it is kept: the CRM could not take it now\n"
        "(sent later, see entregapendientes), or it is set aside (no switchboard\n"
        "user, a withheld number ('', 'anonymous', 'unknown'), no or several\n"
        "accounts for the number without cuenta and no choice kept for it).\n"
        "ntlf as given (blanks around it dropped); tipo 'entrante', 'saliente' or\n"
        "'perdida', or the service's codes of them 0, 1, 2; inicio and fin datetimes (aware ones converted to\n"
        "local time) and duracion seconds (int or float): any two give the third,\n"
        "duracion alone ends the call now, one time alone or none is a call of\n"
        "0 s (ending now); sent as YYYY/MM/DD hh:mm:ss and whole seconds. cuenta\n"
        "left out: the one account buscallamante finds, or the one kept as the\n"
        "number's choice among several (guardaeleccion); a caller that is a\n"
        "contact is sent as contactId too. The switchboard user of\n"
        "[api] usuario is the salesRepId. ValueError or TypeError, with nothing\n"
        "kept or sent, for a bad number, kind, time or duration (ends more than a\n"
        "minute from now, before it starts, disagreeing by a second or more);\n"
        "RespuestaDeError (a ValueError with status and mensaje) when the CRM\n"
        "refuses the call for good (kept as refused; asignallamada sends it\n"
        "again). With apartada (the user chose none of several accounts) the\n"
        "call is kept set aside: no kept choice delivers it, only asignallamada\n"
        "or the same call again with its cuenta.\n"
        "A call the local store cannot keep (another process holding it for over\n"
        "2 s, a full disk, a read-only folder) is posted directly, said in a\n"
        "RuntimeWarning naming the file; OSError when it can neither be kept nor\n"
        "posted. A damaged store is moved aside and a new one keeps the call.\n"
        "extension, when given, is the one that took the call: it goes under the\n"
        "user usuarioextension() names for it at delivery. A missed call gets a\n"
        "call-back task in the CRM's calendar once delivered (see anotallamada).",
        py::cpp_function(&client_registrallamada, py::arg("self"), py::arg("ntlf"), py::arg("tipo") = "entrante",
                         py::arg("inicio") = py::none(), py::arg("fin") = py::none(),
                         py::arg("duracion") = py::none(), py::arg("cuenta") = py::none(),
                         py::arg("contacto") = py::none(), py::arg("descripcion") = py::none(), py::kw_only(),
                         py::arg("clave") = py::none(), py::arg("apartada") = false,
                         py::arg("extension") = py::none()));
}

// The defaults are repeated from registrallamada, so the same arguments mean the same call
// whichever function a host uses. comprueballamada has no apartada, since it keeps nothing that
// could be set aside.
void add_call_journal_functions(py::module_& module) {
    module.attr("guardallamada") = telvoro::documented_function(
        "crm_api", "guardallamada",
        "Keeps a call in the local call journal without any request, for a host\n"
        "that has no client (the CRM was down when it started, or refused the\n"
        "login): the next client's delivery (entregapendientes, registrallamada)\n"
        "looks its account up and posts it. The arguments and checks are\n"
        "registrallamada's. Returns the call's clave.",
        py::cpp_function(
            &guardallamada, py::arg("ntlf"), py::arg("tipo") = "entrante", py::arg("inicio") = py::none(),
            py::arg("fin") = py::none(), py::arg("duracion") = py::none(), py::arg("cuenta") = py::none(),
            py::arg("contacto") = py::none(), py::arg("descripcion") = py::none(), py::kw_only(),
            py::arg("clave") = py::none(), py::arg("apartada") = false, py::arg("extension") = py::none()));
    module.attr("comprueballamada") = telvoro::documented_function(
        "crm_api", "comprueballamada",
        "The checks of registrallamada alone, nothing kept or sent: returns the\n"
        "call as it would be logged, {'clave', 'ntlf', 'tipo', 'inicio', 'fin',\n"
        "'duracion'} (times in local time, to the second), or raises its\n"
        "ValueError or TypeError. For a host that checks a call before it\n"
        "creates anything for it.",
        py::cpp_function(&comprueballamada, py::arg("ntlf"), py::arg("tipo") = "entrante",
                         py::arg("inicio") = py::none(), py::arg("fin") = py::none(),
                         py::arg("duracion") = py::none(), py::arg("cuenta") = py::none(),
                         py::arg("contacto") = py::none(), py::arg("descripcion") = py::none(), py::kw_only(),
                         py::arg("clave") = py::none(), py::arg("extension") = py::none()));
    module.attr("pendientes") =
        telvoro::documented_function("crm_api", "pendientes",
                                     "The calls of the local journal the CRM does not have yet, oldest first:\n"
                                     "[{'clave', 'ntlf', 'tipo', 'inicio', 'fin', 'duracion', 'cuenta',\n"
                                     "'estado', 'motivo', 'intentos', 'id', 'extension', 'usuario', 'tarea',\n"
                                     "'nota', 'resultado'}], estado 'esperando' (sent at the next delivery),\n"
                                     "'apartada' (set aside: motivo says why) or 'rechazada' (refused by the\n"
                                     "CRM: motivo is its message). With todas, the delivered ones too (estado\n"
                                     "'entregada', id the CRM's; kept 30 days, longer while a note or a task\n"
                                     "is owed). extension: the one that took it; usuario: the e-mail of the\n"
                                     "user it went under; tarea: the CRM's id of its call-back task; nota:\n"
                                     "its notes, a line each; resultado: its latest outcome. Sends nothing.",
                                     py::cpp_function(&pendientes, py::kw_only(), py::arg("todas") = false));
    module.attr("asignallamada") =
        telvoro::documented_function("crm_api", "asignallamada",
                                     "Settles a set-aside or refused call of the journal: cuenta becomes its\n"
                                     "account and it waits for the next delivery. KeyError when the journal\n"
                                     "has no such clave, ValueError when that call is neither set aside nor\n"
                                     "refused. Sends nothing and checks no account: a host asks the CRM first.",
                                     py::cpp_function(&asignallamada, py::arg("clave"), py::arg("cuenta")));
    // The "10 minutes" in the help text is kSameRingSeconds written out, so the two have to be
    // changed together.
    module.attr("llamadaapartada") = telvoro::documented_function(
        "crm_api", "llamadaapartada",
        "The journal's set-aside call that a ring of ntlf and tipo at inicio (now\n"
        "when left out) is again: the newest of that number and kind that started\n"
        "at most 10 minutes before, as pendientes gives it, or None. Giving its\n"
        "clave and a cuenta to registrallamada settles it: one ring, one call.\n"
        "The checks are registrallamada's; sends nothing.",
        py::cpp_function(&llamadaapartada, py::arg("ntlf"), py::arg("tipo") = "entrante",
                         py::arg("inicio") = py::none()));
}

}  // namespace crm_api
