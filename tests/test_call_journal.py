"""The call journal: every call kept in the local store until the CRM has
it, each posted once, through outages, error answers, lost answers, several
processes and kills; against the sandbox CRM over HTTP."""
import datetime
import os
import random
import socket
import sqlite3
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import SWITCHBOARD_USER as USER, assert_private, configure

START = datetime.datetime(2026, 12, 31, 10, 0, 0)
STORE = "telvoro.sqlite3"


def call_posts(server):
    return [r for r in server.requests if r.method == "POST" and r.path == "/api/v4/calls"]


def closed_port_address():
    """An API address on 127.0.0.1 where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return "http://127.0.0.1:%d/api/v4" % port


def states():
    import crm_api

    return [(entry["clave"], entry["estado"]) for entry in crm_api.pendientes(todas=True)]


# ---------------------------------------------------------------- the store

@pytest.mark.xfail(os.name == "nt", strict=True, reason="the store gets its access list with its rewrite")
def test_the_store_is_a_private_sqlite_file_beside_config_ini(crm, workdir):
    import crm_api

    crm_api.guardallamada("912345678", inicio=START, clave="c-1")
    path = workdir / STORE
    assert_private(path)
    with sqlite3.connect(path) as connection:
        assert connection.execute("PRAGMA journal_mode").fetchone() == ("wal",)
        assert connection.execute("PRAGMA user_version").fetchone() == (6,)
        (row,) = connection.execute("SELECT clave, ntlf, estado FROM llamadas").fetchall()
    assert row == ("c-1", "912345678", "esperando")
    assert b"secret-1" not in path.read_bytes() and b"key-1" not in path.read_bytes()


def _other_program_database(path):
    with sqlite3.connect(path) as connection:
        connection.execute("CREATE TABLE notes (text)")


def _newer_store(path):
    with sqlite3.connect(path) as connection:
        connection.execute("PRAGMA application_id = %d" % 0x54564C52)
        connection.execute("PRAGMA user_version = 99")


@pytest.mark.parametrize("make, words", [
    (lambda path: path.write_bytes(b"name,number\nBar Pepe,912345678\n" * 40), "not a database"),
    (_other_program_database, "another program's SQLite database"),
    (_newer_store, "newer release"),
])
def test_a_store_that_is_not_ours_is_named_and_left_alone(workdir, make, words):
    import crm_api

    path = workdir / STORE
    make(path)
    before = path.read_bytes()
    with pytest.raises(sqlite3.DatabaseError) as raised:
        crm_api.guardallamada("912345678", inicio=START)
    assert str(path) in str(raised.value) and words in str(raised.value)
    assert path.read_bytes() == before


def test_a_store_that_cannot_be_opened_names_it(workdir):
    import crm_api

    (workdir / STORE).mkdir()
    with pytest.raises(sqlite3.Error, match=STORE):
        crm_api.pendientes()


@pytest.mark.parametrize("column, value, read_by, words", [
    ("estado", "perdida", lambda crm, crm_api: crm.registrallamada("912345678", inicio=START, clave="sw-1"),
     "no known state: 'perdida'"),
    ("tarea", "pendiente", lambda crm, crm_api: crm_api.olvidanumero("912345678"),
     "call-back task in no known state: 'pendiente'"),
])
def test_a_state_the_journal_does_not_know_is_an_error_not_a_guess(crm, fm_server, workdir, column, value, read_by,
                                                                   words):
    """A state another program wrote is no state of a call: the journal says
    so rather than take the call for kept, or its task for done."""
    import crm_api

    crm.registrallamada("912345678", inicio=START, clave="sw-1")
    with sqlite3.connect(workdir / STORE) as connection:
        connection.execute("UPDATE llamadas SET %s = ? WHERE clave = 'sw-1'" % column, (value,))
    with pytest.raises(ValueError, match=words):
        read_by(crm, crm_api)
    assert len(call_posts(fm_server)) == 1


# ---------------------------------------------------------------- outcomes

def test_a_delivered_call_is_posted_once_for_its_clave(crm, fm_server):
    first = crm.registrallamada("912345678", inicio=START, duracion=30, clave="sw-1")
    again = crm.registrallamada("912345678", inicio=START, duracion=30, clave="sw-1")
    assert first == again == fm_server.store.calls[0]["id"]
    assert len(call_posts(fm_server)) == 1
    # Left out, the clave is the number, the kind and the start to the second.
    crm.registrallamada("912345678", inicio=START.replace(microsecond=400000))
    crm.registrallamada("912345678", inicio=START.replace(microsecond=900000))
    assert len(call_posts(fm_server)) == 2
    assert states() == [("sw-1", "entregada"), ("912345678-entrante-20261231T100000", "entregada")]


def wal_commits(path):
    """The commits the store's -wal file holds: its frames read by the WAL
    format (a 32-byte header, then frames of a 24-byte header and a page),
    each checked against the header's salts and the running checksum; a
    commit frame names the database's size. Any frame that fails the checks
    (a WAL started again over older frames) fails the count."""
    import struct

    wal = path.with_name(path.name + "-wal")
    data = wal.read_bytes() if wal.exists() else b""
    if not data:
        return 0
    magic, _, page_size, _, salt1, salt2, sum1, sum2 = struct.unpack(">8I", data[:32])
    assert magic in (0x377F0682, 0x377F0683)
    order = ">" if magic & 1 else "<"

    def checksum(chunk, s1, s2):
        words = struct.unpack(order + "%dI" % (len(chunk) // 4), chunk)
        for at in range(0, len(words), 2):
            s1 = (s1 + words[at] + s2) & 0xFFFFFFFF
            s2 = (s2 + words[at + 1] + s1) & 0xFFFFFFFF
        return s1, s2

    assert checksum(data[:24], 0, 0) == (sum1, sum2)
    frame_size = 24 + page_size
    assert (len(data) - 32) % frame_size == 0
    commits = 0
    running = (sum1, sum2)
    for start in range(32, len(data), frame_size):
        _, size_after, frame_salt1, frame_salt2, frame_sum1, frame_sum2 = struct.unpack(
            ">6I", data[start:start + 24])
        assert (frame_salt1, frame_salt2) == (salt1, salt2), "a frame of an earlier WAL"
        running = checksum(data[start:start + 8] + data[start + 24:start + frame_size], *running)
        assert running == (frame_sum1, frame_sum2), "a frame whose checksum fails"
        commits += size_after != 0
    return commits


@pytest.mark.parametrize("cuenta, later", [
    (None, 0),  # a known caller, looked up in the index
    (12, 301),  # the account given, the set-aside calls' review due
])
def test_a_call_the_crm_takes_costs_two_store_commits(crm, fm_server, workdir, clock, cuenta, later):
    """One commit keeps the call claimed for its post, one records its
    delivery: counted in the store's -wal file, checkpoints kept off it."""
    import contextlib

    crm.registrallamada("912345678", inicio=START, clave="first")  # the index filled, the store made
    clock.advance(later)
    with contextlib.closing(sqlite3.connect(workdir / STORE)) as reader:
        assert reader.execute("PRAGMA wal_checkpoint(TRUNCATE)").fetchone()[0] == 0
        assert wal_commits(workdir / STORE) == 0
        # The module's connection checkpoints only past 1000 pages, which
        # no call writes; a WAL begun again is caught by the frames' salts.
        assert crm.registrallamada("912345678", inicio=START + datetime.timedelta(minutes=1), clave="second",
                                   cuenta=cuenta) == fm_server.store.calls[-1]["id"]
        assert wal_commits(workdir / STORE) == 2
    assert [entry[1] for entry in states()] == ["entregada", "entregada"]


