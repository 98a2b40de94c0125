"""A caller's number forgotten on request: no row of the local store holds
it afterwards (read through sqlite3), except a call the CRM has yet to get,
which is kept until delivered; against the sandbox CRM over HTTP."""
import datetime
import re
import sqlite3
import zlib

import pytest

START = datetime.datetime(2026, 12, 31, 10, 0, 0)
# The sandbox's account 12 has the telephone 912345678; account 15, 934000111.
FORGOTTEN, OTHER = "912345678", "934000111"


def readable(store, table, value, row):
    """A value as text: the index's compressed texts inflated (against their
    dictionary), other bytes as they are."""
    if not isinstance(value, bytes):
        return value if isinstance(value, str) else ""
    if table == "indice_paginas":
        dictionary = store.execute("SELECT datos FROM indice_diccionarios WHERE diccionario = ?",
                                   (row[2],)).fetchone()
        inflater = zlib.decompressobj(-15, zdict=dictionary[0]) if dictionary else zlib.decompressobj(-15)
        value = inflater.decompress(value)
    return value.decode("utf-8", "replace")


def rows_holding(workdir, digits):
    """(table, row) of every row of the store one of whose values holds the
    digits, whatever stands between them."""
    pattern = re.compile(r"\D*".join(digits))
    found = []
    with sqlite3.connect(workdir / "telvoro.sqlite3") as store:
        tables = [name for (name,) in store.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        for table in tables:
            for row in store.execute("SELECT * FROM %s" % table):
                if any(pattern.search(readable(store, table, value, row)) for value in row):
                    found.append((table, row))
    return found


@pytest.fixture
def known_desk(crm, fm_server):
    """A filled index, a choice kept for the number, a delivered call of it
    with a note, a delivered missed call with its task, and a call of another number."""
    import crm_api

    crm.llenaindice()
    crm_api.guardaeleccion(FORGOTTEN, 12)
    assert crm.registrallamada("912 34 56 78", inicio=START, clave="a") is not None
    crm.anotallamada("a", "pide presupuesto", "atendida")
    assert crm.registrallamada("0034912345678", "perdida", inicio=START, clave="b") is not None
    assert crm.registrallamada(OTHER, inicio=START, clave="other") is not None
    return crm


def test_forget_leaves_no_row_of_the_number_and_keeps_a_waiting_call(known_desk, fm_server, workdir):
    import crm_api

    fm_server.fault("down")
    assert known_desk.registrallamada("+34 912 345 678", inicio=START, duracion=9, clave="c") is None
    before = {table for table, row in rows_holding(workdir, FORGOTTEN)}
    assert {"llamadas", "indice_telefonos", "indice_paginas", "elecciones"} <= before
    said = crm_api.olvidanumero("+34912345678")
    assert said == {"llamadas": ["a", "b"], "esperando": ["c"], "fichas": 1, "eleccion": True}
    assert [(table, row[0]) for table, row in rows_holding(workdir, FORGOTTEN)] == [("llamadas", "c")]
    assert crm_api.eleccion(FORGOTTEN) is None
    assert crm_api.buscaenindice(FORGOTTEN) == []
    assert [account["id"] for account in crm_api.buscaenindice(OTHER)] == [15]
    assert [entry["clave"] for entry in crm_api.pendientes(todas=True)] == ["other", "c"]
    with sqlite3.connect(workdir / "telvoro.sqlite3") as store:
        assert store.execute("SELECT clave FROM notas").fetchall() == []
    # Delivered, the kept call is forgotten too.
    fm_server.fault(None)
    assert known_desk.entregapendientes(ahora=True) == 1
    assert crm_api.olvidanumero(FORGOTTEN)["llamadas"] == ["c"]
    assert rows_holding(workdir, FORGOTTEN) == []
    # The CRM still holds the account: a ring finds it, and the index has it again.
    assert [account["id"] for account in known_desk.buscatelefono(FORGOTTEN)] == [12]
    assert [account["id"] for account in crm_api.buscaenindice(FORGOTTEN)] == [12]


def test_a_delivered_call_still_owing_its_note_is_kept(known_desk, fm_server):
    import crm_api

    fm_server.fault("down", method="PUT")
    assert known_desk.anotallamada("a", "segunda") is False
    said = crm_api.olvidanumero(FORGOTTEN)
    assert said["esperando"] == ["a"] and said["llamadas"] == ["b"]


def test_telvoro_forget_says_what_it_removed_and_what_it_kept(known_desk, fm_server, run):
    fm_server.fault("down")
    known_desk.registrallamada(FORGOTTEN, inicio=START, duracion=9, clave="c")
    status, out, err = run("forget", "912 345 678")
    assert (status, err) == (0, "")
    assert out.splitlines() == [
        "Forgotten for 912 345 678: 2 calls of the journal (a, b), 1 record of the local index, the account "
        "kept for it",
        "Kept until the CRM has them, then forgotten by `telvoro forget` again: c"]
    status, out, err = run("forget", "912 345 678")
    assert out.splitlines()[0] == ("Forgotten for 912 345 678: 0 calls of the journal (none), 0 records of the "
                                   "local index, no account kept for it")


@pytest.mark.parametrize("number", ["7", "+34", "abc"])
def test_what_is_no_number_is_a_value_error(workdir, number):
    import crm_api

    with pytest.raises(ValueError):
        crm_api.olvidanumero(number)


def test_a_number_a_record_had_before_a_refresh_is_forgotten_too(crm, fm_server, workdir):
    """A refresh moves a changed record to a new text; its former copy, and
    the key of its former number, must not outlive a forgetting."""
    import crm_api

    crm.llenaindice()
    crm.update("accounts", 12, {"phone": "600 55 44 33"})
    assert crm.refrescaindice() >= 1
    assert {table for table, row in rows_holding(workdir, FORGOTTEN)} >= {"indice_paginas"}
    crm_api.olvidanumero(FORGOTTEN)
    assert rows_holding(workdir, FORGOTTEN) == []
    assert [account["id"] for account in crm_api.buscaenindice("600554433")] == [12]
    assert [account["id"] for account in crm_api.buscaenindice(OTHER)] == [15]


def test_forgetting_during_a_fill_keeps_the_texts_the_fill_has_written(workdir, monkeypatch):
    """The fill's texts stand beside the index's, their records in the fill's
    own table until it ends: a forgetting meanwhile must not take them for
    texts no record uses."""
    import threading
    import time

    import crm_api
    from conftest import write_credentials
    from forwarding_proxy import ForwardingProxy
    from telvoro.sandbox.fm_server import ForceManagerServer
    from telvoro.sandbox.sample_data import sized_store

    with ForceManagerServer(store=sized_store(1100, 400)) as server:
        monkeypatch.setenv("TELVORO_FM_API_URL", server.api_url)
        monkeypatch.setenv("TELVORO_FM_WEB_URL", server.web_url)
        write_credentials(workdir)
        client = crm_api.apicrmforce()
        client.llenaindice()
        forgotten, neighbour = server.store.accounts[0], server.store.accounts[1]
        proxy = ForwardingProxy(delay=0.05)
        for name in ("NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"):
            monkeypatch.delenv(name, raising=False)
        monkeypatch.setenv("HTTP_PROXY", proxy.address)
        monkeypatch.setenv("http_proxy", proxy.address)
        try:
            filling = threading.Thread(target=client.llenaindice)
            filling.start()
            with sqlite3.connect(workdir / "telvoro.sqlite3") as store:
                written = 0
                while filling.is_alive() and written == 0:
                    time.sleep(0.02)
                    if store.execute("SELECT count(*) FROM sqlite_master WHERE name = 'indice_fichas_llenado'"
                                     ).fetchone()[0]:
                        written = store.execute("SELECT count(*) FROM indice_fichas_llenado").fetchone()[0]
            assert written > 0 and filling.is_alive()
            assert crm_api.olvidanumero(forgotten["phone"])["fichas"] >= 1
            filling.join()
        finally:
            proxy.close()
        assert neighbour["id"] in [account["id"] for account in crm_api.buscaenindice(neighbour["phone"])]
