"""Around a call: the switchboard user, a call logged in the CRM, and a new
account made from a directory record with its linked extra fields, against
the sandbox CRM (which refuses what the service refuses)."""
import datetime
import locale
import time

import pytest

from conftest import SWITCHBOARD_USER as USER, configure
from telvoro.sandbox.fm_server import extra_field

START = datetime.datetime(2026, 12, 31, 10, 0, 0)


def posted(server, path):
    return [request.json() for request in server.requests if request.method == "POST" and request.path == path]


def user_lookups(server):
    return [request for request in server.requests if request.path == "/api/v4/users"]


# ---------------------------------------------------------------- the user

def test_the_user_is_looked_up_once_per_client(crm, fm_server):
    crm.registrallamada("912345678", inicio=START)
    crm.registrallamada("934000111", inicio=START, tipo="saliente")
    (lookup,) = user_lookups(fm_server)
    assert lookup.query == [("page", "0")]  # every user, no filter
    assert [call["salesRepId"] for call in posted(fm_server, "/api/v4/calls")] == [3, 3]


@pytest.mark.parametrize("usuario", ["o'neill@empresa.es", "O'NEILL@Empresa.ES", "  o'neill@empresa.es "])
def test_the_user_is_found_among_every_page_of_users_by_its_email_in_any_case(workdir, fm_server, usuario):
    import crm_api

    fm_server.store.users[:] = [{"id": n, "email": "user%d@empresa.es" % n, "branchId": 16} for n in range(1, 61)]
    fm_server.store.users[54]["email"] = "O'Neill@empresa.es"
    configure(workdir, usuario=usuario)
    client = crm_api.apicrmforce()
    client.registrallamada("912345678", cuenta=12, inicio=START)
    assert [call["salesRepId"] for call in posted(fm_server, "/api/v4/calls")] == [55]
    assert [lookup.query for lookup in user_lookups(fm_server)] == [[("page", "0")], [("page", "1")]]


def test_deleted_and_inactive_users_of_the_e_mail_never_take_the_calls(crm, fm_server):
    live = fm_server.store.users[0]
    fm_server.store.users[:] = [dict(live, id=50, deleted=True), dict(live, id=51, isActive=False),
                                dict(live, id=52, email=USER.upper(), deleted=True, isActive=False), live]
    crm.registrallamada("912345678", inicio=START)
    assert [call["salesRepId"] for call in posted(fm_server, "/api/v4/calls")] == [3]


@pytest.mark.parametrize("twin, words", [
    ({"id": 60}, "is the e-mail of 2 live users of the CRM (ids 60, 3)"),
    ({"id": 61, "deleted": True, "isActive": False, "retire_the_live_one": True}, "is no user of the CRM"),
])
def test_a_user_the_e_mail_does_not_name_alone_takes_no_call(crm, fm_server, twin, words):
    import crm_api

    live = fm_server.store.users[0]
    if twin.pop("retire_the_live_one", False):
        live["isActive"] = False
    fm_server.store.users.insert(0, dict(live, **twin))
    with pytest.raises(ValueError, match="config.ini") as raised:
        crm.usuario()
    assert words in str(raised.value)
    assert crm.registrallamada("912345678", cuenta=12) is None
    (kept,) = crm_api.pendientes()
    assert kept["estado"] == "apartada" and words in kept["motivo"]
    assert posted(fm_server, "/api/v4/calls") == []


@pytest.mark.parametrize("usuario, words", [
    (None, "set [api] usuario in config.ini"),
    ("", "set [api] usuario in config.ini"),
    ("nadie@example.es", "is no user of the CRM"),
    ("o'brien@example.es", "is no user of the CRM"),
    ("recepcion@example.es' OR '1'='1", "is not an e-mail address"),
    ("recepcion", "is not an e-mail address"),
    ("@example.es", "is not an e-mail address"),
    ("recepcion@", "is not an e-mail address"),
    ("recep\x7fcion@example.es", "is not an e-mail address"),
])
def test_without_a_known_user_nothing_is_created(workdir, fm_server, usuario, words):
    import crm_api

    configure(workdir, usuario=usuario)
    client = crm_api.apicrmforce()
    with pytest.raises(ValueError, match="config.ini") as raised:
        client.altadesdeficha({"Razón Social": "Nueva SL"})
    assert words in str(raised.value)
    # A call is kept set aside, saying why, rather than lost.
    assert client.registrallamada("912345678", cuenta=12) is None
    (kept,) = crm_api.pendientes()
    assert kept["estado"] == "apartada" and words in kept["motivo"]
    assert [r for r in fm_server.requests if r.method == "POST" and r.path != "/api/v4/login"] == []
    assert len(user_lookups(fm_server)) == (2 if "no user" in words else 0)


