// Pieces of the crm_api module, wired together by module.cpp.
#pragma once

#include "common/catalogues.h"
#include "common/http_settings.h"
#include "common/python_helpers.h"
#include "common/settings_file.h"
#include "common/window_toolkit.h"

#include <string>
#include <vector>

namespace crm_api {

namespace py = pybind11;

// The module's namespace: requests, json, configparser, sg, sys and the
// classes are read from it at each use, so a host or a test may replace them.
extern telvoro::ModuleNamespace module_namespace;

// The methods of each class, added to its namespace in order.

// The settings class `conf`.
void add_settings_methods(py::dict& methods);

// The module function `credenciales`: the credentials check of a host that
// must not let apicrmforce() stop the program.
void add_credentials_function(py::module_ module);

// Construction, login and the one transport operation of `apicrmforce`.
void add_session_methods(py::dict& methods);

// The CRM operations of `apicrmforce`, each one call of `request`.
void add_record_methods(py::dict& methods);

// The telephone lookup `buscatelefono` of `apicrmforce`.
void add_phone_lookup_method(py::dict& methods);

// The listing that reads every page, `Listacompleta`.
void add_complete_listing_method(py::dict& methods);

// One GET of <base>/<entity>[/<resource>] with these query parameters and
// extra headers beside the session's, answered as request() answers (the
// status kept in ultimoestado). `answered`, when given, gets requests'
// response (its bytes as they came).
py::object listing_page(py::handle self, py::handle entity, py::handle resource, py::object params,
                        py::dict extra_headers, py::object* answered = nullptr);

// Records a page, asked for in page_size_headers(): the documented default.
// Its maximum is not documented, and a page smaller than asked for is how the
// end shows, so asking for more could end early.
extern const int kPageSize;
py::dict page_size_headers();

// The records of each page of one listing that no earlier page held (by
// their plain id); RuntimeError when a full page holds only such records: a
// server that does not page as asked, whose pages would never end.
class PageRepeatCheck {
public:
    py::list fresh_records(py::handle entity, long long page, py::handle answer);

private:
    bool already_read(py::handle record);
    py::set seen_ids_;
    size_t read_ = 0;
};

// Every record of a paged listing, page after page until one holds fewer
// than a page's worth, each record with an id once; `where` sent when not
// None. A first answer that is no list is returned as it came; a later one
// is a ValueError, and RuntimeError when a full page brings no new record or
// past 1,000,000 records. `progress`, when not None, is called with the
// count read so far after each page. `page_sink`, when not None, gets each
// page's new records instead of their being kept, and the count is returned.
py::object all_pages(py::handle self, py::handle entity, py::handle resource, py::handle where,
                     py::handle progress = py::none(), py::handle page_sink = py::none());

// The answer to POST <base>/<resource> with `body`, sent as request() sends
// it: its own status (another thread's request may have changed
// ultimoestado since) and its decoded body. An answer that is no JSON
// raises requests' JSONDecodeError.
struct PostAnswer {
    int status = 0;
    py::object answer;
    py::object response;
};
PostAnswer post_answer(py::handle self, const char* resource, py::handle body);

// The page of record `id` of `entity` in the web application.
py::object web_link(py::handle self, py::handle entity, py::handle id);

// The records of a listing answer that have a true id, each with web_url,
// its page in the web application, added. ValueError when the answer is
// not a list of records.
py::list linked_records(py::handle self, py::handle entity, py::handle answer);

// Whether an answer's HTTP status says "later" (408, 429, 5xx) rather than
// a refusal: the call waits, the ring's index answers alone.
bool passing_status(int status);

// The telephone fields of an account and of a contact, as the service names
// them: every reader of a record's telephones goes through these.
extern const std::vector<const char*> kAccountTelephoneFields;
extern const std::vector<const char*> kContactTelephoneFields;

// What may stand in a telephone number: ASCII digits, blanks and + - . ( ).
bool is_phone_text(const std::string& text);

// ntlf as text, blanks around it dropped; ValueError unless it is phone text
// with at least one digit. Sends nothing.
std::string checked_telephone_number(py::handle ntlf);

// Whether a stored telephone value is the caller's checked number `number`,
// read as buscatelefono reads the candidates it keeps.
bool reads_as_caller(py::handle value, const std::string& number);

// phone='f' or phone2='f' or phone3='f' for each form f, in order, joined by
// or. ValueError for a form that is not phone text.
std::string telephone_where(const std::vector<std::string>& forms);

// The hidden slot holding the client's requests Session.
extern const char* const kSessionSlot;
// The hidden slot holding the switchboard user once looked up.
extern const char* const kUserSlot;

// [api] `key` of config.ini as it stands now (read, never written); None
// when the file, the section or the key is missing.
py::object api_setting(const char* key);

// The (key, value) pairs of config.ini's `section` as it stands now, in the
// file's order (read, never written); empty when the file or the section is
// missing.
py::list settings_section(const char* section);

// Sets [api] `key` of config.ini to `value`, everything else kept.
void store_api_setting(const char* key, const std::string& value);

// The module function guardausuario, which stores [api] usuario.
void add_switchboard_user_function(py::module_& module);

// A reference the service may give as a plain id or as {"id", "value"}: the id.
py::object reference_id(py::handle value);

// Whether a user the CRM lists answers calls: neither deleted nor made inactive.
bool is_live_user(py::handle user);

// Every user record of the CRM, all pages read. ValueError when the answer
// is no listing.
py::list crm_users(py::handle self);

// The live users among `users` whose e-mail is `email`, case aside.
py::list live_users_with_email(py::handle users, const std::string& email);

// {"id", "branchId", "email"} of a user record, the references as plain ids.
py::dict user_reference(py::handle user);

// The switchboard user ([api] usuario), looked up in the CRM on first need
// and kept by the client: {"id", "branchId", "email"}, the references as
// plain ids. ValueError when the setting is missing or names no user.
py::dict switchboard_user(py::handle self);

// POST <base>/<resource> with `body` through request(); the new record's id.
// ValueError naming `what` and what the service said when it did not
// create one.
py::object created_id(py::handle self, const char* resource, py::handle body, const std::string& what);

// The exception classes LoginRechazado (a KeyError), RespuestaDeError (a
// ValueError with status and mensaje) and SinPantalla (a RuntimeError),
// raised through these.
void add_error_classes(py::module_& module);
[[noreturn]] void raise_login_refused(const std::string& text, int status, const std::string& said);
[[noreturn]] void raise_error_answer(const std::string& text, int status, py::handle answer);
// The same, of an answer read earlier: its status and what it said.
[[noreturn]] void raise_error_message(const std::string& text, int status, const std::string& mensaje);
// RespuestaDeError for an answer whose HTTP status is from 400, `what` naming
// the request (GET <address>); nothing for any other.
void raise_for_error_answer(int status, py::handle answer, const std::string& what);
// SinPantalla (a RuntimeError) from `error` when it is the toolkit's failure
// to open a window (tkinter's TclError); nothing for any other error.
void raise_if_no_display(const py::error_already_set& error);
// The keys under which error answers carry the service's message, in the
// order they are read.
extern const char* const kMessageKeys[5];
// What an error answer of the service says: its message (the documented
// Message, or the other keys error bodies use) and code, else the start of
// the answer.
std::string service_message(py::handle answer);

// The record key of the extra field `field_name`: Z_<fieldName>, the prefix
// added only when missing; and the module function clavecampolibre.
std::string extra_field_key(const std::string& field_name);
void add_extra_field_key_function(py::module_& module);

// Which user answered at an extension (usuarioextension), the live users
// (usuariosvivos) and the extensions of config.ini that name none
// (extensionessinusuario).
void add_extension_user_methods(py::dict& methods);

// The calls and the accounts made from a directory record.
void add_call_log_method(py::dict& methods);
void add_account_from_directory_method(py::dict& methods);
void add_account_choice_function(py::module_& module);  // eligecuenta, the window among several accounts

// The module's texts in the configured language (config.ini's [windows]
// idioma), from the catalogues installed beside it; and textosllamadas.
telvoro::WindowTexts user_texts();
void add_text_functions(py::module_& module);

// The TypedDict classes naming the records the module returns (Referencia,
// Cuenta, Contacto, Llamante, Pendiente, Llamada, Usuario, Omitido, Alta,
// EstadoIndice, UsuarioDeExtension, ExtensionSinUsuario, Olvido).
void add_record_types(py::module_& module);

}  // namespace crm_api
