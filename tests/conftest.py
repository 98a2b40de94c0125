"""Fixtures shared by every test module."""
import os
import shutil
import stat
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))


def running_under_wine():
    """Windows as Wine emulates it (the Windows suite's run on Linux): its ntdll says so."""
    if os.name != "nt":
        return False
    import ctypes

    return hasattr(ctypes.WinDLL("ntdll"), "wine_get_version")


UNDER_WINE = running_under_wine()

def pytest_configure(config):
    config.addinivalue_line(
        "markers", "posix_only(reason): tests a POSIX facility that Windows lacks; skipped there, saying which"
    )
    config.addinivalue_line(
        "markers", "not_under_wine(reason): tests what Wine does not emulate; skipped under Wine, saying what"
    )


def pytest_collection_modifyitems(items):
    if os.name != "nt":
        return
    for item in items:
        marker = item.get_closest_marker("posix_only")
        if marker is not None:
            item.add_marker(pytest.mark.skip(reason="POSIX only: " + marker.args[0]))
        marker = item.get_closest_marker("not_under_wine")
        if marker is not None and UNDER_WINE:
            item.add_marker(pytest.mark.skip(reason="not under Wine: " + marker.args[0]))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """Marks a test whose own run failed (item.run_failed), for the window
    fixtures: what their teardown checks then follows from that failure, and
    an error there would keep a run under Wine from trying the test again
    (scripts/test-windows does when Tcl could not read its init.tcl)."""
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        item.run_failed = True


def run_has_failed(request):
    """Whether the test using the fixture of `request` has failed already."""
    return getattr(request.node, "run_failed", False)


def api_settings(folder, **values):
    """config.ini's [api] in folder with these settings set."""
    import configparser

    parser = configparser.ConfigParser(interpolation=None)
    path = folder / "config.ini"
    parser.read(path, encoding="utf-8")
    for key, value in values.items():
        parser.set("api", key, str(value))
    with open(path, "w", encoding="utf-8") as ini:
        parser.write(ini)


# The index's tables of a store of schema 3 to 5.
SCHEMA_3_INDEX = [
    "CREATE TABLE indice_fichas (entidad TEXT NOT NULL, id NOT NULL, cuenta, ficha TEXT NOT NULL, creada REAL,"
    " cambiada REAL, generacion INTEGER NOT NULL, PRIMARY KEY (entidad, id))",
    "CREATE TABLE indice_numeros (clave TEXT NOT NULL, entidad TEXT NOT NULL, id NOT NULL, valor TEXT NOT NULL,"
    " espanol TEXT, valido INTEGER NOT NULL, mas TEXT)",
    "CREATE INDEX indice_numeros_por_clave ON indice_numeros (clave)",
    "CREATE INDEX indice_numeros_por_ficha ON indice_numeros (entidad, id)",
]


def store_of_schema(path, version):
    """Turns the current store at path into one of schema `version` (3 to 5),
    as that release left it, by undoing the later steps, newest first."""
    import contextlib
    import sqlite3

    with contextlib.closing(sqlite3.connect(path)) as store:
        if version < 6:  # the compact index
            for table in ("indice_diccionarios", "indice_paginas", "indice_fichas", "indice_telefonos"):
                store.execute("DROP TABLE %s" % table)
            for statement in SCHEMA_3_INDEX:
                store.execute(statement)
        if version < 5:  # notes, tasks, extensions
            store.execute("DROP TABLE notas")
            for column in ("extension", "usuario", "usuario_email", "notas_enviadas", "nota_incierta", "tarea",
                           "id_tarea", "tarea_incierta"):
                store.execute("ALTER TABLE llamadas DROP COLUMN %s" % column)
        if version < 4:  # a refusal's status
            for column in ("estado_http", "mensaje"):
                store.execute("ALTER TABLE llamadas DROP COLUMN %s" % column)
        store.execute("PRAGMA user_version = %d" % version)
        store.commit()


class Clock:
    """Stands in for crm_api.time: the journal's waits follow it."""

    def __init__(self):
        import time

        self.now = time.time()

    def time(self):
        return self.now

    def advance(self, seconds):
        self.now += seconds


