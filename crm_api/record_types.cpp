// The shapes of the records the module returns, as typing.TypedDict classes a
// host can name in its annotations (the stubs give their fields' exact
// types). At run time they are plain dicts' names: nothing is checked.
#include <string>
#include <utility>
#include <vector>

#include "crm_api/crm_api.h"

namespace crm_api {

namespace {

using Fields = std::vector<std::pair<const char*, const char*>>;

// typing.TypedDict(name, {field: builtins.<type>}, total=total), its
// module and doc set.
void add_record_type(py::module_& module, const char* name, const Fields& fields, bool total, const char* doc) {
    // The type names in a Fields table are looked up here, so {"id", "int"} becomes the class int
    // itself and not the text "int". A name that builtins lacks raises AttributeError and the type
    // is not added. This is why the tables can say "dict", "list" or "object" but not datetime or
    // another of these record types.
    py::object builtins = py::module_::import("builtins");
    // Filled in table order, which the class's __annotations__ keeps. A field name written twice
    // would leave one entry, with the later type.
    py::dict annotations;
    for (const auto& field : fields) {
        annotations[field.first] = builtins.attr(field.second);
    }
    // With total true the names land in __required_keys__, with false in __optional_keys__. Either
    // way, calling the class just builds a dict and compares no value with its annotation.
    py::object made = py::module_::import("typing").attr("TypedDict")(name, annotations, py::arg("total") = total);
    // TypedDict takes the module's name from the calling Python frame, which is not crm_api's when
    // the call comes from C++, so it is set by hand.
    made.attr("__module__") = "crm_api";
    // The call form of TypedDict has no argument for a docstring, so it is put on the finished
    // class.
    made.attr("__doc__") = doc;
    // The attribute and the class share one name, so the path the class gives for itself, such as
    // crm_api.Cuenta, leads back to it.
    module.attr(name) = made;
}

}  // namespace

// No entry refers to another's class, so the calls can stand in any order. A name added twice
// would keep the later class.
void add_record_types(py::module_& module) {
    add_record_type(module, "Referencia", {{"id", "int"}, {"value", "str"}}, true,
                    "A reference of a record to another, as the CRM gives it: the other's id\n"
                    "and its name.");
    // Not total, so a reader must allow for a missing key. The lookup does so with get: an account
    // without "deleted" gives None and counts as live.
    add_record_type(module, "Cuenta",
                    {{"id", "int"},
                     {"name", "str"},
                     {"phone", "str"},
                     {"phone2", "str"},
                     {"phone3", "str"},
                     {"email", "str"},
                     {"deleted", "bool"},
                     {"web_url", "str"}},
                    false,
                    "An account record as the CRM lists it, with web_url (its page in the web\n"
                    "application) added. It holds every standard field and the extra fields\n"
                    "under Z_<fieldName> keys; the stubs name the fields the module reads.");
    // A contact has two telephones, phone1 and phone2, where an account has three, the first named
    // plain phone. It has no web_url: a caller's page is that of the account.
    add_record_type(module, "Contacto",
                    {{"id", "int"},
                     {"firstName", "str"},
                     {"lastName", "str"},
                     {"phone1", "str"},
                     {"phone2", "str"},
                     {"email", "str"},
                     {"deleted", "bool"}},
                    false,
                    "A contact record as the CRM lists it: every standard field; the stubs\n"
                    "name the fields the module reads.");
    // Total, since the three keys are there even when the number is the account's own: contacto is
    // then None, hence "object". buscatelefono relies on "cuenta" being present, as it takes that
    // key from each entry by subscript.
    add_record_type(module, "Llamante", {{"cuenta", "dict"}, {"contacto", "object"}, {"web_url", "str"}}, true,
                    "An entry of buscallamante (and buscaenindice(personas=True)): the calling\n"
                    "account's record, the contact calling (or None when the number is the\n"
                    "account's own) and the account's page.");
    // "object" stands for what no single builtin can name: a datetime in inicio and fin, or a
    // value that can be None. Being total, it declares such a key as present even while it has
    // nothing to tell, as with id before delivery.
    add_record_type(module, "Pendiente",
                    {{"clave", "str"},
                     {"ntlf", "str"},
                     {"tipo", "str"},
                     {"inicio", "object"},
                     {"fin", "object"},
                     {"duracion", "int"},
                     {"cuenta", "object"},
                     {"estado", "str"},
                     {"motivo", "object"},
                     {"intentos", "int"},
                     {"id", "object"},
                     {"extension", "object"},
                     {"usuario", "object"},
                     {"tarea", "object"},
                     {"nota", "object"},
                     {"resultado", "object"}},
                    true,
                    "An entry of pendientes(): a call of the journal, its times as\n"
                    "datetime.datetime in local time, its estado 'esperando', 'apartada',\n"
                    "'rechazada' or 'entregada', id the CRM's once delivered; the extension\n"
                    "that took it and the e-mail of the user it went under, the CRM's id of\n"
                    "its call-back task, its notes (a line each) and its latest outcome.");
    // These are the first six fields of Pendiente, with the same names and types, so code that
    // reads a checked call can read a journal entry too.
    add_record_type(module, "Llamada",
                    {{"clave", "str"},
                     {"ntlf", "str"},
                     {"tipo", "str"},
                     {"inicio", "object"},
                     {"fin", "object"},
                     {"duracion", "int"}},
                    true,
                    "A call as comprueballamada() checked it and registrallamada() would log\n"
                    "it: its key, number, kind, start and end (datetime.datetime, local\n"
                    "time) and length in whole seconds.");
    add_record_type(module, "Usuario", {{"id", "object"}, {"branchId", "object"}, {"email", "str"}}, true,
                    "The switchboard user as apicrmforce.usuario() gives it: the CRM's ids\n"
                    "of the user and of its branch, and its e-mail as the CRM holds it.");
    add_record_type(module, "Omitido", {{"campo", "str"}, {"motivo", "str"}}, true,
                    "A linked extra field altadesdeficha() could not fill, and why.");
    // A bare "list" cannot say what omitidos holds; the entries' shape is the one Omitido
    // describes.
    add_record_type(module, "Alta",
                    {{"id", "object"}, {"web_url", "str"}, {"omitidos", "list"}, {"existente", "bool"}}, true,
                    "What altadesdeficha() made or found: the account's id and page, the\n"
                    "linked extra fields left out, and whether the account existed.");
    // The two times are plain float seconds here, unlike the datetime values of Pendiente and
    // Llamada, so they need converting before they are compared with those.
    add_record_type(module, "EstadoIndice",
                    {{"cuentas", "int"},
                     {"contactos", "int"},
                     {"numeros", "int"},
                     {"elecciones", "int"},
                     {"llenado", "float"},
                     {"refrescado", "float"}},
                    true,
                    "What estadoindice() tells of the local index: its counts, and when it\n"
                    "was filled and refreshed (seconds since the epoch).");
    // Usuario's three fields with origen added, so code written for a Usuario can read this one as
    // well.
    add_record_type(module, "UsuarioDeExtension",
                    {{"id", "object"}, {"branchId", "object"}, {"email", "str"}, {"origen", "str"}}, true,
                    "The user who answered at an extension, as usuarioextension() gives it:\n"
                    "the CRM's ids of the user and of its branch, its e-mail as the CRM holds\n"
                    "it, and origen: 'crm' (the user's phoneExtension), 'extensiones'\n"
                    "(config.ini's [extensiones]) or 'usuario' (the switchboard user).");
    // The extension is text, which keeps leading zeros: "012" and "12" stay different.
    add_record_type(module, "ExtensionSinUsuario", {{"extension", "str"}, {"email", "str"}}, true,
                    "An entry of config.ini's [extensiones] whose e-mail names no single live\n"
                    "user of the CRM, as extensionessinusuario() gives it.");
    // llamadas and esperando are lists of claves, not of call records, while fichas is just a
    // number and eleccion a yes or no.
    add_record_type(module, "Olvido",
                    {{"llamadas", "list"}, {"esperando", "list"}, {"fichas", "int"}, {"eleccion", "bool"}}, true,
                    "What olvidanumero() removed: the claves of the calls, how many index\n"
                    "records, whether a kept choice; and the claves of the calls kept until\n"
                    "the CRM has them.");
}

}  // namespace crm_api
