"""The local index of the CRM's telephones over HTTP with the sandbox: a
known caller answered with no request, kept current by refreshes of four
requests, answering alone while the CRM is down or hung; people found
through their contacts; one choice per shared number; caller IDs that are
no number."""
import contextlib
import datetime
import json
import sqlite3
import sys
import threading
import time

import pytest

import crm_api
from conftest import api_settings as settings
from conftest import store_of_schema
from telvoro import call_road
from telvoro.sandbox import sample_data as data

WAIT = 1.0  # [api] espera_timbre in these tests
SLACK = 0.5


def account_of_contact(contact_id):
    """The account of a demo contact (ids in the order of DEMO_CONTACTS)."""
    return data.DEMO_CONTACTS[contact_id - 1][2]


CONTACT_ONLY_ACCOUNT = account_of_contact(data.CONTACT_ONLY_NUMBERS[data.CONTACT_ONLY_NUMBER])


@pytest.fixture
def sandbox(sandbox, workdir):
    """conftest's sandbox, the ring's wait set for these tests."""
    settings(workdir, espera_timbre=WAIT)
    return sandbox


@pytest.fixture
def client(sandbox):
    """A client whose index is filled; the requests so far forgotten."""
    made = crm_api.apicrmforce()
    made.llenaindice()
    sandbox.crm.clear()
    return made


def ids(accounts):
    return [account["id"] for account in accounts]


def paths(server):
    return [(request.method, request.path) for request in server.requests]


def test_the_first_lookup_fills_the_index_then_a_known_caller_costs_no_request(sandbox):
    made = crm_api.apicrmforce()
    sandbox.crm.clear()
    assert ids(made.buscatelefono("912 34 56 78")) == [101]
    pages = paths(sandbox.crm)
    assert pages.count(("GET", "/api/v4/accounts")) >= data.DEMO_TOTAL_ACCOUNTS // 50 + 1
    assert ("GET", "/api/v4/contacts") in pages
    sandbox.crm.clear()
    assert ids(made.buscatelefono("+34 912 345 678")) == [101]
    assert crm_api.buscaenindice("0034912345678") == made.buscatelefono("912345678")
    assert sandbox.crm.requests == []
    state = crm_api.estadoindice()
    assert (state["cuentas"], state["contactos"]) == (data.DEMO_TOTAL_ACCOUNTS, len(data.DEMO_CONTACTS))


def test_an_unknown_number_is_asked_of_the_crm_and_kept(client, sandbox):
    sandbox.crm.store.accounts.append({"id": 995, "name": "Recién llegada SL", "phone": "600 12 34 56",
                                       "branchId": 16, "salesRepId1": 3})
    assert ids(client.buscatelefono("600123456")) == [995]
    assert paths(sandbox.crm) == [("GET", "/api/v4/accounts")]
    sandbox.crm.clear()
    assert ids(crm_api.buscaenindice("+34600123456")) == [995]
    assert ids(client.buscatelefono("600 123 456")) == [995] and sandbox.crm.requests == []


def test_a_deleted_record_is_never_an_answer(client, sandbox):
    sandbox.crm.store.accounts.append({"id": 996, "name": "Cerrada SL", "phone": "600 99 88 77", "deleted": True,
                                       "branchId": 16, "salesRepId1": 3})
    assert client.buscatelefono("600998877") == []
    client.request("accounts", "get")  # a request of its own, not a change
    sandbox.crm.clear()
    gone = next(account for account in sandbox.crm.store.accounts if account["id"] == 101)
    gone.update(deleted=True)
    client.llenaindice()
    assert client.buscatelefono("912345678") == [] and crm_api.buscaenindice("912345678") == []


def test_a_refresh_with_nothing_changed_costs_four_requests_and_finds_every_change(client, sandbox):
    assert client.refrescaindice() == 0
    assert [(request.path, dict(request.query)["order"]) for request in sandbox.crm.requests] == [
        ("/api/v4/accounts", "dateUpdated"), ("/api/v4/accounts", "dateCreated"),
        ("/api/v4/contacts", "dateUpdated"), ("/api/v4/contacts", "dateCreated")]
    client.update("accounts", 101, {"phone": "600 55 44 33"})
    created = client.nuevo("contacts", {"accountId": 102, "firstName": "Eva", "lastName": "Gil", "salesRepId": 3,
                                        "phone1": "611 00 22 44"})
    client.request("accounts", "get")
    sandbox.crm.clear()
    assert client.refrescaindice() == 2
    assert len(sandbox.crm.requests) == 4
    assert ids(crm_api.buscaenindice("600554433")) == [101]
    # The old number left the account with the change: only its contact holds it now.
    assert [(caller["cuenta"]["id"], caller["contacto"]["id"])
            for caller in crm_api.buscaenindice("+34 912 345 678", personas=True)] == [data.ACCOUNT_AND_CONTACT]
    (caller,) = crm_api.buscaenindice("611002244", personas=True)
    assert (caller["cuenta"]["id"], caller["contacto"]["id"]) == (102, created["id"])


