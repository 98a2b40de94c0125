// The client `apicrmforce`: construction, login and `request`.
#include <string>

#include "common/documented_function.h"
#include "common/http_exchange.h"
#include "common/made_once.h"
#include "common/python_errors.h"
#include "crm_api/crm_api.h"
#include "crm_api/phone_index.h"
#include "crm_api/store/connection.h"

namespace crm_api {

namespace {

const char* const kDefaultApiAddress = "https://api.forcemanager.com/api/v4";
const char* const kDefaultWebAddress = "https://fmapp.forcemanager.com/#/";
const int kSessionExpired = 401;

std::string entity_list_help() {
    const std::string indent(14, ' ');
    return "\n" + indent +
           "accounts, activities, calendar, contacts, opportunities, products, rates, "
           "salesorders, users" +
           "\n" + indent;
}

// One session per client keeps one connection alive across calls; its jar
// refuses every cookie, so each request carries only what the caller gave.
py::object new_http_session() {
    py::object session = module_namespace.global("requests").attr("Session")();
    py::object refuse_all =
        py::module_::import("http.cookiejar").attr("DefaultCookiePolicy")(py::arg("allowed_domains") = py::list());
    session.attr("cookies").attr("set_policy")(refuse_all);
    telvoro::prepare_bounded_session(session);
    return session;
}

// The names every request looks up (see telvoro::interned()).
struct Names {
    py::str session_slot = telvoro::interned(kSessionSlot);
    py::str lower = telvoro::interned("lower");
    py::str base_url = telvoro::interned("base_url");
    py::str logged_in = telvoro::interned("logged_in");
    py::str login = telvoro::interned("login");
    py::str headers = telvoro::interned("headers");
    py::str params = telvoro::interned("params");
    py::str data = telvoro::interned("data");
    py::str status_code = telvoro::interned("status_code");
    py::str json = telvoro::interned("json");
    py::str last_status = telvoro::interned("ultimoestado");
};

const Names& names() {
    static py::gil_safe_call_once_and_store<Names> storage;
    return telvoro::made_once(storage, [] { return Names(); });
}

py::object http_session(py::handle self) {
    py::object session = py::getattr(self, names().session_slot, py::none());
    if (session.is_none()) {
        session = new_http_session();
        py::setattr(self, names().session_slot, session);
    }
    return session;
}

void client_init(py::object self) {
    note_client(self);
    self.attr("variable") = module_namespace.global("conf")();
    py::object settings = self.attr("variable").attr("cvariables");
    if (telvoro::credentials_missing(settings)) {
        module_namespace.global("sg").attr("popup_error")(
            telvoro::translate("ERROR"), telvoro::translate("Necesito los datos API para seguir "));
        module_namespace.global("sys").attr("exit")();
    }
    py::dict headers;
    headers["Accept"] = "*/*";
    headers["Content-Type"] = "application/json";
    self.attr("headers") = headers;
    self.attr("fm_token") = "";
    self.attr("base_url") = telvoro::environment_or("TELVORO_FM_API_URL", kDefaultApiAddress);
    self.attr("logged_in") = false;
    self.attr("estado") = true;
    self.attr("web") = telvoro::environment_or("TELVORO_FM_WEB_URL", kDefaultWebAddress);
    py::setattr(self, kSessionSlot, new_http_session());
    self.attr("login")();
    self.attr("listabbdd") = entity_list_help();
    // The status of the last answer to request(); the login's does not count.
    self.attr("ultimoestado") = py::none();
}

// What the server said, for an error text: the message of a JSON error
// object, or the start of the body. The client's secrets never appear in it,
// even when the server echoes them.
std::string server_message(py::handle response, py::handle answer, py::handle self) {
    py::object message = py::none();
    if (py::isinstance<py::dict>(answer)) {
        for (const char* key : kMessageKeys) {
            py::object value = answer.attr("get")(key);
            if (py::isinstance<py::str>(value)) {
                message = value;
                break;
            }
        }
    }
    if (message.is_none()) {
        py::object text = response.attr("text");
        message = py::str(" ").attr("join")(text.attr("split")());
        const py::ssize_t kLongestExcerpt = 200;
        if (py::len(message) > kLongestExcerpt) {
            message = py::str(message[py::slice(0, kLongestExcerpt, 1)]) + py::str("...");
        }
    }
    py::object settings = self.attr("variable").attr("cvariables");
    for (py::object secret : {py::object(settings["api_key"]), py::object(settings["private_key"]),
                              py::object(self.attr("fm_token"))}) {
        if (py::isinstance<py::str>(secret) && telvoro::truthy(secret)) {
            message = message.attr("replace")(secret, "***");
        }
    }
    return "HTTP " + telvoro::lenient_text(response.attr("status_code")) + " " +
           telvoro::utf8_text(response.attr("reason"), "the server's reason phrase") + ": " +
           telvoro::repr_text(message);
}

// response.json(); an answer that is not JSON raises requests' decoding error,
// its text naming what it answered (`verb` and `address`, or the
// login when `verb` is empty), the HTTP status and what the server said.
py::object decoded_answer(py::handle self, py::handle response, const std::string& verb, py::handle address) {
    try {
        return response.attr(names().json)();
    } catch (py::error_already_set& error) {
        py::object decoding_error = py::module_::import("requests.exceptions").attr("JSONDecodeError");
        if (!error.matches(decoding_error)) {
            throw;
        }
        py::object original = error.value();
        std::string what = verb.empty() ? std::string("the login's answer")
                                        : "the answer to " + verb + " " + telvoro::repr_text(address);
        std::string said = server_message(response, py::none(), self);
        std::string message = what + " is not JSON (" + said + ")";
        // requests 2.27 builds this error as a plain RequestException, without doc and pos.
        py::object replacement = py::hasattr(original, "doc")
                                     ? decoding_error(message, original.attr("doc"), original.attr("pos"))
                                     : decoding_error(message);
        // What a caller tells cases by: the status, and whether it was the login.
        replacement.attr("status") = response.attr("status_code");
        replacement.attr("peticion") = verb.empty() ? std::string("login") : verb;
        replacement.attr("mensaje") = said;
        telvoro::raise_from(replacement, error);
    }
}

bool client_login(py::object self, py::object username, py::object password) {
    py::object settings = self.attr("variable").attr("cvariables");
    py::object api_key = telvoro::truthy(username) ? username : py::object(settings["api_key"]);
    py::object private_key = telvoro::truthy(password) ? password : py::object(settings["private_key"]);
    py::dict credentials;
    credentials["username"] = api_key;
    credentials["password"] = private_key;
    py::dict options;
    options["json"] = credentials;
    py::str address(telvoro::utf8_text(self.attr("base_url"), "base_url") + "/login");
    py::object response = telvoro::bounded_exchange(http_session(self), "POST", address, options,
                                                    telvoro::Redirects::kSameOriginOnly);
    py::object answer = decoded_answer(self, response, "", address);
    if (!py::isinstance<py::dict>(answer) || !answer.contains("token")) {
        // A KeyError, as hosts catch refused credentials.
        std::string said = server_message(response, answer, self);
        raise_login_refused("token: the server gave no session token, " + said,
                            response.attr("status_code").cast<int>(), said);
    }
    self.attr("fm_token") = answer["token"];
    self.attr("headers")["X-Session-Key"] = self.attr("fm_token");
    self.attr("logged_in") = true;
    return true;
}

// One request as the client describes it; sent again after a fresh login
// when the session has expired.
struct PreparedCall {
    std::string verb;
    py::object address;
    py::object params = py::none();
    py::object body = py::none();
    // Sent beside the session headers, which stay as they are.
    py::dict extra_headers;
};

py::object send(py::handle self, const PreparedCall& call) {
    const Names& name = names();
    py::dict options;
    py::object headers = self.attr(name.headers);
    if (!call.extra_headers.empty()) {
        headers = headers.attr("copy")();
        for (auto item : call.extra_headers) {
            headers[item.first] = item.second;
        }
    }
    options[name.headers] = headers;
    if (call.verb == "get") {
        options[name.params] = call.params;
    } else {
        options[name.data] = call.body;
    }
    std::string method = call.verb == "get" ? "GET" : call.verb == "post" ? "POST" : "PUT";
    return telvoro::bounded_exchange(http_session(self), method, call.address, options,
                                     telvoro::Redirects::kSameOriginOnly);
}

// The entity is one name of the API's: one or more ASCII letters, digits and
// '_', so that it can never reach another resource or carry a query.
std::string entity_address(py::handle self, py::handle entity) {
    std::string name = telvoro::utf8_text(entity, "entity");
    bool plain = !name.empty();
    for (char c : name) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    }
    if (!plain) {
        throw py::value_error("the entity " + telvoro::repr_text(entity) +
                              " is not a name of the API: one or more ASCII letters, digits and _");
    }
    return telvoro::utf8_text(self.attr(names().base_url), "base_url") + "/" + name;
}

py::object record_address(py::handle self, py::handle entity, py::handle entity_id) {
    return py::str(entity_address(self, entity) + "/" + telvoro::quote_path_segment(entity_id, "entityId"));
}

// Sends the call (logging in first when needed, and once more when the
// session has expired) and keeps the answer's status in ultimoestado.
py::object response_to(py::handle self, const PreparedCall& call) {
    const Names& name = names();
    if (!telvoro::truthy(self.attr(name.logged_in))) {
        self.attr(name.login)();
    }
    py::object response = send(self, call);
    if (response.attr(name.status_code).cast<int>() == kSessionExpired) {
        response.attr("close")();
        self.attr(name.login)();
        response = send(self, call);
    }
    self.attr(name.last_status) = response.attr(name.status_code);
    return response;
}

// The decoded answer to the call.
py::object answer_to(py::handle self, const PreparedCall& call) {
    py::object response = response_to(self, call);
    return decoded_answer(self, response, call.verb, call.address);
}

py::object client_request(py::object self, py::object entity, py::object method, py::object entity_id,
                          py::object params, py::object data) {
    const Names& name = names();
    PreparedCall call;
    call.verb = telvoro::utf8_text(method.attr(name.lower)(), "method");
    if (call.verb != "get" && call.verb != "post" && call.verb != "put") {
        throw py::value_error("unsupported request method " + telvoro::repr_text(method) +
                              ": use get, post or put");
    }
    if (call.verb == "get") {
        call.params = params;
        call.address = telvoro::truthy(entity_id) ? record_address(self, entity, entity_id)
                                                  : py::str(entity_address(self, entity));
    } else {
        call.body = module_namespace.global("json").attr("dumps")(data);
        call.address =
            call.verb == "post" ? py::str(entity_address(self, entity)) : record_address(self, entity, entity_id);
    }
    return answer_to(self, call);
}

}  // namespace

