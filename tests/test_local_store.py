"""The local store as a desk lives with it, over HTTP with the sandbox: a
ring never waits on another process's write transaction, any thread may
ring, and no descriptor of the store stays open once the clients are done."""
import configparser
import contextlib
import datetime
import gc
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import crm_api

WAIT = 1.0  # [api] espera_timbre in these tests
SLACK = 0.5
HOLD = 8.0  # a writer's hold: longer than the ring's wait and a hang-up's
STORE = "telvoro.sqlite3"
KNOWN, KNOWN_ACCOUNT = "912 34 56 78", 101
UNKNOWN = "600 99 88 77"
START = datetime.datetime(2026, 12, 31, 10, 0, 0)


def settings(folder, **values):
    parser = configparser.ConfigParser(interpolation=None)
    path = folder / "config.ini"
    parser.read(path, encoding="utf-8")
    for key, value in values.items():
        parser.set("api", key, str(value))
    with open(path, "w", encoding="utf-8") as ini:
        parser.write(ini)


@pytest.fixture
def client(sandbox, workdir):
    """A client of the sandbox whose index is filled, the ring's wait WAIT."""
    settings(workdir, espera_timbre=WAIT)
    made = crm_api.apicrmforce()
    made.llenaindice()
    sandbox.crm.clear()
    return made


@contextlib.contextmanager
def another_process_writing(folder, seconds=HOLD):
    """Another process of the desk holding the store's write lock."""
    script = textwrap.dedent("""
        import sqlite3, sys, time
        connection = sqlite3.connect(sys.argv[1], isolation_level=None)
        connection.execute("BEGIN IMMEDIATE")
        connection.execute("UPDATE indice SET generacion = generacion")
        print("held", flush=True)
        time.sleep(float(sys.argv[2]))
        connection.execute("ROLLBACK")
    """)
    holder = subprocess.Popen([sys.executable, "-c", script, str(folder / STORE), str(seconds)],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        yield holder
    finally:
        holder.kill()
        holder.wait(timeout=10)
        holder.stdout.close()


def timed(work):
    started = time.monotonic()
    result = work()
    return result, time.monotonic() - started


def ids(accounts):
    return [account["id"] for account in accounts]


@pytest.mark.parametrize("refresh_every", [5, 0])
@pytest.mark.parametrize("number, expected", [(KNOWN, [KNOWN_ACCOUNT]), (UNKNOWN, [])])
def test_a_ring_is_answered_within_its_wait_while_another_process_writes(client, workdir, refresh_every, number,
                                                                         expected):
    settings(workdir, refresco_indice=refresh_every)
    crm_api.cierraalmacen()  # the ring opens the store anew, as a fresh process does
    with another_process_writing(workdir):
        found, took = timed(lambda: client.buscatelefono(number))
        assert ids(found) == expected
        assert took < WAIT + SLACK
        # Readers of the journal and the index answer too.
        _, took = timed(crm_api.pendientes)
        assert took < WAIT + SLACK
        state, took = timed(crm_api.estadoindice)
        assert state["cuentas"] > 0 and took < WAIT + SLACK


def test_a_hang_up_is_logged_within_seconds_while_another_process_writes(client, sandbox, workdir):
    with another_process_writing(workdir) as holder:
        with pytest.warns(RuntimeWarning, match=STORE + ": another process .* posted to the CRM directly"):
            logged, took = timed(lambda: client.registrallamada(KNOWN, inicio=START, duracion=30, clave="sw-1"))
        assert took < 5.0
        assert holder.poll() is None  # the hold was still on
    (call,) = sandbox.crm.store.calls
    assert logged == call["id"] and call["accountId"] == KNOWN_ACCOUNT
    # Once the writer is gone, nothing is posted again.
    assert client.registrallamada(KNOWN, inicio=START, duracion=30, clave="sw-1") in (None, call["id"])
    client.entregapendientes(ahora=True)
    assert len(sandbox.crm.store.calls) == 1


def test_any_thread_may_ring(client, sandbox):
    answers, failures = [], []

    def ring():
        try:
            answers.append(ids(client.buscatelefono(KNOWN)))
        except Exception as error:  # reported below
            failures.append(error)

    threads = [threading.Thread(target=ring) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=30)
    assert failures == [] and answers == [[KNOWN_ACCOUNT]] * 2
    assert ids(client.buscatelefono(KNOWN)) == [KNOWN_ACCOUNT]
    assert sandbox.crm.requests == []


def store_descriptors(folder):
    """The descriptors this process holds open on the store's files."""
    held = []
    for name in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + name)
        except FileNotFoundError:
            continue
        if target.startswith(str(folder / STORE)):
            held.append(target)
    return held


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="reads /proc/self/fd")
@pytest.mark.parametrize("done", ["client dropped", "cierraalmacen"])
def test_no_descriptor_of_the_store_stays_open_once_done(sandbox, workdir, done):
    made = crm_api.apicrmforce()
    assert ids(made.buscatelefono(KNOWN)) == [KNOWN_ACCOUNT]  # fills the index
    other = threading.Thread(target=made.buscatelefono, args=(KNOWN,))
    other.start()
    other.join(timeout=30)
    assert store_descriptors(workdir) != []
    if done == "client dropped":
        del made, other
        gc.collect()
    else:
        crm_api.cierraalmacen()
    assert store_descriptors(workdir) == []
    # The store can go, and the next ring opens it again.
    for name in os.listdir(workdir):
        if name.startswith(STORE):
            os.remove(workdir / name)
    assert ids(crm_api.apicrmforce().buscatelefono(KNOWN)) == [KNOWN_ACCOUNT]
