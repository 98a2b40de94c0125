// The call journal: every call the switchboard logs is kept in the local
// store until the CRM has it, keyed by the switchboard's own id of the call
// (`clave`), so that no outage, retry or crash loses a call or logs it twice.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace crm_api {

namespace py = pybind11;

// The states of a journal entry, stored (and named by pendientes()) as
// state_name() writes them.
enum class CallState {
    kWaiting,    // "esperando": the CRM could not take it yet
    kSetAside,   // "apartada": no switchboard user, or no single account
    kRefused,    // "rechazada": the CRM refused it for good
    kDelivered,  // "entregada": the CRM has it (id_crm)
};
const char* state_name(CallState state);
// The state a stored name is; ValueError for any other text.
CallState stored_state(py::handle name);

// A missed call's call-back task, as the journal's tarea holds it (NULL: none
// is owed).
enum class TaskState {
    kOwed,     // "debida"
    kMade,     // "hecha": id_tarea is the CRM's
    kRefused,  // "rechazada": motivo says why
};
const char* task_state_name(TaskState state);
// Whether a stored tarea (NULL or a task state's name) is a task owed;
// ValueError for any other text.
bool task_owed(py::handle tarea);

// Why a call is set aside, as the journal's causa column holds it.
enum class SetAsideCause {
    kNotChosen,          // "sin_elegir": the user chose no account; only an account given settles it
    kNoSwitchboardUser,  // "sin_usuario": [api] usuario names no user; tried at every delivery
    kWithheldNumber,     // "numero_oculto"
    kNoAccount,          // "sin_cuenta"
    kSeveralAccounts,    // "varias_cuentas"
};
const char* cause_name(SetAsideCause cause);

// A call checked and ready for the journal: times as the service writes
// them (local time, whole seconds).
struct CheckedCall {
    std::string clave;
    // A module-made clave as the journal wrote it before ("ntlf|tipo|inicio"),
    // or empty: the entry of a call kept under it is this call's.
    std::string former_clave;
    bool not_chosen = false;  // kept set aside: the user chose none of the accounts
    std::string ntlf;
    std::string tipo;  // entrante, saliente or perdida
    std::string inicio;
    std::string fin;
    long long duracion = 0;
    py::object cuenta = py::none();
    py::object contacto = py::none();
    py::object descripcion = py::none();
    py::object extension = py::none();  // the extension that took it, or None
};

// Every check of registrallamada and guardallamada, before anything is kept
// or sent: ValueError or TypeError naming the argument.
CheckedCall checked_call(py::handle ntlf, py::handle tipo, py::handle inicio, py::handle fin, py::handle duracion,
                         py::handle cuenta, py::handle contacto, py::handle descripcion, py::handle clave);

// The service's number of a kind of call: 0, 1, 2.
int call_type_number(const std::string& tipo);

// Keeps the call in the journal, waiting (set aside when not_chosen), unless
// its clave is there already (a set-aside one given its account now waits
// again, as said now); call.clave becomes the entry's (a former one). Returns
// the entry's state and CRM id when it was there ({"estado", "id_crm",
// "motivo", "estado_http", "mensaje"}), None when it is kept now.
py::object journal_add(CheckedCall& call);

// journal_add in parts, for a caller that keeps the call within a
// transaction of its own: the entry's state when the call was posted
// without the journal (nothing to keep), or None; then, within the
// transaction on `store`, journal_add's keeping (`recorded`: the calls
// posted without the journal were written too); then, once committed,
// journal_kept(recorded).
py::object journal_delivered_without_it(const CheckedCall& call);
py::object journal_keep(py::handle store, CheckedCall& call, bool& recorded);
void journal_kept(bool recorded);

// registrallamada's keeping and delivery: journal_add, and in the same
// transaction the claim of the first entry deliver_waiting would post (a
// call the CRM takes costs two commits: kept and claimed, then delivered);
// then deliver_waiting's run. Each part waits on the store for at most
// `store_wait` seconds; another process holding it past that during the
// delivery leaves the call kept, sent later. `kept` is set once the call
// is in the journal. Returns journal_add's answer.
py::object keep_and_deliver(py::handle self, CheckedCall& call, double store_wait, bool& kept);

