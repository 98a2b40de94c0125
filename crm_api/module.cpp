/*
 * Builds the Python module crm_api at import. Control runs once from top to bottom: the shared
 * namespace object is bound, Python modules are stored as attributes, and then two classes are
 * made, each from a dict of methods filled just before. Further functions go on the module itself.
 * Other C++ code finds attributes by name through the namespace object, so renaming one here still
 * compiles but breaks the lookup when it runs.
 */
#include "common/module_start.h"
#include "crm_api/call_journal.h"
#include "crm_api/crm_api.h"
#include "crm_api/failure_kind.h"
#include "crm_api/phone_index.h"
#include "crm_api/store/connection.h"

namespace crm_api {

telvoro::ModuleNamespace module_namespace;
const char* const kSessionSlot = "_sesion";
const char* const kUserSlot = "_usuario";

}  // namespace crm_api

TELVORO_MODULE(crm_api, module) {
    using namespace crm_api;
    // Bound before an attribute is set or a helper called, so that a helper looking up a name
    // through module_namespace already has this module.
    module_namespace.bind(module);
    module.doc() =
        "Client of the ForceManager CRM REST API v4.\n\n"
        "apicrmforce() reads the API key and private key from config.ini (through\n"
        "the settings class conf) and logs in; its methods list, read, create and\n"
        "update CRM records and list the extra fields, each one HTTP request that\n"
        "returns the decoded JSON answer. TELVORO_FM_API_URL and TELVORO_FM_WEB_URL\n"
        "replace the API and web application addresses.";
    module.attr("requests") = py::module_::import("requests");
    // The phone index calls this module's dumps when it cannot keep an answer's own bytes and
    // writes the records anew.
    module.attr("json") = py::module_::import("json");
    module.attr("configparser") = py::module_::import("configparser");
    module.attr("sg") = telvoro::import_toolkit();
    module.attr("sys") = py::module_::import("sys");
    // The clock of the call journal's waits.
    module.attr("time") = py::module_::import("time");
    module.attr("warnings") = py::module_::import("warnings");

    add_error_classes(module);
    add_record_types(module);

    py::dict settings_methods;
    add_settings_methods(settings_methods);
    py::object settings_class = telvoro::make_plain_class(module, "conf", settings_methods);
    settings_class.attr("__doc__") =
        "The API credentials of config.ini: cvariables holds api_key, private_key\n"
        "and urlfinal, as read at construction.";
    module.attr("conf") = settings_class;
    add_credentials_function(module);

    py::dict client_methods;
    add_session_methods(client_methods);
    add_record_methods(client_methods);
    add_complete_listing_method(client_methods);
    add_phone_lookup_method(client_methods);
    // Adds llenaindice and refrescaindice. With no filled index, refrescaindice runs the fill and
    // returns 0, not the number of records read.
    add_phone_index_methods(client_methods);
    add_extension_user_methods(client_methods);
    add_call_log_method(client_methods);
    add_delivery_method(client_methods);
    add_call_note_method(client_methods);
    add_account_from_directory_method(client_methods);
    // Made only once client_methods is complete: a group of methods added to the dict belongs
    // above this call.
    py::object client_class =
        telvoro::make_plain_class(module, "apicrmforce", client_methods, py::make_tuple(kSessionSlot, kUserSlot));
    client_class.attr("__doc__") =
        "A logged-in client of the ForceManager REST API. Every operation sends one\n"
        "request through request() on one kept-alive connection, with the session\n"
        "token in its headers, and returns the decoded JSON answer; requests'\n"
        "errors (Timeout after TELVORO_HTTP_TIMEOUT seconds, 30 by default) go on.";
    module.attr("apicrmforce") = client_class;
    add_switchboard_user_function(module);
    add_call_journal_functions(module);
    add_call_note_functions(module);
    add_forget_number_function(module);
    add_extra_field_key_function(module);
    // The account's telephone fields, for a host that shows them.
    py::tuple telephones(kAccountTelephoneFields.size());
    // A tuple made by size starts with null slots, so each must be set before Python sees it.
    for (size_t index = 0; index < kAccountTelephoneFields.size(); ++index) {
        telephones[index] = py::str(kAccountTelephoneFields[index]);
    }
    module.attr("campostelefono") = telephones;
    add_account_choice_function(module);
    add_text_functions(module);
    // These take no client. buscaenindice raises LookupError until an index has been filled,
    // except for a withheld number, which gives an empty list first.
    add_phone_index_functions(module);
    add_local_store_functions(module);
    add_failure_kind_function(module);
}
