// A missed call becomes a call-back task in the CRM's calendar, once: for
// the account's owner when that user is live, else for the user the call
// went under, its extId the call's clave, so that a post whose answer was
// lost is found again rather than made twice. And the delivery of what
// delivered calls still owe (their notes, their tasks), one process a call.
#include <string>

#include "common/http_settings.h"
#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "crm_api/call_journal.h"
#include "crm_api/crm_api.h"
#include "crm_api/failure_kind.h"
#include "crm_api/store/connection.h"
#include "crm_api/store/journal.h"

namespace crm_api {

namespace {

// The calendar's day and hour of a task, in the form of the service's
// documented example ("15/07/07", "23:59"): day/month/two-digit year is
// inferred from it.
const char* const kCalendarDay = "%d/%m/%y";
const char* const kCalendarHour = "%H:%M";

const char* const kTaskRefused = "the CRM refused the call-back task: ";

// How long one follow-up may hold its claim: a few requests.
double follow_up_claim_span() { return 10 * telvoro::http_timeout() + 60.0; }

// A link of a call record: plain integers there, -1 for none.
py::object link_of(py::handle record, const char* name) {
    py::object id = reference_id(record.attr("get")(name));
    if (id.is_none() || (py::isinstance<py::int_>(id) && id.cast<long long>() <= 0)) {
        return py::none();
    }
    return id;
}

py::object record_of(py::handle self, const char* entity, py::handle id) {
    py::object record;
    telvoro::with_python_errors(
        [&] { record = listing_page(self, py::str(entity), py::str(id), py::dict(), py::dict()); });
    if (!py::isinstance<py::dict>(record)) {
        throw py::value_error(std::string("GET ") + entity + "/" + telvoro::lenient_text(py::str(id)) +
                              " gave no record: " + telvoro::repr_text(record));
    }
    return record;
}

// The task the CRM holds for `clave` (its extId), or None.
py::object task_in_crm(py::handle self, const std::string& clave) {
    py::dict params;
    params["where"] = "extId='" + telvoro::lenient_text(py::str(clave).attr("replace")("'", "''")) + "'";
    py::object answer;
    telvoro::with_python_errors(
        [&] { answer = listing_page(self, py::str("calendar"), py::none(), params, py::dict()); });
    if (!py::isinstance<py::list>(answer)) {
        throw py::value_error("the CRM's calendar could not be read back: " + telvoro::repr_text(answer));
    }
    for (py::handle record : answer) {
        if (py::isinstance<py::dict>(record) && !telvoro::truthy(record.attr("get")("deleted")) &&
            record.attr("get")("extId").equal(py::str(clave))) {
            return record.attr("get")("id");
        }
    }
    return py::none();
}

bool same_id(py::handle a, py::handle b) { return !a.is_none() && !b.is_none() && py::str(a).equal(py::str(b)); }

py::object user_with_id(py::handle users, py::handle id, bool live_only) {
    for (py::handle user : users) {
        if (same_id(user.attr("get")("id"), id) && (!live_only || is_live_user(user))) {
            return py::reinterpret_borrow<py::object>(user);
        }
    }
    return py::none();
}

std::string name_of_contact(py::handle contact) {
    std::string name;
    for (const char* part : {"firstName", "lastName"}) {
        py::object value = contact.attr("get")(part);
        if (py::isinstance<py::str>(value) && telvoro::truthy(value)) {
            name += (name.empty() ? "" : " ") + telvoro::lenient_text(value);
        }
    }
    return name;
}

// The task's body: for whom, about whom, when.
py::dict task_body(py::handle self, py::handle row, py::handle call) {
    py::object account_id = link_of(call, "accountId");
    py::object contact_id = link_of(call, "contactId");
    std::string caller;
    py::object owner = py::none();
    if (!account_id.is_none()) {
        py::object account = record_of(self, "accounts", account_id);
        owner = reference_id(account.attr("get")("salesRepId1"));
        caller = telvoro::lenient_text(py::str(account.attr("get")("name", "")));
    }
    if (!contact_id.is_none()) {
        std::string person = name_of_contact(record_of(self, "contacts", contact_id));
        caller = person.empty() ? caller : caller.empty() ? person : person + ", " + caller;
    }
    py::list users = crm_users(self);
    py::object user = owner.is_none() ? py::object(py::none()) : user_with_id(users, owner, true);
    if (user.is_none()) {
        // The owner left or the account has none: the user who took the call.
        py::object taker = row["usuario"].is_none() ? link_of(call, "salesRepId") : py::object(row["usuario"]);
        user = user_with_id(users, taker, false);
        owner = taker;
    }
    py::object start =
        py::module_::import("datetime").attr("datetime").attr("strptime")(row["inicio"], "%Y/%m/%d %H:%M:%S");
    std::string number = telvoro::lenient_text(py::str(row["ntlf"]));
    std::string subject = telvoro::lenient_text(user_texts().translate("Devolver la llamada a")) + " " +
                          (caller.empty() ? number : caller + " (" + number + ")") + ", " +
                          telvoro::lenient_text(start.attr("strftime")("%Y/%m/%d %H:%M"));
    py::dict body;
    body["task"] = true;
    body["completed"] = false;
    body["subject"] = subject;
    body["extId"] = row["clave"];
    body["startDate"] = start.attr("strftime")(kCalendarDay);
    body["startHour"] = start.attr("strftime")(kCalendarHour);
    if (!account_id.is_none()) {
        body["accountId"] = account_id;
    }
    if (!contact_id.is_none()) {
        body["contactId"] = contact_id;
    }
    if (!owner.is_none()) {
        body["salesRepId"] = owner;
    }
    if (!user.is_none() && !reference_id(user.attr("get")("branchId")).is_none()) {
        body["branchId"] = reference_id(user.attr("get")("branchId"));
    }
    py::object description = call.attr("get")("description");
    if (py::isinstance<py::str>(description) && telvoro::truthy(description)) {
        body["comment"] = description;
    }
    return body;
}

// The oldest delivered call that owes the CRM something, that no live
// process has claimed and this run has not tried, claimed now; None when
// there is none.
py::object claim_follow_up(py::handle store, py::handle only_clave, py::set& tried) {
    // A delivery with nothing owed takes no write lock for it.
    if (!follow_ups_owed(store, only_clave)) {
        return py::none();
    }
    StoreTransaction transaction(store);
    double now = wall_clock_now();
    for (py::handle row : calls_owing_follow_ups(store, only_clave)) {
        if (tried.contains(row["clave"]) || claim_is_live(row, now)) {
            continue;
        }
        claim_follow_up_call(store, row["clave"], now + follow_up_claim_span());
        transaction.commit();
        tried.add(row["clave"]);
        return py::reinterpret_borrow<py::object>(row);
    }
    return py::none();
}

}  // namespace

bool callback_tasks_wanted() {
    py::object setting = api_setting("tareas_perdidas");
    return setting.is_none() || telvoro::lenient_text(py::str(setting).attr("strip")().attr("lower")()) != "no";
}

FollowUpStep make_callback_task(py::handle self, py::handle store, py::handle row) {
    if (!task_owed(row["tarea"])) {
        return FollowUpStep();
    }
    py::object clave = row["clave"];
    std::string key = telvoro::lenient_text(clave);
    FollowUpStep later;
    later.later = true;
    try {
        if (row["tarea_incierta"].cast<long long>() != 0) {
            py::object found = task_in_crm(self, key);
            if (!found.is_none()) {
                record_task_made(store, clave, found);
                return FollowUpStep();
            }
        }
        py::dict body = task_body(self, row, record_of(self, "calls", row["id_crm"]));
        // From here until an answer is read, the CRM may hold the task.
        mark_task_uncertain(store, clave);
        PostAnswer posted;
        telvoro::with_python_errors([&] { posted = post_answer(self, "calendar", body); });
        std::string said = "HTTP " + std::to_string(posted.status) + ": " + service_message(posted.answer);
        if (passing_status(posted.status)) {
            return later;
        }
        if (posted.status >= 400) {
            record_task_refused(store, clave, kTaskRefused + said);
            return FollowUpStep();
        }
        py::object id = py::isinstance<py::dict>(posted.answer) ? posted.answer.attr("get")("id") : py::none();
        if (id.is_none()) {
            return later;  // read back by its extId next time
        }
        record_task_made(store, clave, id);
        return FollowUpStep();
    } catch (py::error_already_set& error) {
        FailureKind kind = failure_kind(error);
        if (kind == FailureKind::kLater || (kind == FailureKind::kSetAside && error.matches(PyExc_ValueError))) {
            return later;
        }
        if (kind == FailureKind::kRefused) {
            record_task_refused(store, clave, kTaskRefused + telvoro::lenient_text(py::str(error.value())));
            return FollowUpStep();
        }
        throw;
    }
}

void deliver_follow_ups(py::handle self, py::handle only_clave) {
    StoreConnection store;
    py::set tried;
    for (;;) {
        py::object row = claim_follow_up(store.get(), only_clave, tried);
        if (row.is_none()) {
            return;
        }
        FollowUpStep step;
        try {
            step = amend_with_notes(self, store.get(), row);
            if (!step.later) {
                step = make_callback_task(self, store.get(), row);
            }
        } catch (py::error_already_set&) {
            release_call_claim(store.get(), row["clave"]);
            throw;
        }
        StoreTransaction transaction(store.get());
        release_call_claim(store.get(), row["clave"]);
        if (step.later) {
            start_wait(store.get(), step.retry_after);
        }
        transaction.commit();
        if (step.later) {
            return;  // the CRM cannot take it now: the rest wait too
        }
    }
}

}  // namespace crm_api