def test_a_due_refresh_runs_before_the_lookup(client, sandbox, workdir):
    settings(workdir, refresco_indice=0)
    client.update("accounts", 102, {"phone2": "600 76 54 32"})
    sandbox.crm.clear()
    assert ids(client.buscatelefono("600765432")) == [102]
    assert len(sandbox.crm.requests) == 4  # the refresh found it: no live lookup


def test_a_rebuild_catches_what_a_refresh_cannot_see(client, sandbox, monkeypatch):
    sandbox.crm.store.accounts[:] = [account for account in sandbox.crm.store.accounts if account["id"] != 101]
    assert ids(crm_api.buscaenindice("912345678")) == [101]  # removed without a stamp
    later = time.time() + 25 * 3600
    monkeypatch.setattr(crm_api, "time", type("Clock", (), {"time": staticmethod(lambda: later)}))
    sandbox.crm.clear()
    assert client.buscatelefono("912345678") == []
    assert len(sandbox.crm.requests) > 8


@pytest.mark.parametrize("fault", ["stopped", "down", "hang"])
@pytest.mark.parametrize("refresh_due", [False, True])
def test_without_the_crm_the_index_answers_alone_within_the_rings_wait(client, sandbox, workdir, fault,
                                                                       refresh_due):
    if refresh_due:
        settings(workdir, refresco_indice=0)
    if fault == "stopped":
        sandbox.crm.stop()
    else:
        sandbox.crm.fault(fault)
    try:
        for number, expected in [("912 34 56 78", [101]), (data.SHARED_NUMBER, list(data.SHARED_NUMBER_ACCOUNTS)),
                                 (data.CONTACT_ONLY_NUMBER, [CONTACT_ONLY_ACCOUNT]),
                                 ("600 000 001", [])]:
            started = time.monotonic()
            assert ids(client.buscatelefono(number)) == expected
            assert time.monotonic() - started < WAIT + SLACK
            assert ids(crm_api.buscaenindice(number)) == expected
    finally:
        sandbox.crm.fault(None)


def pages_that_never_end(request):
    """Pages 0, 1 and 2 of accounts changed a moment ago, newest first, then
    page 0's again, and so on for ever, whatever page was asked for."""
    page = int(dict(request.query)["page"]) % 3
    changed = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=60)
    accounts = []
    for n in range(page * 50, page * 50 + 50):
        stamp = (changed - datetime.timedelta(seconds=n)).strftime("%Y-%m-%dT%H:%M:%S.000Z")
        accounts.append({"id": 90000 + n, "name": "Cuenta %d" % n, "phone": "600 %06d" % n, "deleted": False,
                         "dateCreated": stamp, "dateUpdated": stamp})
    return accounts


@pytest.mark.parametrize("reading, order", [("llenaindice", None), ("refrescaindice", "dateUpdated")])
def test_a_server_whose_pages_never_end_stops_the_fill_and_the_refresh(client, sandbox, reading, order):
    sandbox.crm.answer("GET", "/accounts", 200, pages_that_never_end)
    with pytest.raises(RuntimeError, match="page 3 of 'accounts' holds only records of earlier pages"):
        getattr(client, reading)()
    asked = [dict(request.query) for request in sandbox.crm.requests if request.path == "/api/v4/accounts"]
    assert [query["page"] for query in asked if query.get("order") == order] == ["0", "1", "2", "3"]
    assert ids(crm_api.buscaenindice("912345678")) == [101]  # the index as it was still answers


