"""The client's construction, login and its one transport operation."""
import builtins
import json
import os
import socket
import threading

import pytest
import requests

import crm_api
from conftest import write_credentials
from forwarding_proxy import ForwardingProxy
from hostile_server import hostile_server  # noqa: F401

def test_the_addresses_are_read_from_os_environ_not_the_c_runtimes_copy(workdir, fm_server, directory_site,
                                                                         monkeypatch):
    import fichaweb

    write_credentials(workdir)
    elsewhere = "http://127.0.0.1:9"
    names = ("TELVORO_FM_API_URL", "TELVORO_FM_WEB_URL", "TELVORO_DIRECTORY_URL")
    for name in names:
        os.putenv(name, elsewhere)  # the C runtime's environment only
    try:
        client = crm_api.apicrmforce()
        directory_site.search("ACME", [])
        record = fichaweb.fichaweb("acme")
    finally:
        for name in names:
            os.putenv(name, os.environ[name])
    assert (client.base_url, client.web, record) == (fm_server.api_url, fm_server.web_url, {})
    assert directory_site.paths() == ["/Actividad/ACME/"]


LIST_HELP = "\n" + " " * 14 + "accounts, activities, calendar, contacts, opportunities, products, rates, salesorders, users\n" + " " * 14


def test_construction_logs_in_and_sets_the_attributes_in_order(client, fm_server):
    assert list(vars(client)) == [
        "variable", "headers", "fm_token", "base_url", "logged_in", "estado", "web", "listabbdd", "ultimoestado",
    ]
    assert client.ultimoestado is None  # the login's answer does not count
    assert type(client).__bases__ == (object,)
    assert isinstance(client.variable, crm_api.conf)
    assert client.headers == {"Accept": "*/*", "Content-Type": "application/json", "X-Session-Key": "tok-1"}
    assert client.fm_token == "tok-1"
    assert client.base_url == fm_server.api_url
    assert client.web == fm_server.web_url
    assert client.logged_in is True and client.estado is True
    assert client.listabbdd == LIST_HELP

    [login] = fm_server.requests
    assert (login.method, login.path, login.raw_query) == ("POST", "/api/v4/login", "")
    assert login.body == b'{"username": "key-1", "password": "secret-1"}'
    assert login.header("Content-Type") == "application/json"
    assert login.header("X-Session-Key") is None


def test_default_addresses_are_the_public_service(workdir, monkeypatch):
    monkeypatch.delenv("TELVORO_FM_API_URL", raising=False)
    monkeypatch.delenv("TELVORO_FM_WEB_URL", raising=False)
    write_credentials(workdir)
    monkeypatch.setattr(crm_api.apicrmforce, "login", lambda self: True)
    client = crm_api.apicrmforce()
    assert client.base_url.startswith("https://") and client.base_url.endswith("/api/v4")
    assert client.web.startswith("https://") and client.web.endswith("/#/")


@pytest.mark.parametrize(
    "args, kwargs, method, path, query, body",
    [
        (("accounts", "GET", 15), {}, "GET", "/api/v4/accounts/15", "", b""),
        (("accounts", "get", ""), {}, "GET", "/api/v4/accounts", "", b""),
        (("accounts", "get", 0), {}, "GET", "/api/v4/accounts", "", b""),
        (("accounts", "Get"), {"params": {"where": None}}, "GET", "/api/v4/accounts", "", b""),
        (("accounts", "get"), {"params": {"where": "name='X'"}}, "GET", "/api/v4/accounts", "where=name%3D%27X%27", b""),
        (("accounts", "put"), {"data": {"name": "N"}}, "PUT", "/api/v4/accounts/None", "", b'{"name": "N"}'),
        (("accounts", "PUT", 12), {"data": {"b": 1, "a": 2}}, "PUT", "/api/v4/accounts/12", "", b'{"b": 1, "a": 2}'),
        (("sales", "post", 7), {"data": {"total": 3}}, "POST", "/api/v4/sales", "", b'{"total": 3}'),
        (("accounts", "get", "1/../users"), {}, "GET", "/api/v4/accounts/1%2F..%2Fusers", "", b""),
        (("accounts", "get", "a?b#c%d"), {}, "GET", "/api/v4/accounts/a%3Fb%23c%25d", "", b""),
    ],
)
def test_request_sends_what_the_caller_asked(client, fm_server, args, kwargs, method, path, query, body):
    fm_server.clear()
    client.request(*args, **kwargs)
    [sent] = fm_server.requests
    assert (sent.method, sent.path, sent.raw_query, sent.body) == (method, path, query, body)
    assert sent.header("Accept") == "*/*"
    assert sent.header("Content-Type") == "application/json"
    assert sent.header("X-Session-Key") == client.fm_token


