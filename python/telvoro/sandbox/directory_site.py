"""A company directory web site on 127.0.0.1, for the lookup's tests and the demo.

Pages are registered by path as they appear on the wire (percent escapes
included); every other path answers 404. Each request is recorded.

    with DirectorySite() as site:
        site.search("BAR-PEPE", [("/empresa/pepe-bar.html", "PEPE BAR SL")])
        site.profile("/empresa/pepe-bar.html", [("CIF", "B12345678")])
        os.environ["TELVORO_DIRECTORY_URL"] = site.search_base
"""
import html
import http.server
import itertools
import socket
import threading
from dataclasses import dataclass, field

from .serving import ServingThread

SEARCH_PREFIX = "/Actividad/"
VALUE_CLASS = "td-datos-externos"

# Anchors a result page carries besides the hits: none of them is a profile link.
DECOY_ANCHORS = (
    '<a href="/">Inicio</a>',
    '<a href="/Actividad/" title="">Actividades</a>',
    '<a href="/empresa/decoy-lower.html" title="ver perfil DECOY LOWER">DECOY LOWER</a>',
    '<a href="/empresa/decoy-other.html" title="Perfil DECOY OTHER">DECOY OTHER</a>',
    '<a title="Ver perfil SIN ENLACE">SIN ENLACE</a>',
    '<a name="ancla">ANCLA</a>',
)


@dataclass
class Answer:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=dict)
    delay: float = 0.0


@dataclass
class Request:
    method: str
    path: str  # as sent, percent escapes included
    headers: dict
    connection: int


def search_page(hits, decoys=True):
    """A result page. Each hit is (href, name) for a profile anchor, or a
    str of raw HTML put in as it stands."""
    anchors = []
    for hit in hits:
        if isinstance(hit, str):
            anchors.append(hit)
        else:
            href, name = hit
            anchors.append('<a href="%s" title="Ver perfil %s">%s</a>'
                           % (html.escape(href), html.escape(name), html.escape(name)))
    if decoys:
        anchors = list(DECOY_ANCHORS[:3]) + anchors + list(DECOY_ANCHORS[3:])
    items = "\n".join("<li>%s</li>" % anchor for anchor in anchors)
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Empresas</title></head>"
            "<body><ul class=\"resultados\">\n%s\n</ul></body></html>" % items)


def profile_pair(label, value):
    """A label text node directly followed by its value element."""
    return '<p>%s<span class="%s">%s</span></p>' % (html.escape(label), VALUE_CLASS, html.escape(value))


def profile_page(pairs, block=True, filler=""):
    """A company profile page. Each pair is (label, value), or a str of raw
    HTML put into the data block as it stands. A value element outside the
    block is there as a decoy."""
    parts = [pair if isinstance(pair, str) else profile_pair(*pair) for pair in pairs]
    inner = "".join(parts)
    content = '<div id="content-inner">%s</div>' % inner if block else '<div id="otro">%s</div>' % inner
    decoy = '<div id="pie">Fuera<span class="%s">no es un dato</span></div>' % VALUE_CLASS
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Ficha</title></head>"
            "<body>%s%s%s</body></html>" % (content, filler, decoy))


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def setup(self):
        super().setup()
        self.connection_id = self.server.site._connection_opened(self.connection)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.site._connection_closed(self.connection)

    def do_GET(self):
        site = self.server.site
        site._record(Request("GET", self.path, dict(self.headers.items()), self.connection_id))
        answer = site._answer_for(self.path)
        if answer.delay:
            site._stopping.wait(answer.delay)
        reason = http.server.BaseHTTPRequestHandler.responses.get(answer.status, ("",))[0]
        head = ["HTTP/1.1 %d %s" % (answer.status, reason),
                "Content-Length: %d" % len(answer.body)]
        headers = {"Content-Type": "text/html; charset=utf-8"}
        headers.update(answer.headers)
        head += ["%s: %s" % item for item in headers.items()]
        # One write per answer, so the client never waits on a delayed ACK.
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + answer.body)

    def log_message(self, format, *args):
        pass


class DirectorySite:
    def __init__(self):
        self.requests = []
        self._answers = {}
        self._prefix_answers = []
        self._lock = threading.Lock()
        self._open_sockets = set()
        self._connection_numbers = itertools.count(1)
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    # Life cycle

    def start(self):
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._server.daemon_threads = True
        self._server.site = self
        self._thread = ServingThread(self._server, "directory-site")
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        self._thread.stop()
        with self._lock:
            for connection in list(self._open_sockets):
                try:
                    connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc_info):
        self.stop()

    # Addresses

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self._server.server_address[1]

    @property
    def search_base(self):
        """The activity-search base address: ends in /Actividad/."""
        return self.base_url + SEARCH_PREFIX

    def url(self, path):
        return self.base_url + path

    # Pages

    def answer(self, path, body="", status=200, headers=None, delay=0.0):
        if isinstance(body, str):
            body = body.encode("utf-8")
        with self._lock:
            self._answers[path] = Answer(status, body, dict(headers or {}), delay)
        return self.url(path)

    def answer_prefix(self, prefix, body="", status=200, headers=None):
        """The answer for every path starting with `prefix` that has no page of its own."""
        if isinstance(body, str):
            body = body.encode("utf-8")
        with self._lock:
            self._prefix_answers.append((prefix, Answer(status, body, dict(headers or {}))))

    def redirect(self, path, location, status=302):
        return self.answer(path, "", status=status, headers={"Location": location})

    def search(self, segment, hits, decoys=True, status=200):
        """The result page for a term whose address form, as sent, is `segment`."""
        return self.answer(SEARCH_PREFIX + segment + "/", search_page(hits, decoys), status=status)

    def search_any(self, hits, decoys=True, status=200):
        """The result page for whatever term is searched."""
        self.answer_prefix(SEARCH_PREFIX, search_page(hits, decoys), status=status)

    def profile(self, path, pairs, block=True, filler="", status=200):
        return self.answer(path, profile_page(pairs, block, filler), status=status)

    # What was asked

    def paths(self):
        with self._lock:
            return [request.path for request in self.requests]

    def forget_requests(self):
        with self._lock:
            self.requests.clear()

    # Called by the handler threads

    def _answer_for(self, path):
        with self._lock:
            answer = self._answers.get(path)
            if answer is None:
                answer = next((candidate for prefix, candidate in self._prefix_answers
                               if path.startswith(prefix)), None)
        if answer is None:
            return Answer(404, b"<html><body>No existe</body></html>")
        return answer

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    def _connection_opened(self, connection):
        with self._lock:
            self._open_sockets.add(connection)
            return next(self._connection_numbers)

    def _connection_closed(self, connection):
        with self._lock:
            self._open_sockets.discard(connection)

