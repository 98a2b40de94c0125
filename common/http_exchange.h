// HTTP exchanges bounded as a whole: in time (TELVORO_HTTP_TIMEOUT covers
// connecting, the headers and the body, redirects included), in size, and,
// for the REST API, in where they may be redirected. Shared by crm_api and
// fichaweb.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <string>

#include "common/http_settings.h"

namespace telvoro {

namespace py = pybind11;

// The largest answer body accepted, 32 MiB: far above any directory page or
// API listing, far below what would exhaust the host's memory.
extern const long long kLargestAnswerBytes;

// Makes a requests Session (or a subclass, such as requests_html's) ready for
// bounded_exchange: its connections' sockets then wait no longer than the
// time left to the exchange under way, so that the deadline also holds
// against a server that trickles its answer byte by byte.
void prepare_bounded_session(py::handle session);

enum class Redirects {
    kFollow,          // wherever they lead, as a browser would
    kSameOriginOnly,  // a redirect to another scheme, host or port is an error
};

// session.request(method, url, **options) with the body read whole before it
// returns (response.content, .json() and .html work as after a plain request).
// Redirects are followed here, as requests would follow them, within the
// limits of `redirects`. Raises
// - requests.Timeout when the whole exchange takes longer than the setting;
// - requests.RequestException when a redirect leaves the origin under
//   kSameOriginOnly (nothing is sent there) or the body passes
//   kLargestAnswerBytes (reading stops there);
// - requests.ChunkedEncodingError when the body ends before its Content-Length;
// - what requests raises for every other failure.
py::object bounded_exchange(py::handle session, const std::string& method, py::object url, py::dict options,
                            Redirects redirects);

// While it lives, every bounded_exchange of this thread ends `seconds` after
// its construction at the latest, however much of its own time-out is left:
// one deadline for several requests (a ring's lookup). Past it, requests'
// Timeout naming `setting`. Nested ones: the earliest deadline holds.
class OverallDeadline {
public:
    OverallDeadline(double seconds, std::string setting);
    ~OverallDeadline();
    OverallDeadline(const OverallDeadline&) = delete;
    OverallDeadline& operator=(const OverallDeadline&) = delete;
    // Whether its deadline has passed.
    bool passed() const;

private:
    double seconds_;
    std::string setting_;
    std::chrono::steady_clock::time_point deadline_;
    const OverallDeadline* outer_;
    friend py::object bounded_exchange(py::handle, const std::string&, py::object, py::dict, Redirects);
};

// While it lives, the exchanges of this thread read the environment's
// settings (proxies, certificate bundle: what a session with trust_env
// reads) once for each session and origin, not at every request: a listing
// of a thousand pages reads them once (each reading scans the whole
// environment twice). Nested ones share the outermost's reading.
class EnvironmentReadOnce {
public:
    EnvironmentReadOnce();
    ~EnvironmentReadOnce();
    EnvironmentReadOnce(const EnvironmentReadOnce&) = delete;
    EnvironmentReadOnce& operator=(const EnvironmentReadOnce&) = delete;

private:
    py::dict settings_;  // (session, scheme, host, port) -> merge_environment_settings' answer
    const EnvironmentReadOnce* outer_;
    friend py::object send_request(py::handle session, const std::string& method, py::handle url,
                                   py::dict options);
};

}  // namespace telvoro
