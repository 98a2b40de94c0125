"""A ForceManager-like REST server for the tests and `telvoro demo`.

It listens on 127.0.0.1 (a free port), speaks HTTP/1.1 with keep-alive and
records every request: method, path, query, headers, body and which
connection carried it. It answers as the REST API v4's documentation says
the service does: listings paged (`page` from 0, the page size in the
`X-FM-Entity-Count` or `Count` header, 50 by default; calls by `offset` and
`count`), `order` descending, `where` read as the SQL-like filter it is,
records with every standard field (null when unset) and references as
{"id", "value"}, extra-field values under `Z_<fieldName>` keys, and an
unknown id or resource answered 400 with a `Message`. Switches make it
answer with the errors a client must also cope with.
"""
import http.server
import itertools
import json
import os
import re
import socket
import threading
import urllib.parse
from dataclasses import dataclass, field

from . import where_filter
from .serving import ServingThread

API_PATH = "/api/v4"
WEB_PATH = "/web/#/"
PAGE_SIZE = 50
PAGE_SIZE_HEADERS = ("X-FM-Entity-Count", "Count")

# The resources that have extra fields.
EXTRA_FIELD_RESOURCES = ("accounts", "activities", "calendar", "contacts", "opportunities", "products",
                         "rates", "salesorders", "users")

ACCOUNT_FIELDS = ("id", "name", "address1", "address2", "branchId", "city", "comment", "countryId",
                  "dateCreated", "dateUpdated", "email", "extId", "fax", "phone", "phone2", "phone3",
                  "postcode", "rateId", "salesRepId1", "typeId", "deleted")
CONTACT_FIELDS = ("id", "firstName", "lastName", "accountId", "email", "phone1", "phone2", "salesRepId",
                  "dateCreated", "dateUpdated", "deleted")
USER_FIELDS = ("id", "email", "name", "surname", "phone", "phoneExtension", "branchId")
CALL_FIELDS = ("id", "phone", "accountId", "salesRepId", "type", "duration", "startDate", "endDate",
               "contactId", "opportunityId", "phoneAlias", "description", "terminalType")
ACTIVITY_FIELDS = ("id", "accountId", "typeId", "salesRepId", "date", "contactId", "comment")
HOOK_FIELDS = ("id", "action", "entity", "name", "url", "version", "date_created", "secret_key")

CALL_DATE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}$")
ACTIVITY_DATE = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$")
NOW = "2026-12-31T09:00:00Z"

# What a record's address in the web application shows: the browser keeps
# the part after # to itself, so the page reads it.
WEB_PAGE = """<!DOCTYPE html>
<html lang="es"><head><meta charset="utf-8"><title>Telvoro sandbox CRM</title></head>
<body><h1>Telvoro sandbox CRM</h1>
<p>The CRM's web application would show <strong id="record">this record</strong> here.</p>
<script>document.getElementById("record").textContent = decodeURIComponent(location.hash.slice(2));</script>
</body></html>
""".encode("utf-8")

BAD_REQUEST = {"Message": "Bad Request"}
NO_SUCH_RESOURCE = {"Message": "resource does not exist", "code": 910}
NO_SUCH_CALL = {"code": -1, "error": "not exist"}


class Refused(Exception):
    """Ends a request with this status and JSON body."""

    def __init__(self, status, body):
        super().__init__(body)
        self.status = status
        self.body = body


def bad_request(message):
    return Refused(400, {"Message": message})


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
    """The records as stored: references as plain ids, extra-field values
    under their Z_ keys; the server shapes them as the service sends them."""
    accounts: list = field(default_factory=list)
    contacts: list = field(default_factory=list)
    sales: list = field(default_factory=list)
    products: list = field(default_factory=list)
    hooks: list = field(default_factory=list)
    users: list = field(default_factory=list)
    activity_types: list = field(default_factory=lambda: [
        {"id": 1, "description": "Visita", "phoneCall": False},
        {"id": 9, "description": "Llamada Telefónica", "phoneCall": True}])
    calls: list = field(default_factory=list)
    activities: list = field(default_factory=list)
    extrafields: dict = field(default_factory=dict)  # resource -> definitions
    branches: dict = field(default_factory=lambda: {16: "Headquarter"})
    countries: dict = field(default_factory=lambda: {73: "España", 112: "Italy"})
    account_types: dict = field(default_factory=lambda: {1: "Cliente", 2: "Potencial"})


