"""A ForceManager-like REST server for the tests and `telvoro demo`.

It listens on 127.0.0.1 (a free port), speaks HTTP/1.1 with keep-alive and
records every request: method, path, query, headers, body and which
connection carried it. A small in-memory store answers the resources the
client uses; switches make it answer with the errors the client must cope
with.
"""
import http.server
import itertools
import json
import os
import socket
import threading
import urllib.parse
from dataclasses import dataclass, field

from .serving import ServingThread

API_PATH = "/api/v4"
WEB_PATH = "/web/#/"


@dataclass
class RecordedRequest:
    method: str
    path: str  # as sent, still percent-encoded, without the query
    query: list  # [(name, value), ...] in the order sent
    raw_query: str
    headers: list  # [(name, value), ...] in the order sent
    body: bytes
    connection: int

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def json(self):
        return json.loads(self.body.decode("utf-8"))


@dataclass
class Store:
    accounts: list = field(default_factory=list)
    contacts: list = field(default_factory=list)
    sales: list = field(default_factory=list)
    products: list = field(default_factory=list)
    hooks: list = field(default_factory=list)
    extrafields: dict = field(default_factory=dict)  # resource -> definitions


def sample_store():
    return Store(
        accounts=[
            {"id": 12, "name": "Bar Pepe SL", "phone": "912345678"},
            {"id": 15, "name": "Talleres García", "phone": "934000111"},
        ],
        contacts=[{"id": 3, "firstName": "Ana", "lastName": "Ruiz"}],
        sales=[{"id": 1, "total": 120.5}],
        products=[{"id": 7, "model": "M7", "price": 3}],
        hooks=[],
        extrafields={
            "accounts": [
                {"description": "Z_CIF", "type": "text"},
                {"description": "Z_Provincia", "type": "text"},
                {"description": "Z_Empleados", "type": "integer"},
            ]
        },
    )