def test_request_takes_keywords_and_returns_the_decoded_answer(client, fm_server):
    record = client.request(entity="accounts", method="get", entityId=12, params=None, data=None)
    assert (record["id"], record["name"], record["phone"]) == (12, "Bar Pepe SL", "912345678")


def test_error_statuses_return_the_error_object(client):
    assert client.request("accounts", "get", 999) == {"Message": "Bad Request"}
    assert client.ultimoestado == 400


@pytest.mark.parametrize("answers, status", [
    ([], 200),
    ([("GET", "/accounts", 404, {"message": "gone"})], 404),
    ([("GET", "/accounts", 200, b"not json")], 200),
])
def test_the_status_of_the_last_answer_is_kept(client, fm_server, answers, status):
    client.request("accounts", "get", 999)
    for answer in answers:
        fm_server.answer(*answer)
    try:
        client.request("accounts", "get")
    except requests.exceptions.JSONDecodeError:
        pass
    assert client.ultimoestado == status


def test_the_kept_status_is_that_of_the_answer_after_a_fresh_login(client, fm_server):
    fm_server.expire_session()
    client.request("accounts", "get", 12)
    assert client.ultimoestado == 200


def test_body_that_is_not_json_raises_the_decoding_error(client, fm_server):
    fm_server.answer("GET", "/accounts", 200, b"", content_type="text/plain")
    with pytest.raises(requests.exceptions.JSONDecodeError):
        client.request("accounts", "get")


@pytest.mark.parametrize("method", ["delete", "PATCH", "head"])
def test_unknown_method_sends_nothing(client, fm_server, method):
    client.logged_in = False  # not even a login may go out
    fm_server.clear()
    with pytest.raises(ValueError, match=repr(method)):
        client.request("accounts", method, 1)
    assert fm_server.requests == []


@pytest.mark.parametrize("record_id", [".", ".."])
def test_dot_segments_are_refused(client, fm_server, record_id):
    fm_server.clear()
    with pytest.raises(ValueError):
        client.request("accounts", "get", record_id)
    assert fm_server.requests == []


def test_unserialisable_body_is_a_type_error_before_sending(client, fm_server):
    fm_server.clear()
    with pytest.raises(TypeError):
        client.request("accounts", "post", data={"when": object()})
    assert fm_server.requests == []


def test_request_logs_in_first_when_not_logged_in(client, fm_server):
    client.logged_in = False
    fm_server.clear()
    client.request("accounts", "get", 12)
    assert [(r.method, r.path) for r in fm_server.requests] == [
        ("POST", "/api/v4/login"), ("GET", "/api/v4/accounts/12"),
    ]
    assert fm_server.requests[1].header("X-Session-Key") == "tok-2"


@pytest.mark.parametrize(
    "kwargs, body",
    [
        ({"username": "", "password": ""}, {"username": "key-1", "password": "secret-1"}),
        ({"username": "other"}, {"username": "other", "password": "secret-1"}),
        ({"password": "p2"}, {"username": "key-1", "password": "p2"}),
        ({"username": "u", "password": "p"}, {"username": "u", "password": "p"}),
    ],
)
def test_login_uses_given_credentials_only_when_true(client, fm_server, kwargs, body):
    fm_server.api_key, fm_server.private_key = body["username"], body["password"]
    fm_server.clear()
    assert client.login(**kwargs) is True
    assert fm_server.requests[0].body == json.dumps(body).encode()
    assert client.variable.cvariables["api_key"] == "key-1"  # the stored ones stay


def test_login_replaces_the_token_in_place(client):
    headers = client.headers
    assert client.login() is True
    assert client.headers is headers and headers["X-Session-Key"] == client.fm_token == "tok-2"


def test_wrong_credentials_fail_with_key_error_naming_status_and_message(workdir, fm_server):
    write_credentials(workdir, private_key="wrong")
    with pytest.raises(KeyError, match="token") as raised:
        crm_api.apicrmforce()
    assert "HTTP 200" in str(raised.value) and "Invalid credentials" in str(raised.value)
    assert "wrong" not in str(raised.value)