def extra_field(number, entity, field_name, description, kind):
    """An extra-field definition as the service lists it."""
    return {"id": number, "entity": entity, "fieldName": field_name, "description": description, "type": kind,
            "defaultValue": None, "branches": [], "dateCreated": "2024-03-01T10:00:00Z",
            "dateUpdated": "2024-03-01T10:00:00Z", "dateDeleted": None}


def sample_store():
    return Store(
        accounts=[
            {"id": 12, "name": "Bar Pepe SL", "phone": "912345678", "branchId": 16, "salesRepId1": 3},
            {"id": 15, "name": "Talleres García", "phone": "934000111", "branchId": 16, "salesRepId1": 3,
             "Z_CIF": "B28123456"},
        ],
        contacts=[{"id": 3, "firstName": "Ana", "lastName": "Ruiz", "accountId": 12}],
        sales=[{"id": 1, "total": 120.5}],
        products=[{"id": 7, "model": "M7", "price": 3}],
        users=[{"id": 3, "email": "recepcion@example.es", "name": "Marta", "surname": "Ruiz",
                "phone": "910000000", "phoneExtension": "100", "branchId": 16}],
        extrafields={
            "accounts": [
                extra_field(1, "accounts", "CIF", "CIF", "text"),
                extra_field(2, "accounts", "Provincia", "Provincia", "text"),
                extra_field(3, "accounts", "EmployeesNumber", "Número de empleados", "integer"),
            ]
        },
    )