# Records in the JSON forms a CRM may send, each with a number of its own.
RECORDS_AS_SENT = [
    r'{"id": 801, "phone": "910000801", "name": "Comillas \"y\" barras \\ \/ \b\f\n\r\t"}',
    r'{"id": 802, "phone": "910000802", "name": "Ni\u00f1o \ud83d\ude00 \u20AC ñandú 😀 \u0000"}',
    '{"id":803,"phone":"910000803","n":[0,-0,2.5,-1e-3,1E+400,12345678901234567890123,true,false,null],'
    '"x":{"a":{"b":[[],{}," "]}}}',
    '{"id": 804, "phone": "910000804", "name": "first", "city": "Vigo", "name": "last"}',
    '{"id": 805, "phone": "910000805", "v": NaN, "w": -Infinity}',
    r'{"id": 806, "phone": "910000806", "name": "lone \udc00 surrogate \ud800"}',
    ' {"id": 807, "phone": "910000807", "deep": ' + "[" * 100 + "]" * 100 + "} ",
]


def test_a_known_caller_is_answered_with_the_record_as_json_reads_what_the_crm_sent(client, sandbox):
    sandbox.crm.answer("GET", "/accounts", 200, ("[" + ", ".join(RECORDS_AS_SENT) + "]").encode("utf-8"))
    client.llenaindice()
    sandbox.crm.clear()
    for sent in RECORDS_AS_SENT:
        expected = json.loads(sent)
        found = client.buscatelefono(expected["phone"])
        assert len(found) == 1, sent
        record = dict(found[0])
        assert record.pop("web_url").endswith("companies/%d" % expected["id"])
        # Through json.dumps: NaN equals itself there, and the keys' order counts.
        assert json.dumps(record) == json.dumps(expected), sent
    assert sandbox.crm.requests == []


def test_with_no_index_and_no_crm_the_lookup_fails(sandbox):
    import requests

    made = crm_api.apicrmforce()
    sandbox.crm.fault("down")
    with pytest.raises(requests.exceptions.ConnectionError):
        made.buscatelefono("912345678")
    with pytest.raises(LookupError, match="not filled"):
        crm_api.buscaenindice("912345678")


def test_people_are_found_with_their_accounts(client, sandbox):
    (caller,) = client.buscallamante(data.ACCOUNT_AND_CONTACT_NUMBER)
    account, contact = data.ACCOUNT_AND_CONTACT
    assert (caller["cuenta"]["id"], caller["contacto"]["id"]) == (account, contact)
    assert caller["web_url"] == caller["cuenta"]["web_url"] == sandbox.crm.web_url + "companies/%d" % account
    for number, contact in data.CONTACT_ONLY_NUMBERS.items():
        (caller,) = client.buscallamante(number)
        assert (caller["cuenta"]["id"], caller["contacto"]["id"]) == (account_of_contact(contact), contact)
        assert ids(client.buscatelefono(number)) == [account_of_contact(contact)]
    assert [caller["contacto"] for caller in client.buscallamante(data.SHARED_NUMBER)] == [None, None]
    assert sandbox.crm.requests == []


def test_a_contacts_call_is_logged_with_its_contact_id(client, sandbox):
    client.registrallamada(data.CONTACT_ONLY_NUMBER, "entrante", duracion=30)
    (call,) = sandbox.crm.store.calls
    assert (call["accountId"], call["contactId"]) == (CONTACT_ONLY_ACCOUNT,
                                                      data.CONTACT_ONLY_NUMBERS[data.CONTACT_ONLY_NUMBER])


def test_altadesdeficha_finds_the_company_through_a_contacts_number(client, sandbox):
    accounts = len(sandbox.crm.store.accounts)
    made = client.altadesdeficha({"Razón Social": "Otro Nombre SL"}, data.CONTACT_ONLY_NUMBER)
    assert (made["id"], made["existente"]) == (CONTACT_ONLY_ACCOUNT, True)
    assert len(sandbox.crm.store.accounts) == accounts


def test_a_kept_choice_is_read_in_any_form_and_used_by_registrallamada(client, sandbox):
    assert client.registrallamada(data.SHARED_NUMBER, "entrante", duracion=5) is None
    assert crm_api.pendientes()[0]["motivo"].startswith("several accounts")
    crm_api.guardaeleccion("91 467 20 30", data.SHARED_NUMBER_ACCOUNTS[1])
    assert crm_api.eleccion("0034 914 672 030") == data.SHARED_NUMBER_ACCOUNTS[1]
    client.registrallamada(data.SHARED_NUMBER, "perdida", duracion=5)
    assert [call["accountId"] for call in sandbox.crm.store.calls] == [data.SHARED_NUMBER_ACCOUNTS[1]]
    assert crm_api.olvidaeleccion(data.SHARED_NUMBER) is True
    assert crm_api.olvidaeleccion(data.SHARED_NUMBER) is False
    assert crm_api.eleccion(data.SHARED_NUMBER) is None


