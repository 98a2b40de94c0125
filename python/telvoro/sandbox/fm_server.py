"""A ForceManager-like REST server for the tests and `telvoro demo`.

It listens on 127.0.0.1 (a free port), speaks HTTP/1.1 with keep-alive and
records every request: method, path, query, headers, body and which
connection carried it. It answers as the REST API v4's documentation says
the service does: listings paged (`page` from 0, the page size in the
`X-FM-Entity-Count` or `Count` header, 50 by default; calls by `offset` and
`count`), `order` descending, `where` read as the SQL-like filter it is,
records with every standard field (null when unset) and references as
{"id", "value"}, extra-field values under `Z_<fieldName>` keys, and an
unknown id or resource answered 400 with a `Message`. Accounts, contacts
and calls carry `dateCreated` stamps (accounts and contacts `dateUpdated`
too), and a deleted account, contact, call or calendar record stays,
marked `deleted`, and is still listed. The calendar holds events and tasks
(`task`), found again by the `extId` another system gave them; an update
changes only the fields sent. Switches
make it answer with the errors a client must also cope with, or fail as an
unreachable or overloaded service does (`fault`).

Listings shape only the records they send, and keep the order of a sort
until the sorted values change, so a store of tens of thousands of records
answers a page at about the cost of the page.
"""
import datetime
import http.server
import itertools
import json
import os
import re
import socket
import sys
import struct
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
                  "dateCreated", "dateUpdated", "dateDeleted", "email", "extId", "fax", "phone", "phone2",
                  "phone3", "postcode", "rateId", "salesRepId1", "typeId", "deleted")
CONTACT_FIELDS = ("id", "UseCompanyAddress", "accountId", "address1", "birthday", "city", "comment", "countryId",
                  "dateCreated", "dateDeleted", "dateUpdated", "deleted", "email", "email2", "email3", "extId",
                  "fax", "firstName", "gender", "lastName", "linkedin", "marketingCommunications",
                  "permissionLevel", "phone1", "phone2", "postcode", "readOnly", "region", "salesRepId",
                  "salesRepIdCreated", "salesRepIdDeleted", "salesRepIdUpdated", "skype", "typeId")
USER_FIELDS = ("id", "email", "name", "surname", "phone", "phoneExtension", "branchId", "isActive", "deleted")
CALL_FIELDS = ("id", "phone", "accountId", "salesRepId", "type", "duration", "startDate", "endDate",
               "contactId", "opportunityId", "phoneAlias", "description", "terminalType", "timeZoneId",
               "dateCreated", "deleted", "dateDeleted", "salesRepIdCreated", "salesRepIdUpdated",
               "salesRepIdDeleted")
CALENDAR_FIELDS = ("id", "task", "completed", "subject", "comment", "accountId", "contactId", "opportunityId",
                   "salesRepId", "branchId", "typeId", "startDate", "endDate", "startHour", "endHour", "allDay",
                   "reminder", "sendNotification", "readOnly", "permissionLevel", "extId", "deleted",
                   "dateCreated", "dateUpdated", "dateDeleted")
ACTIVITY_FIELDS = ("id", "accountId", "typeId", "salesRepId", "date", "contactId", "comment")
HOOK_FIELDS = ("id", "action", "entity", "name", "url", "version", "date_created", "secret_key")

CALL_DATE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}$")
ACTIVITY_DATE = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$")
# A calendar record's day and hour, in the form of the documented example ("15/07/07", "23:59").
CALENDAR_DATE = re.compile(r"^\d{2}/\d{2}/\d{2}$")
CALENDAR_HOUR = re.compile(r"^([01]\d|2[0-3]):[0-5]\d$")
NOW = "2026-12-31T09:00:00Z"
# What only the server writes: a create or update naming one is refused.
SERVER_SET_FIELDS = ("id", "dateCreated", "dateUpdated", "dateDeleted", "deleted")
# Resources whose records are stamped on every change and only marked when deleted.
STAMPED_RESOURCES = ("accounts", "contacts", "calendar")
# Resources whose deleted records stay, marked, and are still listed.
MARKED_RESOURCES = STAMPED_RESOURCES + ("calls",)