@pytest.mark.parametrize("status, body, headers", [
    (503, {"Message": "Service Unavailable"}, [("Retry-After", "120")]),
    (500, {"Message": "Internal Server Error"}, []),
    (429, {"Message": "Too Many Requests"}, []),
    (408, {"Message": "Request Timeout"}, []),
    (200, b"<html>proxy error</html>", []),
])
def test_a_passing_failure_keeps_the_call_waiting(crm, fm_server, clock, status, body, headers):
    fm_server.answer("POST", "/calls", status, body, headers=headers)
    assert crm.registrallamada("912345678", inicio=START, clave="sw-1") is None
    (kept,) = __import__("crm_api").pendientes()
    assert (kept["estado"], kept["intentos"]) == ("esperando", 1) and str(status) in kept["motivo"]
    fm_server._canned.clear()
    clock.advance(3600)
    assert crm.entregapendientes() == 1
    assert [call["phone"] for call in fm_server.store.calls] == ["912345678"]


def test_a_crm_that_cannot_be_reached_keeps_the_call(crm, fm_server, clock):
    address = crm.base_url
    crm.base_url = closed_port_address()
    assert crm.registrallamada("912345678", inicio=START) is None
    assert states() == [("912345678-entrante-20261231T100000", "esperando")]
    crm.base_url = address
    assert crm.entregapendientes(ahora=True) == 1 and len(fm_server.store.calls) == 1


