#include "common/http_exchange.h"

#include <chrono>
#include <string>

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
    py::object timeout_error;
    py::object request_exception;
    py::object too_many_redirects;
    py::object chunked_encoding_error;
};

const Library& library() {
    // Not a function-local static: its initialisation would hold a lock
    // while imports may hand the GIL to another thread waiting for it.
    static Library* loaded = nullptr;
    if (loaded == nullptr) {
        py::module_ parse = py::module_::import("urllib.parse");
        py::module_ errors = py::module_::import("requests.exceptions");
        loaded = new Library{parse.attr("urlsplit"),
                             parse.attr("urljoin"),
                             py::module_::import("socket").attr("socket").attr("settimeout"),
                             errors.attr("Timeout"),
                             errors.attr("RequestException"),
                             errors.attr("TooManyRedirects"),
                             errors.attr("ChunkedEncodingError")};
    }
    return *loaded;
}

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
    library().settimeout(sock, left);
}

py::object type_of_classes() {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
}

// `base` (socket.socket or ssl.SSLSocket) with every read and write preceded
// by limit_to_time_left. No slots of its own: a connected socket takes this
// class in place, since its TLS state cannot move to a new socket object.
py::object deadline_socket_class(const char* name, py::object base) {
    py::dict attributes;
    attributes["__module__"] = "telvoro";
    attributes["__slots__"] = py::tuple();
    for (const char* method : {"recv", "recv_into", "send", "sendall"}) {
        py::object base_method = base.attr(method);
        attributes[method] = as_method(py::cpp_function(
            [base_method](py::handle self, py::args args, py::kwargs kwargs) {
                limit_to_time_left(self);
                return base_method(self, *args, **kwargs);
            },
            py::arg("self")));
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
    static SocketClasses* made = nullptr;
    if (made == nullptr) {
        py::object plain = py::module_::import("socket").attr("socket");
        py::object tls = py::module_::import("ssl").attr("SSLSocket");
        made = new SocketClasses{plain, deadline_socket_class("DeadlineSocket", plain), tls,
                                 deadline_socket_class("DeadlineSSLSocket", tls)};
    }
    return *made;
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
    static py::dict* classes = nullptr;
    if (classes == nullptr) {
        py::module_ connection = py::module_::import("urllib3.connection");
        py::module_ pool = py::module_::import("urllib3.connectionpool");
        py::dict made;
        made["http"] = watched_pool_class(
            "WatchedHTTPConnectionPool", pool.attr("HTTPConnectionPool"),
            watched_connection_class("WatchedHTTPConnection", connection.attr("HTTPConnection")));
        made["https"] = watched_pool_class(
            "WatchedHTTPSConnectionPool", pool.attr("HTTPSConnectionPool"),
            watched_connection_class("WatchedHTTPSConnection", connection.attr("HTTPSConnection")));
        classes = new py::dict(made);
    }
    return *classes;
}

// Sets `error` (an exception instance) as the current Python error, its
// cause the error being handled when there is one, and throws.
[[noreturn]] void raise_error(py::object error, py::error_already_set* cause = nullptr) {
    if (cause != nullptr) {
        PyException_SetCause(error.ptr(), cause->value().inc_ref().ptr());
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

std::string format_seconds(double seconds) {
    return py::str("{:g}").attr("format")(seconds).cast<std::string>();
}

[[noreturn]] void raise_timeout(py::handle url, double timeout, py::error_already_set* cause) {
    std::string message = "no complete answer from " + py::repr(url).cast<std::string>() + " within " +
                          format_seconds(timeout) + " s (TELVORO_HTTP_TIMEOUT)";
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
    std::string message = "the server answered " + py::str(response.attr("status_code")).cast<std::string>() +
                          " with a redirect to another server, " + py::repr(host).cast<std::string>() +
                          " (" + py::repr(target).cast<std::string>() +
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

py::object send_following_redirects(py::handle session, std::string method, py::object url,
                                    py::dict options, Redirects redirects,
                                    const Clock::time_point& deadline) {
    py::object origin;  // looked up only when a redirect needs it
    int max_redirects = session.attr("max_redirects").cast<int>();
    for (int redirects_followed = 0;; ++redirects_followed) {
        double left = seconds_left(deadline);
        if (left <= 0) {
            throw DeadlinePassed();
        }
        py::dict call(options);
        call["stream"] = true;
        call["allow_redirects"] = false;
        call["timeout"] = py::make_tuple(left, left);
        py::object response = session.attr("request")(method, url, **call);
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
    std::string message = "the answer from " + py::repr(response.attr("url")).cast<std::string>() +
                          " is larger than " + std::to_string(kLargestAnswerBytes / (1024 * 1024)) +
                          " MiB; it was not read";
    response.attr("close")();
    raise_error(library().request_exception(message, py::arg("response") = response));
}

// Content-Length as a number; -1 when absent or not a plain number.
long long announced_length(py::handle response) {
    py::object header = response.attr("headers").attr("get")("Content-Length");
    if (header.is_none()) {
        return -1;
    }
    std::string text = py::str(header).cast<std::string>();
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoll(text);
}

bool may_have_body(int status) { return status >= 200 && status != 204 && status != 304; }

void read_whole_body(py::handle response) {
    long long expected = announced_length(response);
    if (expected > kLargestAnswerBytes) {
        refuse_size(response);
    }
    py::list chunks;
    long long received = 0;
    for (py::handle chunk : response.attr("iter_content")(kChunkBytes)) {
        received += static_cast<long long>(py::len(chunk));
        if (received > kLargestAnswerBytes) {
            refuse_size(response);
        }
        chunks.append(chunk);
    }
    int status = response.attr("status_code").cast<int>();
    long long on_the_wire = response.attr("raw").attr("tell")().cast<long long>();
    if (expected >= 0 && may_have_body(status) && on_the_wire < expected) {
        std::string message = "Connection broken: the server closed the connection after " +
                              std::to_string(on_the_wire) + " of the " + std::to_string(expected) +
                              " bytes it announced";
        response.attr("close")();
        raise_error(library().chunked_encoding_error(message, py::arg("response") = response));
    }
    py::setattr(response, "_content", py::bytes("").attr("join")(chunks));
    py::setattr(response, "_content_consumed", py::bool_(true));
}

}  // namespace

void prepare_bounded_session(py::handle session) {
    py::object adapter = py::module_::import("requests.adapters").attr("HTTPAdapter")();
    adapter.attr("poolmanager").attr("pool_classes_by_scheme") = py::dict(watched_pool_classes());
    session.attr("mount")("http://", adapter);
    session.attr("mount")("https://", adapter);
}

py::object bounded_exchange(py::handle session, const std::string& method, py::object url,
                            py::dict options, Redirects redirects) {
    double timeout = http_timeout();
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    DeadlineScope scope(deadline);
    try {
        py::object response =
            send_following_redirects(session, method, url, py::dict(options), redirects, deadline);
        try {
            read_whole_body(response);
        } catch (...) {
            response.attr("close")();
            throw;
        }
        return response;
    } catch (DeadlinePassed&) {
        raise_timeout(url, timeout, nullptr);
    } catch (py::error_already_set& error) {
        // Whatever failed at the deadline (a socket's time-out, as urllib3 or
        // requests word it) failed because of it.
        if (Clock::now() >= deadline) {
            raise_timeout(url, timeout, &error);
        }
        throw;
    }
}

}  // namespace telvoro
