// A note and an outcome on a call after the hang-up: kept in the journal
// with the call, so that a call not yet delivered carries them in its
// description, and a delivered one is amended once (PUT calls/<id>, the
// description alone) whatever the network does.
#include <iterator>
#include <string>
#include <vector>

#include "common/documented_function.h"
#include "common/python_errors.h"
#include "common/python_helpers.h"
#include "crm_api/call_journal.h"
#include "crm_api/crm_api.h"
#include "crm_api/failure_kind.h"
#include "crm_api/store/connection.h"
#include "crm_api/store/damaged_store.h"
#include "crm_api/store/journal.h"

namespace crm_api {

namespace {

// The codes a host gives for an outcome, in the order they are listed.
const char* const kOutcomeCodes[] = {"atendida", "sin respuesta",   "ocupado",
                                     "buzon",    "volver a llamar", "no interesado"};
// Must match its entry in kOutcomeCodes letter for letter. checked_outcome lets through only codes
// of that table, so a different spelling here would mean that no outcome ever owes a call-back
// task.
const char* const kCallBackOutcome = "volver a llamar";
// The longest description a call's notes may make in all.
const long long kLongestDescription = 6000;

// Built from the table itself, so the error text of checked_outcome follows a change of codes:
// 'atendida', 'sin respuesta' and so on, each in single quotes.
std::string outcome_codes_listed() {
    std::string listed;
    for (const char* code : kOutcomeCodes) {
        listed += std::string(listed.empty() ? "'" : ", '") + code + "'";
    }
    return listed;
}

}  // namespace

std::vector<std::string> call_outcome_codes() {
    return std::vector<std::string>(std::begin(kOutcomeCodes), std::end(kOutcomeCodes));
}

// The last return has no test of its own: whatever matches no branch is labelled "No interesado".
// A code added to kOutcomeCodes therefore needs a branch here too, or its notes would tell the CRM
// that the customer was not interested.
py::str outcome_label(const std::string& code) {
    telvoro::WindowTexts texts = user_texts();
    if (code == "atendida") {
        return texts.translate("Atendida");
    }
    if (code == "sin respuesta") {
        return texts.translate("Sin respuesta");
    }
    if (code == "ocupado") {
        return texts.translate("Ocupado");
    }
    if (code == "buzon") {
        // The u8 prefix keeps the accented letter in UTF-8 whatever character set the compiler
        // uses for plain literals.
        return texts.translate(u8"Buzón de voz");
    }
    if (code == "volver a llamar") {
        return texts.translate("Volver a llamar");
    }
    return texts.translate("No interesado");
}

namespace {

// None passes through as "no outcome given". Anything else must equal a code exactly, with no
// trimming or change of case, so 'Ocupado' is a ValueError while 'ocupado' is accepted.
py::object checked_outcome(py::handle resultado) {
    if (resultado.is_none()) {
        return py::none();
    }
    if (py::isinstance<py::str>(resultado)) {
        for (const char* code : kOutcomeCodes) {
            if (resultado.equal(py::str(code))) {
                // Returns a new plain str made from the table, not the caller's object, which may
                // be an instance of a subclass of str.
                return py::str(code);
            }
        }
    }
    throw py::value_error("resultado must be one of " + outcome_codes_listed() + ", not " +
                          telvoro::repr_text(resultado));
}

py::object checked_note(py::handle nota) {
    if (nota.is_none()) {
        return py::none();
    }
    if (!py::isinstance<py::str>(nota)) {
        throw py::type_error("nota must be a str, not " + telvoro::repr_text(nota));
    }
    py::str text = py::str(nota).attr("strip")();
    // A note of blanks alone is an error and not the same as None: the caller meant to write
    // something, and an empty line would otherwise enter the description.
    if (!telvoro::truthy(text)) {
        throw py::value_error("nota is empty: " + telvoro::repr_text(nota));
    }
    return py::str(telvoro::utf8_text(text, "nota"));
}

// The note's line in the description: the outcome's label first, then the note.
py::str note_text(py::handle nota, py::handle resultado) {
    // keep_checked_note has already refused the case where both are None; here it would produce
    // the literal text "None".
    if (resultado.is_none()) {
        return py::str(nota);
    }
    py::str label = outcome_label(telvoro::lenient_text(resultado));
    // With the label "Volver a llamar" and the note "el lunes" the line is "Volver a llamar: el
    // lunes"; with no note it is the label alone.
    return nota.is_none() ? label : py::str(label + py::str(": ") + py::str(nota));
}

// One line for the call's own description, when it has one, then one for each text in the order
// given. An own description of "Pedido" and the texts "Ocupado" and "Atendida" make three lines;
// an empty one is skipped, so the result does not begin with a blank line.
py::object joined_description(py::handle own, py::list texts) {
    py::list lines;
    if (!own.is_none() && telvoro::truthy(own)) {
        lines.append(own);
    }
    for (py::handle text : texts) {
        lines.append(text);
    }
    // Nothing to join gives None and not an empty str; amend_with_notes relies on telling the two
    // apart when it compares and when it sends.
    if (py::len(lines) == 0) {
        return py::none();
    }
    return py::str("\n").attr("join")(lines);
}

// Keeps the note of the call `clave`: KeyError when the journal has no such
// call, ValueError when the CRM refused it or the description would grow too
// long (nothing kept). Returns the call's journal row as it was.
py::object keep_note(py::handle store, const std::string& clave, py::handle nota, py::handle resultado) {
    // Opened before the first read, so that the count of notes, the length check and the insert
    // belong to one unit. Every throw below leaves before the commit.
    StoreTransaction transaction(store);
    py::object row = call_note_row(store, clave);
    if (row.is_none()) {
        telvoro::raise_exception(py::reinterpret_borrow<py::object>(PyExc_KeyError)(
            "the journal has no call " + telvoro::repr_text(py::str(clave))));
    }
    if (stored_state(row["estado"]) == CallState::kRefused) {
        throw py::value_error("the CRM refused the call " + telvoro::repr_text(py::str(clave)) +
                              ": it takes no note");
    }
    py::str text = note_text(nota, resultado);
    // All notes kept so far, with the new one last: the same order and the same join that
    // noted_description uses, so the length checked below is that of the text a delivery would
    // send.
    py::list texts = first_note_texts(store, clave, note_count(store, clave));
    texts.append(text);
    py::object description = joined_description(row["descripcion"], texts);
    // The length of a Python str counts characters, not UTF-8 bytes, and the line breaks between
    // notes count too. With an own description of 5,990 characters and no earlier note, a line of
    // 9 makes 5,990 + 1 + 9 = 6,000 and is kept; a line of 10 is refused.
    long long length = static_cast<long long>(py::len(description));
    if (length > kLongestDescription) {
        throw py::value_error("the call's description would be " + std::to_string(length) +
                              " characters with this note, more than " + std::to_string(kLongestDescription) +
                              ": nothing was kept");
    }
    insert_note(store, clave, nota, resultado, text);
    // Compares the code, not the translated label, so the language setting has no effect. The task
    // is owed inside the note's transaction, so the journal cannot keep one without the other.
    if (!resultado.is_none() && resultado.equal(py::str(kCallBackOutcome)) && callback_tasks_wanted()) {
        owe_callback_task(store, clave);
    }
    transaction.commit();
    return row;
}

std::string checked_clave(py::handle clave) {
    if (!py::isinstance<py::str>(clave)) {
        throw py::type_error("clave must be the switchboard's id of the call, a str, not " +
                             telvoro::repr_text(clave));
    }
    return telvoro::utf8_text(clave, "clave");
}

// Both arguments are checked before the journal is opened, so a wrong one fails without touching
// the store. The note is committed when this returns, and no request has been made.
void keep_checked_note(const std::string& clave, py::handle nota, py::handle resultado) {
    py::object note = checked_note(nota);
    py::object outcome = checked_outcome(resultado);
    if (note.is_none() && outcome.is_none()) {
        throw py::value_error("a note needs nota, resultado or both");
    }
    // The connection lives inside the callback and is closed when the callback ends, so
    // client_anotallamada opens one of its own afterwards.
    with_damage_repaired([&] {
        StoreConnection store;
        keep_note(store.get(), clave, note, outcome);
    });
}

// Whether the CRM's call holds every note of `clave` now.
bool notes_in_crm(py::handle store, const std::string& clave) {
    py::object row = call_note_row(store, clave);
    if (row.is_none()) {
        return false;
    }
    // All three must hold. A call with 3 notes kept and 2 sent is false, and so is one whose
    // counts agree but whose last amendment got no clear answer.
    return stored_state(row["estado"]) == CallState::kDelivered && row["nota_incierta"].cast<long long>() == 0 &&
           row["notas_enviadas"].cast<long long>() == note_count(store, clave);
}

// The motivo a refused note leaves on its call.
const char* const kNoteRefused = "the CRM refused the note: ";

// The note is kept first and sent second, so a failure while sending still leaves it in the
// journal for a later delivery. An exception raised after keep_checked_note therefore does not
// mean that the note was lost, and calling again would add it twice.
bool client_anotallamada(py::object self, py::object clave, py::object nota, py::object resultado) {
    std::string key = checked_clave(clave);
    keep_checked_note(key, nota, resultado);
    StoreConnection store;
    // While a wait runs after a failure, nothing is sent: the next delivery sends it.
    if (clock_now() >= delivery_wait(store.get()).next) {
        // Limited to this call, but to everything it owes: after the amendment deliver_follow_ups
        // also makes its call-back task when one is due.
        deliver_follow_ups(self, py::str(key));
    }
    // deliver_follow_ups returns nothing, and amend_with_notes writes a refusal into the journal
    // instead of throwing it, so the outcome has to be read back from the call's motivo.
    py::object reason = delivered_call_motivo(store.get(), key);
    if (py::isinstance<py::str>(reason)) {
        std::string motivo = telvoro::lenient_text(reason);
        // A test for "starts with": only a refused note raises here. A motivo left by a refused
        // call-back task begins otherwise and is passed over.
        if (motivo.rfind(kNoteRefused, 0) == 0) {
            throw py::value_error(motivo);
        }
    }
    return notes_in_crm(store.get(), key);
}

// Ends where anotallamada would go on to send, and so has no answer to give on whether the CRM
// holds the note.
void guardanota(py::object clave, py::object nota, py::object resultado) {
    keep_checked_note(checked_clave(clave), nota, resultado);
}

bool passing_failure(const py::error_already_set& error) { return failure_kind(error) == FailureKind::kLater; }

}  // namespace

// The caller passes the count, so that it can later record as sent exactly the notes that went
// into this text. With a count of 0 the own description comes back untouched, be it None or empty.
py::object noted_description(py::handle store, const std::string& clave, py::handle own, long long notes) {
    if (notes == 0) {
        return py::reinterpret_borrow<py::object>(own);
    }
    return joined_description(own, first_note_texts(store, clave, notes));
}

void record_delivered_call(py::handle store, const std::string& clave, py::handle user, long long notes,
                           bool check_notes) {
    // A call may be recorded without a known user; its id and e-mail are then both None.
    bool known = !user.is_none();
    record_call_user(store, clave, known ? py::object(user["id"]) : py::object(py::none()),
                     known ? py::object(user["email"]) : py::object(py::none()), notes, check_notes);
}

// The entry must already hold its clave. Its nota becomes all the notes joined without the call's
// own description, or None when there are none, while resultado is the latest outcome alone.
void add_notes_of(py::dict& entry) {
    StoreConnection store;
    std::string clave = telvoro::lenient_text(entry["clave"]);
    py::list texts = first_note_texts(store.get(), clave, note_count(store.get(), clave));
    entry["nota"] = joined_description(py::none(), texts);
    entry["resultado"] = latest_outcome(store.get(), clave);
}

// An empty step means that nothing is left to do for the notes, and deliver_follow_ups goes on to
// the call's task. A step with later set makes it start a wait and end the whole run.
FollowUpStep amend_with_notes(py::handle self, py::handle store, py::handle row) {
    py::object clave = row["clave"];
    std::string key = telvoro::lenient_text(clave);
    // Counted once and used to the end. If 2 notes are counted and a third is kept while the
    // request runs, 2 are recorded as sent, and a later delivery finds 3 against 2 and amends
    // again.
    long long notes = note_count(store, key);
    bool uncertain = row["nota_incierta"].cast<long long>() != 0;
    // Equal counts are not enough while the mark of uncertainty stands: the CRM may or may not
    // hold what was last sent.
    if (notes == row["notas_enviadas"].cast<long long>() && !uncertain) {
        return FollowUpStep();
    }
    // The whole description is rebuilt and replaces the CRM's, so sending it a second time repeats
    // no note.
    py::object wanted = noted_description(store, key, row["descripcion"], notes);
    py::object id = row["id_crm"];
    FollowUpStep later;
    later.later = true;
    try {
        if (uncertain) {
            // An amendment whose answer was lost, or a call whose post was:
            // what the CRM's call holds decides.
            py::object call;
            telvoro::with_python_errors(
                [&] { call = listing_page(self, py::str("calls"), py::str(id), py::dict(), py::dict()); });
            if (!py::isinstance<py::dict>(call)) {
                return later;
            }
            py::object held = call.attr("get")("description");
            // A missing and an empty description count as the same when none is wanted. If the CRM
            // holds anything else, the earlier request did not take effect and the code goes on to
            // send it again.
            if (held.equal(wanted) || (wanted.is_none() && !telvoro::truthy(held))) {
                record_notes_sent(store, clave, notes, kNoteRefused);
                return FollowUpStep();
            }
        }
        // From here until an answer is read, the CRM's call may hold it.
        mark_notes_uncertain(store, clave);
        py::dict change;
        // The CRM's description is cleared with an empty text, which the comparison above accepts
        // as "none" when it is read back.
        change["description"] = wanted.is_none() ? py::object(py::str("")) : wanted;
        py::object answer;
        telvoro::with_python_errors([&] {
            answer = self.attr("request")("calls", "put", py::arg("entityId") = id, py::arg("data") = change);
        });
        py::object status = self.attr("ultimoestado");
        // A status that is no integer becomes 0, which the next test treats as no answer at all.
        int code = py::isinstance<py::int_>(status) ? status.cast<int>() : 0;
        // Must come before the test for 400 and above, since 503 would pass that one too and be
        // recorded as a refusal. The uncertain mark stays, so the next attempt starts by reading
        // the call back.
        if (code == 0 || passing_status(code)) {
            return later;
        }
        if (code >= 400) {
            record_notes_refused(store, clave, notes,
                                 kNoteRefused + ("HTTP " + std::to_string(code) + ": " + service_message(answer)));
            return FollowUpStep();
        }
        record_notes_sent(store, clave, notes, kNoteRefused);
        return FollowUpStep();
    } catch (py::error_already_set& error) {
        // A ValueError without a status is an answer that could not be read, such as a body that
        // is no JSON, and says nothing of whether the amendment was taken. RespuestaDeError is a
        // ValueError too but carries a status, so it is left to the test below.
        if (passing_failure(error) || (error.matches(PyExc_ValueError) && !py::hasattr(error.value(), "status"))) {
            return later;
        }
        if (failure_kind(error) == FailureKind::kRefused) {
            // The CRM no longer has the call (an unknown id is 400): the notes stay here.
            record_notes_refused(store, clave, notes,
                                 kNoteRefused + telvoro::lenient_text(py::str(error.value())));
            return FollowUpStep();
        }
        // Any other error goes to deliver_follow_ups, which releases the claim on the call before
        // passing it on.
        throw;
    }
}

// The help text spells out the outcome codes and the 6,000 characters by hand, so a change to
// kOutcomeCodes or kLongestDescription has to be repeated in it. Both nota and resultado default
// to None so that either can be left out; leaving out both is refused when the call is made.
void add_call_note_method(py::dict& methods) {
    telvoro::add_method(methods, "crm_api", "apicrmforce", "anotallamada",
                        "A note and an outcome on the call of the journal whose clave is given,\n"
                        "after the hang-up. resultado is one of 'atendida', 'sin respuesta',\n"
                        "'ocupado', 'buzon', 'volver a llamar', 'no interesado', written as its\n"
                        "label in the language of config.ini's [windows] idioma, before the note.\n"
                        "A call not yet delivered carries them in its description; a delivered\n"
                        "one is amended once (PUT calls/<id>, the description alone), now or at a\n"
                        "later delivery when the CRM cannot take it now. Notes add up, oldest\n"
                        "first. 'volver a llamar' owes the call a call-back task (see\n"
                        "[api] tareas_perdidas). Returns True when the CRM's call holds the\n"
                        "note now. KeyError for a clave the journal does not hold; ValueError\n"
                        "for another resultado, an empty note, neither given, a call the CRM\n"
                        "refused, or a description that would pass 6,000 characters in all\n"
                        "(nothing kept or sent) and when the CRM refuses the amendment.",
                        py::cpp_function(&client_anotallamada, py::arg("self"), py::arg("clave"),
                                         py::arg("nota") = py::none(), py::arg("resultado") = py::none()));
}

// Set on the module and not among the methods of apicrmforce, because it takes no client. Its
// defaults must stay the same as anotallamada's, whose checks it shares.
void add_call_note_functions(py::module_& module) {
    module.attr("guardanota") =
        telvoro::documented_function("crm_api", "guardanota",
                                     "Keeps a note and an outcome on a call of the journal without any\n"
                                     "request, for a host that has no client: the next client's delivery\n"
                                     "sends them (with the call, or as its amendment). The arguments and\n"
                                     "checks are anotallamada's.",
                                     py::cpp_function(&guardanota, py::arg("clave"), py::arg("nota") = py::none(),
                                                      py::arg("resultado") = py::none()));
}

}  // namespace crm_api
