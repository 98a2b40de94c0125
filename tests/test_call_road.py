"""The call road as a receptionist walks it, against the sandbox: the advice
followed settles the call set aside (one ring, one call), a choice not made
keeps the call set aside whatever choice is kept, withheld calls logged,
--assign checking the account, keys that paste, the CRM's refusals with
their status."""
import datetime
import re
import socket

import pytest

import crm_api
from telvoro import call_road
from telvoro.sandbox.sample_data import SHARED_NUMBER, SHARED_NUMBER_ACCOUNTS

UNKNOWN = "963883333"
START = datetime.datetime(2027, 1, 2, 14, 46, 0)


def calls(sandbox):
    return [(call["phone"], call["accountId"], call["duration"]) for call in sandbox.crm.store.calls]


def iso(moment):
    return moment.isoformat(timespec="seconds")


@pytest.fixture
def sg(sg, monkeypatch):
    """The scripted toolkit; the command sees a display."""
    monkeypatch.setenv("DISPLAY", ":99")
    monkeypatch.setattr(crm_api, "sg", sg)
    return sg


# ---------------------------------------------------------------- one ring, one call

@pytest.mark.parametrize("advice, account", [
    (["--company", "mercadona"], None),
    (["--account", "102", "--duration", "30"], 102),
])
def test_the_advice_followed_settles_the_call_set_aside(sandbox, run, advice, account):
    status, out, err = run("call", UNKNOWN, "--start", iso(START))
    assert status == 1 and "--company NAME" in err
    (kept,) = crm_api.pendientes()
    status, out, err = run("call", UNKNOWN, "--start", iso(START + datetime.timedelta(minutes=2)), *advice)
    assert (status, err) == (0, "")
    assert "The call kept set aside (%s) is settled with this account\n" % kept["clave"] in out
    account = account or sandbox.crm.store.accounts[-1]["id"]
    (call,) = sandbox.crm.store.calls
    assert (call["phone"], call["accountId"], call["startDate"]) == (UNKNOWN, account, "2027/01/02 14:46:00")
    assert call["duration"] == (30 if "--duration" in advice else 0)
    assert [entry["clave"] for entry in crm_api.pendientes(todas=True)] == [kept["clave"]]
    assert crm_api.apicrmforce().entregapendientes(ahora=True) == 0 and len(sandbox.crm.store.calls) == 1


def test_a_ring_more_than_10_minutes_later_is_another_call(sandbox, run):
    assert run("call", UNKNOWN, "--start", iso(START))[0] == 1
    status, out, err = run("call", UNKNOWN, "--start", iso(START + datetime.timedelta(minutes=11)),
                           "--account", "102")
    assert (status, err) == (0, "") and "settled" not in out
    assert [entry["estado"] for entry in crm_api.pendientes(todas=True)] == ["apartada", "entregada"]


def no_window(sg, monkeypatch):
    monkeypatch.delenv("DISPLAY")


def escape(sg, monkeypatch):
    sg.script(("-CANCEL-", {}))


def without_a_display(sg, monkeypatch):
    def refuse(callers, number):
        raise crm_api.SinPantalla("cannot open a window: no display name")
    monkeypatch.setattr(call_road, "_choose_account", refuse)


@pytest.mark.parametrize("no_choice", [
    escape, pytest.param(no_window, marks=pytest.mark.posix_only("a session without a display is X11's")),
    without_a_display])
def test_a_choice_not_made_keeps_the_call_set_aside_whatever_choice_is_kept(sandbox, run, sg, monkeypatch,
                                                                            no_choice):
    crm_api.guardaeleccion(SHARED_NUMBER, SHARED_NUMBER_ACCOUNTS[0])
    no_choice(sg, monkeypatch)
    status, out, err = run("call", SHARED_NUMBER, "--choose", "--start", iso(START))
    assert status == 2 and "the call is kept set aside" in err
    for _ in range(2):  # the next deliveries, with the set-aside calls tried again
        assert run("calls", "--send") == (0, "0 sent, 0 waiting, 1 set aside, 0 refused\n", "")
    assert crm_api.apicrmforce().registrallamada("912345678", inicio=START) is not None  # another ring
    assert [call["phone"] for call in sandbox.crm.store.calls] == ["912345678"]
    (kept,) = crm_api.pendientes()
    assert (kept["estado"], kept["motivo"]) == ("apartada", "no account was chosen")
    # A later ring that says the account settles it.
    status, out, err = run("call", SHARED_NUMBER, "--start", iso(START + datetime.timedelta(minutes=1)),
                           "--account", str(SHARED_NUMBER_ACCOUNTS[1]))
    assert (status, err) == (0, "") and "settled" in out
    assert calls(sandbox)[1:] == [(SHARED_NUMBER, SHARED_NUMBER_ACCOUNTS[1], 0)]