py::object listing_page(py::handle self, py::handle entity, py::handle resource, py::object params,
                        py::dict extra_headers, py::object* answered) {
    PreparedCall call;
    call.verb = "get";
    call.params = std::move(params);
    call.address =
        resource.is_none() ? py::str(entity_address(self, entity)) : record_address(self, entity, resource);
    call.extra_headers = std::move(extra_headers);
    py::object response = response_to(self, call);
    py::object answer = decoded_answer(self, response, call.verb, call.address);
    std::string what = "GET " + telvoro::lenient_text(entity);
    if (!resource.is_none()) {
        what += "/" + telvoro::lenient_text(resource);
    }
    raise_for_error_answer(response.attr(names().status_code).cast<int>(), answer, what);
    if (answered != nullptr) {
        *answered = response;
    }
    return answer;
}

PostAnswer post_answer(py::handle self, const char* resource, py::handle body) {
    PreparedCall call;
    call.verb = "post";
    call.body = module_namespace.global("json").attr("dumps")(body);
    call.address = py::str(entity_address(self, py::str(resource)));
    PostAnswer result;
    result.response = response_to(self, call);
    result.status = result.response.attr(names().status_code).cast<int>();
    result.answer = decoded_answer(self, result.response, call.verb, call.address);
    return result;
}