# How the CRM fails, as `ForceManagerServer.fault` turns it on.
FAULT_KINDS = ("down", "503", "drop", "store-timeout", "hang")
# A held connection waits for a heal or a stop at most this long (seconds).
HOLD_LIMIT = 3600
SERVICE_UNAVAILABLE = {"Message": "Service Unavailable"}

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


class Collection(list):
    """A list of records that counts its changes, so that the server's index
    of it by id knows when to be made again; tests change it as any list."""

    def __init__(self, *args):
        super().__init__(*args)
        self.version = 0


def _counting(name):
    change = getattr(list, name)

    def changed(self, *args, **kwargs):
        self.version += 1
        return change(self, *args, **kwargs)

    changed.__name__ = name
    return changed


for _name in ("append", "extend", "insert", "remove", "pop", "clear", "sort", "reverse", "__setitem__",
              "__delitem__", "__iadd__", "__imul__"):
    setattr(Collection, _name, _counting(_name))


@dataclass
class Store:
    """The records as stored: references as plain ids, extra-field values
    under their Z_ keys; the server shapes them as the service sends them.
    Every list given or assigned becomes a Collection."""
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
    calendar: list = field(default_factory=list)  # events and tasks
    calendar_types: dict = field(default_factory=lambda: {1: "Tarea", 2: "Reunión"})
    extrafields: dict = field(default_factory=dict)  # resource -> definitions
    branches: dict = field(default_factory=lambda: {16: "Headquarter"})
    countries: dict = field(default_factory=lambda: {73: "España", 112: "Italy"})
    account_types: dict = field(default_factory=lambda: {1: "Cliente", 2: "Potencial"})
    genders: dict = field(default_factory=lambda: {1: "Hombre", 2: "Mujer"})

    def __setattr__(self, name, value):
        if isinstance(value, list) and not isinstance(value, Collection):
            value = Collection(value)
        super().__setattr__(name, value)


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


class _Fault:
    """A fault switched on: its kind, how many more requests meet it (None:
    until healed) and which requests it is limited to."""

    def __init__(self, kind, times, method, path, retry_after):
        self.kind = kind
        self.remaining = times
        self.method = method
        self.path = path
        self.retry_after = retry_after

    def applies_to(self, method, below):
        """`below`: the request's path below the API base, decoded; None
        for a path outside it, which only a fault without `path` meets."""
        if self.method is not None and method != self.method:
            return False
        if self.path is None:
            return True
        return below is not None and (below == self.path or below.startswith(self.path.rstrip("/") + "/"))

    @property
    def anywhere(self):
        return self.method is None and self.path is None


def _check_fault(kind, times, method, path, retry_after):
    if kind not in FAULT_KINDS:
        raise ValueError("unknown fault %r: the faults are %s" % (kind, ", ".join(FAULT_KINDS)))
    if times is not None and (isinstance(times, bool) or not isinstance(times, int) or times < 1):
        raise ValueError("times must be a whole number from 1, or None for until healed, not %r" % (times,))
    if method is not None and not isinstance(method, str):
        raise ValueError("method must be an HTTP method such as 'POST', not %r" % (method,))
    if path is not None and (not isinstance(path, str) or not path.startswith("/")):
        raise ValueError("path must be a path below the API base such as '/calls', not %r" % (path,))
    if retry_after is not None:
        if kind != "503":
            raise ValueError("retry_after goes with the 503 fault only")
        if isinstance(retry_after, bool) or not isinstance(retry_after, int) or retry_after < 0:
            raise ValueError("retry_after must be whole seconds from 0, not %r" % (retry_after,))


