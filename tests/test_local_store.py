"""The local store as a desk lives with it, over HTTP with the sandbox: a
ring never waits on another process's write transaction, any thread may
ring, and no descriptor of the store stays open once the clients are done."""
import contextlib
import datetime
import gc
import os
import sqlite3
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import pytest

import crm_api
from conftest import api_settings as settings

WAIT = 1.0  # [api] espera_timbre in these tests
SLACK = 0.5
HOLD = 8.0  # a writer's hold: longer than the ring's wait and a hang-up's
STORE = "telvoro.sqlite3"
KNOWN, KNOWN_ACCOUNT = "912 34 56 78", 101
UNKNOWN = "600 99 88 77"
START = datetime.datetime(2026, 12, 31, 10, 0, 0)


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


# Clients made and dropped on one thread, so that the last of them goes
# again and again, while two others ring and read the journal.
CLIENTS_COME_AND_GO = textwrap.dedent("""
    import sys, threading, time
    import crm_api
    ringer = crm_api.apicrmforce()
    ringer.buscatelefono(sys.argv[2])  # the index filled
    del ringer
    stop = time.monotonic() + float(sys.argv[1])
    failures, rounds = [], []

    def come_and_go():
        while time.monotonic() < stop:
            crm_api.apicrmforce()

    def ring_and_read():
        try:
            made = 0
            while time.monotonic() < stop:
                crm_api.buscaenindice(sys.argv[2])
                crm_api.pendientes(todas=True)
                made += 1
            rounds.append(made)
        except Exception as error:
            failures.append(repr(error))

    threads = [threading.Thread(target=work) for work in (come_and_go, ring_and_read, ring_and_read)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(failures, min(rounds, default=0))
""")