class ForceManagerServer:
    def __init__(self, api_key="key-1", private_key="secret-1", store=None):
        self.api_key = api_key
        self.private_key = private_key
        self.store = store if store is not None else sample_store()
        self.requests = []
        self.connections = 0
        self.valid_tokens = set()
        self._token_numbers = itertools.count(1)
        self._ids = itertools.count(1000)
        self._lock = threading.Lock()
        self._expire_sessions = 0
        self._canned = {}  # (method, path) -> (status, body bytes, content type)
        self._httpd = None
        self._thread = None

    # -- switches ---------------------------------------------------------
    def expire_session(self, times=1):
        """The next `times` authenticated requests get 401 and the token dies."""
        with self._lock:
            self._expire_sessions += times

    def answer(self, method, path, status, body, content_type="application/json", headers=()):
        """Answer every `method path` (below the API base) with this from now on."""
        if not isinstance(body, bytes):
            body = json.dumps(body).encode("utf-8")
        with self._lock:
            self._canned[(method, API_PATH + path)] = (status, body, content_type, tuple(headers))

    # -- life -------------------------------------------------------------
    @property
    def port(self):
        return self._httpd.server_address[1]

    @property
    def api_url(self):
        return "http://127.0.0.1:%d%s" % (self.port, API_PATH)

    @property
    def web_url(self):
        return "http://127.0.0.1:%d%s" % (self.port, WEB_PATH)

    def welcome_clients_in(self, folder):
        """Points clients constructed from now on at this server and leaves
        a config.ini with its credentials in `folder`, the current directory."""
        os.environ["TELVORO_FM_API_URL"] = self.api_url
        os.environ["TELVORO_FM_WEB_URL"] = self.web_url
        os.chdir(folder)
        with open("config.ini", "w", encoding="utf-8") as file:
            file.write("[api]\napi_key = %s\nprivate_key = %s\n" % (self.api_key, self.private_key))

    def start(self):
        server = self

        class Handler(_Handler):
            fm = server

        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        self._thread = ServingThread(self._httpd, "forcemanager-server")
        self._thread.start()
        return self

    def stop(self):
        if self._httpd is not None:
            self._thread.stop()
            self._httpd.server_close()
            self._httpd = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def clear(self):
        with self._lock:
            self.requests.clear()

    # -- what the handler asks ---------------------------------------------
    def _new_connection(self):
        with self._lock:
            self.connections += 1
            return self.connections

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    def _canned_answer(self, method, path):
        with self._lock:
            return self._canned.get((method, path))

    def _take_expiry(self, token):
        with self._lock:
            if self._expire_sessions > 0:
                self._expire_sessions -= 1
                self.valid_tokens.discard(token)
                return True
            return token not in self.valid_tokens

    def _login(self, body):
        try:
            credentials = json.loads(body.decode("utf-8"))
        except ValueError:
            return 400, {"error": "invalid body"}
        if credentials.get("username") == self.api_key and credentials.get("password") == self.private_key:
            token = "tok-%d" % next(self._token_numbers)
            with self._lock:
                self.valid_tokens.add(token)
            return 200, {"token": token}
        return 200, {"error": "Invalid credentials"}

    def _collection(self, name):
        aliases = {"companies": "accounts", "hook": "hooks"}
        name = aliases.get(name, name)
        collection = getattr(self.store, name, None)
        return collection if isinstance(collection, list) else None

    @staticmethod
    def _matches(record, where):
        """The where syntax the client sends: field='value' clauses joined by or."""
        for clause in where.split(" or "):
            name, equals, value = clause.strip().partition("=")
            if not equals or len(value) < 2 or value[0] != "'" or value[-1] != "'":
                raise ValueError(clause)
            if str(record.get(name.strip())) == value[1:-1]:
                return True
        return False

    def _route(self, method, parts, body, where=None):
        if parts == ["login"] and method == "POST":
            return self._login(body)
        if len(parts) == 2 and parts[0] == "extrafields" and method == "GET":
            definitions = self.store.extrafields.get(parts[1])
            if definitions is None:
                return 404, {"error": "Unknown resource", "code": 404}
            return 200, definitions
        collection = self._collection(parts[0]) if parts else None
        if collection is None:
            return 404, {"error": "Unknown entity", "code": 404}
        if method == "GET" and len(parts) == 1:
            if where is None:
                return 200, collection
            try:
                return 200, [record for record in collection if self._matches(record, where)]
            except ValueError:
                return 400, {"error": "Invalid where", "code": 400}
        if method == "POST" and len(parts) == 1:
            record = json.loads(body.decode("utf-8"))
            record = dict(record, id=next(self._ids))
            collection.append(record)
            return 200, {"id": record["id"], "message": "Created"}
        if len(parts) == 2 and method in ("GET", "PUT"):
            for record in collection:
                if str(record.get("id")) == parts[1]:
                    if method == "PUT":
                        record.update(json.loads(body.decode("utf-8")))
                    return 200, record
            return 404, {"error": "Entity not found", "code": 404}
        return 405, {"error": "Method not allowed"}


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fm = None  # the ForceManagerServer, set by a subclass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connection_number = self.fm._new_connection()

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_PUT(self):
        self._handle()

    def do_DELETE(self):
        self._handle()

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, raw_query = self.path.partition("?")
        request = RecordedRequest(
            method=self.command,
            path=path,
            query=urllib.parse.parse_qsl(raw_query, keep_blank_values=True),
            raw_query=raw_query,
            headers=list(self.headers.items()),
            body=body,
            connection=self.connection_number,
        )
        self.fm._record(request)

        canned = self.fm._canned_answer(self.command, path)
        if canned is not None:
            self._send(*canned)
            return
        if not path.startswith(API_PATH + "/"):
            self._send_json(404, {"error": "Not found"})
            return
        parts = [urllib.parse.unquote(p) for p in path[len(API_PATH) + 1:].split("/")]
        if parts != ["login"] and self.fm._take_expiry(request.header("X-Session-Key")):
            self._send_json(401, {"error": "Session expired", "code": 401})
            return
        status, answer = self.fm._route(self.command, parts, body, dict(request.query).get("where"))
        self._send_json(status, answer)

    def _send_json(self, status, answer):
        self._send(status, json.dumps(answer).encode("utf-8"), "application/json")

    def _send(self, status, body, content_type, extra_headers=()):
        # Status line, headers and body in one write, so the client never
        # waits for a delayed ACK between two small segments.
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = ""
        lines = ["HTTP/1.1 %d %s" % (status, reason), "Content-Type: " + content_type,
                 "Content-Length: %d" % len(body)]
        lines += ["%s: %s" % header for header in extra_headers]
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        self.wfile.write(head + body)
        self.wfile.flush()
