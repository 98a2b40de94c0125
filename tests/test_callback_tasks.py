"""A missed call becomes one call-back task in the CRM's calendar: for the
account's owner when live, else for the user the call went under; found by
its extId after a dropped answer or a process killed between post and
answer; against the sandbox CRM over HTTP."""
import datetime
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import api_settings, configure

START = datetime.datetime(2026, 12, 31, 10, 0, 0)
STORE = "telvoro.sqlite3"
# Users beside the sandbox's switchboard user (3, extension 100).
SELLER = {"id": 4, "email": "jorge@example.es", "name": "Jorge", "surname": "Ventas", "phoneExtension": "101",
          "branchId": 16}
GONE = {"id": 5, "email": "luis@example.es", "name": "Luis", "surname": "Baja", "phoneExtension": "102",
        "branchId": 16, "isActive": False}


@pytest.fixture
def desk(workdir, fm_server):
    import crm_api

    configure(workdir)
    with open(workdir / "config.ini", "a", encoding="utf-8") as ini:
        ini.write("\n[windows]\nidioma = es\n")
    fm_server.store.users.extend([dict(SELLER), dict(GONE)])
    client = crm_api.apicrmforce()
    fm_server.clear()
    return client


def posts_of(server, path):
    return [r for r in server.requests if r.method == "POST" and r.path == "/api/v4/" + path]


def tasks(server):
    return [record for record in server.store.calendar if record.get("task") and not record.get("deleted")]


def test_a_missed_call_makes_one_task_naming_the_caller_and_the_time(desk, fm_server):
    import crm_api

    call_id = desk.registrallamada("912345678", "perdida", inicio=START, clave="pbx-1")
    (task,) = tasks(fm_server)
    assert task["extId"] == "pbx-1" and task["completed"] is False
    assert task["accountId"] == 12 and task["salesRepId"] == 3 and task.get("contactId") is None
    assert task["subject"] == "Devolver la llamada a Bar Pepe SL (912345678), 2026/12/31 10:00"
    assert (task["startDate"], task["startHour"]) == ("31/12/26", "10:00")
    (entry,) = crm_api.pendientes(todas=True)
    assert entry["id"] == call_id and entry["tarea"] == task["id"]
    desk.entregapendientes(ahora=True)
    desk.registrallamada("912345678", "perdida", inicio=START, clave="pbx-1")  # the same call again
    assert len(posts_of(fm_server, "calendar")) == 1


def test_a_contacts_missed_call_names_the_contact_and_links_it(desk, fm_server):
    fm_server.store.contacts[0]["phone1"] = "600111222"
    desk.registrallamada("600 111 222", "perdida", inicio=START, clave="pbx-1")
    (task,) = tasks(fm_server)
    assert (task["accountId"], task["contactId"]) == (12, 3)
    assert task["subject"] == "Devolver la llamada a Ana Ruiz, Bar Pepe SL (600 111 222), 2026/12/31 10:00"


def test_an_answered_call_makes_none_unless_its_outcome_is_to_call_back(desk, fm_server):
    desk.registrallamada("912345678", inicio=START, clave="pbx-1")
    desk.anotallamada("pbx-1", "pide presupuesto", "atendida")
    assert tasks(fm_server) == []
    desk.anotallamada("pbx-1", "el lunes", "volver a llamar")
    desk.anotallamada("pbx-1", "otra vez", "volver a llamar")
    (task,) = tasks(fm_server)
    assert task["extId"] == "pbx-1"
    assert task["comment"] == "Atendida: pide presupuesto\nVolver a llamar: el lunes"


@pytest.mark.parametrize("setting, made", [("no", 0), (" No ", 0), ("si", 1), (None, 1)])
def test_tareas_perdidas_no_turns_the_tasks_off(desk, fm_server, workdir, setting, made):
    if setting is not None:
        api_settings(workdir, tareas_perdidas=setting)
    desk.registrallamada("912345678", "perdida", inicio=START, clave="pbx-1")
    desk.registrallamada("912345678", inicio=START, clave="pbx-2")
    desk.anotallamada("pbx-2", resultado="volver a llamar")
    assert len(tasks(fm_server)) == 2 * made


@pytest.mark.parametrize("owner, extension, user", [
    (4, None, 4),     # the account's owner, live
    (5, None, 3),     # the owner is inactive: the desk's user, who took the call
    (5, "101", 4),    # ... or the user at the extension that took it
    (None, "101", 4),
])
def test_the_task_is_for_the_live_owner_else_the_user_the_call_went_under(desk, fm_server, owner, extension,
                                                                         user):
    fm_server.store.accounts[0]["salesRepId1"] = owner
    desk.registrallamada("912345678", "perdida", inicio=START, clave="pbx-1", extension=extension)
    (task,) = tasks(fm_server)
    assert task["salesRepId"] == user


@pytest.mark.parametrize("kind", ["drop", "store-timeout"])
def test_a_task_whose_answer_is_lost_is_found_by_its_ext_id_not_made_twice(desk, fm_server, clock, monkeypatch,
                                                                          kind):
    import crm_api

    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "1")
    fm_server.fault(kind, times=1, method="POST", path="/calendar")
    desk.registrallamada("912345678", "perdida", inicio=START, clave="it's-1")
    assert len(tasks(fm_server)) == 1  # the CRM has it; the answer never came
    assert crm_api.pendientes(todas=True)[0]["tarea"] is None
    clock.advance(3600)
    desk.entregapendientes()
    (task,) = tasks(fm_server)
    assert len(posts_of(fm_server, "calendar")) == 1
    assert crm_api.pendientes(todas=True)[0]["tarea"] == task["id"]
    read_back = [r for r in fm_server.requests if r.method == "GET" and r.path == "/api/v4/calendar"]
    assert dict(read_back[0].query)["where"] == "extId='it''s-1'"


CHILD = textwrap.dedent("""
    import crm_api
    crm_api.apicrmforce().entregapendientes(ahora=True)
""")


def test_a_process_killed_between_the_tasks_post_and_its_answer_leaves_one_task(desk, fm_server, workdir):
    import crm_api

    crm_api.guardallamada("912345678", "perdida", inicio=START, clave="pbx-kill")
    fm_server.fault("store-timeout", times=1, method="POST", path="/calendar")
    script = workdir / "child.py"
    script.write_text(CHILD, encoding="utf-8")
    child = subprocess.Popen([sys.executable, str(script)], cwd=workdir, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not tasks(fm_server) and time.monotonic() < deadline and child.poll() is None:
        time.sleep(0.02)
    assert len(tasks(fm_server)) == 1, child.communicate()
    child.kill()  # SIGKILL on POSIX: the answer never read, the claim left behind
    child.communicate(timeout=30)
    fm_server.fault(None)
    fm_server.clear()
    desk.entregapendientes(ahora=True)
    (task,) = tasks(fm_server)
    assert posts_of(fm_server, "calendar") == []
    (entry,) = crm_api.pendientes(todas=True)
    assert entry["estado"] == "entregada" and entry["tarea"] == task["id"]


def test_a_missed_call_from_an_unknown_number_gets_its_task_once_settled(desk, fm_server):
    import crm_api

    assert desk.registrallamada("961112233", "perdida", inicio=START, clave="pbx-new") is None
    assert crm_api.pendientes()[0]["estado"] == "apartada"
    assert tasks(fm_server) == []
    crm_api.asignallamada("pbx-new", 15)
    assert desk.entregapendientes() == 1
    (task,) = tasks(fm_server)
    assert task["accountId"] == 15 and task["extId"] == "pbx-new"
    assert task["subject"].startswith("Devolver la llamada a Talleres García (961112233)")
