// The call journal: every call the switchboard logs is kept in the local
// store until the CRM has it, keyed by the switchboard's own id of the call
// (`clave`), so that no outage, retry or crash loses a call or logs it twice.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace crm_api {

namespace py = pybind11;

// The states of a journal entry, as pendientes() names them.
extern const char* const kWaiting;    // "esperando": the CRM could not take it yet
extern const char* const kSetAside;   // "apartada": no switchboard user, or no single account
extern const char* const kRefused;    // "rechazada": the CRM refused it for good
extern const char* const kDelivered;  // "entregada": the CRM has it (id_crm)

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

// Module functions guardallamada, pendientes and asignallamada.
void add_call_journal_functions(py::module_& module);
// The method entregapendientes.
void add_delivery_method(py::dict& methods);

}  // namespace crm_api