# ---------------------------------------------------------------- calls

@pytest.mark.parametrize("tipo, number", [("entrante", 0), ("saliente", 1), ("perdida", 2)])
def test_a_call_is_logged_with_its_exact_body(crm, fm_server, tipo, number):
    call_id = crm.registrallamada("912345678", tipo=tipo, inicio=START, fin=START + datetime.timedelta(seconds=125))
    assert posted(fm_server, "/api/v4/calls") == [{
        "phone": "912345678", "accountId": 12, "salesRepId": 3, "type": number,
        "startDate": "2026/12/31 10:00:00", "endDate": "2026/12/31 10:02:05", "duration": 125}]
    assert [call["id"] for call in fm_server.store.calls] == [call_id]


@pytest.mark.parametrize("given, start, end, duration", [
    ({"inicio": START, "duracion": 30}, "2026/12/31 10:00:00", "2026/12/31 10:00:30", 30),
    ({"inicio": START}, "2026/12/31 10:00:00", "2026/12/31 10:00:00", 0),
    # The length is fin less inicio, rounded; the times are sent to the second.
    ({"inicio": START.replace(microsecond=700000), "fin": START.replace(second=9, microsecond=100000)},
     "2026/12/31 10:00:00", "2026/12/31 10:00:09", 8),
    ({"inicio": START.replace(microsecond=200000), "fin": START.replace(second=9, microsecond=900000)},
     "2026/12/31 10:00:00", "2026/12/31 10:00:09", 10),
    ({"inicio": START, "fin": START + datetime.timedelta(minutes=1), "duracion": 60},
     "2026/12/31 10:00:00", "2026/12/31 10:01:00", 60),
    # An aware time is sent in local time (Madrid, an hour ahead of UTC in winter).
    ({"inicio": datetime.datetime(2026, 12, 31, 9, 0, tzinfo=datetime.timezone.utc), "duracion": 5},
     "2026/12/31 10:00:00", "2026/12/31 10:00:05", 5),
])
@pytest.mark.posix_only("time.tzset, to put the process in Madrid's time zone")
def test_the_times_and_duration_of_a_call(crm, fm_server, monkeypatch, given, start, end, duration):
    # Only TZ is put back (and read again) here; the fixtures' settings stay.
    with monkeypatch.context() as madrid:
        madrid.setenv("TZ", "Europe/Madrid")
        time.tzset()
        try:
            crm.registrallamada("912345678", cuenta=15, contacto=3, descripcion="Pide presupuesto", **given)
        finally:
            madrid.undo()
            time.tzset()
    (body,) = posted(fm_server, "/api/v4/calls")
    assert (body["startDate"], body["endDate"], body["duration"]) == (start, end, duration)
    assert (body["accountId"], body["contactId"], body["description"]) == (15, 3, "Pide presupuesto")


def test_a_call_starts_now_by_default(crm, fm_server):
    before = datetime.datetime.now().replace(microsecond=0)
    crm.registrallamada("912345678")
    (body,) = posted(fm_server, "/api/v4/calls")
    start = datetime.datetime.strptime(body["startDate"], "%Y/%m/%d %H:%M:%S")
    assert before <= start <= datetime.datetime.now() and body["endDate"] == body["startDate"]
    assert "contactId" not in body and "description" not in body


@pytest.mark.parametrize("kwargs, error", [
    ({"tipo": "incoming"}, ValueError),
    ({"tipo": 3}, ValueError),
    ({"tipo": True}, ValueError),
    ({"inicio": START, "fin": START - datetime.timedelta(seconds=1)}, ValueError),
    ({"duracion": -1}, ValueError),
    ({"inicio": START, "fin": START + datetime.timedelta(seconds=10), "duracion": 11}, ValueError),
    ({"duracion": True}, TypeError),
    ({"duracion": "95"}, TypeError),
    ({"duracion": 10 ** 30}, ValueError),
    ({"duracion": float("nan")}, ValueError),
    ({"fin": datetime.datetime.now() + datetime.timedelta(minutes=5)}, ValueError),
    ({"cuenta": 12.0}, TypeError),
    ({"clave": ""}, TypeError),
    ({"inicio": "2026-12-31 10:00"}, TypeError),
    ({"ntlf": "91' OR '1'='1"}, ValueError),
    ({"ntlf": "9"}, ValueError),
    ({"cuenta": 12, "apartada": True}, ValueError),
])
def test_a_bad_call_sends_nothing_and_keeps_nothing(crm, fm_server, kwargs, error):
    import crm_api

    arguments = dict({"ntlf": "912345678"}, **kwargs)
    with pytest.raises(error):
        crm.registrallamada(**arguments)
    with pytest.raises(error):
        crm_api.guardallamada(**arguments)
    assert fm_server.requests == []
    assert crm_api.pendientes(todas=True) == []