@pytest.fixture
def clock(monkeypatch):
    import crm_api

    fake = Clock()
    monkeypatch.setattr(crm_api, "time", fake)
    return fake


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A fresh current directory: config.ini is always read from there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def sg(monkeypatch):
    """The scripted toolkit, for conf's windows and the lookup's choice window."""
    import conf
    import fichaweb
    from fake_sg import FakeToolkit

    toolkit = FakeToolkit()
    monkeypatch.setattr(conf, "sg", toolkit)
    monkeypatch.setattr(fichaweb, "sg", toolkit)
    return toolkit


@pytest.fixture(scope="session")
def x_display():
    """A virtual X server for the tests that open real windows.

    Windows draws on its own desktop (under Wine, on the display the run was
    started with), so nothing is started there.
    """
    if os.name == "nt":
        yield None
        return
    if shutil.which("Xvfb") is None:
        pytest.fail("Xvfb is not installed (scripts/setup installs it)")
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_end],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if not number:
        server.kill()
        pytest.fail("Xvfb did not start")
    previous = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = ":" + number
    yield os.environ["DISPLAY"]
    if previous is None:
        os.environ.pop("DISPLAY", None)
    else:
        os.environ["DISPLAY"] = previous
    server.terminate()
    server.wait(timeout=10)


@pytest.fixture
def fm_server(monkeypatch):
    """A ForceManager-like server; the client is pointed at it."""
    from telvoro.sandbox.fm_server import ForceManagerServer

    with ForceManagerServer() as server:
        monkeypatch.setenv("TELVORO_FM_API_URL", server.api_url)
        monkeypatch.setenv("TELVORO_FM_WEB_URL", server.web_url)
        yield server


@pytest.fixture
def directory_site(monkeypatch):
    """A running directory site; the lookup's search base points at it."""
    from telvoro.sandbox.directory_site import DirectorySite

    with DirectorySite() as site:
        monkeypatch.setenv("TELVORO_DIRECTORY_URL", site.search_base)
        yield site


def assert_private(path):
    """Only the file's user may read or write it: mode 0600, or on Windows an access list of that user alone."""
    if UNDER_WINE:
        pytest.skip("Wine keeps no access lists: it answers with one made from the POSIX mode bits")
    if os.name == "nt":
        from windows_access import access_list, current_user_sid

        assert access_list(str(path)) == (True, [("allowed", current_user_sid(), "full control")])
    else:
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600


def write_credentials(folder, api_key="key-1", private_key="secret-1"):
    path = folder / "config.ini"
    path.write_text("[api]\napi_key = %s\nprivate_key = %s\n\n" % (api_key, private_key), encoding="utf-8")
    return path


@pytest.fixture
def client(workdir, fm_server):
    """A client logged in to the fake server, its login already recorded."""
    import crm_api

    write_credentials(workdir)
    return crm_api.apicrmforce()


# The sandbox CRM's user who answers the calls.
SWITCHBOARD_USER = "recepcion@example.es"


def configure(folder, usuario=SWITCHBOARD_USER, camposlibres=None):
    """config.ini with the sandbox's credentials and these [api] settings."""
    path = write_credentials(folder)
    text = path.read_text(encoding="utf-8").rstrip("\n") + "\n"
    if usuario is not None:
        text += "usuario = %s\n" % usuario
    if camposlibres is not None:
        text += "camposlibres = %s\n" % camposlibres
    path.write_text(text, encoding="utf-8")


@pytest.fixture
def crm(workdir, fm_server):
    """A client of the sandbox, config.ini naming its user; login not recorded."""
    import crm_api

    configure(workdir)
    client = crm_api.apicrmforce()
    fm_server.clear()
    return client


@pytest.fixture
def sandbox(workdir, monkeypatch):
    """The demo's sandbox, the modules pointed at it, config.ini with its credentials in workdir."""
    from telvoro.sandbox import ADDRESS_VARIABLES, Sandbox

    for name in ADDRESS_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    with Sandbox() as running:
        running.welcome_in(workdir)
        running.crm.clear()
        yield running


@pytest.fixture
def run(capsys):
    """run(*argv) -> (status, stdout, stderr) of the telvoro command in this process."""
    from telvoro import command

    def run_command(*argv):
        status = command.main(list(argv))
        out, err = capsys.readouterr()
        return status, out, err
    return run_command
