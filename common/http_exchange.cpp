#include "common/http_exchange.h"

#include <chrono>
#include <string>
#include <utility>

#include "common/c_boundary.h"
#include "common/made_once.h"
#include "common/python_errors.h"
#include "common/python_helpers.h"

namespace telvoro {

const long long kLargestAnswerBytes = 32LL * 1024 * 1024;

namespace {

const int kChunkBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

// A socket time-out bounds one wait only; a server sending a byte per wait
// would never meet it. So every read and write of an exchange first sets the
// socket's time-out to the time left until the exchange's deadline, kept
// here while the exchange runs in this thread (all of it does: nothing runs
// in the background). Null outside an exchange: sockets then behave as usual.
thread_local const Clock::time_point* current_deadline = nullptr;
// The innermost OverallDeadline of this thread, or null.
thread_local const OverallDeadline* current_overall = nullptr;
// The outermost EnvironmentReadOnce of this thread, or null.
thread_local EnvironmentReadOnce* current_environment = nullptr;

// Makes `deadline` the one the sockets read, until the exchange ends.
class DeadlineScope {
public:
    explicit DeadlineScope(const Clock::time_point& deadline) : outer_(current_deadline) {
        current_deadline = &deadline;
    }
    ~DeadlineScope() { current_deadline = outer_; }
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

private:
    const Clock::time_point* outer_;
};

// Thrown where the exchange's own checks find the deadline passed; turned
// into requests.Timeout by bounded_exchange.
struct DeadlinePassed {};

double seconds_left(const Clock::time_point& deadline) {
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// What every exchange uses from the libraries, looked up once: importing a
// module again at each call costs more than the call itself. These are the
// libraries' own objects, not globals a host may replace. Kept for the life
// of the process, like the classes of any imported module.
struct Library {
    py::object urlsplit;
    py::object urljoin;
    py::object settimeout;  // socket.socket.settimeout
    py::object gettimeout;  // socket.socket.gettimeout
    py::object timeout_error;
    py::object request_exception;
    py::object too_many_redirects;
    py::object chunked_encoding_error;
    py::object redirect_statuses;  // requests.models.REDIRECT_STATI
    py::object join_bytes;         // b"".join
    py::object http_adapter;       // requests.adapters.HTTPAdapter
    py::object request_class;      // requests.Request
};

// The names every exchange looks up (see interned()).
struct Names {
    py::str request = interned("request");
    py::str max_redirects = interned("max_redirects");
    py::str status_code = interned("status_code");
    py::str iter_content = interned("iter_content");
    py::str raw = interned("raw");
    py::str length_remaining = interned("length_remaining");
    py::str content = interned("_content");
    py::str content_consumed = interned("_content_consumed");
    py::str stream = interned("stream");
    py::str allow_redirects = interned("allow_redirects");
    py::str timeout = interned("timeout");
};

const Names& names() {
    static py::gil_safe_call_once_and_store<Names> storage;
    return made_once(storage, [] { return Names(); });
}

const Library& library() {
    static py::gil_safe_call_once_and_store<Library> storage;
    return made_once(storage, [] {
        py::module_ parse = py::module_::import("urllib.parse");
        py::module_ errors = py::module_::import("requests.exceptions");
        py::object socket_class = py::module_::import("socket").attr("socket");
        return Library{parse.attr("urlsplit"),
                       parse.attr("urljoin"),
                       socket_class.attr("settimeout"),
                       socket_class.attr("gettimeout"),
                       errors.attr("Timeout"),
                       errors.attr("RequestException"),
                       errors.attr("TooManyRedirects"),
                       errors.attr("ChunkedEncodingError"),
                       py::module_::import("requests.models").attr("REDIRECT_STATI"),
                       py::bytes("").attr("join"),
                       py::module_::import("requests.adapters").attr("HTTPAdapter"),
                       py::module_::import("requests").attr("Request")};
    });
}

// A time-out already at most this much above the time left is left as it
// stands: setting one costs a system call, at every read and write.
const double kToleranceSeconds = 0.01;

// Gives `sock` the time left until the deadline as its time-out, so that no
// wait outlasts the exchange; once it has passed, the socket's own time-out
// error, which urllib3 and requests report as they would any time-out.
void limit_to_time_left(py::handle sock) {
    if (current_deadline == nullptr) {
        return;
    }
    double left = seconds_left(*current_deadline);
    if (left <= 0) {
        PyErr_SetString(PyExc_TimeoutError, "timed out");
        throw py::error_already_set();
    }
    const Library& libraries = library();
    py::object current = libraries.gettimeout(sock);
    if (!current.is_none() && current.cast<double>() <= left + kToleranceSeconds) {
        return;
    }
    py::float_ seconds(left);
    PyObject* arguments[] = {sock.ptr(), seconds.ptr()};
    PyObject* result = PyObject_Vectorcall(libraries.settimeout.ptr(), arguments, 2, nullptr);
    if (result == nullptr) {
        throw py::error_already_set();
    }
    Py_DECREF(result);
}

py::object type_of_classes() {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
}

// A socket method preceded by limit_to_time_left. The method of the base
// class comes as `base_method`, the socket as the first argument. Plain C
// calling convention: it runs at every read and write, where pybind11's
// argument handling would cost more than the read.
PyObject* call_within_time_left(PyObject* base_method, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    if (nargs < 1) {
        PyErr_SetString(PyExc_TypeError, "a socket method needs the socket");
        return nullptr;
    }
    try {
        limit_to_time_left(args[0]);
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
    return PyObject_Vectorcall(base_method, args, static_cast<size_t>(nargs), kwnames);
}

// Python's type for a function of the METH_FASTCALL | METH_KEYWORDS kind.
const PyCFunction kCallWithinTimeLeft =
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_within_time_left));

// One definition per method, so that each keeps its own name.
PyMethodDef socket_method_definitions[] = {
    {"recv", kCallWithinTimeLeft, METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"recv_into", kCallWithinTimeLeft, METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"send", kCallWithinTimeLeft, METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"sendall", kCallWithinTimeLeft, METH_FASTCALL | METH_KEYWORDS, nullptr},
};

// `base` (socket.socket or ssl.SSLSocket) with every read and write preceded
// by limit_to_time_left. No slots of its own: a connected socket takes this
// class in place, since its TLS state cannot move to a new socket object.
py::object deadline_socket_class(const char* name, py::object base) {
    py::dict attributes;
    attributes["__module__"] = "telvoro";
    attributes["__slots__"] = py::tuple();
    for (PyMethodDef& definition : socket_method_definitions) {
        py::object base_method = base.attr(definition.ml_name);
        PyObject* method = PyCFunction_New(&definition, base_method.ptr());
        if (method == nullptr) {
            throw py::error_already_set();
        }
        PyObject* bound_to_instances = PyInstanceMethod_New(method);
        Py_DECREF(method);
        if (bound_to_instances == nullptr) {
            throw py::error_already_set();
        }
        attributes[definition.ml_name] = py::reinterpret_steal<py::object>(bound_to_instances);
    }
    return type_of_classes()(name, py::make_tuple(base), attributes);
}

// The deadline classes of the plain and the TLS socket, made once.
struct SocketClasses {
    py::object plain;
    py::object plain_deadline;
    py::object tls;
    py::object tls_deadline;
};

const SocketClasses& socket_classes() {
    static py::gil_safe_call_once_and_store<SocketClasses> storage;
    return made_once(storage, [] {
        py::object plain = py::module_::import("socket").attr("socket");
        py::object tls = py::module_::import("ssl").attr("SSLSocket");
        return SocketClasses{plain, deadline_socket_class("DeadlineSocket", plain), tls,
                             deadline_socket_class("DeadlineSSLSocket", tls)};
    });
}

// A socket of another kind (urllib3's TLS-in-TLS transport through an HTTPS
// proxy) keeps its class: its waits are bounded by the time left when the
// request started.
void watch_socket(py::handle sock) {
    const SocketClasses& classes = socket_classes();
    py::handle type = py::type::handle_of(sock);
    if (type.is(classes.plain)) {
        sock.attr("__class__") = classes.plain_deadline;
    } else if (type.is(classes.tls)) {
        sock.attr("__class__") = classes.tls_deadline;
    }
}

// urllib3's connection, its socket made deadline-aware once connected.
py::object watched_connection_class(const char* name, py::object base) {
    py::object base_new_conn = base.attr("_new_conn");
    py::object base_connect = base.attr("connect");
    py::dict attributes;
    attributes["__module__"] = "telvoro";
    // The TLS handshake that follows the TCP connection waits with this
    // socket's time-out: the time left, not the whole connect time-out again.
    attributes["_new_conn"] = as_method(py::cpp_function(
        [base_new_conn](py::handle self) {
            py::object sock = base_new_conn(self);
            limit_to_time_left(sock);
            return sock;
        },
        py::arg("self")));
    attributes["connect"] = as_method(py::cpp_function(
        [base_connect](py::handle self) {
            base_connect(self);
            watch_socket(self.attr("sock"));
        },
        py::arg("self")));
    return type_of_classes()(name, py::make_tuple(base), attributes);
}

py::object watched_pool_class(const char* name, py::object base, py::object connection_class) {
    py::dict attributes;
    attributes["__module__"] = "telvoro";
    attributes["ConnectionCls"] = connection_class;
    return type_of_classes()(name, py::make_tuple(base), attributes);
}

// {"http": pool class, "https": pool class}, made once.
py::dict watched_pool_classes() {
    static py::gil_safe_call_once_and_store<py::dict> storage;
    return made_once(storage, [] {
        py::module_ connection = py::module_::import("urllib3.connection");
        py::module_ pool = py::module_::import("urllib3.connectionpool");
        py::dict classes;
        classes["http"] = watched_pool_class(
            "WatchedHTTPConnectionPool", pool.attr("HTTPConnectionPool"),
            watched_connection_class("WatchedHTTPConnection", connection.attr("HTTPConnection")));
        classes["https"] = watched_pool_class(
            "WatchedHTTPSConnectionPool", pool.attr("HTTPSConnectionPool"),
            watched_connection_class("WatchedHTTPSConnection", connection.attr("HTTPSConnection")));
        return classes;
    });
}

// raise error [from cause, the error being handled, when there is one].
[[noreturn]] void raise_error(py::object error, py::error_already_set* cause = nullptr) {
    if (cause != nullptr) {
        raise_from(error, *cause);
    }
    raise_exception(error);
}

std::string format_seconds(double seconds) {
    return telvoro::lenient_text(py::str("{:g}").attr("format")(seconds));
}

[[noreturn]] void raise_timeout(py::handle url, double timeout, const std::string& setting,
                                py::error_already_set* cause) {
    std::string message = "no complete answer from " + telvoro::repr_text(url) + " within " +
                          format_seconds(timeout) + " s (" + setting + ")";
    raise_error(library().timeout_error(message), cause);
}

// (scheme, host, port) with the scheme's default port filled in; None when
// the address has no usable port.
py::object origin_of(py::handle url) {
    py::object parts = library().urlsplit(url);
    py::object scheme = parts.attr("scheme").attr("lower")();
    py::object port;
    try {
        port = parts.attr("port");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ValueError)) {
            throw;
        }
        return py::none();
    }
    if (port.is_none()) {
        port = scheme.equal(py::str("https")) ? py::int_(443) : py::int_(80);
    }
    return py::make_tuple(scheme, parts.attr("hostname"), port);
}