class ForceManagerServer:
    def __init__(self, api_key="key-1", private_key="secret-1", store=None):
        self.api_key = api_key
        self.private_key = private_key
        self.store = store if store is not None else sample_store()
        self.requests = []
        self.connections = 0
        self.refused = 0  # requests refused while "down"
        self.valid_tokens = set()
        self._token_numbers = itertools.count(1)
        self._ids = itertools.count(1000)
        self._lock = threading.Lock()
        self._store_lock = threading.RLock()
        self._expire_sessions = 0
        self._canned = {}  # (method, path) -> (status, body bytes, content type)
        self._faults = []  # _Fault, in the order turned on
        self._release = threading.Event()  # set to let the connections held now go
        self._last_stamp = None
        self._indexes = {}  # id(collection) -> (collection, its version, {record id: position})
        self._orders = {}  # (id(collection), field) -> (collection, the values sorted, positions in order)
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

    def fault(self, kind, *, times=None, method=None, path=None, retry_after=None):
        """Makes the CRM fail as `kind` says; `fault(None)` heals it.

        "down"           the request is neither handled nor answered: its connection
                         is reset (one opened while the whole server is down, before
                         anything is read); each adds 1 to `refused`, nothing is stored
        "503"            answered 503 {"Message": "Service Unavailable"}, with
                         `Retry-After: <retry_after>` when given; nothing stored
        "drop"           handled (a create stores its record), then the connection
                         closed without an answer
        "store-timeout"  handled, then the answer held back and the connection left
                         open until healed or stopped
        "hang"           read, then held unhandled and unanswered until healed or stopped

        `times`: how many requests meet it (None: until healed). `method` and
        `path` (below the API base, "/calls": that path and those below it)
        limit it to the requests they match; the login is a request like any
        other. A request meets the first fault with `times` that matches it,
        in the order turned on, and only then one without: those are the
        CRM's lasting state, the counted ones passing events in front of it
        (`fault("503")` then `fault("down", times=1)`: one refused, then
        503s). A fault without `times` replaces one without on the same
        method and path. Healing drops every fault and closes the held
        connections unanswered, as stopping does.
        """
        if kind is None:
            with self._lock:
                self._faults.clear()
            self._release_held()
            return
        _check_fault(kind, times, method, path, retry_after)
        method = method.upper() if method is not None else None
        with self._lock:
            if times is None:
                self._faults[:] = [fault for fault in self._faults
                                   if fault.remaining is not None or (fault.method, fault.path) != (method, path)]
            self._faults.append(_Fault(kind, times, method, path, retry_after))
            # Counted faults first, each group in the order turned on.
            self._faults.sort(key=lambda fault: fault.remaining is None)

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

        class Server(_HTTPServer):
            fm = server

        self._httpd = Server(("127.0.0.1", 0), Handler)
        self._thread = ServingThread(self._httpd, "forcemanager-server")
        self._thread.start()
        return self

    def stop(self):
        """Stops at once: held connections are let go, never waited for."""
        self._release_held()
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
        for name, default in _DEFAULTS.get(resource, {}).items():
            if result[name] is None:
                result[name] = default
        for name, table in references.items():
            if result.get(name) is not None:
                result[name] = {"id": result[name], "value": self._reference_value(table, result[name])}
        for definition in self.store.extrafields.get(resource, []):
            key = z_key(definition["fieldName"])
            result[key] = record.get(key)
        for key, value in record.items():
            result.setdefault(key, value)
        return result

    def _reference_value(self, table, number):
        if table in ("users", "accounts"):
            record = self._by_id(getattr(self.store, table), number)
            if record is None:
                return None
            names = (record.get("name"), record.get("surname"))
            return " ".join(part for part in names if part)
        return getattr(self.store, table).get(number)

    def _by_id(self, collection, number):
        """The first record of `collection` whose id is `number`, or None; the
        index is made again whenever the collection changed."""
        version = getattr(collection, "version", None)
        entry = self._indexes.get(id(collection))
        if entry is None or entry[0] is not collection or version is None or entry[1] != version:
            positions = {}
            for position, record in enumerate(collection):
                try:
                    positions.setdefault(record.get("id"), position)
                except TypeError:  # an id no record could be asked by
                    pass
            entry = (collection, version, positions)
            self._indexes[id(collection)] = entry
        try:
            position = entry[2].get(number)
        except TypeError:
            return None
        if position is None:
            return None
        if position < len(collection) and collection[position].get("id") == number:
            return collection[position]
        # An id changed in place, which the version does not count.
        return next((record for record in collection if record.get("id") == number), None)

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

    def _meet_fault(self, method, path):
        """The fault this request meets, or None, and the event that lets it go if held."""
        below = urllib.parse.unquote(path[len(API_PATH):]) if path.startswith(API_PATH + "/") else None
        with self._lock:
            for fault in self._faults:
                if fault.applies_to(method, below):
                    self._spend(fault)
                    return fault, self._release
        return None, None

    def _down_at_connect(self):
        """True when the whole server is down for the connection just accepted."""
        with self._lock:
            if self._faults and self._faults[0].kind == "down" and self._faults[0].anywhere:
                self._spend(self._faults[0])
                return True
        return False

    def _spend(self, fault):
        # Under the lock.
        if fault.remaining is not None:
            fault.remaining -= 1
            if fault.remaining == 0:
                self._faults.remove(fault)
        if fault.kind == "down":
            self.refused += 1

    def _release_held(self):
        with self._lock:
            release, self._release = self._release, threading.Event()
        release.set()

    def _stamp(self):
        """The current UTC time as the service writes it, at least a
        millisecond after this server's previous stamp, so that ordering by
        stamps is exact."""
        now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        now -= datetime.timedelta(microseconds=now.microsecond % 1000)
        with self._lock:
            if self._last_stamp is not None and now <= self._last_stamp:
                now = self._last_stamp + datetime.timedelta(milliseconds=1)
            self._last_stamp = now
        return now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000)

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
            return 200, self._listing(None, definitions, query, request)
        resource = parts[0]
        collection = self._collection(resource)
        if len(parts) > 2 or (len(parts) == 2 and method == "POST"):
            raise Refused(400, BAD_REQUEST)
        if len(parts) == 1:
            if method == "GET":
                return 200, self._listing(resource, collection, query, request, by_offset=resource == "calls")
            if method == "POST":
                return 200, self._create(resource, collection, _json_body(request))
            raise Refused(400, BAD_REQUEST)
        record = self._find(resource, collection, parts[1])
        if method == "GET":
            return 200, self.shaped(resource, record)
        if method == "PUT":
            # Only the fields sent change.
            changes = _json_body(request)
            self._check_fields(resource, changes)
            values = self._stored_values(resource, changes)
            self._check_values(resource, values)
            record.update(values)
            if resource in STAMPED_RESOURCES:
                record["dateUpdated"] = self._stamp()
            return 200, {"Message": "entity updated"}
        if method == "DELETE":
            if resource not in MARKED_RESOURCES:
                collection.remove(record)
            elif not record.get("deleted"):
                stamp = self._stamp()
                record.update(deleted=True, dateDeleted=stamp)
                if resource in STAMPED_RESOURCES:
                    record["dateUpdated"] = stamp
            return 200, {"Message": "entity deleted"}
        raise Refused(400, BAD_REQUEST)

    def _find(self, resource, collection, id_text):
        if id_text.isdigit() and str(int(id_text)) == id_text:
            record = self._by_id(collection, int(id_text))
            if record is not None:
                return record
        for record in collection:
            if str(record.get("id")) == id_text:
                return record
        raise Refused(400, NO_SUCH_CALL if resource == "calls" else BAD_REQUEST)

    def _listing(self, resource, records, query, request, by_offset=False):
        """The page the query asks for of the stored `records` of `resource`
        (None: sent as stored), shaped; only the page's records are shaped."""
        where = query.get("where")
        order = query.get("order")
        positions = None
        if where is not None:
            records = self._views(resource, records)
            try:
                records = where_filter.select(records, where)
            except where_filter.WhereError as error:
                raise Refused(400, {"Message": "Internal data Error", "code": 901, "detail": str(error)})
            if order is not None:
                name = self._order_field(resource, records, order)
                records = [records[position] for position in _descending(self._sort_values(resource, records, name))]
        elif order is not None:
            positions = self._ordered_positions(resource, records, order)
        if by_offset:
            start = _whole_number(query.get("offset", "0"), "offset")
            size = _whole_number(query.get("count", str(PAGE_SIZE)), "count", least=1)
        else:
            size_text = next((request.header(name) for name in PAGE_SIZE_HEADERS if request.header(name)),
                             str(PAGE_SIZE))
            size = _whole_number(size_text, "the page size", least=1)
            start = _whole_number(query.get("page", "0"), "page") * size
        if positions is not None:
            page = [records[position] for position in positions[start:start + size]]
        else:
            page = records[start:start + size]
        return [self.shaped(resource, record) for record in page]

    def _views(self, resource, records):
        """The records with every field of the resource (references by id,
        the defaults filled in): what a where reads."""
        shape = _SHAPES.get(resource)
        if shape is None:
            return list(records)
        blank = dict.fromkeys(shape[0])
        blank.update(dict.fromkeys(z_key(d["fieldName"]) for d in self.store.extrafields.get(resource, [])))
        views = [{**blank, **record} for record in records]
        for name, default in _DEFAULTS.get(resource, {}).items():
            for view in views:
                if view[name] is None:
                    view[name] = default
        return views

    def _order_field(self, resource, records, attribute):
        """The field `order=attribute` names (any case); 901 when the records have none such."""
        shape = _SHAPES.get(resource)
        known = []
        if shape is not None:
            known += shape[0]
            known += [z_key(d["fieldName"]) for d in self.store.extrafields.get(resource, [])]
        if records:
            known += records[0]
        for name in known:
            if name.lower() == attribute.lower():
                return name
        if records:
            raise Refused(400, {"Message": "Internal data Error", "code": 901})
        return attribute

    def _sort_values(self, resource, records, name):
        values = [record.get(name) for record in records]
        default = _DEFAULTS.get(resource, {}).get(name)
        if default is not None:
            values = [default if value is None else value for value in values]
        return values

    def _ordered_positions(self, resource, collection, attribute):
        """The positions of the collection's records, `order=attribute`;
        the sort is kept until the sorted values change."""
        name = self._order_field(resource, collection, attribute)
        values = self._sort_values(resource, collection, name)
        key = (id(collection), name)
        kept = self._orders.get(key)
        if kept is not None and kept[0] is collection and kept[1] == values:
            return kept[2]
        positions = _descending(values)
        self._orders[key] = (collection, values, positions)
        return positions

    def _create(self, resource, collection, body):
        self._check_fields(resource, body)
        for name in _REQUIRED.get(resource, ()):
            if body.get(name) in (None, ""):
                raise bad_request("%s is required" % name)
        values = self._stored_values(resource, body)
        self._check_values(resource, values)
        if resource == "activities" and not ACTIVITY_DATE.match(str(body.get("date"))):
            raise bad_request("date must be written YYYY-MM-DD hh:mm:ss")
        record = dict(values, id=next(self._ids))
        if resource in STAMPED_RESOURCES:
            record.update(dateCreated=self._stamp(), dateUpdated=None, deleted=False)
        if resource == "calls":
            record.update(dateCreated=self._stamp(), deleted=False)
        if resource == "hooks":
            record.update(date_created=NOW, secret_key="hook-secret-%d" % record["id"])
        collection.append(record)
        return {"Message": "entity created", "id": record["id"]}

    def _check_links(self, values, **tables):
        """Each named field of `values` holds the id of a record of its table."""
        for name, table in tables.items():
            if name not in values:
                continue
            number = values[name]
            if isinstance(number, bool) or not isinstance(number, int) or \
                    self._by_id(getattr(self.store, table), number) is None:
                raise bad_request("%s %r is no %s" % (name, number, _RECORD_NAMES[table]))

    def _check_values(self, resource, values):
        """The values of a create or of an update (only those sent) as the
        resource takes them; links by id."""
        if resource == "calls":
            self._check_call(values)
        if resource == "contacts":
            self._check_links(values, accountId="accounts", salesRepId="users")
        if resource == "calendar":
            self._check_calendar(values)

    def _check_call(self, values):
        if "phone" in values and not isinstance(values["phone"], str):
            raise bad_request("phone must be text")
        self._check_links(values, accountId="accounts", salesRepId="users")
        if values.get("type", 0) not in (0, 1, 2):
            raise bad_request("type is 0 incoming, 1 outgoing or 2 missed")
        for name in ("startDate", "endDate"):
            if name in values and not CALL_DATE.match(str(values[name])):
                raise bad_request("%s must be written YYYY/MM/DD hh:mm:ss" % name)
        if "duration" in values and (isinstance(values["duration"], bool) or not isinstance(values["duration"], int)
                                     or values["duration"] < 0):
            raise bad_request("duration is whole seconds")
        if "description" in values and values["description"] is not None and \
                not isinstance(values["description"], str):
            raise bad_request("description must be text")

    def _check_calendar(self, values):
        # Every field is optional; a link given names a record.
        self._check_links({name: value for name, value in values.items() if value is not None},
                          accountId="accounts", contactId="contacts", salesRepId="users")
        for name in ("task", "completed", "allDay", "sendNotification", "readOnly"):
            if values.get(name) is not None and not isinstance(values[name], bool):
                raise bad_request("%s is true or false" % name)
        for name in ("startDate", "endDate"):
            if values.get(name) is not None and not CALENDAR_DATE.match(str(values[name])):
                raise bad_request("%s must be written as 15/07/07" % name)
        for name in ("startHour", "endHour"):
            if values.get(name) is not None and not CALENDAR_HOUR.match(str(values[name])):
                raise bad_request("%s must be written hh:mm" % name)
        for name in ("subject", "comment", "extId"):
            if values.get(name) is not None and not isinstance(values[name], str):
                raise bad_request("%s must be text" % name)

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
            if name in SERVER_SET_FIELDS:
                raise bad_request("%s of %s is set by the CRM itself" % (name, resource))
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
    "contacts": (CONTACT_FIELDS, {"accountId": "accounts", "countryId": "countries", "gender": "genders",
                                  "salesRepId": "users"}),
    "users": (USER_FIELDS, {"branchId": "branches"}),
    "calls": (CALL_FIELDS, {}),
    "calendar": (CALENDAR_FIELDS, {"accountId": "accounts", "salesRepId": "users", "branchId": "branches",
                                   "typeId": "calendar_types"}),
    "activities": (ACTIVITY_FIELDS, {}),
    "hooks": (HOOK_FIELDS, {}),
}
# resource -> {field: what an unset value reads as}; calls link nothing with -1.
_DEFAULTS = {
    "accounts": {"deleted": False},
    "contacts": {"deleted": False},
    "users": {"deleted": False, "isActive": True},
    "calls": {"accountId": -1, "salesRepId": -1, "contactId": -1, "opportunityId": -1, "deleted": False},
    "calendar": {"task": False, "completed": False, "deleted": False},
}
# What _check_links calls a record of each table.
_RECORD_NAMES = {"accounts": "account", "contacts": "contact", "users": "user"}
_REQUIRED = {
    "accounts": ("branchId", "name", "salesRepId1"),
    "contacts": ("accountId", "firstName", "lastName", "salesRepId"),
    "calls": ("phone", "accountId", "salesRepId"),
    "activities": ("accountId", "typeId", "salesRepId", "date"),
    "hooks": ("action", "entity", "name", "url"),
}
# resource -> Store attribute
_COLLECTIONS = {"accounts": "accounts", "contacts": "contacts", "sales": "sales", "products": "products",
                "hooks": "hooks", "users": "users", "activityTypes": "activity_types", "calls": "calls",
                "activities": "activities", "calendar": "calendar"}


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


