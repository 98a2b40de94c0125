// The call journal's tables: their schema and every query on them.
#include "crm_api/store/journal.h"

#include <string>

#include "crm_api/store/connection.h"

namespace crm_api {

// Holds calls in SQLite until the CRM has them and everything owed on them, and keeps the wait
// between posts. A call enters through new_call_row and insert_call; a delivery reads it with
// claimable_calls, marks it with claim_call before posting, and writes the result with
// record_call_outcome, which also ends the claim. A delivered call can still owe a task or notes,
// and kOwesTheCrm is the one condition by which the follow-up queries find it and
// drop_delivered_calls spares it. The claim functions overwrite whatever claim they find, so the
// caller compares reclamada_pid and reclamada_hasta first.
const std::vector<std::vector<const char*>>& journal_schema_parts() {
    // A list's position is its schema step, and a store's user_version says how many steps it has
    // had: one at 2 starts with parts[2], which adds causa. The empty second list therefore has to
    // stay, or the later steps would shift. Stores that have passed a step do not run it again, so
    // a change to the tables goes in a new list at the end.
    static const std::vector<std::vector<const char*>> parts = {
        {
            // The call journal: every call kept until the CRM has it.
            "CREATE TABLE llamadas ("
            " clave TEXT PRIMARY KEY,"
            " ntlf TEXT NOT NULL,"
            " tipo TEXT NOT NULL,"
            " inicio TEXT NOT NULL,"
            " fin TEXT NOT NULL,"
            " duracion INTEGER NOT NULL,"
            " cuenta, contacto, descripcion TEXT,"
            " estado TEXT NOT NULL,"
            " motivo TEXT,"
            " intentos INTEGER NOT NULL DEFAULT 0,"
            " id_crm,"
            " creada REAL NOT NULL,"
            " primer_envio REAL,"
            " incierto INTEGER NOT NULL DEFAULT 0,"
            " reclamada_pid INTEGER,"
            " reclamada_hasta REAL,"
            " entregada REAL)",
            "CREATE INDEX llamadas_por_estado ON llamadas (estado, creada)",
            // When the next post may go out after a failure, and the wait now.
            "CREATE TABLE entrega (fila INTEGER PRIMARY KEY CHECK (fila = 1), siguiente REAL NOT NULL,"
            " espera REAL NOT NULL, revision REAL NOT NULL)",
            "INSERT INTO entrega VALUES (1, 0, 0, 0)",
        },
        {},
        {
            // Why a call is set aside, as a cause the journal reads (motivo is
            // its text for people); the calls set aside before are given theirs.
            "ALTER TABLE llamadas ADD COLUMN causa TEXT",
            "UPDATE llamadas SET causa = CASE"
            " WHEN substr(motivo, 1, 21) = 'no switchboard user: ' THEN 'sin_usuario'"
            " WHEN motivo = 'withheld number' THEN 'numero_oculto'"
            " WHEN motivo = 'no account' THEN 'sin_cuenta'"
            " ELSE 'varias_cuentas' END WHERE estado = 'apartada'",
        },
        {
            // A refused call's answer: its HTTP status and the service's message.
            "ALTER TABLE llamadas ADD COLUMN estado_http INTEGER",
            "ALTER TABLE llamadas ADD COLUMN mensaje TEXT",
        },
        {
            // After the call: the extension that took it and the user it went
            // under; its notes and outcomes (in the order given), how many of them
            // the CRM's call holds, and whether an amendment's answer was lost; the
            // call-back task it is owed ('debida'), made ('hecha', id_tarea) or
            // refused ('rechazada'), and whether its post's answer was lost.
            "ALTER TABLE llamadas ADD COLUMN extension TEXT",
            "ALTER TABLE llamadas ADD COLUMN usuario",
            "ALTER TABLE llamadas ADD COLUMN usuario_email TEXT",
            "ALTER TABLE llamadas ADD COLUMN notas_enviadas INTEGER NOT NULL DEFAULT 0",
            "ALTER TABLE llamadas ADD COLUMN nota_incierta INTEGER NOT NULL DEFAULT 0",
            "ALTER TABLE llamadas ADD COLUMN tarea TEXT",
            "ALTER TABLE llamadas ADD COLUMN id_tarea",
            "ALTER TABLE llamadas ADD COLUMN tarea_incierta INTEGER NOT NULL DEFAULT 0",
            "CREATE TABLE notas (orden INTEGER PRIMARY KEY, clave TEXT NOT NULL, nota TEXT, resultado TEXT,"
            " texto TEXT NOT NULL, creada REAL NOT NULL)",
            "CREATE INDEX notas_por_clave ON notas (clave, orden)",
        },
    };
    // The list is built on the first call and lives as long as the process, so assembled_steps can
    // hold a pointer to it.
    return parts;
}

// entrega is not among them: the first schema step already gives a new store its single row, with
// no wait set.
const std::vector<const char*>& journal_tables() {
    static const std::vector<const char*> tables = {"llamadas", "notas"};
    return tables;
}

namespace {

// None is stored as NULL, which keeps "not given" apart from a real 0.0. Both branches are turned
// into py::object because the conditional needs one common type.
py::object optional_float(double value, bool given) {
    return given ? py::object(py::float_(value)) : py::object(py::none());
}

// OR IGNORE leaves the row already under the same clave untouched, so writing a call twice does no
// harm. SQLite also skips, without an error, a row with NULL in a NOT NULL column. The sixteen
// columns stand in the order in which new_call_row fills its tuple; change both together.
const char* const kInsertCall =
    "INSERT OR IGNORE INTO llamadas (clave, ntlf, tipo, inicio, fin, duracion, cuenta, contacto, descripcion,"
    " estado, creada, id_crm, entregada, intentos, extension, tarea) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?)";
// Counted from 0: clave is 0, descripcion 8, estado 9, creada 10, id_crm 11. A column put in
// before id_crm moves it.
const size_t kIdColumn = 11;  // id_crm's place in kInsertCall

// A delivered call that still owes the CRM something (a task, a note, an
// amendment whose answer was lost), as a condition on llamadas taking
// task_state_name(TaskState::kOwed). IS, not =: a call without a task (NULL)
// owes none, also under NOT.
const char* const kOwesTheCrm =
    "(tarea IS ? OR nota_incierta = 1 OR notas_enviadas < (SELECT count(*) FROM notas WHERE"
    " notas.clave = llamadas.clave))";

// The delivered calls that owe the CRM something, `only_clave` alone when
// it is not None: the FROM and WHERE clauses and their parameters.
std::string owing_calls(py::handle only_clave, py::tuple& parameters) {
    const char* delivered = state_name(CallState::kDelivered);
    const char* owed = task_state_name(TaskState::kOwed);
    // The values follow the order of the question marks in the assembled text: estado, then the
    // tarea inside kOwesTheCrm, then clave at the end.
    parameters = only_clave.is_none() ? py::tuple(py::make_tuple(delivered, owed))
                                      : py::tuple(py::make_tuple(delivered, owed, only_clave));
    // A delivered call without the CRM's id is left out. For the notes, a call with notas_enviadas
    // 1 and two rows in notas is owing (1 < 2), and stops being so when the count reaches 2.
    return std::string(" FROM llamadas WHERE estado = ? AND id_crm IS NOT NULL AND ") + kOwesTheCrm +
           (only_clave.is_none() ? "" : " AND clave = ?");
}

}  // namespace

// creada is read here and not in insert_call, so a row held back and written later keeps its age
// and its place in the lists ordered by creada.
py::tuple new_call_row(const CheckedCall& call, CallState state, py::handle id, bool owes_task) {
    bool delivered = state == CallState::kDelivered;
    // A call that enters as delivered counts its one attempt and gets its delivery time at once;
    // otherwise intentos is 0 and entregada NULL, and claim_call and record_call_outcome fill them
    // later.
    return py::make_tuple(
        call.clave, call.ntlf, call.tipo, call.inicio, call.fin, call.duracion, call.cuenta, call.contacto,
        call.descripcion, state_name(state), wall_clock_now(), id, optional_float(wall_clock_now(), delivered),
        delivered ? 1 : 0, call.extension,
        owes_task ? py::object(py::str(task_state_name(TaskState::kOwed))) : py::object(py::none()));
}

py::object new_call_row_id(py::tuple row) { return row[kIdColumn]; }

void insert_call(py::handle store, py::tuple row) { store_execute(store, kInsertCall, row); }

bool call_is_kept(py::handle store, const std::string& clave) {
    return py::len(store_rows(store, "SELECT 1 FROM llamadas WHERE clave = ?", py::make_tuple(clave))) != 0;
}

py::object call_state_row(py::handle store, const std::string& clave) {
    return store_row(store, "SELECT estado, id_crm, motivo, estado_http, mensaje FROM llamadas WHERE clave = ?",
                     py::make_tuple(clave));
}

py::list journal_calls(py::handle store, bool with_delivered) {
    // With the delivered ones, no state is left out.
    py::object left_out =
        with_delivered ? py::object(py::none()) : py::object(py::str(state_name(CallState::kDelivered)));
    // IS NOT compares NULL as a value: with None bound, every row passes, because estado cannot be
    // NULL. With <> the comparison would be NULL and no row would come back. rowid settles the
    // order of calls with the same creada.
    return store_rows(
        store,
        "SELECT clave, ntlf, tipo, inicio, fin, duracion, cuenta, estado, motivo, intentos, id_crm AS id,"
        " extension, usuario_email AS usuario, id_tarea AS tarea FROM llamadas WHERE estado IS NOT ?"
        " ORDER BY creada, rowid",
        py::make_tuple(left_out));
}

void settle_set_aside_call(py::handle store, const CheckedCall& call) {
    // A None descripcion keeps the stored one, while cuenta and contacto are replaced even by
    // None. The statement does not look at the current estado, so the caller must already know
    // that the call is set aside.
    store_execute(store,
                  "UPDATE llamadas SET cuenta = ?, contacto = ?, descripcion = coalesce(?, descripcion),"
                  " fin = ?, duracion = ?, estado = ?, motivo = NULL, causa = NULL WHERE clave = ?",
                  py::make_tuple(call.cuenta, call.contacto, call.descripcion, call.fin, call.duracion,
                                 state_name(CallState::kWaiting), call.clave));
}

// causa decides whether claimable_calls offers the call again: kNoSwitchboardUser is offered in
// both of its modes, kNotChosen in neither, any other cause only with with_set_aside.
void set_call_aside(py::handle store, const std::string& clave, SetAsideCause cause, const char* motivo) {
    store_execute(store, "UPDATE llamadas SET estado = ?, motivo = ?, causa = ? WHERE clave = ?",
                  py::make_tuple(state_name(CallState::kSetAside), motivo, cause_name(cause), clave));
}

// Beyond what settle_set_aside_call clears, the HTTP status and message of a refusal go too.
// incierto, intentos and primer_envio stay, so it is still known that an earlier post may have
// reached the CRM.
void assign_call_account(py::handle store, const std::string& clave, py::handle account) {
    store_execute(store,
                  "UPDATE llamadas SET cuenta = ?, estado = ?, motivo = NULL, causa = NULL, estado_http = NULL,"
                  " mensaje = NULL WHERE clave = ?",
                  py::make_tuple(account, state_name(CallState::kWaiting), clave));
}

py::list claimable_calls(py::handle store, bool with_set_aside) {
    // One the user chose no account for waits for one given; one set aside
    // for want of the switchboard user costs no request to try again.
    const char* sql = with_set_aside
                          ? "SELECT clave, ntlf, tipo, inicio, fin, duracion, cuenta, contacto, descripcion, "
                            "incierto, primer_envio,"
                            " estado, reclamada_pid, reclamada_hasta, extension FROM llamadas"
                            " WHERE estado = ? OR (estado = ? AND coalesce(causa, '') <> ?) ORDER BY creada, rowid"
                          : "SELECT clave, ntlf, tipo, inicio, fin, duracion, cuenta, contacto, descripcion, "
                            "incierto, primer_envio,"
                            " estado, reclamada_pid, reclamada_hasta, extension FROM llamadas"
                            " WHERE estado = ? OR (estado = ? AND causa = ?) ORDER BY creada, rowid";
    // Both texts take the same three values, but the last has opposite uses: the cause to leave
    // out, or the one cause to take. The coalesce keeps set-aside calls with a NULL causa, which a
    // bare <> would drop. Rows claimed by another process come back too, with their claim columns
    // for the caller to judge.
    return store_rows(store, sql,
                      py::make_tuple(state_name(CallState::kWaiting), state_name(CallState::kSetAside),
                                     cause_name(with_set_aside ? SetAsideCause::kNotChosen
                                                               : SetAsideCause::kNoSwitchboardUser)));
}

void claim_call(py::handle store, py::handle clave, double until, double now) {
    // Written before the post, so that a process that dies halfway leaves incierto = 1 behind. A
    // first claim at 100 gives intentos 1 and primer_envio 100; a second at 160 gives intentos 2
    // and still 100.
    store_execute(store,
                  "UPDATE llamadas SET reclamada_pid = ?, reclamada_hasta = ?, intentos = intentos + 1,"
                  " incierto = 1, primer_envio = coalesce(primer_envio, ?) WHERE clave = ?",
                  py::make_tuple(own_process_id(), until, now, clave));
}

// Only the claim goes: incierto and intentos stay as claim_call left them, so giving up a claim
// does not say that nothing was posted.
void release_call_claim(py::handle store, py::handle clave) {
    store_execute(store, "UPDATE llamadas SET reclamada_pid = NULL, reclamada_hasta = NULL WHERE clave = ?",
                  py::make_tuple(clave));
}

void record_call_outcome(py::handle store, const std::string& clave, const CallOutcomeColumns& outcome) {
    // Every column listed is overwritten, also with the defaults of CallOutcomeColumns: an outcome
    // that leaves id_crm or motivo unset erases the stored value. The caller fills in whatever
    // must survive.
    store_execute(
        store,
        "UPDATE llamadas SET estado = ?, motivo = ?, causa = ?, id_crm = ?, incierto = ?, entregada = ?,"
        " reclamada_pid = NULL, reclamada_hasta = NULL, estado_http = ?, mensaje = ? WHERE clave = ?",
        py::make_tuple(state_name(outcome.state), outcome.motivo, outcome.causa, outcome.id_crm,
                       outcome.incierto ? 1 : 0, outcome.entregada, outcome.estado_http, outcome.mensaje, clave));
}

void record_call_user(py::handle store, const std::string& clave, py::handle user_id, py::handle user_email,
                      long long notes, bool check_notes) {
    // This sets the starting point for the follow-ups: with notes at 2, a third insert_note makes
    // the call owing (2 < 3). With check_notes, nota_incierta = 1 makes it owing even when no note
    // is new.
    store_execute(store,
                  "UPDATE llamadas SET usuario = ?, usuario_email = ?, notas_enviadas = ?, nota_incierta = ?"
                  " WHERE clave = ?",
                  py::make_tuple(user_id, user_email, notes, check_notes ? 1 : 0, clave));
}

void drop_delivered_calls(py::handle store, double older_than) {
    // One tuple serves both the SELECT and the DELETE, since they share the same clause. A row
    // whose entregada is NULL fails the < test and stays.
    py::tuple older =
        py::make_tuple(state_name(CallState::kDelivered), older_than, task_state_name(TaskState::kOwed));
    // A call that still owes the CRM a note or a task stays until it has them.
    std::string where = std::string(" FROM llamadas WHERE estado = ? AND entregada < ? AND NOT ") + kOwesTheCrm;
    // Looked up first because a DELETE takes SQLite's write lock even when it matches nothing, and
    // would then wait on other writers for no gain.
    if (py::len(store_rows(store, ("SELECT 1" + where + " LIMIT 1").c_str(), older)) != 0) {
        store_execute(store, ("DELETE" + where).c_str(), older);
        // Runs after the calls are gone, since it finds notes by the absence of their call.
        // Removing notes earlier would also change the count that kOwesTheCrm compares.
        store_execute(store, "DELETE FROM notas WHERE clave NOT IN (SELECT clave FROM llamadas)");
    }
}

bool follow_ups_owed(py::handle store, py::handle only_clave) {
    py::tuple parameters;
    // A statement of its own, because it fills parameters: inside the store_rows call, the order
    // in which arguments are evaluated would not be guaranteed.
    std::string owing = owing_calls(only_clave, parameters);
    return py::len(store_rows(store, ("SELECT 1" + owing + " LIMIT 1").c_str(), parameters)) != 0;
}

py::list calls_owing_follow_ups(py::handle store, py::handle only_clave) {
    py::tuple parameters;
    std::string owing = owing_calls(only_clave, parameters);
    // The claim columns are returned, not filtered on, so a call another process is following up
    // is listed as well.
    std::string sql =
        "SELECT clave, ntlf, inicio, descripcion, id_crm, usuario, notas_enviadas, nota_incierta, tarea,"
        " tarea_incierta, reclamada_pid, reclamada_hasta" +
        owing + " ORDER BY creada, rowid";
    return store_rows(store, sql.c_str(), parameters);
}

// Unlike claim_call, it leaves intentos, incierto and primer_envio alone: they describe the post
// of the call itself, which is over by now. release_call_claim ends this claim too.
void claim_follow_up_call(py::handle store, py::handle clave, double until) {
    store_execute(store, "UPDATE llamadas SET reclamada_pid = ?, reclamada_hasta = ? WHERE clave = ?",
                  py::make_tuple(own_process_id(), until, clave));
}

void owe_callback_task(py::handle store, const std::string& clave) {
    // A task already made or refused is not opened again. On a call not yet delivered the mark
    // just waits, since owing_calls takes delivered ones.
    store_execute(store, "UPDATE llamadas SET tarea = ? WHERE clave = ? AND tarea IS NULL",
                  py::make_tuple(task_state_name(TaskState::kOwed), clave));
}

// tarea is not changed, so after an interrupted post the call is still listed as owing, now with
// tarea_incierta = 1 to tell the next attempt. record_task_made and record_task_refused set it
// back to 0.
void mark_task_uncertain(py::handle store, py::handle clave) {
    store_execute(store, "UPDATE llamadas SET tarea_incierta = 1 WHERE clave = ?", py::make_tuple(clave));
}

void record_task_made(py::handle store, py::handle clave, py::handle id) {
    store_execute(store, "UPDATE llamadas SET tarea = ?, id_tarea = ?, tarea_incierta = 0 WHERE clave = ?",
                  py::make_tuple(task_state_name(TaskState::kMade), id, clave));
}

void record_task_refused(py::handle store, py::handle clave, const std::string& motivo) {
    // Leaving the owed state is what ends the retries. estado stays as it is: the call itself
    // remains delivered, and its motivo now speaks of the task.
    store_execute(store, "UPDATE llamadas SET tarea = ?, tarea_incierta = 0, motivo = ? WHERE clave = ?",
                  py::make_tuple(task_state_name(TaskState::kRefused), motivo, clave));
}

py::object call_note_row(py::handle store, const std::string& clave) {
    return store_row(
        store,
        "SELECT clave, estado, descripcion, id_crm, notas_enviadas, nota_incierta FROM llamadas WHERE clave = ?",
        py::make_tuple(clave));
}

void insert_note(py::handle store, const std::string& clave, py::handle nota, py::handle resultado,
                 py::handle texto) {
    // orden is left out, so SQLite gives the new row a number above the largest in the table;
    // ordering by orden is thus the order in which notes were given. The new row alone makes a
    // delivered call owing, as it raises the count above notas_enviadas.
    store_execute(store, "INSERT INTO notas (clave, nota, resultado, texto, creada) VALUES (?, ?, ?, ?, ?)",
                  py::make_tuple(clave, nota, resultado, texto, wall_clock_now()));
}

long long note_count(py::handle store, const std::string& clave) {
    // count(*) gives a row even for a call without notes, so the cast has a number to read: 0.
    return store_value(store, "SELECT count(*) FROM notas WHERE clave = ?", py::make_tuple(clave))
        .cast<long long>();
}

py::list first_note_texts(py::handle store, const std::string& clave, long long notes) {
    py::list texts;
    // Taking the oldest first makes `notes` match notas_enviadas, which counts from the first
    // note. 0 gives an empty list, and a number above the count gives all the notes; a negative
    // LIMIT would mean no limit in SQLite.
    for (py::handle row : store_rows(store, "SELECT texto FROM notas WHERE clave = ? ORDER BY orden LIMIT ?",
                                     py::make_tuple(clave, notes))) {
        texts.append(row["texto"]);
    }
    return texts;
}

py::object latest_outcome(py::handle store, const std::string& clave) {
    // Notes without a resultado are passed over: after an outcome and then a plain note, the
    // earlier outcome is still the latest.
    py::object row = store_row(store,
                               "SELECT resultado FROM notas WHERE clave = ? AND resultado IS NOT NULL"
                               " ORDER BY orden DESC LIMIT 1",
                               py::make_tuple(clave));
    return row.is_none() ? row : py::object(row["resultado"]);
}

// The flag alone keeps the call among the owing ones, even if notas_enviadas already equals the
// number of notes, until record_notes_sent or record_notes_refused clears it.
void mark_notes_uncertain(py::handle store, py::handle clave) {
    store_execute(store, "UPDATE llamadas SET nota_incierta = 1 WHERE clave = ?", py::make_tuple(clave));
}

void record_notes_sent(py::handle store, py::handle clave, long long notes, const char* refusal) {
    // Only a motivo that begins with refusal is cleared, so one left by a refused task survives.
    // substr compares exactly, where LIKE would ignore ASCII case and read % and _ as wildcards. A
    // NULL motivo falls to ELSE and stays NULL.
    store_execute(store,
                  "UPDATE llamadas SET notas_enviadas = ?, nota_incierta = 0,"
                  " motivo = CASE WHEN substr(motivo, 1, length(?)) = ? THEN NULL ELSE motivo END WHERE clave = ?",
                  py::make_tuple(notes, refusal, refusal, clave));
}

// Refused notes are counted as if sent, which stops the retries: with three refused, 3 < 3 is
// false and the call owes no note. A fourth note makes it owing again.
void record_notes_refused(py::handle store, py::handle clave, long long notes, const std::string& motivo) {
    store_execute(store, "UPDATE llamadas SET notas_enviadas = ?, nota_incierta = 0, motivo = ? WHERE clave = ?",
                  py::make_tuple(notes, motivo, clave));
}

py::object delivered_call_motivo(py::handle store, const std::string& clave) {
    // None has three sources that the caller cannot tell apart: no such call, a call not
    // delivered, or a delivered one without a motivo.
    py::object row = store_row(store, "SELECT motivo FROM llamadas WHERE clave = ? AND estado = ?",
                               py::make_tuple(clave, state_name(CallState::kDelivered)));
    return row.is_none() ? row : py::object(row["motivo"]);
}

DeliveryWait delivery_wait(py::handle store) {
    // Taking the first row without a check relies on the row the first schema step inserts; CHECK
    // (fila = 1) on the primary key rules out a second.
    py::object row = store_rows(store, "SELECT siguiente, espera, revision FROM entrega")[0];
    DeliveryWait wait;
    wait.next = row["siguiente"].cast<double>();
    wait.wait = row["espera"].cast<double>();
    wait.last_review = row["revision"].cast<double>();
    return wait;
}

void set_delivery_wait(py::handle store, double wait, double next) {
    // No WHERE is needed with a single row. The values are bound in the order of the statement,
    // espera and then siguiente, as in the parameters of this function.
    store_execute(store, "UPDATE entrega SET espera = ?, siguiente = ?", py::make_tuple(wait, next));
}

void clear_delivery_wait(py::handle store) {
    // A siguiente of 0 lies before any current clock time, so the next post may go at once.
    // revision is kept: a delivery does not change when the set-aside calls were last tried.
    store_execute(store, "UPDATE entrega SET espera = 0, siguiente = 0");
}

void note_set_aside_review(py::handle store, double now) {
    store_execute(store, "UPDATE entrega SET revision = ?", py::make_tuple(now));
}

py::list calls_to_forget(py::handle store) {
    // No number is matched here: ntlf is returned for every call, and the caller picks the ones to
    // pass to delete_call.
    return store_rows(store,
                      "SELECT clave, ntlf, estado, tarea, notas_enviadas, nota_incierta FROM llamadas"
                      " ORDER BY creada, rowid");
}

void delete_call(py::handle store, py::handle clave) {
    // notas has no foreign key to llamadas, so nothing removes the notes along with the call. Left
    // behind, they would count for a call later kept under the same clave.
    store_execute(store, "DELETE FROM notas WHERE clave = ?", py::make_tuple(clave));
    store_execute(store, "DELETE FROM llamadas WHERE clave = ?", py::make_tuple(clave));
}

}  // namespace crm_api
