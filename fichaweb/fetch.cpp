// The page fetcher `get_request` and the closing rules every fetch follows.
#include "common/http_exchange.h"
#include "fichaweb/fichaweb.h"

namespace fichaweb {

namespace {

// Seconds the browser waits after running the page's scripts, and the most
// it may take to load the page, when a rendered page is asked for.
const int kRenderSleepSeconds = 1;
const int kRenderTimeoutSeconds = 40;
const int kStatusOk = 200;

bool answered_ok(py::handle response) {
    py::object status = response.attr("status_code");
    return status.equal(py::int_(kStatusOk));
}

// Runs the page's JavaScript; the rendered page replaces response.html.
// A page that cannot be rendered raises: the caller asked for the rendered
// page, and the unrendered one would pass for it.
void render_page(py::handle response) {
    response.attr("html").attr("render")(py::arg("sleep") = kRenderSleepSeconds,
                                         py::arg("timeout") = kRenderTimeoutSeconds);
}

}  // namespace

py::object get_request(py::object url, py::object render) {
    telvoro::http_timeout();  // a bad setting fails before anything is built
    bool rendering = telvoro::truthy(render);
    // A fresh session for every page: no cookies or connections carry over.
    py::object session = module_namespace.global("requests_html").attr("HTMLSession")();
    py::object page = py::none();
    close_after(session, [&] {
        telvoro::prepare_bounded_session(session);
        // The directory is sent no secret, so its redirects go wherever they lead.
        py::object response =
            telvoro::bounded_exchange(session, "GET", url, py::dict(), telvoro::Redirects::kFollow);
        close_on_error(response, [&] {
            if (!answered_ok(response)) {
                return;
            }
            if (rendering) {
                render_page(response);
            }
            page = response;
        });
        if (page.is_none()) {
            response.attr("close")();
        }
    });
    return page;
}

}  // namespace fichaweb
