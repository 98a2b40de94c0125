// The module's texts in the user's language: its windows' and the names the
// call journal's table shows for its columns, kinds and states.
#include "common/catalogues.h"
#include "common/documented_function.h"
#include "crm_api/call_journal.h"
#include "crm_api/crm_api.h"

namespace crm_api {

// Builds the translator for the language config.ini sets, with its catalogues in the locale folder
// found through this module's sys and __file__. The two table functions below each ask for it once
// a call, then fill a dict whose keys are fixed names for the program and whose values are the
// translated words for the user. Nothing is kept between calls here. add_text_functions puts both
// functions in the Python module.
telvoro::WindowTexts user_texts() {
    py::object locale_folder = telvoro::resource_path(py::module_::import("os"), module_namespace.global("sys"),
                                                      module_namespace.global("__file__"), py::str("locale"));
    return telvoro::configured_window_texts(locale_folder);
}

namespace {

// Keyed by pendientes()' keys and by the kinds and states the journal stores:
// the texts are the catalogues' keys, so each literal stands here once.
py::dict textosllamadas() {
    // One translator serves the whole dict, so its headings, kinds and states come out in one
    // language.
    telvoro::WindowTexts texts = user_texts();
    py::dict named;
    // The left side is what callers look up and has to stay as the journal spells it; the right
    // side is the Spanish text to translate. The two may differ: ntlf is headed "número", and
    // duracion carries its unit, "duración (s)".
    named["clave"] = texts.translate("clave");
    named["ntlf"] = texts.translate("número");
    named["tipo"] = texts.translate("tipo");
    named["inicio"] = texts.translate("inicio");
    named["duracion"] = texts.translate("duración (s)");
    named["estado"] = texts.translate("estado");
    named["intentos"] = texts.translate("intentos");
    named["motivo"] = texts.translate("motivo");
    // From here the keys are values found in an entry's tipo and estado, not its field names, so a
    // table can translate a cell through the same dict as its heading.
    named["entrante"] = texts.translate("entrante");
    named["saliente"] = texts.translate("saliente");
    named["perdida"] = texts.translate("perdida");
    named["esperando"] = texts.translate("esperando");
    named["apartada"] = texts.translate("apartada");
    named["rechazada"] = texts.translate("rechazada");
    named["entregada"] = texts.translate("entregada");
    named["extension"] = texts.translate(u8"extensión");
    named["usuario"] = texts.translate("usuario");
    named["nota"] = texts.translate("nota");
    named["resultado"] = texts.translate("resultado");
    // The codes come from the journal's own list, so a code added there appears here without a
    // change. They share the dict with the fixed keys above, so a code has to differ from all of
    // them: a later assignment replaces an earlier one.
    for (const std::string& code : call_outcome_codes()) {
        named[py::str(code)] = outcome_label(code);
    }
    return named;
}

// Keyed by the fields `telvoro users` shows and its line of the extensions
// of config.ini that name no user.
py::dict textosusuarios() {
    telvoro::WindowTexts texts = user_texts();
    py::dict named;
    named["id"] = texts.translate("id");
    named["nombre"] = texts.translate("nombre");
    named["email"] = texts.translate("correo electrónico");
    named["extension"] = texts.translate("extensión");
    // Not a column heading but a whole line, its colon included, to print before a list; a
    // translation should keep that form.
    named["sinusuario"] = texts.translate("extensiones de config.ini sin usuario:");
    return named;
}

}  // namespace

// Sets both functions as attributes of the module under the names Python callers use. The help
// texts list the dicts' keys by hand, so a key added to or taken from a dict above has to be
// changed here too.
void add_text_functions(py::module_& module) {
    module.attr("textosllamadas") =
        telvoro::documented_function("crm_api", "textosllamadas",
                                     "What a table of the call journal shows, in the language of config.ini's\n"
                                     "[windows] idioma (the user's language when it names none): a dict from\n"
                                     "the keys of pendientes()' entries (clave, ntlf, tipo, inicio, duracion,\n"
                                     "estado, intentos, motivo, extension, usuario, nota, resultado), from the\n"
                                     "stored kinds (entrante, saliente, perdida) and states (esperando,\n"
                                     "apartada, rechazada, entregada) to their names, and from the outcome\n"
                                     "codes of anotallamada to their labels. Reads config.ini only; sends\n"
                                     "nothing.",
                                     py::cpp_function(&textosllamadas));
    // Takes no arguments, like textosllamadas: the language comes from config.ini, not from the
    // caller.
    module.attr("textosusuarios") =
        telvoro::documented_function("crm_api", "textosusuarios",
                                     "What a table of the CRM's users shows, in the language of config.ini's\n"
                                     "[windows] idioma (the user's language when it names none): a dict from\n"
                                     "id, nombre, email and extension to their headings, and from sinusuario\n"
                                     "to the line before the extensions of config.ini that name no user.\n"
                                     "Reads config.ini only; sends nothing.",
                                     py::cpp_function(&textosusuarios));
}

}  // namespace crm_api
