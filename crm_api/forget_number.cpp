// olvidanumero: a caller's number forgotten on request. Every trace of it in
// the local store goes (its calls the CRM has, with their notes; its index
// records; its kept choice), but a call the CRM has yet to get stays until
// it is delivered: forgetting must never lose a call.
#include <string>

#include "common/documented_function.h"
#include "common/python_helpers.h"
#include "crm_api/call_journal.h"
#include "crm_api/crm_api.h"
#include "crm_api/phone_index.h"
#include "crm_api/store/choices_and_locks.h"
#include "crm_api/store/connection.h"
#include "crm_api/store/damaged_store.h"
#include "crm_api/store/journal.h"

namespace crm_api {

namespace {

// Whether a journal entry's number is the caller's: read as a ring reads it.
bool is_number_of(py::handle ntlf, const std::string& key) {
    if (is_withheld(ntlf)) {
        return false;
    }
    try {
        return number_key(read_caller(ntlf)) == key;
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        return false;  // an entry of an older store that reads as no number
    }
}

// Whether the CRM has all the entry owes it: the call, its notes, its task.
bool settled(py::handle row, long long notes) {
    CallState state = stored_state(row["estado"]);
    if (state == CallState::kRefused) {
        return true;
    }
    return state == CallState::kDelivered && !task_owed(row["tarea"]) &&
           row["nota_incierta"].cast<long long>() == 0 && row["notas_enviadas"].cast<long long>() >= notes;
}

py::dict forget(py::handle store, const CallerNumber& caller) {
    std::string key = number_key(caller);
    py::dict said;
    py::list removed;
    py::list kept;
    // Freed pages are overwritten, so the file keeps no copy of the rows.
    set_secure_delete(store, true);
    StoreTransaction transaction(store);
    for (py::handle row : calls_to_forget(store)) {
        if (is_number_of(row["ntlf"], key)) {
            bool done = settled(row, note_count(store, telvoro::lenient_text(row["clave"])));
            (done ? removed : kept).append(row["clave"]);
        }
    }
    for (py::handle clave : removed) {
        delete_call(store, clave);
    }
    said["llamadas"] = removed;
    said["esperando"] = kept;
    said["fichas"] = forget_indexed_number(store, caller);
    said["eleccion"] = forget_choice(store, key);
    transaction.commit();
    set_secure_delete(store, false);
    // The write-ahead log's copies too, when no other process reads now.
    checkpoint_store(store);
    return said;
}

py::dict olvidanumero(py::object ntlf) {
    CallerNumber caller = read_caller(ntlf);
    py::dict said;
    with_damage_repaired([&] {
        StoreConnection store;
        said = forget(store.get(), caller);
    });
    return said;
}

}  // namespace

void add_forget_number_function(py::module_& module) {
    module.attr("olvidanumero") =
        telvoro::documented_function("crm_api", "olvidanumero",
                                     "Forgets the number ntlf (any form of it) in the local store, sending\n"
                                     "nothing: its calls of the journal that the CRM has (with their notes,\n"
                                     "outcomes and tasks) or refused, the index's accounts and contacts that\n"
                                     "hold it (until a refresh or a lookup brings them back from the CRM, if\n"
                                     "it still has them), and the account kept as its choice. A call of the\n"
                                     "number the CRM has yet to get (waiting, set aside, or owing a note or a\n"
                                     "task) is kept, and forgotten by a later call once delivered. Returns\n"
                                     "{'llamadas': the claves removed, 'esperando': the claves kept,\n"
                                     "'fichas': how many index records left, 'eleccion': whether a choice\n"
                                     "was dropped}. ValueError for a text that is no telephone number.",
                                     py::cpp_function(&olvidanumero, py::arg("ntlf")));
}

}  // namespace crm_api