// Posts what is waiting, oldest first, stopping at the first failure of the
// connection (see entregapendientes); set-aside calls are tried again when
// `set_aside_too` (otherwise every few minutes). `progress`, when not None,
// is called with the count delivered so far. Returns how many reached the
// CRM.
long long deliver_waiting(py::handle self, bool whatever_the_waits, bool set_aside_too,
                          py::handle progress = py::none());

// Posts the call without the journal, when the store cannot keep it
// (`why_not_kept` says so, naming the file): the CRM's id, said in a
// RuntimeWarning; ValueError when the CRM refuses it; OSError saying the call
// was not kept when it cannot be posted now.
py::object post_without_journal(py::handle self, const CheckedCall& call, const std::string& why_not_kept);

// A call post_without_journal delivered: written into the journal as
// delivered at its next write; until then journal_add knows it.
void remember_delivered_without_journal(const CheckedCall& call, py::handle id);

// The entry of `clave`: {"estado", "id_crm", "motivo"}, or None.
py::object journal_entry(const std::string& clave);

// Whether a claim on a journal entry is held by a live process now.
bool claim_is_live(py::handle row, double now);

// After a failure of the connection: no request until the CRM's
// Retry-After (`retry_after` seconds, or -1 for none) or the next of the
// growing waits has passed.
void start_wait(py::handle store, double retry_after);

// The extension a call was taken at, checked: None, or its text (blanks
// around it dropped); ValueError for a blank or control character inside.
py::object checked_extension(py::handle extension);

// The user a call taken at `extension` (None: the desk's) goes under, as
// usuarioextension() chooses it: {"id", "branchId", "email", "origen"}.
py::dict call_user(py::handle self, py::handle extension);

// The description a call's post carries: its own, then the texts of its
// first `notes` notes, oldest first, a line each; None when there is none.
py::object noted_description(py::handle store, const std::string& clave, py::handle own, long long notes);

// Written with a call's delivery: the user it went under, how many notes its
// description held, and whether that must be checked against the CRM's call
// (an earlier post's answer was lost: the call found may hold fewer).
void record_delivered_call(py::handle store, const std::string& clave, py::handle user, long long notes,
                           bool check_notes);

// Whether a missed call kept now is owed a call-back task: [api]
// tareas_perdidas is not "no".
bool callback_tasks_wanted();

// What delivered calls still owe the CRM, each claimed by one process: their
// notes given after delivery (PUT calls/<id>, the description alone) and
// their call-back tasks (POST calendar, extId the clave, read back by extId
// after a lost answer). `only_clave`, when not None, limits it to that call.
// Stops at the first failure of the connection, whose wait it starts.
void deliver_follow_ups(py::handle self, py::handle only_clave);

// The outcome codes anotallamada takes, in order, and each one's label in
// the language of config.ini's [windows] idioma, as the CRM's call shows it.
std::vector<std::string> call_outcome_codes();
py::str outcome_label(const std::string& code);

// pendientes()' entry given its call's notes: 'nota' (their texts, a line
// each, or None) and 'resultado' (the latest outcome's code, or None).
void add_notes_of(py::dict& entry);

// What a follow-up of a delivered call came to: done (or given up, the
// CRM's refusal kept in motivo), or later (the CRM cannot take it now).
struct FollowUpStep {
    bool later = false;
    double retry_after = -1;  // seconds the CRM asked for, or -1
};
// The step of its notes and the step of its call-back task, for the journal
// row `row` of a delivered call (claimed).
FollowUpStep amend_with_notes(py::handle self, py::handle store, py::handle row);
FollowUpStep make_callback_task(py::handle self, py::handle store, py::handle row);

// Module functions guardallamada, pendientes and asignallamada.
void add_call_journal_functions(py::module_& module);
// The method entregapendientes.
void add_delivery_method(py::dict& methods);
// anotallamada and guardanota: a note and an outcome on a call.
void add_call_note_method(py::dict& methods);
void add_call_note_functions(py::module_& module);
// olvidanumero: every local trace of a number removed.
void add_forget_number_function(py::module_& module);

}  // namespace crm_api