py::object web_application(py::handle self) {
    if (!self.is_none()) {
        return self.attr("web");
    }
    return py::str(telvoro::environment_or("TELVORO_FM_WEB_URL", kDefaultWebAddress));
}

void add_session_methods(py::dict& methods) {
    telvoro::add_method(methods, "crm_api", "apicrmforce", "__init__",
                        "Reads the credentials through conf() and logs in at once (POST <base>/login).\n"
                        "When a credential is empty, shows an error popup and calls sys.exit().\n"
                        "The errors of the settings file, of requests and of the login go on.",
                        py::cpp_function(&client_init, py::arg("self")));
    telvoro::add_method(methods, "crm_api", "apicrmforce", "login",
                        "POST <base>/login with the API key and private key as JSON (username and\n"
                        "password replace them when given); keeps the answer's token as fm_token\n"
                        "and in the X-Session-Key header. Returns True. KeyError when the answer\n"
                        "holds no token; the errors of requests and of the JSON decoding go on.",
                        py::cpp_function(&client_login, py::arg("self"), py::arg("username") = py::none(),
                                         py::arg("password") = py::none()));
    telvoro::add_method(methods, "crm_api", "apicrmforce", "request",
                        "Sends one request with the session headers: GET <base>/<entity>[/<entityId>]\n"
                        "with params as query, POST <base>/<entity> or PUT <base>/<entity>/<entityId>\n"
                        "with data as JSON body. Logs in first when not logged in, and once more\n"
                        "when the answer is 401. Keeps the answer's HTTP status in ultimoestado.\n"
                        "Returns the decoded JSON answer. ValueError for a method other than get,\n"
                        "post or put, an entity that is not ASCII letters, digits and _, or an id\n"
                        "'.' or '..'; requests'\n"
                        "errors (Timeout after TELVORO_HTTP_TIMEOUT seconds) and the JSON\n"
                        "decoding's go on.",
                        py::cpp_function(&client_request, py::arg("self"), py::arg("entity"), py::arg("method"),
                                         py::arg("entityId") = py::none(), py::arg("params") = py::none(),
                                         py::arg("data") = py::none()));
}

}  // namespace crm_api
