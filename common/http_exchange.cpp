#include "common/http_exchange.h"

#include <memory>
#include <string>

#include "common/python_helpers.h"

namespace telvoro {

const long long kLargestAnswerBytes = 32LL * 1024 * 1024;

namespace {

const int kChunkBytes = 64 * 1024;

// Socket time-outs bound each wait on its own; a server sending one byte per
// wait would never meet them. A timer thread cuts the exchange's socket when
// the deadline passes, which ends any wait at once.
struct Watch {
    py::object socket = py::none();  // of the connection reading the answer
    bool expired = false;
    bool finished = false;
};

// The watch of the exchange running in this thread, for the connections to
// report to. Touched only with the GIL held.
thread_local Watch* current_watch = nullptr;

void cut_connection(Watch& watch) {
    if (watch.socket.is_none()) {
        return;
    }
    try {
        // The plain socket's shutdown, also under TLS: it wakes the reading
        // thread with an end of file, and the connection is never reused.
        py::module_ socket = py::module_::import("socket");
        socket.attr("socket").attr("shutdown")(watch.socket, socket.attr("SHUT_RDWR"));
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_OSError)) {
            throw;
        }
        // Already closed: nothing is waiting on it any more.
    }
}

// urllib3's connection with one addition: before it reads an answer it
// hands its socket to the exchange's watch.
py::object watched_connection_class(const char* name, py::object base) {
    py::dict methods;
    methods["__module__"] = "telvoro";
    methods["getresponse"] = as_method(py::cpp_function(
        [base](py::object self, py::args args, py::kwargs kwargs) {
            if (current_watch != nullptr) {
                current_watch->socket = py::getattr(self, "sock", py::none());
                if (current_watch->expired) {
                    cut_connection(*current_watch);
                }
            }
            return base.attr("getresponse")(self, *args, **kwargs);
        },
        py::arg("self")));
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    return type(name, py::make_tuple(base), methods);
}

py::object watched_pool_class(const char* name, py::object base, py::object connection_class) {
    py::dict attributes;
    attributes["__module__"] = "telvoro";
    attributes["ConnectionCls"] = connection_class;
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    return type(name, py::make_tuple(base), attributes);
}

// {"http": pool class, "https": pool class}, made once. Kept for the life
// of the process, like the classes of any imported module.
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

double now() { return py::module_::import("time").attr("monotonic")().cast<double>(); }

py::module_ request_errors() { return py::module_::import("requests.exceptions"); }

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
    raise_error(request_errors().attr("Timeout")(message), cause);
}

// (scheme, host, port) with the scheme's default port filled in; None when
// the address has no usable port.
py::object origin_of(py::handle url) {
    py::object parts = py::module_::import("urllib.parse").attr("urlsplit")(url);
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
    py::object parts = py::module_::import("urllib.parse").attr("urlsplit")(target);
    py::object host = telvoro::truthy(parts.attr("netloc")) ? parts.attr("netloc") : py::str(target);
    std::string message = "the server answered " + py::str(response.attr("status_code")).cast<std::string>() +
                          " with a redirect to another server, " + py::repr(host).cast<std::string>() +
                          " (" + py::repr(target).cast<std::string>() +
                          "); it is not followed, so the credentials stay with the API's own server";
    response.attr("close")();
    raise_error(request_errors().attr("RequestException")(message, py::arg("response") = response));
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
                                    py::dict options, Redirects redirects, double deadline,
                                    double timeout) {
    py::object origin = origin_of(url);
    int max_redirects = session.attr("max_redirects").cast<int>();
    for (int redirects_followed = 0;; ++redirects_followed) {
        double remaining = deadline - now();
        if (remaining <= 0) {
            raise_timeout(url, timeout, nullptr);
        }
        py::dict call(options);
        call["stream"] = true;
        call["allow_redirects"] = false;
        call["timeout"] = py::make_tuple(remaining, remaining);
        py::object response = session.attr("request")(method, url, **call);
        py::object target = session.attr("get_redirect_target")(response);
        if (target.is_none()) {
            return response;
        }
        py::object next = py::module_::import("urllib.parse").attr("urljoin")(response.attr("url"), target);
        if (redirects == Redirects::kSameOriginOnly && !origin_of(next).equal(origin)) {
            refuse_redirect(response, next);
        }
        response.attr("close")();
        if (redirects_followed >= max_redirects) {
            std::string message = "Exceeded " + std::to_string(max_redirects) + " redirects.";
            raise_error(request_errors().attr("TooManyRedirects")(message, py::arg("response") = response));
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
    raise_error(request_errors().attr("RequestException")(message, py::arg("response") = response));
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

void read_whole_body(py::handle response, double deadline, double timeout) {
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
        if (now() > deadline) {
            response.attr("close")();
            raise_timeout(response.attr("url"), timeout, nullptr);
        }
    }
    if (now() >= deadline) {
        // Cut at the deadline: an answer without a length would pass for whole.
        response.attr("close")();
        raise_timeout(response.attr("url"), timeout, nullptr);
    }
    int status = response.attr("status_code").cast<int>();
    long long on_the_wire = response.attr("raw").attr("tell")().cast<long long>();
    if (expected >= 0 && may_have_body(status) && on_the_wire < expected) {
        std::string message = "Connection broken: the server closed the connection after " +
                              std::to_string(on_the_wire) + " of the " + std::to_string(expected) +
                              " bytes it announced";
        response.attr("close")();
        raise_error(request_errors().attr("ChunkedEncodingError")(message, py::arg("response") = response));
    }
    py::setattr(response, "_content", py::bytes("").attr("join")(chunks));
    py::setattr(response, "_content_consumed", py::bool_(true));
}

// Starts the deadline's timer on construction; stops it, for good, on
// destruction, whatever way the exchange ended.
class DeadlineTimer {
public:
    DeadlineTimer(double timeout) : watch_(std::make_shared<Watch>()), outer_watch_(current_watch) {
        std::shared_ptr<Watch> watch = watch_;
        py::cpp_function on_deadline([watch] {
            if (watch->finished) {
                return;
            }
            watch->expired = true;
            cut_connection(*watch);
        });
        timer_ = py::module_::import("threading").attr("Timer")(timeout, on_deadline);
        timer_.attr("daemon") = true;
        timer_.attr("start")();
        current_watch = watch_.get();
    }

    ~DeadlineTimer() {
        current_watch = outer_watch_;
        watch_->finished = true;
        try {
            timer_.attr("cancel")();
        } catch (py::error_already_set&) {
            // cancel() only sets an event; nothing is left to undo.
        }
    }

    bool expired() const { return watch_->expired; }

    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

private:
    std::shared_ptr<Watch> watch_;
    Watch* outer_watch_;
    py::object timer_;
};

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
    double deadline = now() + timeout;
    DeadlineTimer timer(timeout);
    try {
        py::object response = send_following_redirects(session, method, url, py::dict(options),
                                                        redirects, deadline, timeout);
        try {
            read_whole_body(response, deadline, timeout);
        } catch (...) {
            response.attr("close")();
            throw;
        }
        return response;
    } catch (py::error_already_set& error) {
        bool past_deadline = timer.expired() || now() >= deadline;
        if (past_deadline && !error.matches(request_errors().attr("Timeout"))) {
            raise_timeout(url, timeout, &error);
        }
        throw;
    }
}

}  // namespace telvoro