def _sort_key(value):
    if isinstance(value, dict):  # a reference sorts by its id
        value = value.get("id")
    if isinstance(value, str):
        value = value.casefold()
    return (value is not None, value if value is not None else 0)


def _descending(values):
    """The positions of `values` from the greatest to the least, nulls last,
    text by its casefold; ties keep their order."""
    keys = [_sort_key(value) for value in values]
    try:
        return sorted(range(len(keys)), key=keys.__getitem__, reverse=True)
    except TypeError:  # numbers and text in one column: text order, as a database would cast
        texts = [str(key) for key in keys]
        return sorted(range(len(texts)), key=texts.__getitem__, reverse=True)


def _reset(connection, files=()):
    """Closes `connection` with a TCP reset, unanswered, as a host that
    refuses it does; `files` made on it are closed first, or the socket
    would stay open behind them."""
    # struct linger: two ints on POSIX, two unsigned shorts on Windows.
    layout = "HH" if os.name == "nt" else "ii"
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack(layout, 1, 0))
    for file in files:
        file.close()
    connection.close()


class _ConnectionReset(Exception):
    """Ends the handling of a connection with a reset."""


class _HTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    fm = None  # the ForceManagerServer, set by a subclass

    def handle_error(self, request, client_address):
        # A client that goes away mid-request (killed, timed out) is no fault of the server's.
        if isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
            return
        super().handle_error(request, client_address)

    def process_request(self, request, client_address):
        if self.fm._down_at_connect():
            _reset(request)
            return
        super().process_request(request, client_address)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fm = None  # the ForceManagerServer, set by a subclass

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connection_number = self.fm._new_connection()

    def handle(self):
        try:
            super().handle()
        except _ConnectionReset:
            _reset(self.connection, (self.rfile, self.wfile))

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

        fault, release = self.fm._meet_fault(self.command, path)
        kind = fault.kind if fault is not None else None
        if kind == "down":
            raise _ConnectionReset()
        if kind == "503":
            headers = [] if fault.retry_after is None else [("Retry-After", str(fault.retry_after))]
            self._send(503, json.dumps(SERVICE_UNAVAILABLE).encode("utf-8"), "application/json", headers)
            return
        if kind == "hang":
            self._hold(release)
            return
        answer = self._answer(request, path)
        if kind == "store-timeout":
            self._hold(release)
        elif kind == "drop":
            self.close_connection = True
        else:
            self._send(*answer)

    def _hold(self, release):
        """Keeps the connection open, unanswered, until the fault is healed
        or the server stops; then closes it."""
        release.wait(HOLD_LIMIT)
        self.close_connection = True

    def _answer(self, request, path):
        """(status, body, content type, headers) of the request, handled."""
        canned = self.fm._canned_answer(self.command, path)
        if canned is not None:
            status, canned_body, content_type, extra_headers = canned
            if callable(canned_body):
                canned_body = json.dumps(canned_body(request)).encode("utf-8")
            return status, canned_body, content_type, extra_headers
        if path == WEB_PATH.split("#")[0] and self.command == "GET":
            return 200, WEB_PAGE, "text/html; charset=utf-8", ()
        if not path.startswith(API_PATH + "/"):
            return _json_answer(404, {"error": "Not found"})
        if path != API_PATH + "/login" and self.fm._take_expiry(request.header("X-Session-Key")):
            return _json_answer(401, {"error": "Session expired", "code": 401})
        try:
            with self.fm._store_lock:
                status, answer = self.fm._route(request)
        except Refused as refused:
            status, answer = refused.status, refused.body
        return _json_answer(status, answer)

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


def _json_answer(status, answer):
    return status, json.dumps(answer).encode("utf-8"), "application/json", ()
