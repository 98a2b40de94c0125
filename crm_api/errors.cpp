// The module's own exception classes: subclasses of the standard ones that
// hosts already catch, carrying what a caller needs to tell cases apart
// without reading texts.
#include <string>

#include "common/documented_function.h"
#include "common/python_errors.h"
#include "crm_api/crm_api.h"

namespace crm_api {

// The documented key first, then the other shapes error bodies take.
const char* const kMessageKeys[5] = {"Message", "message", "error", "msg", "detail"};

namespace {

// add_error_classes registers the classes under these names and the raise functions below look
// them up by them, so both sides must share the constants. failure_kind.cpp spells LoginRechazado
// out again, so renaming it here alone would break that lookup.
const char* const kLoginRefusedName = "LoginRechazado";
const char* const kErrorAnswerName = "RespuestaDeError";
const char* const kNoDisplayName = "SinPantalla";

// The C API wants a dotted name and takes the part before the last dot as the class's __module__:
// "SinPantalla" is made as crm_api.SinPantalla.
py::object new_class(py::module_& module, const char* name, PyObject* base, const char* doc) {
    std::string qualified = std::string("crm_api.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    // Null means Python's error is already set; error_already_set picks it up and carries it on.
    if (type == nullptr) {
        throw py::error_already_set();
    }
    // The call returned a new reference, so it is stolen; borrowing would leave one count too
    // many. The module then holds a reference of its own.
    py::object made = py::reinterpret_steal<py::object>(type);
    module.attr(name) = made;
    return made;
}

}  // namespace

// Takes the first key of kMessageKeys that holds a non-empty text. {"Message": "", "error": "Bad
// id", "code": "E7"} gives "Bad id (E7)": the empty Message is passed over and the code goes in
// brackets.
std::string service_message(py::handle answer) {
    if (py::isinstance<py::dict>(answer)) {
        for (const char* key : kMessageKeys) {
            py::object value = answer.attr("get")(key);
            // A value that is no text, such as a nested object under "error", does not end the
            // search; the next key is tried.
            if (py::isinstance<py::str>(value) && telvoro::truthy(value)) {
                py::object code = answer.attr("get")("code");
                // Tested for None and not for truth, so a code of 0 is still shown and statusCode
                // is read only when code is absent or null.
                if (code.is_none()) {
                    code = answer.attr("get")("statusCode");
                }
                std::string words = telvoro::lenient_text(value);
                return code.is_none() ? words : words + " (" + telvoro::lenient_text(code) + ")";
            }
        }
    }
    std::string text = telvoro::repr_text(answer);
    // Reached also by a dict without a usable message. A repr of 200 bytes is returned whole; one
    // of 201 becomes its first 200 and "...".
    const size_t kLongestExcerpt = 200;
    return text.size() > kLongestExcerpt ? text.substr(0, kLongestExcerpt) + "..." : text;
}

// `said` is stored as it comes, so any masking has to be done before the call. Python shows a
// KeyError's single argument as its repr, quotes included, which makes mensaje the plain text to
// read.
void raise_login_refused(const std::string& text, int status, const std::string& said) {
    py::object error = module_namespace.global(kLoginRefusedName)(text);
    error.attr("status") = status;
    error.attr("mensaje") = said;
    telvoro::raise_exception(error);
}

// For a caller that holds the parsed answer: mensaje is worked out from it here.
// raise_error_message raises the same class when the words are already at hand.
void raise_error_answer(const std::string& text, int status, py::handle answer) {
    py::object error = module_namespace.global(kErrorAnswerName)(text);
    error.attr("status") = status;
    error.attr("mensaje") = service_message(answer);
    telvoro::raise_exception(error);
}

void raise_error_message(const std::string& text, int status, const std::string& mensaje) {
    py::object error = module_namespace.global(kErrorAnswerName)(text);
    error.attr("status") = status;
    error.attr("mensaje") = mensaje;
    telvoro::raise_exception(error);
}

// Returns quietly for a status below 400, so callers can go straight on: 302 passes, 400 raises.
// The service's words go both into the exception's text and, through raise_error_answer, into
// mensaje.
void raise_for_error_answer(int status, py::handle answer, const std::string& what) {
    if (status >= 400) {
        raise_error_answer(
            "the CRM answered " + what + " with HTTP " + std::to_string(status) + ": " + service_message(answer),
            status, answer);
    }
}

// Returns without raising when the error is not TclError, so the caller must still deal with the
// error itself. tkinter is looked up among the loaded modules and not imported: if it was never
// loaded, the error cannot be its own.
void raise_if_no_display(const py::error_already_set& error) {
    // The toolkit's own error (tkinter's TclError), when the toolkit is tkinter's.
    py::object tkinter = module_namespace.global("sys").attr("modules").attr("get")("tkinter");
    // The None test must come first, since None has no TclError to ask for.
    if (tkinter.is_none() || !error.matches(tkinter.attr("TclError"))) {
        return;
    }
    py::object raised = error.value();
    py::object no_display = module_namespace.global(kNoDisplayName)(
        "no window can open here (is there a display?): " + telvoro::repr_text(py::str(raised)));
    telvoro::raise_from(no_display, error);
}

void add_error_classes(py::module_& module) {
    module.attr("mensajerespuesta") =
        telvoro::documented_function("crm_api", "mensajerespuesta",
                                     "What an error answer of the CRM says, as one text: its message (the\n"
                                     "documented Message, or message, error, msg, detail) and its code or\n"
                                     "statusCode in brackets; for any other answer, the start of its repr.",
                                     py::cpp_function(&service_message, py::arg("answer")));
    new_class(module, kLoginRefusedName, PyExc_KeyError,
              "The CRM gave no session token for the API key and private key: the\n"
              "login was refused (status: the answer's HTTP status; mensaje: what the\n"
              "server said, the credentials masked). A KeyError, as a refused login\n"
              "is to hosts.");
    // The ValueError base matters beyond hosts: failure_kind_of reads a status only from a
    // ValueError or a TypeError, so another base would turn these answers into kOther.
    new_class(module, kErrorAnswerName, PyExc_ValueError,
              "The CRM answered with an error (an HTTP status from 400) where a listing,\n"
              "a created record or a call was due: status is the HTTP status, mensaje\n"
              "what the service said. A ValueError.");
    new_class(module, kNoDisplayName, PyExc_RuntimeError,
              "A window the module would open cannot be opened here: no display, or\n"
              "one the toolkit cannot reach (the toolkit's own error, tkinter's\n"
              "TclError, is its __cause__). A RuntimeError.");
}

}  // namespace crm_api