def z_key(field_name):
    """The record key of an extra field: the prefix only when missing."""
    return field_name if field_name.startswith("Z_") else "Z_" + field_name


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
        """Answer every `method path` (below the API base) with this from now on;
        a callable body is called with each request and its value sent as JSON."""
        if not isinstance(body, bytes) and not callable(body):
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

    def welcome_clients_in(self, folder, extra_settings=""):
        """Points clients constructed from now on at this server and leaves
        a config.ini with its credentials in `folder`, the current directory."""
        os.environ["TELVORO_FM_API_URL"] = self.api_url
        os.environ["TELVORO_FM_WEB_URL"] = self.web_url
        os.chdir(folder)
        with open("config.ini", "w", encoding="utf-8") as file:
            file.write("[api]\napi_key = %s\nprivate_key = %s\n%s" % (self.api_key, self.private_key,
                                                                       extra_settings))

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

    # -- records as the service shapes them --------------------------------
    def shaped(self, resource, record):
        """`record` of `resource` as the service sends it."""
        shape = _SHAPES.get(resource)
        if shape is None:
            return dict(record)
        fields, references = shape
        result = {name: record.get(name) for name in fields}
        for name, table in references.items():
            if result.get(name) is not None:
                result[name] = {"id": result[name], "value": self._reference_value(table, result[name])}
        if resource == "calls":
            for name in ("accountId", "salesRepId", "contactId", "opportunityId"):
                if result[name] is None:
                    result[name] = -1
        for definition in self.store.extrafields.get(resource, []):
            key = z_key(definition["fieldName"])
            result[key] = record.get(key)
        for key, value in record.items():
            result.setdefault(key, value)
        return result

    def _reference_value(self, table, number):
        if table in ("users", "accounts"):
            for record in getattr(self.store, table):
                if record.get("id") == number:
                    names = (record.get("name"), record.get("surname"))
                    return " ".join(part for part in names if part)
            return None
        return getattr(self.store, table).get(number)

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

    def _collection(self, resource):
        name = _COLLECTIONS.get(resource)
        if name is None:
            raise Refused(400, NO_SUCH_RESOURCE)
        return getattr(self.store, name)

    def _route(self, request):
        method = request.method
        parts = [urllib.parse.unquote(p) for p in request.path[len(API_PATH) + 1:].split("/")]
        if parts == ["login"] and method == "POST":
            return self._login(request.body)
        query = dict(request.query)
        if parts[0] == "extrafields" and len(parts) == 2 and method == "GET":
            if parts[1] not in EXTRA_FIELD_RESOURCES:
                raise Refused(400, NO_SUCH_RESOURCE)
            definitions = self.store.extrafields.get(parts[1], [])
            return 200, self._listing(definitions, query, request)
        resource = parts[0]
        collection = self._collection(resource)
        if len(parts) > 2 or (len(parts) == 2 and method == "POST"):
            raise Refused(400, BAD_REQUEST)
        if len(parts) == 1:
            if method == "GET":
                return 200, self._listing(collection, query, request, by_offset=resource == "calls",
                                          shape=lambda record: self.shaped(resource, record))
            if method == "POST":
                return 200, self._create(resource, collection, _json_body(request))
            raise Refused(400, BAD_REQUEST)
        record = self._find(resource, collection, parts[1])
        if method == "GET":
            return 200, self.shaped(resource, record)
        if method == "PUT":
            changes = _json_body(request)
            self._check_fields(resource, changes)
            record.update(self._stored_values(resource, changes))
            return 200, {"Message": "entity updated"}
        if method == "DELETE":
            collection.remove(record)
            return 200, {"Message": "entity deleted"}
        raise Refused(400, BAD_REQUEST)

    def _find(self, resource, collection, id_text):
        for record in collection:
            if str(record.get("id")) == id_text:
                return record
        raise Refused(400, NO_SUCH_CALL if resource == "calls" else BAD_REQUEST)

    def _listing(self, records, query, request, by_offset=False, shape=None):
        """A page of `records`, each as shape(record) when a shape is given:
        all of them shaped for a filter or an order, else only the page, so
        that a large store pages quickly."""
        where = query.get("where")
        order = query.get("order")
        if shape is not None and (where is not None or order is not None):
            records = [shape(record) for record in records]
            shape = None
        if where is not None:
            try:
                records = where_filter.select(records, where)
            except where_filter.WhereError as error:
                raise Refused(400, {"Message": "Internal data Error", "code": 901, "detail": str(error)})
        if order is not None:
            records = _ordered(records, order)
        if by_offset:
            start = _whole_number(query.get("offset", "0"), "offset")
            size = _whole_number(query.get("count", str(PAGE_SIZE)), "count", least=1)
        else:
            size_text = next((request.header(name) for name in PAGE_SIZE_HEADERS if request.header(name)),
                             str(PAGE_SIZE))
            size = _whole_number(size_text, "the page size", least=1)
            start = _whole_number(query.get("page", "0"), "page") * size
        page = records[start:start + size]
        return page if shape is None else [shape(record) for record in page]

    def _create(self, resource, collection, body):
        self._check_fields(resource, body)
        for name in _REQUIRED.get(resource, ()):
            if body.get(name) in (None, ""):
                raise bad_request("%s is required" % name)
        if resource == "calls":
            self._check_call(body)
        if resource == "activities" and not ACTIVITY_DATE.match(str(body.get("date"))):
            raise bad_request("date must be written YYYY-MM-DD hh:mm:ss")
        record = dict(self._stored_values(resource, body), id=next(self._ids))
        if resource in ("accounts", "contacts"):
            record.setdefault("dateCreated", NOW)
        if resource == "hooks":
            record.update(date_created=NOW, secret_key="hook-secret-%d" % record["id"])
        collection.append(record)
        return {"Message": "entity created", "id": record["id"]}

    def _check_call(self, body):
        if not isinstance(body.get("phone"), str):
            raise bad_request("phone must be text")
        if not any(account.get("id") == body.get("accountId") for account in self.store.accounts):
            raise bad_request("accountId %r is no account" % (body.get("accountId"),))
        if not any(user.get("id") == body.get("salesRepId") for user in self.store.users):
            raise bad_request("salesRepId %r is no user" % (body.get("salesRepId"),))
        if body.get("type", 0) not in (0, 1, 2):
            raise bad_request("type is 0 incoming, 1 outgoing or 2 missed")
        for name in ("startDate", "endDate"):
            if name in body and not CALL_DATE.match(str(body[name])):
                raise bad_request("%s must be written YYYY/MM/DD hh:mm:ss" % name)
        if "duration" in body and (not isinstance(body["duration"], int) or body["duration"] < 0):
            raise bad_request("duration is whole seconds")

    def _check_fields(self, resource, body):
        if not isinstance(body, dict):
            raise bad_request("the body is not an object")
        shape = _SHAPES.get(resource)
        if shape is None:
            return
        known = set(shape[0]) | {z_key(d["fieldName"]) for d in self.store.extrafields.get(resource, [])}
        for name, value in body.items():
            if name not in known or name == "id":
                raise bad_request("%s has no field %s" % (resource, name))
            if name.startswith("Z_") and value is not None and not isinstance(value, str):
                raise bad_request("the extra field %s takes text" % name)

    def _stored_values(self, resource, body):
        """References given as {"id", "value"} are kept by their id."""
        values = {}
        references = _SHAPES.get(resource, ((), {}))[1]
        for name, value in body.items():
            if name in references and isinstance(value, dict):
                value = value.get("id")
            values[name] = value
        return values


