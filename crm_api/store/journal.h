// The call journal's tables: llamadas (every call kept until the CRM has
// it), notas (the notes and outcomes given to a call) and entrega (when the
// next post may go out): their schema and every query on them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "crm_api/call_journal.h"

namespace crm_api {

// Their part of each schema step, a list of statements a step (store/schema.h
// assembles the steps).
const std::vector<std::vector<const char*>>& journal_schema_parts();

// The journal's tables, the calls' first: what a damaged store's readable
// rows are carried over from.
const std::vector<const char*>& journal_tables();

// ---- calls (llamadas); rows are sqlite3.Row, read by column name

// A new call's row, as insert_call writes it (kept apart while the store
// cannot take it): at `state`, with the CRM's `id` (None until delivered),
// owed a call-back task or not.
py::tuple new_call_row(const CheckedCall& call, CallState state, py::handle id, bool owes_task);
// The CRM's id a new call's row holds.
py::object new_call_row_id(py::tuple row);
// Writes it, unless the journal holds its clave already.
void insert_call(py::handle store, py::tuple row);

// Whether the journal holds a call under `clave`.
bool call_is_kept(py::handle store, const std::string& clave);
// {estado, id_crm, motivo, estado_http, mensaje} of the call, or None.
py::object call_state_row(py::handle store, const std::string& clave);
// Every call of pendientes(), oldest first (with_delivered: the delivered
// ones too), in its columns and names.
py::list journal_calls(py::handle store, bool with_delivered);

// A set-aside call given its account (and what the call says now): waiting.
void settle_set_aside_call(py::handle store, const CheckedCall& call);
// A call set aside for `cause`, `motivo` saying why to people.
void set_call_aside(py::handle store, const std::string& clave, SetAsideCause cause, const char* motivo);
// asignallamada: the call's account is `account`, and it waits again, its
// refusal forgotten.
void assign_call_account(py::handle store, const std::string& clave, py::handle account);

// The calls a delivery may claim, oldest first: the waiting ones and the
// ones set aside for want of the switchboard user (with_set_aside: every
// set-aside one but those the user chose no account for); the columns
// clave, ntlf, tipo, inicio, fin, duracion, cuenta, contacto, descripcion,
// incierto, primer_envio, estado, reclamada_pid, reclamada_hasta, extension.
py::list claimable_calls(py::handle store, bool with_set_aside);
// Claimed by this process until `until`, one attempt more, and uncertain
// from now on (first posted `now`, unless it was before).
void claim_call(py::handle store, py::handle clave, double until, double now);
// A claim given up, for its delivery or its follow-up.
void release_call_claim(py::handle store, py::handle clave);

// What a delivery attempt came to, as record_call_outcome writes it.
struct CallOutcomeColumns {
    CallState state = CallState::kWaiting;
    py::object motivo = py::none();
    py::object causa = py::none();  // a set-aside call's cause_name
    py::object id_crm = py::none();
    bool incierto = false;
    py::object entregada = py::none();  // when delivered
    py::object estado_http = py::none();
    py::object mensaje = py::none();
};
// Written, and the call's claim given up.
void record_call_outcome(py::handle store, const std::string& clave, const CallOutcomeColumns& outcome);
// The user a delivered call went under (None: not known), how many notes
// its description held, and whether that is to be checked against the CRM.
void record_call_user(py::handle store, const std::string& clave, py::handle user_id, py::handle user_email,
                      long long notes, bool check_notes);

// Drops the calls delivered before `older_than` that owe the CRM nothing,
// with their notes; only a store holding such calls is written to.
void drop_delivered_calls(py::handle store, double older_than);

// ---- what delivered calls still owe the CRM

// Whether a delivered call (only `only_clave` when not None) owes the CRM a
// note or a task.
bool follow_ups_owed(py::handle store, py::handle only_clave);
// Those calls, oldest first: clave, ntlf, inicio, descripcion, id_crm,
// usuario, notas_enviadas, nota_incierta, tarea, tarea_incierta,
// reclamada_pid, reclamada_hasta.
py::list calls_owing_follow_ups(py::handle store, py::handle only_clave);
// Claimed by this process until `until` for its follow-up.
void claim_follow_up_call(py::handle store, py::handle clave, double until);

// The call now owes a call-back task, unless it has one already.
void owe_callback_task(py::handle store, const std::string& clave);
// Its task's post is under way (until an answer is read, the CRM may hold
// it), made (the CRM's `id`), or refused (motivo says why).
void mark_task_uncertain(py::handle store, py::handle clave);
void record_task_made(py::handle store, py::handle clave, py::handle id);
void record_task_refused(py::handle store, py::handle clave, const std::string& motivo);

// ---- notes (notas)

// clave, estado, descripcion, id_crm, notas_enviadas, nota_incierta of the
// call, or None.
py::object call_note_row(py::handle store, const std::string& clave);
void insert_note(py::handle store, const std::string& clave, py::handle nota, py::handle resultado,
                 py::handle texto);
long long note_count(py::handle store, const std::string& clave);
// The texts of the call's first `notes` notes, oldest first.
py::list first_note_texts(py::handle store, const std::string& clave, long long notes);
// The code of the call's latest outcome, or None.
py::object latest_outcome(py::handle store, const std::string& clave);
// An amendment of the CRM's call under way: until an answer is read, it may
// hold the notes.
void mark_notes_uncertain(py::handle store, py::handle clave);
// The CRM's call holds the first `notes` notes: a motivo starting with
// `refusal` (an earlier amendment's) is over.
void record_notes_sent(py::handle store, py::handle clave, long long notes, const char* refusal);
// The amendment of the first `notes` notes is over for good: refused, as
// motivo says.
void record_notes_refused(py::handle store, py::handle clave, long long notes, const std::string& motivo);
// The motivo of the call when it is delivered, or None.
py::object delivered_call_motivo(py::handle store, const std::string& clave);

// ---- the wait after a failure (entrega)

struct DeliveryWait {
    double next = 0;         // no post before (the module's clock)
    double wait = 0;         // the wait that set it (seconds), 0 after a delivery
    double last_review = 0;  // when the set-aside calls were last tried
};
DeliveryWait delivery_wait(py::handle store);
void set_delivery_wait(py::handle store, double wait, double next);
// A delivery: no wait.
void clear_delivery_wait(py::handle store);
void note_set_aside_review(py::handle store, double now);

// ---- olvidanumero

// Every call, oldest first: clave, ntlf, estado, tarea, notas_enviadas,
// nota_incierta.
py::list calls_to_forget(py::handle store);
// The call and its notes, gone.
void delete_call(py::handle store, py::handle clave);

}  // namespace crm_api