def test_the_last_client_going_while_other_threads_use_the_store_leaves_their_work_whole(sandbox, workdir):
    # Its connections were closed under the statements running on them: a
    # crash within a second or two, or "Cannot operate on a closed database".
    result = subprocess.run([sys.executable, "-X", "faulthandler", "-c", CLIENTS_COME_AND_GO, "3", KNOWN],
                            cwd=workdir, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    failures, rounds = result.stdout.rsplit(None, 1)
    assert failures == "[]" and int(rounds) > 10, result.stdout


def store_descriptors(folder):
    """The descriptors this process holds open on the store's files (POSIX),
    or on Windows, which moves no file a handle holds open, the files of the
    store that cannot be renamed."""
    held = []
    if os.name == "nt":
        for name in os.listdir(folder):
            if name.startswith(STORE):
                try:
                    os.rename(folder / name, folder / (name + ".moved"))
                except PermissionError:
                    held.append(str(folder / name))
                else:
                    os.rename(folder / (name + ".moved"), folder / name)
        return held
    for name in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink("/proc/self/fd/" + name)
        except FileNotFoundError:
            continue
        if target.startswith(str(folder / STORE)):
            held.append(target)
    return held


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


# ---------------------------------------------------------------- bad entries

def journal(folder):
    return sqlite3.connect(folder / STORE, isolation_level=None)


@pytest.mark.parametrize("arguments", [
    {"ntlf": "7"},
    {"ntlf": "+34"},
    {"ntlf": "912345678", "inicio": datetime.datetime.min},
    {"ntlf": "912345678", "fin": datetime.datetime.min, "duracion": 1},
    {"ntlf": "912345678", "inicio": datetime.datetime.max},
    {"ntlf": "912345678", "inicio": datetime.datetime(1899, 12, 31, 23, 59)},
    {"ntlf": "912345678", "inicio": datetime.datetime.min.replace(tzinfo=datetime.timezone.utc)},
    {"ntlf": "912345678", "cuenta": 10 ** 40},
    {"ntlf": "912345678", "contacto": -10 ** 40},
    {"ntlf": "912345678", "duracion": 10 ** 40},
])
def test_a_call_no_delivery_can_use_is_refused_with_nothing_kept(client, sandbox, workdir, arguments):
    for log in (crm_api.guardallamada, client.registrallamada):
        with pytest.raises(ValueError):
            log(**dict({"cuenta": KNOWN_ACCOUNT}, **arguments))
    assert crm_api.pendientes(todas=True) == [] and sandbox.crm.store.calls == []
    # Later calls go through.
    assert client.registrallamada(KNOWN, inicio=START, duracion=5) == sandbox.crm.store.calls[0]["id"]


def test_a_choice_for_an_account_id_out_of_range_is_a_value_error(client):
    with pytest.raises(ValueError, match="cuenta"):
        crm_api.guardaeleccion(KNOWN, 10 ** 40)
    assert crm_api.eleccion(KNOWN) is None


@pytest.mark.parametrize("ntlf, inicio, why", [
    ("7", "2026/12/31 09:00:00", "the kept call cannot be delivered: not a telephone number"),
    ("912345678", "1/01/01 00:00:00", "HTTP 400"),  # the CRM's own refusal
])
def test_an_entry_of_an_older_store_that_cannot_be_delivered_is_refused_and_the_rest_go(client, sandbox, workdir,
                                                                                       ntlf, inicio, why):
    crm_api.guardallamada(KNOWN, inicio=START, clave="good-1")
    with journal(workdir) as connection:
        connection.execute(
            "INSERT INTO llamadas (clave, ntlf, tipo, inicio, fin, duracion, estado, creada)"
            " VALUES ('bad', ?, 'entrante', ?, ?, 0, 'esperando', 0)", (ntlf, inicio, inicio))
    assert client.entregapendientes(ahora=True) == 1
    assert client.registrallamada(KNOWN, inicio=START, duracion=5, clave="good-2") is not None
    assert [call["startDate"] for call in sandbox.crm.store.calls] == ["2026/12/31 10:00:00"] * 2
    entries = {entry["clave"]: entry for entry in crm_api.pendientes(todas=True)}
    assert entries["bad"]["estado"] == "rechazada" and entries["bad"]["motivo"].startswith(why)
    assert (entries["good-1"]["estado"], entries["good-2"]["estado"]) == ("entregada", "entregada")


def test_every_entry_ever_written_is_read_back(client, workdir):
    crm_api.guardallamada(KNOWN, inicio=START, clave="good-1")
    with journal(workdir) as connection:
        connection.execute(
            "INSERT INTO llamadas (clave, ntlf, tipo, inicio, fin, duracion, estado, creada, id_crm, entregada)"
            " VALUES ('old', '912345678', 'entrante', '1/01/01 00:00:00', 'unreadable', 0, 'entregada', 1, 7,"
            " ?)", (time.time(),))
    entries = {entry["clave"]: entry for entry in crm_api.pendientes(todas=True)}
    assert entries["old"]["inicio"] == datetime.datetime(1, 1, 1)
    assert entries["old"]["fin"] == "unreadable"


# ---------------------------------------------------------------- the read-back

def posts(server):
    return [r for r in server.requests if r.method == "POST" and r.path == "/api/v4/calls"]


def test_a_read_back_page_larger_than_asked_is_no_read_back(client, sandbox, monkeypatch):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "1")
    sandbox.crm.fault("drop", times=1, method="POST", path="/calls")
    assert client.registrallamada(KNOWN, inicio=START, duracion=42, clave="lost") is None
    assert len(sandbox.crm.store.calls) == 1  # the CRM has it; the answer never came
    others = [{"id": 5000 + n, "accountId": 1, "phone": "600000000", "type": 0,
               "startDate": "2026/12/31 09:00:00"} for n in range(120)]
    sandbox.crm.answer("GET", "/calls", 200, others)
    assert client.entregapendientes(ahora=True) == 0
    (kept,) = crm_api.pendientes()
    assert kept["estado"] == "esperando" and "120 calls where 50 were asked" in kept["motivo"]
    sandbox.crm._canned.clear()
    assert client.entregapendientes(ahora=True) == 1
    assert len(posts(sandbox.crm)) == 1 and len(sandbox.crm.store.calls) == 1


def test_a_deleted_call_is_never_taken_as_the_one_posted(client, sandbox):
    sandbox.crm.fault("down", times=1, method="POST", path="/calls")
    assert client.registrallamada(KNOWN, inicio=START, duracion=42, clave="gone") is None
    assert sandbox.crm.store.calls == []
    twin = {"id": 4242, "accountId": KNOWN_ACCOUNT, "phone": KNOWN, "type": 0, "startDate": "2026/12/31 10:00:00",
            "deleted": True}
    sandbox.crm.answer("GET", "/calls", 200, [twin])
    assert client.entregapendientes(ahora=True) == 1
    (call,) = sandbox.crm.store.calls
    (entry,) = crm_api.pendientes(todas=True)
    assert entry["id"] == call["id"] != twin["id"]


# ---------------------------------------------------------------- damage and full disks

def damaged_files(folder):
    return sorted(name for name in os.listdir(folder)
                  if name.startswith(STORE + ".damaged-") and not name.endswith(("-wal", "-shm")))


