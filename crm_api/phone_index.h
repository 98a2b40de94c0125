// The local index of the CRM's telephones: every number of every account
// (phone, phone2, phone3) and contact (phone1, phone2), kept in the local
// store, so that a ring is answered without asking the CRM, and while it is
// down. Also the choices kept for numbers that several accounts share.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace crm_api {

namespace py = pybind11;

// A caller's number, read once as every lookup reads it.
struct CallerNumber {
    enum class Kind {
        kNumber,      // a subscriber number the library reads
        kShort,       // fewer than 6 significant digits the library reads (112, an extension)
        kUnreadable,  // 6 digits or more the library cannot read: looked for by its digits
    };
    Kind kind = Kind::kNumber;
    std::string given;  // as checked: blanks around it dropped
    std::string digits;
    std::string e164;
    std::string significant;
    std::string national_digits;  // the digits of its national form
    py::object region = py::none();
};

// "", "anonymous" or "unknown" (any case, blanks around): caller ID without
// a number, never looked up.
bool is_withheld(py::handle ntlf);

// ntlf read; ValueError ("not a telephone number") before anything is sent
// for a text that is no telephone text, or fewer than 6 digits the library
// cannot read ("9", "+34", "0034").
CallerNumber read_caller(py::handle ntlf);

// The number as the index and the kept choices know it: the E.164 form it
// reads as, or its digits when it reads as none.
std::string number_key(const CallerNumber& caller);

// Whether a stored telephone value is the caller's number, as the live
// lookup decides for the candidates the CRM sends.
bool is_callers_value(const CallerNumber& caller, py::handle value);

// The E.164 form of a valid Spanish number written plainly: its 9 digits,
// with 34 (after a + or not) or 0034 before them or not, and between them
// only blanks (a no-break space too), - . ( ); nullopt for any other text.
// Read without the library, as the library reads it.
std::optional<std::string> plain_spanish_number(const std::string& text);

// The keys of the index a lookup of the caller reads: the E.164 form it
// reads as, and the digits a value that reads as it may be kept under (its
// significant digits, those of its national form, those with its country
// code before them; for a number the library
// cannot read, its digits and the E.164 forms plain text of them reads as).
std::vector<std::string> caller_keys(const CallerNumber& caller);

// The keys a stored telephone value is kept under: a plain Spanish number
// its E.164 form alone; any other value its digits, the E.164 form it reads
// as Spanish and, when that is no valid number, that of its digits after a +.
// Every value that reads as a caller's number shares a key with the caller;
// is_callers_value then decides.
std::vector<std::string> stored_keys(py::handle value);

// The accounts of the number by today's request to the CRM (one listing
// filtered on phone, phone2 and phone3), web_url added; deleted ones left out.
py::list live_accounts(py::handle self, const CallerNumber& caller);

// The web application's address the records' links start with: the client's
// `web`, or without a client TELVORO_FM_WEB_URL's (or the default).
py::object web_application(py::handle self);

// The index's settings of config.ini's [api], in seconds.
struct IndexSettings {
    double refresh_every = 300;    // refresco_indice, minutes
    double rebuild_every = 86400;  // reconstruccion_indice, hours
    double ring_wait = 3;          // espera_timbre, seconds
};
IndexSettings index_settings();

// Whether the store holds a filled index.
bool index_filled(py::handle store);

// Reads every page of accounts and contacts into the index, each page
// written as it comes; what the CRM no longer has leaves at the end. The
// index as it was stays readable meanwhile. `progress`, when not None, is
// called with (entity, count read so far) after each page. Returns
// {'cuentas', 'contactos', 'paginas'}. With `when_missing_only`, nothing is
// read when another process filled it meanwhile.
py::dict fill_index(py::handle self, py::handle progress, bool when_missing_only);

// Applies what changed in the CRM since the last fill or refresh: accounts
// and contacts read newest first by dateUpdated and by dateCreated, page by
// page, down to the first record no newer than the newest seen before; a
// deleted one leaves the index. Returns how many records changed.
long long refresh_index(py::handle self);

// Records that a refresh was tried now (done, or failed for want of the CRM).
void note_refresh(py::handle store);

// Puts accounts found live into the index (web_url left out).
void index_accounts(py::handle store, py::handle accounts);

// The callers the index holds for the number: [{'cuenta', 'contacto',
// 'web_url'}], each account once in the CRM's order, a contact's hit
// carrying its account; deleted records never. Sends nothing.
py::list indexed_callers(py::handle store, const CallerNumber& caller, py::handle web);

// The callers of the number ntlf (read_caller's ValueError, before anything
// is sent) as a ring needs them: from the index (filled
// first when there is none), after a refresh when one is due, or from the
// CRM when the index does not hold it; the ring's wait bounds the refresh
// and the live request together. With `alone_when_out`, a CRM that cannot
// be reached in time leaves the index to answer alone; otherwise its error
// goes on.
py::list find_callers(py::handle self, py::handle ntlf, bool alone_when_out);

// Removes from the index every record (account or contact) one of whose
// telephones is the caller's number, with all its rows, until a refresh or
// a lookup brings it back from the CRM. Returns how many records left.
long long forget_indexed_number(py::handle store, const CallerNumber& caller);

// The module functions and methods of the index.
void add_phone_index_functions(py::module_& module);
void add_phone_index_methods(py::dict& methods);

}  // namespace crm_api