@pytest.mark.parametrize("number", ["9", "0", "+34", "0034", "+34 9"])
def test_a_caller_id_that_is_no_number_is_refused_before_anything_is_sent(client, sandbox, number):
    with pytest.raises(ValueError, match="not a telephone number"):
        client.buscatelefono(number)
    with pytest.raises(ValueError, match="not a telephone number"):
        crm_api.buscaenindice(number)
    assert sandbox.crm.requests == []


@pytest.mark.parametrize("number", ["anonymous", "", "  Unknown "])
def test_a_withheld_number_is_not_looked_up_and_its_call_set_aside(client, sandbox, number):
    assert client.buscatelefono(number) == [] and client.buscallamante(number) == []
    assert sandbox.crm.requests == []
    assert client.registrallamada(number, "entrante", duracion=3) is None
    (kept,) = crm_api.pendientes()
    assert (kept["ntlf"], kept["estado"], kept["motivo"]) == (number, "apartada", "withheld number")
    assert [request for request in sandbox.crm.requests if request.method == "POST"] == []


@pytest.mark.parametrize("key, value", [
    ("refresco_indice", "-1"), ("refresco_indice", "cinco"), ("reconstruccion_indice", "0"),
    ("espera_timbre", "0"), ("espera_timbre", "3,5"), ("espera_timbre", "1e3")])
def test_a_bad_setting_is_a_value_error_naming_it(client, workdir, key, value):
    settings(workdir, **{key: value})
    with pytest.raises(ValueError, match=r"\[api\] %s" % key):
        client.buscatelefono("912345678")


@pytest.mark.parametrize("client_alive", [False, True], ids=["no client", "a client keeping its connection"])
def test_a_version_1_store_is_brought_to_the_current_version(workdir, sandbox, client_alive):
    kept = crm_api.apicrmforce() if client_alive else None
    crm_api.guardallamada("912345678", "entrante", duracion=1, clave="antes")
    store = sqlite3.connect(workdir / "telvoro.sqlite3")
    for table in ("indice_diccionarios", "indice_paginas", "indice_fichas", "indice_telefonos", "indice", "indice_marcas",
                  "elecciones", "notas"):
        store.execute("DROP TABLE %s" % table)
    for column in ("causa", "estado_http", "mensaje", "extension", "usuario", "usuario_email", "notas_enviadas",
                   "nota_incierta", "tarea", "id_tarea", "tarea_incierta"):
        store.execute("ALTER TABLE llamadas DROP COLUMN %s" % column)
    store.execute("PRAGMA user_version = 1")
    store.commit()
    store.close()
    made = crm_api.apicrmforce()
    assert ids(made.buscatelefono("912345678")) == [101]
    store = sqlite3.connect(workdir / "telvoro.sqlite3")
    assert store.execute("PRAGMA user_version").fetchone() == (6,)
    assert [entry["clave"] for entry in crm_api.pendientes()] == ["antes"]
    store.close()
    del kept


def test_a_version_3_store_has_its_index_filled_anew_and_keeps_its_calls_and_choices(workdir, sandbox):
    crm_api.apicrmforce().llenaindice()
    crm_api.guardaeleccion(data.SHARED_NUMBER, data.SHARED_NUMBER_ACCOUNTS[1])
    crm_api.guardallamada("912345678", "entrante", duracion=1, clave="antes")
    crm_api.cierraalmacen()
    store_of_schema(workdir / "telvoro.sqlite3", 3)
    store = sqlite3.connect(workdir / "telvoro.sqlite3")
    # Filled by that release: an account the CRM no longer has, under a number.
    store.execute("INSERT INTO indice_fichas VALUES ('accounts', 999, 999, ?, NULL, NULL, 1)",
                  (json.dumps({"id": 999, "name": "Antigua SL", "phone": "600 11 22 33"}),))
    store.execute("INSERT INTO indice_numeros VALUES ('e:+34600112233', 'accounts', 999, '600 11 22 33',"
                  " '+34600112233', 1, NULL)")
    store.execute("UPDATE indice SET llenado = ?, refrescado = ?", (time.time(), time.time()))
    store.commit()
    store.close()
    sandbox.crm.clear()
    made = crm_api.apicrmforce()
    assert made.buscatelefono("600 11 22 33") == []
    assert paths(sandbox.crm).count(("GET", "/api/v4/accounts")) > data.DEMO_TOTAL_ACCOUNTS // 50  # filled anew
    sandbox.crm.clear()
    assert ids(made.buscatelefono("912345678")) == [101] and sandbox.crm.requests == []
    assert crm_api.eleccion(data.SHARED_NUMBER) == data.SHARED_NUMBER_ACCOUNTS[1]
    assert [entry["clave"] for entry in crm_api.pendientes()] == ["antes"]
    with contextlib.closing(sqlite3.connect(workdir / "telvoro.sqlite3")) as store:
        assert store.execute("PRAGMA user_version").fetchone() == (6,)
        assert store.execute("SELECT count(*) FROM sqlite_master WHERE name LIKE 'indice_numeros%'").fetchone() == (0,)