@pytest.mark.parametrize(
    "status, body, content_type, error, shown",
    [
        (401, b'{"message": "key key-1 with secret-1 refused"}', "application/json", KeyError,
         ["HTTP 401", "key *** with *** refused"]),
        (200, b'["no", "token"]', "application/json", KeyError, ["HTTP 200"]),
        (503, b"<html><body><h1>Service down</h1>\n  <p>back soon</p></body></html>", "text/html",
         requests.exceptions.JSONDecodeError, ["HTTP 503", "Service down", "back soon"]),
        (502, b"", "text/plain", requests.exceptions.JSONDecodeError, ["HTTP 502"]),
    ],
    ids=["refused, secrets echoed", "no token", "html error page", "empty"],
)
def test_a_failed_login_keeps_its_type_and_says_what_happened(client, fm_server, status, body,
                                                               content_type, error, shown):
    fm_server.answer("POST", "/login", status, body, content_type=content_type)
    with pytest.raises(error) as raised:
        client.login()
    text = str(raised.value)
    assert all(part in text for part in shown), text
    assert "secret-1" not in text and "key-1" not in text


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
@pytest.mark.parametrize("target", ["other port", "other host", "other scheme"])
def test_the_login_is_never_redirected_to_another_origin(client, fm_server, hostile_server, status, target):
    elsewhere = {
        "other port": hostile_server.url("/steal"),
        "other host": "http://localhost:%d/steal" % fm_server.port,
        "other scheme": "https://127.0.0.1:%d/steal" % fm_server.port,
    }[target]
    fm_server.answer("POST", "/login", status, b"", headers=[("Location", elsewhere)])
    fm_server.clear()
    with pytest.raises(requests.exceptions.RequestException, match="not followed") as raised:
        client.login()
    assert repr(elsewhere.split("/")[2]) in str(raised.value)  # the target's host and port
    assert hostile_server.requests == []
    assert [r.path for r in fm_server.requests] == ["/api/v4/login"]


def test_a_request_with_the_session_key_is_never_redirected_to_another_origin(client, fm_server,
                                                                           hostile_server):
    fm_server.answer("GET", "/accounts", 302, b"", headers=[("Location", hostile_server.url("/accounts"))])
    with pytest.raises(requests.exceptions.RequestException, match="127.0.0.1:%d" % hostile_server.port):
        client.request("accounts", "get")
    assert hostile_server.requests == []


@pytest.mark.parametrize("status, method", [(301, "GET"), (302, "GET"), (307, "GET"), (308, "GET")])
def test_redirects_within_the_api_keep_working(client, fm_server, status, method):
    fm_server.answer("GET", "/old/12", status, b"", headers=[("Location", fm_server.api_url + "/accounts/12")])
    fm_server.clear()
    assert client.request("old", "get", 12)["id"] == 12
    moved = fm_server.requests[1]
    assert (moved.method, moved.path) == (method, "/api/v4/accounts/12")
    assert moved.header("X-Session-Key") == client.fm_token


def test_a_login_moved_within_the_api_keeps_its_body(client, fm_server):
    fm_server.answer("POST", "/x/login", 307, b"", headers=[("Location", "/api/v4/login")])
    client.base_url = fm_server.api_url + "/x"
    fm_server.clear()
    assert client.login() is True
    assert [r.path for r in fm_server.requests] == ["/api/v4/x/login", "/api/v4/login"]
    assert fm_server.requests[1].json() == {"username": "key-1", "password": "secret-1"}


def test_expired_session_logs_in_again_and_resends_once(client, fm_server):
    fm_server.expire_session()
    fm_server.clear()
    assert client.request("accounts", "get", 12)["id"] == 12
    assert [(r.method, r.path) for r in fm_server.requests] == [
        ("GET", "/api/v4/accounts/12"), ("POST", "/api/v4/login"), ("GET", "/api/v4/accounts/12"),
    ]
    assert fm_server.requests[2].header("X-Session-Key") == "tok-2" == client.fm_token


