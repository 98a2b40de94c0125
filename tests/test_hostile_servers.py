"""Both network modules against servers that misbehave: every wait bounded as
a whole, bodies whole or refused, sizes bounded."""
import threading
import time

import pytest
import requests

import fichaweb
from hostile_server import TLS_FILE, HostileServer, Plan, hostile_server  # noqa: F401

PATH = "/api/v4/accounts"
LISTING = b'[{"id": 12, "name": "Bar Pepe SL"}]'


def fetcher(request, module, server):
    """Fetches PATH from `server` through one module or the other."""
    if module == "crm_api":
        client = request.getfixturevalue("client")  # logged in to the well-behaved server
        client.base_url = server.url("/api/v4")
        return lambda: client.request("accounts", "get")
    return lambda: fichaweb.get_request(server.url(PATH))


@pytest.fixture(params=["crm_api", "fichaweb"])
def fetch(request, hostile_server):
    return fetcher(request, request.param, hostile_server)


@pytest.fixture(params=["http", "https"])
def any_scheme_server(request, monkeypatch):
    """The hostile server over plain HTTP or over TLS, its certificate trusted."""
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", TLS_FILE)
    with HostileServer(tls=request.param == "https") as server:
        yield server


@pytest.fixture(params=["crm_api", "fichaweb"])
def fetch_any_scheme(request, any_scheme_server):
    return fetcher(request, request.param, any_scheme_server)


@pytest.mark.parametrize(
    "plan",
    [
        pytest.param(Plan(body=b"[" + b" " * 80 + b"]", byte_interval=0.05), id="body trickled"),
        pytest.param(Plan(body=LISTING, byte_interval=0.05, trickle_head=True), id="headers trickled"),
        pytest.param(Plan(body=b"[", announced_length=100, then="stall"), id="stalls after the headers"),
        pytest.param(Plan(body=b"", announced_length=None, then="stall"), id="stalls, no length"),
    ],
)
def test_the_whole_exchange_is_bounded_by_the_setting(fetch_any_scheme, any_scheme_server, monkeypatch, plan):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "0.5")
    any_scheme_server.plan(PATH, plan)
    started = time.monotonic()
    with pytest.raises(requests.exceptions.Timeout, match="TELVORO_HTTP_TIMEOUT"):
        fetch_any_scheme()
    assert 0.45 < time.monotonic() - started < 1.5


@pytest.fixture
def threads_started_here(monkeypatch):
    """The threads that the test's own thread starts (not the servers' threads)."""
    started = []
    caller = threading.get_ident()
    start = threading.Thread.start

    def recording_start(thread):
        if threading.get_ident() == caller:
            started.append(thread)
        start(thread)

    monkeypatch.setattr(threading.Thread, "start", recording_start)
    return started


def test_a_slow_but_complete_answer_within_the_setting_is_read_in_the_callers_thread_alone(
        fetch_any_scheme, any_scheme_server, monkeypatch, threads_started_here):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "3")
    any_scheme_server.plan(PATH, Plan(body=LISTING, byte_interval=0.005))
    answer = fetch_any_scheme()
    body = answer if isinstance(answer, list) else answer.json()
    assert body == [{"id": 12, "name": "Bar Pepe SL"}]
    assert threads_started_here == []


@pytest.mark.parametrize("missing", [1, 40])
def test_a_body_shorter_than_announced_is_an_error(fetch, hostile_server, missing):
    hostile_server.plan(PATH, Plan(body=LISTING, announced_length=len(LISTING) + missing))
    with pytest.raises(requests.exceptions.ChunkedEncodingError, match="%d bytes" % (len(LISTING) + missing)):
        fetch()


CAP = 32 * 1024 * 1024


@pytest.mark.parametrize(
    "plan, most_sent",
    [
        pytest.param(Plan(announced_length=400 * 1024 * 1024, then="endless"), CAP, id="announced"),
        pytest.param(Plan(announced_length=None, then="endless"), CAP + 16 * 1024 * 1024, id="unannounced"),
    ],
)
def test_an_answer_over_the_cap_is_refused_as_soon_as_it_passes_it(fetch, hostile_server, monkeypatch,
                                                                   plan, most_sent):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "20")
    hostile_server.plan(PATH, plan)
    with pytest.raises(requests.exceptions.RequestException, match="larger than 32 MiB"):
        fetch()
    time.sleep(0.2)  # what the server still pushes once the client has gone
    assert hostile_server.bytes_sent < most_sent + 8 * 1024 * 1024


def test_an_answer_just_under_the_cap_is_read_whole(hostile_server):
    page = b"<html><body>" + b"x" * (CAP - 40) + b"</body></html>"
    response = fichaweb.get_request(hostile_server.plan("/grande.html", Plan(body=page)))
    assert response.content == page


def test_the_directory_follows_a_redirect_to_another_server(hostile_server):
    with HostileServer() as elsewhere:
        final = elsewhere.plan("/ficha.html", Plan(body=b"<html><p id='x'>Hola</p></html>"))
        start = hostile_server.plan("/inicio.html", Plan(status=302, headers=[("Location", final)]))
        response = fichaweb.get_request(start)
    assert response.url == final
    assert response.html.find("#x", first=True).text == "Hola"
