"""The sandbox CRM's fault switches, as a real requests client meets them
over HTTP on 127.0.0.1: a CRM that cannot be reached, answers 503, stores
and then drops the answer, stores and then never answers, or hangs."""
import socket
import threading
import time

import pytest
import requests

from telvoro.sandbox import Sandbox
from telvoro.sandbox.fm_server import ForceManagerServer

CALL = {"phone": "912345678", "accountId": 12, "salesRepId": 3}
# Long enough for any answer on 127.0.0.1, short enough to keep the tests quick.
SHORT = (5, 0.3)
# A socket closed with SO_LINGER 0 sends a TCP reset; under Wine it ends with a FIN.
WINE_SENDS_NO_RESET = pytest.mark.not_under_wine("a TCP reset on close (SO_LINGER 0)")


@pytest.fixture
def crm():
    with ForceManagerServer() as server:
        server.token = requests.post(server.api_url + "/login", json={"username": "key-1", "password": "secret-1"},
                                     timeout=5).json()["token"]
        yield server


def send(server, method, path, body=None, timeout=(5, 5), session=requests):
    return session.request(method, server.api_url + path, json=body, timeout=timeout,
                           headers={"X-Session-Key": server.token})


def sent(server):
    return [(request.method, request.path) for request in server.requests]


def wait_for(condition):
    for _ in range(500):
        if condition():
            return
        time.sleep(0.01)
    raise AssertionError("the server never got there")


@WINE_SENDS_NO_RESET
def test_down_resets_a_new_connection_before_reading_anything(crm):
    crm.clear()
    crm.fault("down")
    with pytest.raises(ConnectionResetError):
        # The reset may come while connecting, or at the first read.
        with socket.create_connection(("127.0.0.1", crm.port), timeout=5) as connection:
            connection.recv(1)
    assert (crm.refused, crm.requests) == (1, [])


@pytest.mark.parametrize("kind, error, stored, read", [
    ("down", requests.ConnectionError, 0, False),
    ("drop", requests.ConnectionError, 1, True),
    ("store-timeout", requests.Timeout, 1, True),
    ("hang", requests.Timeout, 0, True),
])
def test_a_call_posted_while_the_crm_fails(crm, kind, error, stored, read):
    crm.clear()
    crm.fault(kind)
    with pytest.raises(error) as raised:
        send(crm, "POST", "/calls", CALL, timeout=SHORT)
    if error is requests.ConnectionError:
        assert not isinstance(raised.value, requests.Timeout)
    assert len(crm.store.calls) == stored
    assert sent(crm) == ([("POST", "/api/v4/calls")] if read else [])
    assert crm.refused == (1 if kind == "down" else 0)
    crm.fault(None)
    assert send(crm, "POST", "/calls", CALL).status_code == 200
    assert len(crm.store.calls) == stored + 1


@WINE_SENDS_NO_RESET
def test_down_reads_a_request_on_an_open_connection_then_resets_it(crm):
    session = requests.Session()
    assert send(crm, "GET", "/accounts", session=session).status_code == 200
    crm.clear()
    crm.fault("down")
    with pytest.raises(requests.ConnectionError) as raised:
        send(crm, "POST", "/calls", CALL, session=session)
    assert "reset" in str(raised.value).lower()
    assert (crm.refused, sent(crm), crm.store.calls) == (1, [("POST", "/api/v4/calls")], [])


@pytest.mark.parametrize("retry_after, header", [(7, "7"), (0, "0"), (None, None)])
def test_503_says_when_to_come_back_and_stores_nothing(crm, retry_after, header):
    crm.fault("503", retry_after=retry_after)
    answer = send(crm, "POST", "/calls", CALL)
    assert (answer.status_code, answer.json(), answer.headers.get("Retry-After")) == (
        503, {"Message": "Service Unavailable"}, header)
    assert (crm.store.calls, crm.refused) == ([], 0)


def test_times_counts_the_requests_that_met_the_fault(crm):
    crm.fault("503", times=2)
    assert [send(crm, "GET", "/accounts").status_code for _ in range(3)] == [503, 503, 200]
    crm.fault("down", times=1)
    with pytest.raises(requests.ConnectionError):
        send(crm, "GET", "/accounts")
    assert [send(crm, "GET", "/accounts").status_code for _ in range(2)] == [200, 200]
    assert crm.refused == 1


@pytest.mark.parametrize("limits, method, path, status", [
    ({"method": "POST", "path": "/calls"}, "POST", "/calls", 503),
    ({"method": "POST", "path": "/calls"}, "GET", "/calls", 200),
    ({"method": "POST", "path": "/calls"}, "POST", "/accounts", 200),
    ({"method": "post"}, "POST", "/accounts", 503),
    ({"path": "/accounts"}, "GET", "/accounts/12", 503),
    ({"path": "/accounts"}, "GET", "/accountsx", 400),
    ({"path": "/accounts/12"}, "GET", "/accounts/15", 200),
    ({}, "POST", "/login", 503),
    ({"method": "GET"}, "POST", "/login", 200),
    ({"path": "/calls"}, "POST", "/login", 200),
])
def test_method_and_path_limit_the_requests_a_fault_meets(crm, limits, method, path, status):
    crm.fault("503", **limits)
    body = {"username": "key-1", "password": "secret-1"} if path == "/login" else \
        CALL if path == "/calls" else {"branchId": 16, "name": "Nueva SL", "salesRepId1": 3} if method == "POST" else None
    assert send(crm, method, path, body).status_code == status