def test_a_call_refused_for_good_is_kept_as_refused(crm, fm_server):
    import crm_api

    with pytest.raises(ValueError, match="accountId 999 is no account"):
        crm.registrallamada("912345678", inicio=START, cuenta=999, clave="sw-9")
    (kept,) = crm_api.pendientes()
    assert kept["estado"] == "rechazada" and "HTTP 400" in kept["motivo"]
    with pytest.raises(ValueError, match="no account"):
        crm.registrallamada("912345678", inicio=START, cuenta=999, clave="sw-9")
    assert len(call_posts(fm_server)) == 1
    # A refused call is not posted again by a delivery.
    assert crm.entregapendientes(ahora=True) == 0 and len(call_posts(fm_server)) == 1


def test_a_set_aside_call_is_delivered_once_one_account_holds_the_number(crm, fm_server):
    import crm_api

    assert crm.registrallamada("600 11 22 33", tipo="perdida", inicio=START) is None
    assert crm.entregapendientes() == 0
    fm_server.store.accounts.append({"id": 77, "name": "Nuevo SL", "phone": "+34 600112233", "branchId": 16,
                                     "salesRepId1": 3})
    assert crm.entregapendientes() == 1
    (call,) = fm_server.store.calls
    assert (call["accountId"], call["type"], call["phone"]) == (77, 2, "600 11 22 33")
    assert crm_api.pendientes() == []


def test_a_call_without_a_switchboard_user_is_delivered_once_it_is_set(workdir, fm_server):
    import crm_api

    configure(workdir, usuario=None)
    client = crm_api.apicrmforce()
    assert client.registrallamada("912345678", inicio=START) is None
    assert "no switchboard user" in crm_api.pendientes()[0]["motivo"]
    crm_api.guardausuario(USER)
    assert crm_api.apicrmforce().entregapendientes() == 1
    assert fm_server.store.calls[0]["salesRepId"] == 3


def test_a_call_set_aside_can_be_assigned_an_account(crm, fm_server):
    import crm_api

    crm.registrallamada("600000000", inicio=START, clave="sw-5")
    crm_api.asignallamada("sw-5", 12)
    assert crm.entregapendientes() == 1 and fm_server.store.calls[0]["accountId"] == 12
    with pytest.raises(ValueError, match="neither set aside nor refused but entregada"):
        crm_api.asignallamada("sw-5", 12)
    with pytest.raises(KeyError):
        crm_api.asignallamada("nunca", 12)


def test_a_call_kept_without_a_client_is_sent_by_the_next_one(workdir, fm_server):
    import crm_api

    configure(workdir)
    assert crm_api.guardallamada("912 34 56 78", "saliente", inicio=START, duracion=61, clave="x") == "x"
    assert fm_server.requests == []
    client = crm_api.apicrmforce()
    assert client.entregapendientes() == 1
    (call,) = fm_server.store.calls
    assert (call["accountId"], call["type"], call["duration"], call["endDate"]) == (12, 1, 61, "2026/12/31 10:01:01")


def test_a_second_registration_of_a_waiting_call_posts_nothing_new(crm, fm_server, clock):
    fm_server.answer("POST", "/calls", 503, {"Message": "Service Unavailable"})
    assert crm.registrallamada("912345678", inicio=START, clave="sw-1") is None
    assert crm.registrallamada("912345678", inicio=START, clave="sw-1") is None
    assert len(call_posts(fm_server)) == 1


# ---------------------------------------------------------------- waits

def test_waits_grow_and_no_request_is_made_while_one_runs(crm, fm_server, clock):
    import crm_api

    address = crm.base_url
    crm.base_url = closed_port_address()
    attempts = []
    for ring in range(40):  # a ring every 30 s for 20 minutes
        crm.registrallamada("912345678", inicio=START + datetime.timedelta(seconds=ring), clave="r%d" % ring)
        attempts.append(sum(entry["intentos"] for entry in crm_api.pendientes()))
        clock.advance(30)
    # One failed attempt at 0 s, then one after each wait of 1, 2, 4 and 8 minutes.
    rings_that_tried = [ring for ring in range(40) if attempts[ring] > (attempts[ring - 1] if ring else 0)]
    assert rings_that_tried == [0, 2, 6, 14, 30]
    crm.base_url = address
    clock.advance(15 * 60)
    assert crm.entregapendientes() == 40
    assert sorted(call["startDate"][-2:] for call in fm_server.store.calls) == ["%02d" % n for n in range(40)]


