"""Both network modules against servers that misbehave: every wait bounded as
a whole, bodies whole or refused, sizes bounded."""
import time

import pytest
import requests

import fichaweb
from hostile_server import HostileServer, Plan, hostile_server  # noqa: F401

PATH = "/api/v4/accounts"
LISTING = b'[{"id": 12, "name": "Bar Pepe SL"}]'


@pytest.fixture(params=["crm_api", "fichaweb"])
def fetch(request, hostile_server):
    """Fetches PATH from the hostile server through one module or the other."""
    if request.param == "crm_api":
        client = request.getfixturevalue("client")  # logged in to the well-behaved server
        client.base_url = hostile_server.url("/api/v4")
        return lambda: client.request("accounts", "get")
    return lambda: fichaweb.get_request(hostile_server.url(PATH))


@pytest.mark.parametrize(
    "plan",
    [
        pytest.param(Plan(body=b"[" + b" " * 80 + b"]", byte_interval=0.05), id="body trickled"),
        pytest.param(Plan(body=LISTING, byte_interval=0.05, trickle_head=True), id="headers trickled"),
        pytest.param(Plan(body=b"[", announced_length=100, then="stall"), id="stalls after the headers"),
        pytest.param(Plan(body=b"", announced_length=None, then="stall"), id="stalls, no length"),
    ],
)
def test_the_whole_exchange_is_bounded_by_the_setting(fetch, hostile_server, monkeypatch, plan):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "0.5")
    hostile_server.plan(PATH, plan)
    started = time.monotonic()
    with pytest.raises(requests.exceptions.Timeout, match="TELVORO_HTTP_TIMEOUT"):
        fetch()
    assert 0.45 < time.monotonic() - started < 1.5


def test_a_slow_but_complete_answer_within_the_setting_is_read(fetch, hostile_server, monkeypatch):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "3")
    hostile_server.plan(PATH, Plan(body=LISTING, byte_interval=0.005))
    answer = fetch()
    body = answer if isinstance(answer, list) else answer.json()
    assert body == [{"id": 12, "name": "Bar Pepe SL"}]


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