def test_a_later_ring_that_chooses_in_the_window_settles_the_call(sandbox, run, sg):
    sg.script(("-CANCEL-", {}))
    assert run("call", SHARED_NUMBER, "--start", iso(START))[0] == 2
    lines = sg.windows[0].layout[1][0].args[0]
    line = next(text for text in lines if "(id %d)" % SHARED_NUMBER_ACCOUNTS[1] in text)
    sg.script(("-OK-", {"-ACCOUNTS-": [line]}))
    status, out, err = run("call", SHARED_NUMBER, "--start", iso(START + datetime.timedelta(minutes=3)))
    assert (status, err) == (0, "") and "settled" in out
    assert calls(sandbox) == [(SHARED_NUMBER, SHARED_NUMBER_ACCOUNTS[1], 0)]
    assert [entry["estado"] for entry in crm_api.pendientes(todas=True)] == ["entregada"]


def test_the_advice_followed_while_the_crm_is_down_settles_the_call_later(sandbox, run, monkeypatch):
    assert run("call", UNKNOWN, "--start", iso(START))[0] == 1
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        closed = probe.getsockname()[1]
    monkeypatch.setenv("TELVORO_FM_API_URL", "http://127.0.0.1:%d/api/v4" % closed)
    status, out, err = run("call", UNKNOWN, "--start", iso(START + datetime.timedelta(minutes=1)),
                           "--account", "102", "--duration", "20")
    assert (status, err) == (0, "") and out.endswith("settled with this account\n" + call_road.KEPT_LINE + "\n")
    assert [(entry["estado"], entry["cuenta"]) for entry in crm_api.pendientes()] == [("esperando", 102)]
    monkeypatch.setenv("TELVORO_FM_API_URL", sandbox.crm.api_url)
    assert run("calls", "--send")[0] == 0
    assert calls(sandbox) == [(UNKNOWN, 102, 20)]


# ---------------------------------------------------------------- withheld calls

@pytest.mark.parametrize("number, phone", [("", "anonymous"), ("anonymous", "anonymous")])
def test_a_withheld_call_is_logged_with_its_account(sandbox, run, number, phone):
    status, out, err = run("call", number, "--account", "101")
    assert (status, err) == (0, "")
    assert calls(sandbox) == [(phone, 101, 0)]


def test_a_withheld_call_set_aside_is_assigned_and_delivered(sandbox, run):
    status, out, err = run("call", "")
    assert status == 1
    (kept,) = crm_api.pendientes()
    assert re.fullmatch(r"anonymous-entrante-\d{8}T\d{6}", kept["clave"])
    status, out, err = run("calls", "--assign", kept["clave"], "101")
    assert (status, err) == (0, "") and out.startswith("Call ")
    assert calls(sandbox) == [("anonymous", 101, 0)]


# ---------------------------------------------------------------- --assign

def test_assign_checks_the_account_and_a_refused_call_can_be_sent_again(sandbox, run):
    run("call", UNKNOWN)
    (kept,) = crm_api.pendientes()
    status, out, err = run("calls", "--assign", kept["clave"], "99999")
    assert (status, out) == (1, "")
    assert err == "telvoro: the CRM has no account with the id 99999; nothing changed\n"
    assert [(entry["estado"], entry["cuenta"]) for entry in crm_api.pendientes()] == [("apartada", None)]
    sandbox.crm.answer("POST", "/calls", 400, {"Message": "accountId is not valid"})
    status, out, err = run("calls", "--assign", kept["clave"], "102")
    assert status == 2 and "accountId is not valid" in err
    assert [entry["estado"] for entry in crm_api.pendientes()] == ["rechazada"]
    sandbox.crm._canned.clear()
    status, out, err = run("calls", "--assign", kept["clave"], "101")
    assert (status, err) == (0, "") and out == "Call %d logged for account 101 (the call %s)\n" % (
        sandbox.crm.store.calls[0]["id"], kept["clave"])
    assert calls(sandbox) == [(UNKNOWN, 101, 0)] and crm_api.pendientes() == []