def test_retry_after_sets_the_wait(crm, fm_server, clock):
    fm_server.answer("POST", "/calls", 503, {"Message": "Service Unavailable"}, headers=[("Retry-After", "300")])
    crm.registrallamada("912345678", inicio=START, clave="a")
    fm_server._canned.clear()
    clock.advance(240)
    assert crm.registrallamada("934000111", inicio=START, clave="b") is None
    assert len(call_posts(fm_server)) == 1
    clock.advance(61)
    assert crm.registrallamada("934000111", inicio=START, clave="c") is not None
    assert [call["phone"] for call in fm_server.store.calls] == ["912345678", "934000111", "934000111"]


# ---------------------------------------------------------------- times

def test_a_host_logging_at_hang_up_is_never_refused(crm, fm_server):
    """Real start and end with their fractions, and a whole-second length as
    switchboards give it (cut or rounded)."""
    chance = random.Random(2026)
    expected = []
    for number in range(200):
        start = datetime.datetime(2026, 12, 31, 9, 0, 0) + datetime.timedelta(
            seconds=number * 60 + chance.random())
        length = chance.uniform(0, 600)
        end = start + datetime.timedelta(seconds=length)
        given = int(length) if number % 2 else round(length)
        crm.registrallamada("912345678", inicio=start, fin=end, duracion=given)
        expected.append(given)
    assert [call["duration"] for call in fm_server.store.calls] == expected


@pytest.mark.parametrize("given, start, end, duration", [
    ({"duracion": 95}, "2026/12/31 09:58:25", "2026/12/31 10:00:00", 95),
    ({"duracion": 95.6}, "2026/12/31 09:58:24", "2026/12/31 10:00:00", 96),
    ({"fin": START}, "2026/12/31 10:00:00", "2026/12/31 10:00:00", 0),
    ({"fin": START, "duracion": 20}, "2026/12/31 09:59:40", "2026/12/31 10:00:00", 20),
    ({}, "2026/12/31 10:00:00", "2026/12/31 10:00:00", 0),
    ({"inicio": START - datetime.timedelta(seconds=10), "fin": START + datetime.timedelta(seconds=50)},
     "2026/12/31 09:59:50", "2026/12/31 10:00:50", 60),
])
def test_a_length_alone_ends_the_call_now(crm, fm_server, clock, given, start, end, duration):
    clock.now = START.timestamp()
    crm.registrallamada("912345678", **given)
    (call,) = fm_server.store.calls
    assert (call["startDate"], call["endDate"], call["duration"]) == (start, end, duration)


def test_a_call_ending_in_the_future_is_refused(crm, fm_server, clock):
    clock.now = START.timestamp()
    crm.registrallamada("912345678", inicio=START, duracion=60)  # up to a minute ahead is a clock's drift
    with pytest.raises(ValueError, match="more than a minute from now"):
        crm.registrallamada("912345678", inicio=START, duracion=61)


# ---------------------------------------------------------------- the journal's life

def test_delivered_calls_are_dropped_after_thirty_days_unless_they_owe_the_crm(crm, fm_server, workdir):
    crm.registrallamada("912345678", inicio=START, clave="old")
    crm.registrallamada("934000111", inicio=START, clave="new")
    crm.registrallamada("912345678", inicio=START + datetime.timedelta(minutes=1), clave="owing")
    fm_server.fault("down", method="PUT")
    assert crm.anotallamada("owing", "llamar el lunes") is False  # the note waits for the CRM
    with sqlite3.connect(workdir / STORE) as connection:
        connection.execute("UPDATE llamadas SET entregada = entregada - 31 * 86400 WHERE clave <> 'new'")
    crm.entregapendientes(ahora=True)
    assert states() == [("new", "entregada"), ("owing", "entregada")]
    fm_server.fault(None)
    crm.entregapendientes(ahora=True)  # the note reaches the CRM; the call owes nothing now
    crm.entregapendientes(ahora=True)
    assert states() == [("new", "entregada")]


CHILD = textwrap.dedent("""
    import datetime, sys, crm_api
    client = crm_api.apicrmforce()
    start = datetime.datetime(2026, 12, 31, 10, 0, 0)
    if sys.argv[1] == "deliver":
        print(client.entregapendientes(ahora=True), flush=True)
    else:
        client.entregapendientes(ahora=True)
        for number in range(int(sys.argv[2])):
            client.registrallamada("912345678", inicio=start + datetime.timedelta(minutes=number),
                                   duracion=number, clave="k%d" % number)
            print(number, flush=True)
""")


