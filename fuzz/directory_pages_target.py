"""The directory's pages as the lookup reads them, served on 127.0.0.1: the
input is a result page, a form feed, and the company page every hit leads to;
after a second form feed, the name looked up (text that may hold lone
surrogates; "talleres garcia" without one)."""
import http.server
import os
import threading

import atheris
import requests

from support import fuzz, text

with atheris.instrument_imports(include=["bs4", "requests_html", "parse"]):
    import bs4  # noqa: F401 (their branches guide the fuzzer too)
    import requests_html  # noqa: F401
import fichaweb
from fake_sg import FakeToolkit

pages = {"results": b"", "company": b""}


class Pages(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        body = pages["results" if self.path.startswith("/Actividad/") else "company"]
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


def serve():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    os.environ["TELVORO_DIRECTORY_URL"] = "http://127.0.0.1:%d/Actividad/" % server.server_address[1]


def test_one_input(data):
    pages["results"], _, rest = data.partition(b"\f")
    pages["company"], named, name = rest.partition(b"\f")
    fichaweb.sg = FakeToolkit()
    fichaweb.sg.script((None, None))  # a choice window, if any, is closed
    try:
        record = fichaweb.fichaweb(text(name) if named else "talleres garcia")
    except (requests.RequestException, RecursionError):
        return  # an answer that is not a page (or too large), nesting past Python's limit
    except UnicodeEncodeError as error:
        assert named, error  # a name that cannot be sent (a lone surrogate in it)
        return
    assert isinstance(record, dict)


if __name__ == "__main__":
    serve()
    fuzz(test_one_input)