@pytest.mark.parametrize("accounts, reason", [
    ([], "no account"),
    ([{"id": 40, "name": "Uno SL", "phone": "600 000 000"}, {"id": 41, "name": "Dos SA", "phone2": "+34600000000"}],
     "several accounts: 40, 41"),
])
def test_a_call_no_single_account_holds_is_set_aside(crm, fm_server, accounts, reason):
    import crm_api

    fm_server.store.accounts.extend(dict(account, branchId=16, salesRepId1=3) for account in accounts)
    assert crm.registrallamada("600000000", tipo="perdida", inicio=START) is None
    assert posted(fm_server, "/api/v4/calls") == []
    (kept,) = crm_api.pendientes()
    assert (kept["estado"], kept["motivo"], kept["tipo"]) == ("apartada", reason, "perdida")


# ---------------------------------------------------------------- accounts from the directory

RECORD = {"Razón Social": "TALLERES NUEVOS SL", "Direccion": "CL MAYOR 1", "Poblacion": "SORIA", "Codpost": "42001",
          "Email": "info@nuevos.es", "Cif": "B42000001", "Empleados": "1.250", "Facturación": "1.234.567,89 €",
          "Alta": "07/03/2019", "Actividad": "Talleres", "Nada": "", "webeinform": "http://127.0.0.1:1/empresa/x.html"}
FIELDS = [
    extra_field(1, "accounts", "CIF", "CIF", "text"),
    extra_field(2, "accounts", "EmployeesNumber", "Número de empleados", "integer"),
    extra_field(3, "accounts", "Facturacion", "Facturación anual", "currency"),
    extra_field(4, "accounts", "Z_FechaAlta", "Fecha de alta", "date"),
    extra_field(5, "accounts", "Sector", "Sector", "list"),
    extra_field(6, "accounts", "Vacio", "Vacío", "text"),
    extra_field(7, "accounts", "Codigo", "Código", 4),
]
LINKS = ('"CIF|text|Cif", "Número de empleados|integer|Empleados", "Facturación anual|currency|Facturación", '
         '"Fecha de alta|date|Alta", "Sector|list|Actividad", "Vacío|text|Nada", "Borrado|text|Cif", '
         '"Código|text|Codpost",')


@pytest.fixture
def linked(workdir, fm_server):
    import crm_api

    configure(workdir, camposlibres=LINKS)
    fm_server.store.extrafields["accounts"] = [dict(field) for field in FIELDS + [
        extra_field(n, "accounts", "Otro%d" % n, "Otro %d" % n, "text") for n in range(10, 70)]]
    client = crm_api.apicrmforce()
    fm_server.clear()
    return client


def test_a_new_account_from_a_directory_record(linked, fm_server):
    result = linked.altadesdeficha(RECORD, "975 11 22 33")
    (body,) = posted(fm_server, "/api/v4/accounts")
    assert body == {
        "name": "TALLERES NUEVOS SL", "address1": "CL MAYOR 1", "city": "SORIA", "postcode": "42001",
        "email": "info@nuevos.es", "phone": "975 11 22 33",
        "comment": "Alta desde el directorio de empresas: http://127.0.0.1:1/empresa/x.html",
        "branchId": 16, "salesRepId1": 3,
        "Z_CIF": "B42000001", "Z_EmployeesNumber": "1250", "Z_Facturacion": "1234567.89",
        "Z_FechaAlta": "2019-03-07", "Z_Codigo": "42001"}
    assert result == {"id": fm_server.store.accounts[-1]["id"],
                      "web_url": fm_server.web_url + "companies/%d" % fm_server.store.accounts[-1]["id"],
                      "omitidos": [{"campo": "Sector", "motivo": "a list field takes the ids of its values"},
                                   {"campo": "Borrado", "motivo": "no longer an extra field of the CRM's accounts"}],
                      "existente": False}
    assert linked.info("accounts", result["id"])["Z_FechaAlta"] == "2019-03-07"