def damage_the_journal(path):
    """Random bytes over the journal's first page."""
    with sqlite3.connect(path) as connection:
        (root,) = connection.execute("SELECT rootpage FROM sqlite_master WHERE name = 'llamadas'").fetchone()
        (size,) = connection.execute("PRAGMA page_size").fetchone()
        connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    with open(path, "r+b") as file:
        file.seek((root - 1) * size)
        file.write(os.urandom(size))


def damage_mid_file(path):
    """4 KB of random bytes in the middle of the file."""
    with sqlite3.connect(path) as connection:
        connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    with open(path, "r+b") as file:
        file.seek(os.path.getsize(path) // 2)
        file.write(os.urandom(4096))


def truncate(path):
    with sqlite3.connect(path) as connection:
        connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    os.truncate(path, os.path.getsize(path) // 2)


@pytest.mark.parametrize("damage, always_found", [
    (damage_the_journal, True),
    (damage_mid_file, False),
    (truncate, False),
])
def test_a_damaged_store_loses_no_call_and_is_kept_aside(client, sandbox, workdir, damage, always_found):
    crm_api.guardallamada(KNOWN, inicio=START - datetime.timedelta(hours=1), clave="kept-1")
    crm_api.cierraalmacen()
    damage(workdir / STORE)
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        logged = client.registrallamada(KNOWN, inicio=START, duracion=30, clave="sw-1")
        client.entregapendientes(ahora=True)
    assert logged in [call["id"] for call in sandbox.crm.store.calls]
    assert [call["startDate"] for call in sandbox.crm.store.calls].count("2026/12/31 10:00:00") == 1
    set_aside = damaged_files(workdir)
    assert set_aside or not always_found
    for name in set_aside:
        (line,) = [str(warning.message) for warning in said if "was damaged" in str(warning.message)]
        assert str(workdir / STORE) in line and name in line
    # The next process works on the store there now.
    script = "import crm_api; print(len(crm_api.apicrmforce().buscatelefono(%r)))" % KNOWN
    child = subprocess.run([sys.executable, "-c", script], cwd=workdir, capture_output=True, text=True, timeout=120)
    assert child.returncode == 0 and child.stdout == "1\n", child.stderr


def damage_table(path, table):
    """The root page of `table` overwritten with random bytes."""
    with contextlib.closing(sqlite3.connect(path)) as connection:
        (root,) = connection.execute("SELECT rootpage FROM sqlite_master WHERE name = ?", (table,)).fetchone()
        (size,) = connection.execute("PRAGMA page_size").fetchone()
        connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    with open(path, "r+b") as file:
        file.seek((root - 1) * size)
        file.write(os.urandom(size))


def test_a_damaged_index_met_while_a_call_is_delivered_loses_no_call(client, sandbox, workdir):
    # The delivery looks the caller up: the ring within it meets the damage,
    # and the delivery must not lose its connection to it.
    crm_api.cierraalmacen()
    damage_table(workdir / STORE, "indice_telefonos")
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        logged = client.registrallamada(KNOWN, inicio=START, duracion=30, clave="sw-1")
        client.entregapendientes(ahora=True)
    assert [call["id"] for call in sandbox.crm.store.calls] == [logged]
    assert sandbox.crm.store.calls[0]["accountId"] == KNOWN_ACCOUNT
    # The next ring of its own sets the store aside; the delivered call comes over.
    with pytest.warns(RuntimeWarning, match="1 readable calls carried"):
        assert ids(client.buscatelefono(KNOWN)) == [KNOWN_ACCOUNT]
    assert len(damaged_files(workdir)) == 1
    assert [(entry["clave"], entry["estado"]) for entry in crm_api.pendientes(todas=True)] == [("sw-1", "entregada")]


def journal_snapshot(path):
    with contextlib.closing(sqlite3.connect(path)) as connection:
        return [connection.execute("SELECT * FROM %s ORDER BY clave" % table).fetchall()
                for table in ("llamadas", "notas")]


def test_the_calls_a_damaged_store_still_reads_are_carried_over(client, sandbox, workdir):
    for number in range(3):
        crm_api.guardallamada(KNOWN, inicio=START - datetime.timedelta(hours=number + 1), clave="kept-%d" % number,
                              apartada=number == 2, extension="101")
    crm_api.guardanota("kept-1", "llamar el lunes", "volver a llamar")
    crm_api.cierraalmacen()
    before = journal_snapshot(workdir / STORE)
    # Closed before the ring: a connection still open keeps Windows from moving the file aside.
    with contextlib.closing(sqlite3.connect(workdir / STORE)) as connection:
        (root,) = connection.execute("SELECT rootpage FROM sqlite_master WHERE name = 'indice_telefonos'").fetchone()
        (size,) = connection.execute("PRAGMA page_size").fetchone()
        connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    with open(workdir / STORE, "r+b") as file:
        file.seek((root - 1) * size)
        file.write(os.urandom(size))
    with pytest.warns(RuntimeWarning, match="3 readable calls carried"):
        client.buscatelefono(UNKNOWN)  # the index is damaged: the CRM answers
    assert len(damaged_files(workdir)) == 1
    assert sorted(entry["clave"] for entry in crm_api.pendientes()) == ["kept-0", "kept-1", "kept-2"]
    # Every column of each call comes over, and its notes: a call set aside
    # until someone chooses stays so, and no kept choice delivers it.
    crm_api.cierraalmacen()
    assert journal_snapshot(workdir / STORE) == before


HOLDS_THE_STORE = """
import sqlite3, sys
store = sqlite3.connect(sys.argv[1])
store.execute("PRAGMA user_version").fetchone()
print("open", flush=True)
sys.stdin.read()
"""


def test_a_damaged_store_another_process_holds_open_loses_no_call(client, sandbox, workdir):
    crm_api.guardallamada(KNOWN, inicio=START - datetime.timedelta(hours=1), clave="kept-1")
    crm_api.cierraalmacen()
    damage_the_journal(workdir / STORE)
    holder = subprocess.Popen([sys.executable, "-c", HOLDS_THE_STORE, str(workdir / STORE)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "open\n"
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            logged = client.registrallamada(KNOWN, inicio=START, duracion=30, clave="sw-1")
        said = [str(warning.message) for warning in said]
        if os.name == "nt":  # Windows moves no open file: the call goes to the CRM at once
            assert damaged_files(workdir) == []
            assert any("could not be moved aside" in line for line in said), said
            assert any("posted to the CRM directly" in line for line in said), said
        else:
            assert len(damaged_files(workdir)) == 1
    finally:
        holder.communicate("", timeout=60)
    assert logged in [call["id"] for call in sandbox.crm.store.calls]
    # Once it is let go, it is moved aside and the call is not posted again.
    assert client.registrallamada(KNOWN, inicio=START, duracion=30, clave="sw-1") == logged
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        client.entregapendientes(ahora=True)
    assert len(damaged_files(workdir)) == 1
    assert [call["startDate"] for call in sandbox.crm.store.calls].count("2026/12/31 10:00:00") == 1


@pytest.fixture
def small_disk(client, workdir, monkeypatch):
    """A folder on a tmpfs of its own, holding config.ini and a filled store."""
    disk = workdir / "disk"
    disk.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(disk)],
                      capture_output=True).returncode != 0:
        pytest.skip("mounting a tmpfs needs root")
    try:
        (disk / "config.ini").write_bytes((workdir / "config.ini").read_bytes())
        monkeypatch.chdir(disk)
        crm_api.cierraalmacen()
        crm_api.apicrmforce().llenaindice()
        crm_api.cierraalmacen()
        yield disk
    finally:
        crm_api.cierraalmacen()
        monkeypatch.chdir(workdir)
        subprocess.run(["umount", "-l", str(disk)], check=True)


def fill_up(disk):
    # Unbuffered: a buffered file would try the bytes left over again at its close.
    with open(disk / "filler", "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(b"\0" * 65536)
        except OSError:
            pass


NEEDS_MOUNT = pytest.mark.posix_only("a small disk of its own: a tmpfs, from mount")


@NEEDS_MOUNT
@pytest.mark.parametrize("trouble, words", [
    ("full", "the disk is full"),
    ("read-only", "read-only"),
])
def test_a_call_on_a_full_or_read_only_disk_is_posted_directly(small_disk, sandbox, trouble, words):
    if trouble == "full":
        fill_up(small_disk)
    else:
        subprocess.run(["mount", "-o", "remount,ro", str(small_disk)], check=True)
    client = crm_api.apicrmforce()
    with pytest.warns(RuntimeWarning, match=words + ".*posted to the CRM directly"):
        logged = client.registrallamada(KNOWN, inicio=START, duracion=30, clave="sw-1")
    (call,) = sandbox.crm.store.calls
    assert logged == call["id"]
    assert client.registrallamada(KNOWN, inicio=START, duracion=30, clave="sw-1") == call["id"]
    assert len(sandbox.crm.store.calls) == 1
    assert ids(client.buscatelefono(KNOWN)) == [KNOWN_ACCOUNT]


@NEEDS_MOUNT
def test_a_call_that_can_neither_be_kept_nor_posted_says_so(small_disk, sandbox):
    fill_up(small_disk)
    sandbox.crm.fault("down", method="POST", path="/calls")
    client = crm_api.apicrmforce()
    with pytest.raises(OSError, match="the disk is full.*the call was NOT kept"):
        client.registrallamada(KNOWN, inicio=START, duracion=30, clave="sw-1")
    with pytest.raises(sqlite3.Error, match=str(small_disk / STORE) + ": the disk is full: the call was NOT kept"):
        crm_api.guardallamada(KNOWN, inicio=START, duracion=30, clave="sw-2")


# ---------------------------------------------------------------- what a failure means

def error_answer(status):
    error = crm_api.RespuestaDeError("HTTP %d" % status)
    error.status, error.mensaje = status, "said"
    return error


@pytest.mark.parametrize("error, kind", [
    (lambda: __import__("requests").exceptions.ConnectionError("refused"), "esperando"),
    (lambda: __import__("requests").exceptions.ReadTimeout("slow"), "esperando"),
    (lambda: crm_api.LoginRechazado("token"), "esperando"),
    (lambda: error_answer(503), "esperando"),
    (lambda: error_answer(429), "esperando"),
    (lambda: error_answer(408), "esperando"),
    (lambda: error_answer(404), "rechazada"),
    (lambda: error_answer(400), "rechazada"),
    (lambda: ValueError("[api] usuario names no user of the CRM"), "apartada"),
    (lambda: RuntimeError("a fault of ours"), None),
    (lambda: KeyError("a fault of ours"), None),
])
def test_a_failure_is_read_by_its_class_and_its_own_status(error, kind):
    assert crm_api.clasefallo(error()) == kind


# ---------------------------------------------------------------- schema steps

# A store of schema 1: the journal's tables as they were made then.
SCHEMA_1 = [
    "CREATE TABLE llamadas (clave TEXT PRIMARY KEY, ntlf TEXT NOT NULL, tipo TEXT NOT NULL, inicio TEXT NOT NULL,"
    " fin TEXT NOT NULL, duracion INTEGER NOT NULL, cuenta, contacto, descripcion TEXT, estado TEXT NOT NULL,"
    " motivo TEXT, intentos INTEGER NOT NULL DEFAULT 0, id_crm, creada REAL NOT NULL, primer_envio REAL,"
    " incierto INTEGER NOT NULL DEFAULT 0, reclamada_pid INTEGER, reclamada_hasta REAL, entregada REAL)",
    "CREATE INDEX llamadas_por_estado ON llamadas (estado, creada)",
    "CREATE TABLE entrega (fila INTEGER PRIMARY KEY CHECK (fila = 1), siguiente REAL NOT NULL,"
    " espera REAL NOT NULL, revision REAL NOT NULL)",
    "INSERT INTO entrega VALUES (1, 0, 0, ?)",
    "CREATE TABLE cerrojos (nombre TEXT PRIMARY KEY, pid INTEGER NOT NULL, hasta REAL NOT NULL)",
]


def test_a_call_set_aside_for_want_of_the_user_in_an_older_store_is_tried_by_its_cause(sandbox, workdir):
    settings(workdir, espera_timbre=WAIT)
    with journal(workdir) as connection:
        connection.execute("PRAGMA application_id = %d" % 0x54564C52)
        for statement in SCHEMA_1:
            # The last review of the set-aside calls just now: only the cause brings it back.
            connection.execute(statement, (time.time(),) if "?" in statement else ())
        connection.execute(
            "INSERT INTO llamadas (clave, ntlf, tipo, inicio, fin, duracion, estado, motivo, creada) VALUES"
            " ('sin-usuario', '912345678', 'entrante', '2026/12/31 09:00:00', '2026/12/31 09:00:05', 5,"
            " 'apartada', 'no switchboard user: [api] usuario is not set', 0)")
        connection.execute("PRAGMA user_version = 1")
    client = crm_api.apicrmforce()
    assert client.registrallamada(KNOWN, inicio=START, duracion=5, clave="sw-1") is not None
    with journal(workdir) as connection:
        assert connection.execute("PRAGMA user_version").fetchone() == (6,)
    entries = {entry["clave"]: entry["estado"] for entry in crm_api.pendientes(todas=True)}
    assert entries == {"sin-usuario": "entregada", "sw-1": "entregada"}