@pytest.mark.parametrize("faults, statuses", [
    # Queued in turn when counted...
    ([("down", 1), ("503", 1)], ["refused", 503, 200]),
    ([("503", 2), ("drop", 1)], [503, 503, "dropped", 200]),
    # ...before those without a count, the lasting state...
    ([("503", None), ("down", 1)], ["refused", 503, 503]),
    ([("503", None), ("drop", 1), ("down", 1)], ["dropped", "refused", 503]),
    # ...which a new one without a count on the same requests replaces.
    ([("down", None), ("503", None)], [503, 503]),
    ([("down", None), ("503", None), ("drop", 1)], ["dropped", 503]),
])
def test_faults_queue_in_the_order_turned_on(crm, faults, statuses):
    for kind, times in faults:
        crm.fault(kind, times=times)
    seen = []
    for _ in statuses:
        try:
            seen.append(send(crm, "GET", "/accounts").status_code)
        except requests.ConnectionError:
            seen.append("refused" if crm.refused > seen.count("refused") else "dropped")
    assert seen == statuses


@pytest.mark.parametrize("kind, options", [
    ("crash", {}),
    ("503", {"times": 0}),
    ("503", {"times": True}),
    ("503", {"times": 1.5}),
    ("503", {"path": "calls"}),
    ("503", {"method": 5}),
    ("503", {"retry_after": -1}),
    ("503", {"retry_after": "60"}),
    ("down", {"retry_after": 60}),
])
def test_a_fault_it_cannot_make_is_a_value_error(crm, kind, options):
    with pytest.raises(ValueError):
        crm.fault(kind, **options)
    assert send(crm, "GET", "/accounts").status_code == 200


def held_request(crm, outcome, path="/calls"):
    """Starts a client whose request the server holds; `outcome` gets what it raised."""
    def run():
        try:
            send(crm, "POST", path, CALL, timeout=(5, 10))
            outcome.append("answered")
        except requests.RequestException as error:
            outcome.append(error)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    wait_for(lambda: any(request.path.endswith(path) for request in crm.requests))
    return thread


@pytest.mark.parametrize("kind, stored", [("hang", 0), ("store-timeout", 1)])
def test_healing_lets_a_held_connection_go_unanswered(crm, kind, stored):
    crm.clear()
    crm.fault(kind, times=1)
    outcome = []
    thread = held_request(crm, outcome)
    # The hold is the connection's only: other requests are served meanwhile.
    assert send(crm, "GET", "/accounts").status_code == 200
    assert len(crm.store.calls) == stored
    crm.fault(None)
    thread.join(timeout=3)
    (error,) = outcome
    assert isinstance(error, requests.ConnectionError) and not isinstance(error, requests.Timeout)


@pytest.mark.parametrize("kind", ["hang", "store-timeout"])
def test_stopping_never_waits_on_a_held_connection(kind):
    crm = ForceManagerServer().start()
    try:
        crm.token = None
        crm.fault(kind)
        outcome = []
        thread = held_request(crm, outcome)
    finally:
        started = time.monotonic()
        crm.stop()
        stopping = time.monotonic() - started
    assert stopping < 1
    thread.join(timeout=3)
    assert len(outcome) == 1 and isinstance(outcome[0], requests.ConnectionError)


def test_sandbox_faults_meet_the_posted_calls_in_turn():
    with Sandbox(faults=("down", "503", "drop", "store-timeout")) as sandbox:
        crm = sandbox.crm
        crm.token = requests.post(crm.api_url + "/login", json={"username": "key-1", "password": "secret-1"},
                                  timeout=5).json()["token"]
        call = {"phone": "912 34 56 78", "accountId": 101, "salesRepId": 3}
        seen = []
        for _ in range(5):
            # Other requests are never met by these faults.
            assert send(crm, "GET", "/accounts").status_code == 200
            try:
                answer = send(crm, "POST", "/calls", call, timeout=SHORT)
                seen.append((answer.status_code, answer.headers.get("Retry-After")))
            except requests.Timeout:
                seen.append("timeout")
            except requests.ConnectionError:
                seen.append("connection")
            seen.append(len(crm.store.calls))
        assert seen == ["connection", 0, (503, "60"), 0, "connection", 1, "timeout", 2, (200, None), 3]
        assert crm.refused == 1


def test_sandbox_faults_are_a_sequence_of_kinds():
    with pytest.raises(TypeError):
        Sandbox(faults="down")
    with pytest.raises(ValueError):
        Sandbox(faults=("down", "slow"))
