"""A note and an outcome on a call after the hang-up: carried by a call not
yet delivered, one amendment of a delivered one (PUT calls/<id>, the
description alone), applied once through lost answers; against the sandbox
CRM over HTTP."""
import datetime
import sqlite3

import pytest

from conftest import configure, store_of_schema

START = datetime.datetime(2026, 12, 31, 10, 0, 0)


@pytest.fixture
def desk(workdir, fm_server):
    """A client of the sandbox, config.ini naming its user and the Spanish desk."""
    import crm_api

    configure(workdir)
    with open(workdir / "config.ini", "a", encoding="utf-8") as ini:
        ini.write("\n[windows]\nidioma = es\n")
    client = crm_api.apicrmforce()
    fm_server.clear()
    return client


def requests_of(server, method, path):
    return [r for r in server.requests if r.method == method and r.path == "/api/v4/" + path]


def the_call(server, call_id):
    return next(call for call in server.store.calls if call["id"] == call_id)


SPANISH_LABELS = [("atendida", "Atendida"), ("sin respuesta", "Sin respuesta"), ("ocupado", "Ocupado"),
                  ("buzon", "Buzón de voz"), ("volver a llamar", "Volver a llamar"),
                  ("no interesado", "No interesado")]


@pytest.mark.parametrize("code, label", SPANISH_LABELS)
def test_a_note_before_delivery_goes_with_the_call_its_outcome_first(desk, fm_server, code, label):
    import crm_api

    crm_api.guardallamada("912345678", inicio=START, duracion=30, clave="pbx-1")
    crm_api.guardanota("pbx-1", "llamar el lunes", code)
    assert fm_server.requests == []  # kept, nothing sent
    assert desk.entregapendientes() == 1
    (post,) = requests_of(fm_server, "POST", "calls")
    assert post.json()["description"] == label + ": llamar el lunes"
    assert requests_of(fm_server, "PUT", "calls/%d" % fm_server.store.calls[0]["id"]) == []
    (entry,) = crm_api.pendientes(todas=True)
    assert entry["resultado"] == code and entry["nota"] == label + ": llamar el lunes"


def test_the_outcome_follows_the_desks_language(desk, fm_server, workdir):
    import crm_api

    (workdir / "config.ini").write_text((workdir / "config.ini").read_text(encoding="utf-8")
                                        .replace("idioma = es", "idioma = en"), encoding="utf-8")
    call_id = desk.registrallamada("912345678", inicio=START, clave="pbx-en")
    assert desk.anotallamada("pbx-en", resultado="buzon") is True
    assert the_call(fm_server, call_id)["description"] == "Voicemail"
    assert crm_api.textosllamadas()["buzon"] == "Voicemail"


def test_a_note_after_delivery_is_one_put_of_the_description_alone(desk, fm_server):
    call_id = desk.registrallamada("912345678", inicio=START, duracion=30, clave="pbx-1", descripcion="Pedido")
    fm_server.clear()
    assert desk.anotallamada("pbx-1", "llamar el lunes") is True
    (put,) = requests_of(fm_server, "PUT", "calls/%d" % call_id)
    assert put.json() == {"description": "Pedido\nllamar el lunes"}
    assert desk.anotallamada("pbx-1", "confirmado", "atendida") is True
    assert the_call(fm_server, call_id)["description"] == "Pedido\nllamar el lunes\nAtendida: confirmado"
    assert the_call(fm_server, call_id)["duration"] == 30  # the rest untouched
    assert len(requests_of(fm_server, "PUT", "calls/%d" % call_id)) == 2
    assert requests_of(fm_server, "POST", "calls") == []


@pytest.mark.parametrize("kind, puts", [("drop", 1), ("store-timeout", 1), ("down", 2), ("503", 2)])
def test_a_note_whose_answer_is_lost_is_applied_once(desk, fm_server, clock, monkeypatch, kind, puts):
    """drop and store-timeout: the CRM applied it, the answer never came (read
    back, not sent again); down and 503: it never got it (sent again)."""
    import crm_api

    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "1")
    call_id = desk.registrallamada("912345678", inicio=START, clave="pbx-1")
    fm_server.fault(kind, times=1, method="PUT", path="/calls")
    assert desk.anotallamada("pbx-1", "llamar el lunes") is False
    (entry,) = crm_api.pendientes(todas=True)
    assert entry["nota"] == "llamar el lunes"  # kept in the journal
    assert desk.entregapendientes() == 0  # a wait runs: nothing sent
    clock.advance(3600)
    desk.entregapendientes()
    assert the_call(fm_server, call_id)["description"] == "llamar el lunes"
    assert len(requests_of(fm_server, "PUT", "calls/%d" % call_id)) == puts
    desk.entregapendientes(ahora=True)  # nothing owed any more
    assert len(requests_of(fm_server, "PUT", "calls/%d" % call_id)) == puts


def test_a_note_given_while_the_crm_is_down_reaches_it_later_once(desk, fm_server, clock):
    call_id = desk.registrallamada("912345678", inicio=START, clave="pbx-1")
    fm_server.fault("down")
    assert desk.anotallamada("pbx-1", "primera") is False
    assert desk.anotallamada("pbx-1", "segunda") is False
    fm_server.fault(None)
    fm_server.clear()
    clock.advance(3600)
    desk.entregapendientes()
    assert the_call(fm_server, call_id)["description"] == "primera\nsegunda"
    assert len(requests_of(fm_server, "PUT", "calls/%d" % call_id)) == 1