[[noreturn]] void refuse_redirect(py::handle response, py::handle target) {
    py::object parts = library().urlsplit(target);
    py::object host = telvoro::truthy(parts.attr("netloc")) ? parts.attr("netloc") : py::str(target);
    std::string message = "the server answered " + telvoro::lenient_text(response.attr("status_code")) +
                          " with a redirect to another server, " + telvoro::repr_text(host) + " (" +
                          telvoro::repr_text(target) +
                          "); it is not followed, so the credentials stay with the API's own server";
    response.attr("close")();
    raise_error(library().request_exception(message, py::arg("response") = response));
}

// The method requests would use after this redirect: a 303, and a 302, turn
// anything but HEAD into GET; a 301 turns POST into GET.
std::string method_after_redirect(const std::string& method, int status) {
    if ((status == 303 || status == 302) && method != "HEAD") {
        return "GET";
    }
    if (status == 301 && method == "POST") {
        return "GET";
    }
    return method;
}

}  // namespace

// session.request(method, url, **options). While an EnvironmentReadOnce
// lives, made as that method makes it (the request prepared by the session,
// then sent) with the environment's settings read once for the origin.
// `options` are those bounded_exchange's callers and itself give.
py::object send_request(py::handle session, const std::string& method, py::handle url, py::dict options) {
    if (current_environment == nullptr) {
        return call_with_keywords(session.attr(names().request), py::make_tuple(method, url), options);
    }
    py::dict described;
    described["method"] = method;
    described["url"] = url;
    for (const char* given : {"headers", "json"}) {
        if (options.contains(given)) {
            described[given] = options[given];
        }
    }
    // As requests gives them when none is given.
    for (const char* given : {"data", "params"}) {
        py::object value = options.contains(given) ? py::object(options[given]) : py::object(py::none());
        described[given] = telvoro::truthy(value) ? value : py::object(py::dict());
    }
    py::object prepared =
        session.attr("prepare_request")(call_with_keywords(library().request_class, py::tuple(), described));
    py::object origin = origin_of(prepared.attr("url"));
    py::tuple key = py::make_tuple(session, origin);
    py::dict& settings = current_environment->settings_;
    if (!settings.contains(key)) {
        settings[key] = session.attr("merge_environment_settings")(
            prepared.attr("url"), py::dict(), options[names().stream], py::none(), py::none());
    }
    py::dict sending;
    sending[names().timeout] = options[names().timeout];
    sending[names().allow_redirects] = options[names().allow_redirects];
    for (auto item : py::reinterpret_borrow<py::dict>(settings[key])) {
        sending[item.first] = item.second;
    }
    return call_with_keywords(session.attr("send"), py::make_tuple(prepared), sending);
}