def test_second_expiry_is_returned_as_answered(client, fm_server):
    fm_server.expire_session(times=2)
    fm_server.clear()
    body = {"name": "N"}
    assert client.request("accounts", "put", 12, data=body) == {"error": "Session expired", "code": 401}
    methods = [(r.method, r.path) for r in fm_server.requests]
    assert methods == [("PUT", "/api/v4/accounts/12"), ("POST", "/api/v4/login"), ("PUT", "/api/v4/accounts/12")]
    assert fm_server.requests[0].body == fm_server.requests[2].body == b'{"name": "N"}'


def test_calls_share_one_connection_and_keep_no_cookies(client, fm_server):
    fm_server.answer("GET", "/sales", 200, [], headers=[("Set-Cookie", "track=1; Path=/")])
    for _ in range(5):
        client.request("sales", "get")
        client.request("accounts", "get", 12)
    assert fm_server.connections == 1
    assert {r.connection for r in fm_server.requests} == {1}
    assert all(r.header("Cookie") is None for r in fm_server.requests)


class RecordingToolkit:
    def __init__(self):
        self.popups = []

    def popup_error(self, *args, **kwargs):
        self.popups.append((args, kwargs))


@pytest.mark.parametrize(
    "api_key, private_key", [("", "secret-1"), ("key-1", ""), ("", "")],
)
def test_empty_credentials_show_the_popup_and_exit(workdir, fm_server, monkeypatch, api_key, private_key):
    write_credentials(workdir, api_key, private_key)
    toolkit = RecordingToolkit()
    monkeypatch.setattr(crm_api, "sg", toolkit)
    monkeypatch.delattr(builtins, "_", raising=False)
    with pytest.raises(SystemExit) as leaving:
        crm_api.apicrmforce()
    assert leaving.value.code is None
    assert toolkit.popups == [(("ERROR", "Necesito los datos API para seguir "), {})]
    assert fm_server.requests == []


def test_empty_credentials_popup_is_translated(workdir, fm_server, monkeypatch):
    write_credentials(workdir, "", "")
    toolkit = RecordingToolkit()
    monkeypatch.setattr(crm_api, "sg", toolkit)
    monkeypatch.setattr(builtins, "_", lambda text: "<" + text + ">", raising=False)
    with pytest.raises(SystemExit):
        crm_api.apicrmforce()
    assert toolkit.popups[0][0] == ("<ERROR>", "<Necesito los datos API para seguir >")


def test_module_globals_are_read_at_each_use(client, fm_server, monkeypatch):
    dumped = []

    class RecordingJson:
        @staticmethod
        def dumps(value):
            dumped.append(value)
            return json.dumps(value)

    monkeypatch.setattr(crm_api, "json", RecordingJson)
    client.request("products", "post", data={"model": "X"})
    assert dumped == [{"model": "X"}]

    sessions = []

    class RecordingRequests:
        @staticmethod
        def Session():
            sessions.append(requests.Session())
            return sessions[-1]

    monkeypatch.setattr(crm_api, "requests", RecordingRequests)
    crm_api.apicrmforce()
    assert len(sessions) == 1


