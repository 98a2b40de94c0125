"""A new account from a directory record is made once: a company the CRM
already has is found (by name or by its linked CIF) and given the caller's
number; two processes making it at once make one."""
import os
import subprocess
import sys
import sysconfig

import pytest

from conftest import configure
from telvoro.sandbox.fm_server import extra_field

RECORD = {"Razón Social": "Talleres Nuevos SL", "Cif": "B42000001", "Poblacion": "SORIA"}


@pytest.fixture
def crm(workdir, fm_server):
    """A client whose config.ini links the CRM's CIF field to the record's."""
    import crm_api

    configure(workdir, camposlibres='"CIF|text|Cif",')
    fm_server.store.extrafields["accounts"] = [extra_field(1, "accounts", "CIF", "CIF", "text")]
    client = crm_api.apicrmforce()
    fm_server.clear()
    return client


def add_account(server, **fields):
    account = dict({"id": 500 + len(server.store.accounts), "branchId": 16, "salesRepId1": 3}, **fields)
    server.store.accounts.append(account)
    return account


def changes(server):
    return [(r.method, r.path, r.json()) for r in server.requests if r.method in ("POST", "PUT")]


@pytest.mark.parametrize("stored", [
    {"name": "  TALLERES NUEVOS SL "},
    {"name": "Talleres Nuevos, S.L.", "Z_CIF": "b-42000001"},
])
def test_a_company_the_crm_has_is_found_and_given_the_number(crm, fm_server, stored):
    account = add_account(fm_server, phone="975 00 00 00", **stored)
    result = crm.altadesdeficha(RECORD, "975 11 22 33")
    assert (result["id"], result["existente"], result["omitidos"]) == (account["id"], True, [])
    assert changes(fm_server) == [("PUT", "/api/v4/accounts/%d" % account["id"], {"phone2": "975 11 22 33"})]
    assert crm.buscatelefono("+34975112233")[0]["id"] == account["id"]


def test_a_number_the_account_already_has_is_not_added(crm, fm_server):
    add_account(fm_server, name="Talleres Nuevos SL", phone3="+34 975 112 233")
    assert crm.altadesdeficha(RECORD, "975112233")["existente"] is True
    assert changes(fm_server) == []


def test_an_account_without_an_empty_telephone_says_the_number_was_not_added(crm, fm_server):
    add_account(fm_server, name="Talleres Nuevos SL", phone="1", phone2="2", phone3="3")
    result = crm.altadesdeficha(RECORD, "975112233")
    assert result["omitidos"] == [{"campo": "phone", "motivo": "phone, phone2 and phone3 are taken: the number "
                                                             "975112233 was not added"}]
    assert changes(fm_server) == []


@pytest.mark.parametrize("stored", [{"name": "Talleres Nuevos Norte SL"}, {"name": "Otra SA", "Z_CIF": "B42000002"},
                                    {"name": "Talleres Nuevos SL", "deleted": True}])
def test_a_different_company_is_no_match(crm, fm_server, stored):
    add_account(fm_server, **stored)
    result = crm.altadesdeficha(RECORD, "975112233")
    assert result["existente"] is False
    assert [change[:2] for change in changes(fm_server)] == [("POST", "/api/v4/accounts")]


def test_a_name_filter_holds_only_letters_digits_and_wildcards(crm, fm_server):
    crm.altadesdeficha({"Razón Social": "O'Brien & Hijos' OR '1'='1"})
    (lookup,) = [r for r in fm_server.requests if r.method == "GET" and r.path == "/api/v4/accounts"]
    assert dict(lookup.query)["where"] == "name LIKE '%O%Brien%Hijos%OR%1%1%'"


@pytest.mark.not_under_wine("pip's console-script launcher Scripts\\telvoro.exe")
def test_two_calls_at_once_from_one_new_company_make_one_account(sandbox, workdir):
    telvoro = os.path.join(sysconfig.get_path("scripts"), "telvoro")
    accounts = len(sandbox.crm.store.accounts)
    children = [subprocess.Popen([telvoro, "call", "963883333", "--company", "mercadona"], cwd=workdir,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(2)]
    outputs = [child.communicate(timeout=120) for child in children]
    assert [child.returncode for child in children] == [0, 0], outputs
    made = sandbox.crm.store.accounts[accounts:]
    assert [account["name"] for account in made] == ["MERCADONA SA"]
    assert {call["accountId"] for call in sandbox.crm.store.calls} == {made[0]["id"]}
    # The second finds the first's account: by its number, or as the company it is.
    firsts = sorted(out.splitlines()[0].split(" ")[0] for out, err in outputs)
    assert firsts in (["Existing", "New"], ["Call", "New"])


def test_a_create_reads_its_own_answer_while_another_thread_shares_the_client(crm, fm_server):
    """Another thread's 400 answers in between must not make a stored account
    read as refused."""
    import threading

    stop = threading.Event()

    def unknown_ids():
        while not stop.is_set():
            crm.info("accounts", 999999)

    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    other = threading.Thread(target=unknown_ids)
    other.start()
    try:
        made = [crm.altadesdeficha({"Razón Social": "Compañía %d SL" % n})["existente"] for n in range(60)]
    finally:
        stop.set()
        other.join()
        sys.setswitchinterval(previous)
    assert made == [False] * 60
    assert len([a for a in fm_server.store.accounts if a["name"].startswith("Compañía")]) == 60


def test_an_odd_extra_field_definition_is_skipped_and_said(crm, fm_server):
    fm_server.store.extrafields["accounts"] += [
        extra_field(2, "accounts", "Raro", {"es": "Raro"}, "text"), extra_field(3, "accounts", "Lista", ["x"], "text")]
    result = crm.altadesdeficha(RECORD)
    assert result["existente"] is False
    assert fm_server.store.accounts[-1]["Z_CIF"] == "B42000001"
    assert [entry["motivo"] for entry in result["omitidos"]] == [
        "an extra field of the CRM whose description is no text ('Raro'): skipped",
        "an extra field of the CRM whose description is no text ('Lista'): skipped"]