def test_a_description_past_six_thousand_characters_is_refused_with_nothing_sent(desk, fm_server, workdir):
    import crm_api

    desk.registrallamada("912345678", inicio=START, clave="pbx-1", descripcion="x" * 3000)
    assert desk.anotallamada("pbx-1", "y" * 2999) is True  # 6,000 with the line break
    fm_server.clear()
    with pytest.raises(ValueError, match="6000"):
        desk.anotallamada("pbx-1", "z")
    with pytest.raises(ValueError, match="6000"):
        crm_api.guardanota("pbx-1", resultado="atendida")
    assert fm_server.requests == []
    with sqlite3.connect(workdir / "telvoro.sqlite3") as store:
        assert store.execute("SELECT count(*) FROM notas").fetchone() == (1,)


@pytest.mark.parametrize("arguments, error", [
    (("pbx-nada", "nota"), KeyError),
    (("pbx-1", "nota", "llamado"), ValueError),
    (("pbx-1", "nota", "Atendida"), ValueError),
    (("pbx-1",), ValueError),
    (("pbx-1", "   "), ValueError),
    (("pbx-1", 7), TypeError),
])
def test_an_unknown_call_or_a_bad_note_is_refused_with_nothing_kept(desk, fm_server, workdir, arguments, error):
    import crm_api

    crm_api.guardallamada("912345678", inicio=START, clave="pbx-1")
    for note in (desk.anotallamada, crm_api.guardanota):
        with pytest.raises(error):
            note(*arguments)
    assert fm_server.requests == []
    with sqlite3.connect(workdir / "telvoro.sqlite3") as store:
        assert store.execute("SELECT count(*) FROM notas").fetchone() == (0,)


def test_an_amendment_the_crm_refuses_is_said_kept_as_the_reason_and_not_sent_again(desk, fm_server):
    import crm_api

    call_id = desk.registrallamada("912345678", inicio=START, clave="pbx-1")
    fm_server.answer("PUT", "/calls/%d" % call_id, 400, {"Message": "Bad Request"})
    with pytest.raises(ValueError, match="the CRM refused the note: HTTP 400"):
        desk.anotallamada("pbx-1", "nota")
    desk.entregapendientes(ahora=True)
    assert len(requests_of(fm_server, "PUT", "calls/%d" % call_id)) == 1
    (entry,) = crm_api.pendientes(todas=True)
    assert entry["motivo"].startswith("the CRM refused the note: HTTP 400") and entry["nota"] == "nota"


# ---------------------------------------------------------------- the command

def test_telvoro_call_with_a_note_and_an_outcome_and_telvoro_note_after_it(desk, fm_server, run):
    import crm_api

    status, out, err = run("call", "912345678", "--kind", "missed", "--extension", "100", "--note", "sin mensaje",
                           "--outcome", "buzon")
    assert (status, err) == (0, "")
    (entry,) = crm_api.pendientes(todas=True)
    call = the_call(fm_server, entry["id"])
    assert call["description"] == "Buzón de voz: sin mensaje" and call["type"] == 2
    assert (entry["extension"], entry["usuario"]) == ("100", "recepcion@example.es")
    assert out.splitlines()[-1] == "The note goes with the call %s" % entry["clave"]
    status, out, err = run("note", entry["clave"], "devuelta", "--outcome", "atendida")
    assert (status, err) == (0, "")
    assert out.splitlines() == ["The CRM's call %d holds the note:" % entry["id"], "Buzón de voz: sin mensaje",
                                "Atendida: devuelta"]
    assert call["description"] == "Buzón de voz: sin mensaje\nAtendida: devuelta"
    assert len([task for task in fm_server.store.calendar if task["extId"] == entry["clave"]]) == 1
    status, out, err = run("calls", "--all")
    (line,) = out.splitlines()[1:]
    assert "Atendida" in line and "Buzón de voz: sin mensaje / Atendida: devuelta" in line
    assert "recepcion@example.es" in line


@pytest.mark.parametrize("arguments, status, said", [
    (("note", "pbx-nada", "hola"), 1, "telvoro: the journal has no call 'pbx-nada'"),
    (("note", "pbx-1"), 2, "telvoro: give the note's TEXT, --outcome CODE or both"),
])
def test_telvoro_note_says_what_is_wrong(desk, fm_server, run, arguments, status, said):
    import crm_api

    crm_api.guardallamada("912345678", inicio=START, clave="pbx-1")
    got, out, err = run(*arguments)
    assert got == status and err.startswith(said)


def test_telvoro_note_keeps_the_note_when_the_crm_is_down(desk, fm_server, run, clock):
    import crm_api

    crm_api.guardallamada("912345678", inicio=START, clave="pbx-1")
    fm_server.fault("down")
    status, out, err = run("note", "pbx-1", "llamar el lunes")
    assert (status, err) == (0, "")
    assert out.splitlines()[0].startswith("The note is kept and reaches the CRM with the call's next delivery")
    fm_server.fault(None)
    clock.advance(3600)
    assert desk.entregapendientes() == 1
    assert fm_server.store.calls[0]["description"] == "llamar el lunes"


def test_a_store_of_schema_4_is_brought_up_its_delivered_calls_taking_notes(desk, fm_server, workdir):
    import crm_api

    call_id = desk.registrallamada("912345678", inicio=START, clave="antes", descripcion="Pedido")
    crm_api.cierraalmacen()
    store_of_schema(workdir / "telvoro.sqlite3", 4)
    assert desk.anotallamada("antes", "después") is True
    assert the_call(fm_server, call_id)["description"] == "Pedido\ndespués"
    with sqlite3.connect(workdir / "telvoro.sqlite3") as store:
        assert store.execute("PRAGMA user_version").fetchone() == (6,)
    (entry,) = crm_api.pendientes(todas=True)
    assert (entry["estado"], entry["usuario"], entry["nota"]) == ("entregada", None, "después")