def test_assign_of_a_delivered_call_changes_nothing(sandbox, run):
    run("call", UNKNOWN, "--account", "102")
    (delivered,) = crm_api.pendientes(todas=True)
    status, out, err = run("calls", "--assign", delivered["clave"], "101")
    assert status == 2 and "in the CRM already" in err
    assert calls(sandbox) == [(UNKNOWN, 102, 0)]


# ---------------------------------------------------------------- keys, kinds, refusals

@pytest.mark.parametrize("number, key", [
    ("+34 912 345 678", "+34912345678-entrante-20270102T144600"),
    ("(963) 88-33-33", "963883333-entrante-20270102T144600"),
    ("", "anonymous-entrante-20270102T144600"),
])
def test_a_module_made_key_has_no_blank_nor_shell_character(sandbox, number, key):
    assert crm_api.guardallamada(number, inicio=START) == key
    assert crm_api.guardallamada(number, inicio=START, clave="desk 1; $x") == "desk 1; $x"


def test_a_call_kept_under_its_former_key_is_still_that_call(sandbox):
    former = "912345678|entrante|2027/01/02 14:46:00"
    crm_api.guardallamada("912345678", inicio=START, clave=former)
    client = crm_api.apicrmforce()
    assert client.registrallamada("912345678", inicio=START) is None  # the same call, kept: nothing new
    assert client.entregapendientes(ahora=True) == 1
    assert client.registrallamada("912345678", inicio=START) == sandbox.crm.store.calls[0]["id"]
    assert [entry["clave"] for entry in crm_api.pendientes(todas=True)] == [former]
    assert len(sandbox.crm.store.calls) == 1


@pytest.mark.parametrize("tipo, word, code", [(0, "entrante", 0), (1, "saliente", 1), (2, "perdida", 2),
                                              ("perdida", "perdida", 2)])
def test_a_kind_is_a_word_or_the_services_code(sandbox, tipo, word, code):
    assert crm_api.comprueballamada("912345678", tipo, inicio=START)["tipo"] == word
    crm_api.apicrmforce().registrallamada("912345678", tipo, inicio=START)
    assert [call["type"] for call in sandbox.crm.store.calls] == [code]


def test_a_cut_caller_id_sends_nothing(sandbox):
    client = crm_api.apicrmforce()
    sandbox.crm.clear()
    with pytest.raises(ValueError, match="not a telephone number"):
        client.registrallamada("9")
    assert sandbox.crm.requests == [] and crm_api.pendientes(todas=True) == []


def test_a_call_the_crm_refuses_raises_its_status_now_and_again(sandbox):
    sandbox.crm.answer("POST", "/calls", 400, {"Message": "phone is required"})
    client = crm_api.apicrmforce()
    for _ in range(2):  # posted once; the journal's refusal said again
        with pytest.raises(crm_api.RespuestaDeError) as raised:
            client.registrallamada("912345678", inicio=START, clave="sw-9")
        assert (raised.value.status, raised.value.mensaje) == (400, "phone is required")
    assert len([r for r in sandbox.crm.requests if r.method == "POST" and r.path.endswith("/calls")]) == 1


def test_set_aside_with_an_account_is_refused(sandbox):
    with pytest.raises(ValueError, match="apartada"):
        crm_api.guardallamada("912345678", cuenta=101, apartada=True)
    assert crm_api.pendientes(todas=True) == []


@pytest.mark.posix_only("pastes into /bin/sh; cmd's quoting is checked word by word")
def test_the_hint_after_a_refusal_pasted_into_a_shell_sends_the_call_again(sandbox, run, workdir):
    from test_command_journal import in_shell

    crm_api.guardallamada(UNKNOWN, inicio=START, clave="desk 1; it's $HOME")
    assert crm_api.apicrmforce().entregapendientes(ahora=True) == 0  # no account has the number: set aside
    sandbox.crm.answer("POST", "/calls", 400, {"Message": "accountId is not valid"})
    status, out, err = run("calls", "--assign", "desk 1; it's $HOME", "102")
    found = re.search(r"give it another account \((telvoro calls --assign .*) ID\)$", err.strip())
    assert status == 2 and found, err
    sandbox.crm._canned.clear()
    result = in_shell("%s 101" % found.group(1), workdir)
    assert (result.returncode, result.stderr) == (0, ""), result
    assert calls(sandbox) == [(UNKNOWN, 101, 0)]