@pytest.fixture
def silent_server():
    """Accepts connections and never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    accepted = []
    stop = threading.Event()

    def accept():
        listener.settimeout(0.2)
        while not stop.is_set():
            try:
                accepted.append(listener.accept()[0])
            except socket.timeout:
                pass

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    yield "http://127.0.0.1:%d/api/v4" % listener.getsockname()[1]
    stop.set()
    thread.join()
    for connection in accepted:
        connection.close()
    listener.close()


def test_a_server_that_never_answers_times_out(client, silent_server, monkeypatch):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "0.3")
    client.base_url = silent_server
    with pytest.raises(requests.exceptions.Timeout):
        client.request("accounts", "get")
    with pytest.raises(requests.exceptions.Timeout):
        client.login()


@pytest.mark.parametrize(
    "value", ["soon", "0", "-2", "nan", "inf", "1e300", "1e3", " 0x10", "0x10", "0,5", "+5", "5 ", "1.2.3",
              ".", "86400.5", "100000"])
def test_bad_time_out_setting_is_a_clear_error(client, fm_server, monkeypatch, value):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", value)
    fm_server.clear()
    with pytest.raises(ValueError, match="TELVORO_HTTP_TIMEOUT"):
        client.request("accounts", "get")
    assert fm_server.requests == []


@pytest.mark.parametrize("value", ["0.5", "2", ".5", "30.", "86400"])
def test_time_out_setting_reads_the_same_in_a_comma_decimal_locale(client, monkeypatch, value):
    # The C library's number reading follows LC_NUMERIC once a host calls
    # setlocale(LC_ALL, ""); a comma-decimal one, where installed, shows it.
    import locale

    for name in ("de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8", "de_DE", "es_ES"):
        try:
            locale.setlocale(locale.LC_NUMERIC, name)
            break
        except locale.Error:
            continue
    else:
        pytest.skip("no comma-decimal locale is installed")
    try:
        monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", value)
        assert client.request("accounts", "get", 12)["id"] == 12
    finally:
        locale.setlocale(locale.LC_NUMERIC, "C")


class Reentering:
    """An argument whose text calls the package again, without end."""

    def __init__(self, call):
        self.call = call

    def __str__(self):
        return self.call(self)


def test_re_entry_from_a_callback_raises_recursion_error_on_a_small_thread_stack(client):
    calls = {
        "filtro": lambda value: client.filtro(value),
        "request entity": lambda value: client.request(value, "get"),
        "request id": lambda value: client.request("accounts", "get", value),
    }
    outcome = {}

    def run():
        for name, call in calls.items():
            try:
                call(Reentering(call))
            except RecursionError:
                outcome[name] = "RecursionError"

    # Sanitized frames (scripts/sanitize) take several times the stack.
    previous = threading.stack_size(256 * 1024 * (4 if os.environ.get("TELVORO_SANITIZED") else 1))
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    assert outcome == dict.fromkeys(calls, "RecursionError")


@pytest.mark.parametrize(
    "call, argument",
    [
        (lambda c: c.request("acc\udcffounts", "get"), "entity"),
        (lambda c: c.request("accounts", "g\udcffet"), "method"),
        (lambda c: c.request("accounts", "get", "1\ud800"), "entityId"),
        (lambda c: c.request("accounts", "put", "\udcff", data={}), "entityId"),
        (lambda c: c.info("accounts", "\udcff"), "entityId"),
        (lambda c: c.filtro("91\udcff"), "ntlf"),
    ],
    ids=["entity", "method", "id", "put id", "info id", "filtro"],
)
def test_text_that_cannot_be_sent_is_an_encoding_error_naming_the_argument(client, fm_server, call, argument):
    fm_server.clear()
    with pytest.raises(UnicodeEncodeError, match=argument):
        call(client)
    assert fm_server.requests == []


@pytest.fixture
def proxied_crm(workdir, monkeypatch):
    """A sandbox CRM of several pages of accounts and contacts, reached
    through the proxy the environment names."""
    from telvoro.sandbox.fm_server import ForceManagerServer
    from telvoro.sandbox.sample_data import sized_store

    proxy = ForwardingProxy()
    with ForceManagerServer(store=sized_store(400, 130)) as server:
        monkeypatch.setenv("TELVORO_FM_API_URL", server.api_url)
        monkeypatch.setenv("TELVORO_FM_WEB_URL", server.web_url)
        for name in ("NO_PROXY", "no_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
            monkeypatch.delenv(name, raising=False)
        monkeypatch.setenv("HTTP_PROXY", proxy.address)
        monkeypatch.setenv("http_proxy", proxy.address)
        write_credentials(workdir)
        yield server, proxy
    proxy.close()


def test_every_page_of_a_listing_goes_through_the_proxy_the_environment_names(proxied_crm):
    server, proxy = proxied_crm
    client = crm_api.apicrmforce()
    assert len(client.Listacompleta("accounts")) == 400
    pages_read = []

    def expire_at_the_third_page(page):
        pages_read.append(page)
        if len(pages_read) == 2:
            server.expire_session()  # the next page is refused once, logged in again and sent again

    assert client.Listacompleta("contacts", porpagina=expire_at_the_third_page) == 130
    assert proxy.seen[-3:] == [("GET", "/api/v4/contacts"), ("POST", "/api/v4/login"), ("GET", "/api/v4/contacts")]
    assert client.llenaindice()["paginas"] >= 8
    client.update("accounts", 101, {"phone": "600 55 44 33"})
    assert client.refrescaindice() == 1
    pages = [request for request in server.requests if request.path.endswith(("/accounts", "/contacts"))]
    assert len(pages) >= 12
    assert proxy.seen == [(request.method, request.path) for request in server.requests]