# resource -> (standard fields, {reference field: the table naming its value})
_SHAPES = {
    "accounts": (ACCOUNT_FIELDS, {"branchId": "branches", "countryId": "countries", "salesRepId1": "users",
                                  "typeId": "account_types"}),
    "contacts": (CONTACT_FIELDS, {"accountId": "accounts", "salesRepId": "users"}),
    "users": (USER_FIELDS, {"branchId": "branches"}),
    "calls": (CALL_FIELDS, {}),
    "activities": (ACTIVITY_FIELDS, {}),
    "hooks": (HOOK_FIELDS, {}),
}
_REQUIRED = {
    "accounts": ("branchId", "name", "salesRepId1"),
    "calls": ("phone", "accountId", "salesRepId"),
    "activities": ("accountId", "typeId", "salesRepId", "date"),
    "hooks": ("action", "entity", "name", "url"),
}
# resource -> Store attribute
_COLLECTIONS = {"accounts": "accounts", "contacts": "contacts", "sales": "sales", "products": "products",
                "hooks": "hooks", "users": "users", "activityTypes": "activity_types", "calls": "calls",
                "activities": "activities"}


def _json_body(request):
    try:
        return json.loads(request.body.decode("utf-8"))
    except ValueError:
        raise bad_request("the body is not JSON")


def _whole_number(text, what, least=0):
    try:
        number = int(text)
    except (TypeError, ValueError):
        number = None
    if number is None or number < least:
        raise bad_request("%s must be a whole number from %d" % (what, least))
    return number


def _ordered(records, attribute):
    if records and not any(key.lower() == attribute.lower() for key in records[0]):
        raise Refused(400, {"Message": "Internal data Error", "code": 901})

    def key(record):
        value = where_filter.field_value(record, attribute)
        if isinstance(value, str):
            value = value.casefold()
        return (value is not None, value if value is not None else 0)

    try:
        return sorted(records, key=key, reverse=True)
    except TypeError:  # numbers and text in one column: text order, as a database would cast
        return sorted(records, key=lambda record: str(key(record)), reverse=True)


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
            status, canned_body, content_type, extra_headers = canned
            if callable(canned_body):
                canned_body = json.dumps(canned_body(request)).encode("utf-8")
            self._send(status, canned_body, content_type, extra_headers)
            return
        if path == WEB_PATH.split("#")[0] and self.command == "GET":
            self._send(200, WEB_PAGE, "text/html; charset=utf-8")
            return
        if not path.startswith(API_PATH + "/"):
            self._send_json(404, {"error": "Not found"})
            return
        if path != API_PATH + "/login" and self.fm._take_expiry(request.header("X-Session-Key")):
            self._send_json(401, {"error": "Session expired", "code": 401})
            return
        try:
            status, answer = self.fm._route(request)
        except Refused as refused:
            status, answer = refused.status, refused.body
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