@pytest.mark.parametrize("kind, value, sent", [
    ("integer", "12", "12"), ("integer", " 1 250 ", "1250"), ("integer", "-3", "-3"), ("integer", 40, "40"),
    ("integer", "12,5", None), ("integer", "doce", None), ("integer", "1.25", None),
    ("decimal", "12,5", "12.5"), ("decimal", "12.5", "12.5"), ("decimal", "1.234", "1234"),
    ("currency", "€ 1.000,00", "1000.00"), ("percentage", "7,5 %", "7.5"), ("decimal", "1,2,3", None),
    ("date", "7/3/2019", "2019-03-07"), ("datetime", "2019-03-07T10:00:00", "2019-03-07"),
    ("date", "31.12.2026", "2026-12-31"), ("date", "31/02/2026", None), ("date", "ayer", None),
    ("longtext", "línea\nsegunda", "línea\nsegunda"), ("bit", "Si", "Si"), ("multivalue", "1;2", None),
])
def test_linked_values_are_converted_by_the_field_type(workdir, fm_server, kind, value, sent):
    import crm_api

    configure(workdir, camposlibres='"Dato|%s|Valor",' % kind)
    fm_server.store.extrafields["accounts"] = [extra_field(1, "accounts", "Dato", "Dato", kind)]
    result = crm_api.apicrmforce().altadesdeficha({"Razón Social": "Nueva SL", "Valor": value})
    (body,) = posted(fm_server, "/api/v4/accounts")
    assert body.get("Z_Dato") == sent
    assert [entry["campo"] for entry in result["omitidos"]] == ([] if sent is not None else ["Dato"])


@pytest.mark.parametrize("ficha", [{}, None, [("Razón Social", "X")], "X", {"Cif": "B1"}, {"Razón Social": "  "}])
def test_a_record_that_names_no_company_creates_nothing(crm, fm_server, ficha):
    with pytest.raises(ValueError):
        crm.altadesdeficha(ficha)
    assert fm_server.requests == []


def test_no_links_no_extra_fields_asked_for(crm, fm_server):
    result = crm.altadesdeficha({"Razón Social": "Nueva SL"})
    # The user, the look-up of the company in the CRM, the create.
    assert [request.path for request in fm_server.requests] == ["/api/v4/users", "/api/v4/accounts",
                                                                "/api/v4/accounts"]
    assert posted(fm_server, "/api/v4/accounts")[0] == {
        "name": "Nueva SL", "comment": "Alta desde el directorio de empresas", "branchId": 16, "salesRepId1": 3}
    assert result["omitidos"] == []


def test_a_user_without_a_branch_creates_nothing(crm, fm_server):
    fm_server.store.users[0]["branchId"] = None
    with pytest.raises(ValueError, match="no branch"):
        crm.altadesdeficha({"Razón Social": "Nueva SL"})
    assert posted(fm_server, "/api/v4/accounts") == []


@pytest.mark.parametrize("email", ["o'neill@empresa.es", "josé.núñez@correos.es", "a+b/c=d!e#f$g%h&i*j@x.es",
                                   '"a@b"@x.es'])
def test_an_address_may_hold_what_addresses_hold(workdir, email):
    import crm_api

    crm_api.guardausuario(email)
    # A new file is in the platform's encoding (cp1252 on Windows).
    written = (workdir / "config.ini").read_text(encoding=locale.getpreferredencoding(False))
    assert written == "[api]\nusuario = %s\n\n" % email.replace("%", "%%")


@pytest.mark.parametrize("email", ["nadie", "ana @example.es", "ana@example.es\nx", "ana\tb@example.es",
                                   "ana\u00a0b@example.es", "ana\x00@example.es", "@example.es", "ana@"])
def test_what_is_no_email_address_is_not_stored(workdir, email):
    import crm_api

    with pytest.raises(ValueError, match="is not an e-mail address"):
        crm_api.guardausuario(email)
    assert not (workdir / "config.ini").exists()


def test_the_user_is_stored_in_a_new_config_ini_and_beside_what_is_there(workdir):
    import crm_api

    crm_api.guardausuario(" ana@example.es ")
    assert (workdir / "config.ini").read_text(encoding="utf-8") == "[api]\nusuario = ana@example.es\n\n"
    (workdir / "config.ini").write_text("[windows]\nidioma = ca\n\n[api]\napi_key = k\nusuario = old@example.es\n",
                                        encoding="utf-8")
    crm_api.guardausuario("new@example.es")
    assert (workdir / "config.ini").read_text(encoding="utf-8") == (
        "[windows]\nidioma = ca\n\n[api]\napi_key = k\nusuario = new@example.es\n\n")