namespace {

// `options` is this exchange's own copy: the keywords of each call are set in
// it, and a redirect that changes the method drops its body from it.
py::object send_following_redirects(py::handle session, std::string method, py::object url, py::dict options,
                                    Redirects redirects, const Clock::time_point& deadline) {
    const Names& name = names();
    py::object origin;  // looked up only when a redirect needs it
    int max_redirects = session.attr(name.max_redirects).cast<int>();
    for (int redirects_followed = 0;; ++redirects_followed) {
        double left = seconds_left(deadline);
        if (left <= 0) {
            throw DeadlinePassed();
        }
        options[name.stream] = true;
        options[name.allow_redirects] = false;
        options[name.timeout] = py::make_tuple(left, left);
        py::object response = send_request(session, method, url, options);
        // Only these statuses can redirect; asking requests about the others costs more than the check.
        if (!contains(library().redirect_statuses, response.attr(name.status_code))) {
            return response;
        }
        py::object target = session.attr("get_redirect_target")(response);
        if (target.is_none()) {
            return response;
        }
        py::object next = library().urljoin(response.attr("url"), target);
        if (redirects == Redirects::kSameOriginOnly) {
            if (!origin) {
                origin = origin_of(url);
            }
            if (!origin_of(next).equal(origin)) {
                refuse_redirect(response, next);
            }
        }
        response.attr("close")();
        if (redirects_followed >= max_redirects) {
            std::string message = "Exceeded " + std::to_string(max_redirects) + " redirects.";
            raise_error(library().too_many_redirects(message, py::arg("response") = response));
        }
        std::string next_method = method_after_redirect(method, response.attr("status_code").cast<int>());
        if (next_method != method) {
            // The body belonged to the former method.
            options.attr("pop")("data", py::none());
            options.attr("pop")("json", py::none());
        }
        method = next_method;
        url = next;
    }
}

[[noreturn]] void refuse_size(py::handle response) {
    std::string message = "the answer from " + telvoro::repr_text(response.attr("url")) + " is larger than " +
                          std::to_string(kLargestAnswerBytes / (1024 * 1024)) + " MiB; it was not read";
    response.attr("close")();
    raise_error(library().request_exception(message, py::arg("response") = response));
}

// The body bytes urllib3 still expects: its reading of Content-Length (none
// for a HEAD, a 204 or a 304), less what has been read; -1 when it expects
// no particular length.
long long bytes_expected(py::handle raw) {
    py::object remaining = raw.attr(names().length_remaining);
    return remaining.is_none() ? -1 : remaining.cast<long long>();
}

void read_whole_body(py::handle response) {
    const Names& name = names();
    py::object raw = response.attr(name.raw);
    long long expected = bytes_expected(raw);
    if (expected > kLargestAnswerBytes) {
        refuse_size(response);
    }
    py::list chunks;
    long long received = 0;
    for (py::handle chunk : response.attr(name.iter_content)(kChunkBytes)) {
        received += static_cast<long long>(py::len(chunk));
        if (received > kLargestAnswerBytes) {
            refuse_size(response);
        }
        chunks.append(chunk);
    }
    if (bytes_expected(raw) > 0) {
        std::string message = "Connection broken: the server closed the connection after " +
                              std::to_string(raw.attr("tell")().cast<long long>()) + " of the " +
                              std::to_string(expected) + " bytes it announced";
        response.attr("close")();
        raise_error(library().chunked_encoding_error(message, py::arg("response") = response));
    }
    py::setattr(response, name.content, library().join_bytes(chunks));
    py::setattr(response, name.content_consumed, py::bool_(true));
}

}  // namespace