# -- telvoro call and telvoro index --------------------------------------------------

def progress_lines(err):
    """The lines a progress redrawn with carriage returns showed, in order."""
    return [line.rstrip() for line in err.replace("\n", "\r").split("\r") if line.strip()]


@pytest.mark.parametrize("command", [("index",), ("call", "912345678")], ids=["index", "a first ring"])
def test_the_first_fill_shows_its_progress_on_a_terminal(sandbox, run, monkeypatch, command):
    monkeypatch.setattr(sys.stderr, "isatty", lambda: True)
    status, out, err = run(*command)
    assert status == 0 and err.endswith("\n")
    lines = progress_lines(err)
    assert lines[0] == "filling the local index: 50 accounts read"
    assert lines[-1] == "filling the local index: %d contacts read" % len(data.DEMO_CONTACTS)
    assert "filling the local index: %d accounts read" % data.DEMO_TOTAL_ACCOUNTS in lines
    # Filled again, it knows about how many there are.
    status, out, err = run("index")
    assert progress_lines(err)[0] == "filling the local index: 50 accounts read of about %d" % data.DEMO_TOTAL_ACCOUNTS


def test_telvoro_index_fills_and_forgets_a_choice(sandbox, run):
    status, out, err = run("index")
    assert status == 0 and err == ""  # no terminal: stderr is for errors
    assert out == "The local index holds %d accounts and %d contacts (%d pages read)\n" % (
        data.DEMO_TOTAL_ACCOUNTS, len(data.DEMO_CONTACTS), data.DEMO_TOTAL_ACCOUNTS // 50 + 1 + 1)
    assert run("index", "--forget", data.SHARED_NUMBER)[0] == 1
    crm_api.guardaeleccion(data.SHARED_NUMBER, 421)
    assert run("index", "--forget", "914 67 20 30")[0] == 0 and crm_api.eleccion(data.SHARED_NUMBER) is None


def test_telvoro_call_names_the_contact_and_sends_its_id(sandbox, run):
    status, out, err = run("call", data.CONTACT_ONLY_NUMBER, "--duration", "20")
    assert (status, err) == (0, "")
    (call,) = sandbox.crm.store.calls
    assert (call["accountId"], call["contactId"]) == (CONTACT_ONLY_ACCOUNT,
                                                      data.CONTACT_ONLY_NUMBERS[data.CONTACT_ONLY_NUMBER])
    contact = next(c for c in sandbox.crm.store.contacts if c["id"] == call["contactId"])
    assert out.startswith("Call %d logged for %s %s (" % (call["id"], contact["firstName"], contact["lastName"]))


def test_telvoro_call_asks_once_for_a_shared_number_then_uses_the_kept_pick(sandbox, run, monkeypatch):
    asked = []

    def choose(accounts, number):
        asked.append(number)
        return accounts[1]
    monkeypatch.setattr(call_road, "_choose_account", choose)
    monkeypatch.setenv("DISPLAY", ":99")
    second = data.SHARED_NUMBER_ACCOUNTS[1]
    start = datetime.datetime.now() - datetime.timedelta(minutes=10)
    assert run("call", data.SHARED_NUMBER, "--start", start.isoformat())[0] == 0
    assert run("call", "91 467 20 30", "--start", (start + datetime.timedelta(minutes=1)).isoformat())[0] == 0
    assert asked == [data.SHARED_NUMBER]
    assert run("call", data.SHARED_NUMBER, "--choose",
               "--start", (start + datetime.timedelta(minutes=2)).isoformat())[0] == 0
    assert len(asked) == 2
    assert [call["accountId"] for call in sandbox.crm.store.calls] == [second] * 3


def test_telvoro_call_shows_a_known_caller_and_keeps_the_call_while_the_crm_is_down(sandbox, run):
    crm_api.apicrmforce().llenaindice()
    sandbox.crm.fault("down")
    status, out, err = run("call", "912 34 56 78")
    assert (status, err) == (0, "")
    assert out.splitlines()[0] == ("Known caller: Ramón García Ortega, Talleres García SL  %scompanies/101"
                                   % sandbox.crm.web_url)
    (kept,) = crm_api.pendientes()
    assert (kept["estado"], kept["cuenta"]) == ("esperando", 101)


@pytest.mark.parametrize("argv", [["call", "9"], ["crm", "phone", "+34"]])
def test_the_command_says_in_one_line_that_a_caller_id_is_no_number(sandbox, run, argv):
    status, out, err = run(*argv)
    assert (status, out) == (2, "")
    assert err.startswith("telvoro: not a telephone number: ") and len(err.splitlines()) == 1


@contextlib.contextmanager
def proxied(monkeypatch, proxy):
    """The modules' requests go through `proxy` while it lasts."""
    for name in ("NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HTTP_PROXY", proxy.address)
    monkeypatch.setenv("http_proxy", proxy.address)
    try:
        yield proxy
    finally:
        monkeypatch.delenv("HTTP_PROXY")
        monkeypatch.delenv("http_proxy", raising=False)
        proxy.close()


@pytest.mark.parametrize("reading", ["llenaindice", "refrescaindice"])
def test_the_index_never_holds_the_store_while_it_waits_for_the_crm(client, sandbox, workdir, monkeypatch, reading):
    """Pages 0.05 s away: while they are read, another process's writer
    (here a connection of its own, waiting 0.3 s at most) always gets in."""
    from forwarding_proxy import ForwardingProxy

    for number, account in enumerate(sandbox.crm.store.accounts[-160:]):
        account["phone"] = "600 71 %02d %02d" % (number // 100, number % 100)
        account["dateUpdated"] = sandbox.crm._stamp()
    outcome = {}

    def read_the_crm():
        try:
            outcome["result"] = getattr(client, reading)()
        except BaseException as error:  # noqa: B036 - handed to the test's thread
            outcome["error"] = error

    with proxied(monkeypatch, ForwardingProxy(delay=0.05)) as proxy:
        reader = threading.Thread(target=read_the_crm)
        reader.start()
        while reader.is_alive() and len(proxy.seen) < 2:
            time.sleep(0.01)
        locked, tries = 0, 0
        while reader.is_alive():
            writer = sqlite3.connect(workdir / "telvoro.sqlite3", timeout=0.3, isolation_level=None)
            try:
                writer.execute("BEGIN IMMEDIATE")
                writer.execute("COMMIT")
            except sqlite3.OperationalError:
                locked += 1
            finally:
                writer.close()
            tries += 1
            time.sleep(0.02)
        reader.join()
    assert "error" not in outcome
    assert tries >= 5 and locked == 0
    assert ids(crm_api.buscaenindice("600 71 01 59")) == [sandbox.crm.store.accounts[-1]["id"]]


def test_a_refresh_cut_short_by_the_crm_leaves_its_changes_to_the_next(client, sandbox, monkeypatch):
    """Changes over two pages; the second page's request dropped: the next
    refresh still applies every change, those of the unread page too."""
    from forwarding_proxy import ForwardingProxy
    import requests

    changed = sandbox.crm.store.accounts[-60:]
    for number, account in enumerate(changed):
        account["phone"] = "600 70 %02d %02d" % (number // 100, number % 100)
        account["dateUpdated"] = sandbox.crm._stamp()
    pages_asked = []

    def drops(method, path):
        pages_asked.append(path)
        return path.endswith("/accounts") and pages_asked.count(path) == 2

    with proxied(monkeypatch, ForwardingProxy(drops)):
        with pytest.raises(requests.ConnectionError):
            client.refrescaindice()
        assert client.refrescaindice() == 60
    assert [ids(crm_api.buscaenindice("600 70 %02d %02d" % (number // 100, number % 100)))
            for number in (0, 59)] == [[changed[0]["id"]], [changed[59]["id"]]]