def run_child(workdir, *arguments):
    script = workdir / "child.py"
    script.write_text(CHILD, encoding="utf-8")
    return subprocess.Popen([sys.executable, str(script), *arguments], cwd=workdir, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def test_two_processes_delivering_one_journal_post_each_call_once(crm, fm_server, workdir):
    import crm_api

    for number in range(60):
        crm_api.guardallamada("912345678", inicio=START + datetime.timedelta(minutes=number), clave="g%d" % number)
    children = [run_child(workdir, "deliver") for _ in range(2)]
    counts = []
    for child in children:
        out, err = child.communicate(timeout=120)
        assert child.returncode == 0, err
        counts.append(int(out))
    assert sum(counts) == 60
    assert len(call_posts(fm_server)) == 60
    assert sorted(call["startDate"] for call in fm_server.store.calls) == sorted(
        (START + datetime.timedelta(minutes=n)).strftime("%Y/%m/%d %H:%M:%S") for n in range(60))


def test_a_process_killed_anywhere_loses_no_call_and_posts_none_twice(crm, fm_server, workdir):
    chance = random.Random(19)
    for _ in range(10):
        child = run_child(workdir, "log", "50")
        time.sleep(chance.uniform(0.05, 0.6))
        child.kill()
        child.communicate(timeout=60)
    child = run_child(workdir, "log", "50")
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0, err
    starts = [call["startDate"] for call in fm_server.store.calls]
    assert len(starts) == len(set(starts)) == 50
    assert sorted(call["duration"] for call in fm_server.store.calls) == list(range(50))


# ---------------------------------------------------------------- lost answers

@pytest.mark.parametrize("kind", ["drop", "store-timeout"])
def test_a_call_stored_but_unanswered_is_read_back_not_posted_again(crm, fm_server, clock, monkeypatch, kind):
    import crm_api

    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "1")
    fm_server.fault(kind, times=1, method="POST", path="/calls")
    assert crm.registrallamada("912345678", inicio=START, duracion=42, clave="lost") is None
    assert len(fm_server.store.calls) == 1  # the CRM has it; the answer never came
    (kept,) = crm_api.pendientes()
    assert kept["estado"] == "esperando"
    clock.advance(3600)
    assert crm.entregapendientes() == 1
    assert len(call_posts(fm_server)) == 1 and len(fm_server.store.calls) == 1
    (entry,) = crm_api.pendientes(todas=True)
    assert entry["id"] == fm_server.store.calls[0]["id"]
    read_back = [r for r in fm_server.requests if r.method == "GET" and r.path == "/api/v4/calls"]
    assert dict(read_back[0].query)["order"] == "dateCreated"


def test_a_lost_post_that_never_reached_the_crm_is_posted_again(crm, fm_server, clock):
    fm_server.fault("down", times=1, method="POST", path="/calls")
    assert crm.registrallamada("912345678", inicio=START, clave="gone") is None
    assert fm_server.store.calls == []
    clock.advance(3600)
    assert crm.entregapendientes() == 1
    assert len(fm_server.store.calls) == 1


def test_fifty_calls_through_an_outage_reach_the_crm_once_each(crm, fm_server, clock):
    """Down for the first 15 calls, 503 with Retry-After for the next 10,
    storing and dropping the answer for 5, then healthy; a ring every 20 s."""
    refused_before = fm_server.refused
    phases = [("down", 15), ("503", 10), ("drop", 5), (None, 20)]
    number = 0
    for kind, count in phases:
        fm_server.fault(None)
        if kind is not None:
            fm_server.fault(kind, retry_after=30 if kind == "503" else None)
        for _ in range(count):
            crm.registrallamada("912345678", inicio=START + datetime.timedelta(minutes=number), duracion=number,
                                clave="f%d" % number)
            number += 1
            clock.advance(20)
    fm_server.fault(None)
    clock.advance(3600)
    crm.entregapendientes()
    import crm_api

    assert crm_api.pendientes() == []
    calls = fm_server.store.calls
    assert sorted(call["duration"] for call in calls) == list(range(50))
    assert all(call["accountId"] == 12 and call["salesRepId"] == 3 and call["type"] == 0 for call in calls)
    # While down, one failed request per wait: far fewer than one per ring.
    assert 1 <= fm_server.refused - refused_before <= 4