void prepare_bounded_session(py::handle session) {
    py::object adapter = library().http_adapter();
    adapter.attr("poolmanager").attr("pool_classes_by_scheme") = py::dict(watched_pool_classes());
    session.attr("mount")("http://", adapter);
    session.attr("mount")("https://", adapter);
}

OverallDeadline::OverallDeadline(double seconds, std::string setting)
    : seconds_(seconds),
      setting_(std::move(setting)),
      deadline_(Clock::now() +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))),
      outer_(current_overall) {
    if (outer_ == nullptr || deadline_ < outer_->deadline_) {
        current_overall = this;
    }
}

OverallDeadline::~OverallDeadline() {
    if (current_overall == this) {
        current_overall = outer_;
    }
}

EnvironmentReadOnce::EnvironmentReadOnce() : outer_(current_environment) {
    if (outer_ == nullptr) {
        current_environment = this;
    }
}

EnvironmentReadOnce::~EnvironmentReadOnce() {
    if (current_environment == this) {
        current_environment = nullptr;
    }
}

bool OverallDeadline::passed() const { return Clock::now() >= deadline_; }

py::object bounded_exchange(py::handle session, const std::string& method, py::object url, py::dict options,
                            Redirects redirects) {
    double timeout = http_timeout();
    std::string setting = "TELVORO_HTTP_TIMEOUT";
    Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    if (current_overall != nullptr && current_overall->deadline_ < deadline) {
        deadline = current_overall->deadline_;
        timeout = current_overall->seconds_;
        setting = current_overall->setting_;
    }
    DeadlineScope scope(deadline);
    try {
        // py::dict(options) would be the caller's dict itself.
        py::dict own_options = py::reinterpret_steal<py::dict>(PyDict_Copy(options.ptr()));
        if (!own_options) {
            throw py::error_already_set();
        }
        py::object response = send_following_redirects(session, method, url, own_options, redirects, deadline);
        try {
            read_whole_body(response);
        } catch (...) {
            response.attr("close")();
            throw;
        }
        return response;
    } catch (DeadlinePassed&) {
        raise_timeout(url, timeout, setting, nullptr);
    } catch (py::error_already_set& error) {
        // Whatever failed at the deadline (a socket's time-out, as urllib3 or
        // requests word it) failed because of it.
        if (Clock::now() >= deadline) {
            raise_timeout(url, timeout, setting, &error);
        }
        throw;
    }
}

}  // namespace telvoro
