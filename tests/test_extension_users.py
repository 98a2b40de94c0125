"""Each call under the user who answered it: an extension resolved to a live
user of the CRM (its phoneExtension), else through config.ini's
[extensiones], else the desk's [api] usuario; and `telvoro users`, all
over HTTP against the sandbox CRM."""
import json

import pytest

from telvoro.sandbox.fm_server import ForceManagerServer, Store
from telvoro.sandbox.sample_data import DEMO_USERS, RETIRED_USERS

DESK = DEMO_USERS[0]  # [api] usuario: Marta, id 3, extension 100
# Past the demo's users (a deleted and an inactive twin of the live ones,
# holding their extensions): users whose extensions tell the rules apart.
MORE_USERS = [
    {"id": 5, "email": "pilar@telvoro-demo.es", "name": "Pilar", "surname": "Almacén", "branchId": 16},
    {"id": 6, "email": "antiguo@telvoro-demo.es", "name": "Pedro", "surname": "Antiguo", "branchId": 16,
     "phoneExtension": "104", "isActive": False},
    {"id": 7, "email": "borrado@telvoro-demo.es", "name": "Blas", "surname": "Borrado", "branchId": 16,
     "phoneExtension": "105", "deleted": True, "isActive": False},
    {"id": 8, "email": "turno1@telvoro-demo.es", "name": "Tere", "surname": "Turno", "branchId": 16,
     "phoneExtension": 106},
    {"id": 9, "email": "turno2@telvoro-demo.es", "name": "Toni", "surname": "Turno", "branchId": 16,
     "phoneExtension": "106"},
    {"id": 10, "email": "baja@telvoro-demo.es", "name": "Bea", "surname": "Baja", "branchId": 16,
     "phoneExtension": "109", "isActive": False},
]
EXTENSIONS = [
    ("102", "pilar@telvoro-demo.es"),     # no user has it in the CRM
    ("101", "pilar@telvoro-demo.es"),     # Jorge has it in the CRM, which wins
    ("104", "COMERCIAL@telvoro-demo.es"), # only an inactive user has it in the CRM
    ("106", "pilar@telvoro-demo.es"),     # two live users share it in the CRM
    ("107", "nadie@telvoro-demo.es"),     # no user of the CRM
    ("108", "antiguo@telvoro-demo.es"),   # an inactive user
]


def write_config(folder, extensions=EXTENSIONS, extra=""):
    lines = ["[api]", "api_key = key-1", "private_key = secret-1", "usuario = %s" % DESK["email"]]
    if extensions is not None:
        lines += ["", "[extensiones]"] + ["%s = %s" % pair for pair in extensions]
    (folder / "config.ini").write_text("\n".join(lines) + "\n" + extra, encoding="utf-8")


@pytest.fixture
def desk_crm(workdir, monkeypatch):
    """The sandbox CRM with the users above, config.ini naming the desk's
    user and mapping EXTENSIONS."""
    store = Store(users=[dict(user) for user in RETIRED_USERS + DEMO_USERS + MORE_USERS])
    with ForceManagerServer(store=store) as server:
        monkeypatch.setenv("TELVORO_FM_API_URL", server.api_url)
        monkeypatch.setenv("TELVORO_FM_WEB_URL", server.web_url)
        write_config(workdir)
        yield server


@pytest.fixture
def client(desk_crm):
    import crm_api

    return crm_api.apicrmforce()


@pytest.mark.parametrize("extension, user_id, origin", [
    ("100", 3, "crm"),           # Marta, not her deleted twin Rosa (id 2) listed before her
    (" 101 ", 4, "crm"),         # Jorge, not his inactive twin, nor config.ini's mapping
    (101, 4, "crm"),
    ("102", 5, "extensiones"),
    ("104", 4, "extensiones"),   # never the inactive user holding it; the e-mail's case aside
    ("106", 5, "extensiones"),   # shared by two live users: config.ini says which
    ("105", 3, "usuario"),       # only a deleted user holds it
    ("109", 3, "usuario"),       # only an inactive user holds it
    ("107", 3, "usuario"),       # config.ini's e-mail is no user
    ("108", 3, "usuario"),       # config.ini's e-mail is an inactive user's
    ("999", 3, "usuario"),
    ("", 3, "usuario"),
    (None, 3, "usuario"),
])
def test_an_extension_goes_to_its_live_user(desk_crm, client, extension, user_id, origin):
    desk_crm.clear()
    user = client.usuarioextension(extension)
    record = next(u for u in DEMO_USERS + MORE_USERS if u["id"] == user_id)
    assert user == {"id": user_id, "branchId": record["branchId"], "email": record["email"], "origen": origin}
    assert {(request.method, request.path.rsplit("/", 1)[-1]) for request in desk_crm.requests} <= {("GET", "users")}


def test_without_extensiones_an_extension_no_live_user_has_goes_to_the_desk(desk_crm, workdir, client):
    write_config(workdir, extensions=None)
    assert [client.usuarioextension(e)["id"] for e in ("100", "101", "102", "104", "106")] == [3, 4, 3, 3, 3]
    assert client.extensionessinusuario() == []


def test_the_crm_is_read_at_each_resolution(desk_crm, client):
    assert client.usuarioextension("101")["id"] == 4
    jorge = next(user for user in desk_crm.store.users if user["id"] == 4)
    jorge["isActive"] = False  # Jorge leaves: config.ini's mapping of his extension takes over
    assert client.usuarioextension("101") == {"id": 5, "branchId": 16, "email": "pilar@telvoro-demo.es",
                                              "origen": "extensiones"}
    jorge.update(isActive=True, phoneExtension="110")
    assert client.usuarioextension("110")["id"] == 4


@pytest.mark.parametrize("extension", ["1 00", "10\n0", "10\t0", True, 1.5, b"100"])
def test_an_extension_that_cannot_be_one_is_a_value_error(desk_crm, client, extension):
    desk_crm.clear()
    with pytest.raises(ValueError, match="extension"):
        client.usuarioextension(extension)
    assert desk_crm.requests == []


def test_no_desk_user_to_fall_back_on_is_said(desk_crm, workdir, client):
    (workdir / "config.ini").write_text("[api]\napi_key = key-1\nprivate_key = secret-1\n", encoding="utf-8")
    assert client.usuarioextension("100")["id"] == 3  # the CRM's extension needs no desk user
    with pytest.raises(ValueError, match=r"\[api\] usuario"):
        client.usuarioextension("999")


def test_live_users_and_the_extensions_of_config_ini_that_name_none(desk_crm, client):
    assert [user["id"] for user in client.usuariosvivos()] == [3, 4, 5, 8, 9]
    assert client.extensionessinusuario() == [{"extension": "107", "email": "nadie@telvoro-demo.es"},
                                              {"extension": "108", "email": "antiguo@telvoro-demo.es"}]


# -- telvoro users ----------------------------------------------------------------

def test_telvoro_users_lists_the_live_users_and_the_unmatched_extensions(desk_crm, run):
    import crm_api

    status, out, err = run("users")
    assert (status, err) == (0, "")
    names = crm_api.textosusuarios()
    lines = out.splitlines()
    headings = [cell.strip() for cell in lines[0].split("  ") if cell.strip()]
    assert headings == [names["id"], names["nombre"], names["email"], names["extension"]]
    rows = [line.split() for line in lines[1:6]]
    assert rows == [["3", "Marta", "Recepción", "recepcion@telvoro-demo.es", "100"],
                    ["4", "Jorge", "Ventas", "comercial@telvoro-demo.es", "101"],
                    ["5", "Pilar", "Almacén", "pilar@telvoro-demo.es"],
                    ["8", "Tere", "Turno", "turno1@telvoro-demo.es", "106"],
                    ["9", "Toni", "Turno", "turno2@telvoro-demo.es", "106"]]
    assert lines[6:] == ["", names["sinusuario"], "  107  nadie@telvoro-demo.es", "  108  antiguo@telvoro-demo.es"]


TABLES = {
    "es": ("id  nombre", "extensión", "extensiones de config.ini sin usuario:"),
    "en": ("id  name", "extension", "extensions of config.ini with no user:"),
    "de": ("ID  Name", "Durchwahl", "Durchwahlen in config.ini ohne Benutzer:"),
    "fr": ("id  nom", "poste", "postes de config.ini sans utilisateur :"),
}


@pytest.mark.parametrize("idioma", sorted(TABLES))
def test_telvoro_users_speaks_the_users_language(desk_crm, workdir, run, idioma):
    write_config(workdir, extra="\n[windows]\nidioma = %s\n" % idioma)
    status, out, err = run("users")
    start, extension, unmatched = TABLES[idioma]
    lines = out.splitlines()
    assert status == 0 and lines[0].startswith(start) and lines[0].endswith(extension)
    assert unmatched in lines


def test_telvoro_users_json_keeps_the_crms_records(desk_crm, run):
    status, out, err = run("users", "--json")
    assert (status, err) == (0, "")
    listed = json.loads(out)
    assert [user["id"] for user in listed["usuarios"]] == [3, 4, 5, 8, 9]
    assert listed["usuarios"][0]["phoneExtension"] == "100" and listed["usuarios"][3]["phoneExtension"] == 106
    assert listed["extensionessinusuario"] == [{"extension": "107", "email": "nadie@telvoro-demo.es"},
                                               {"extension": "108", "email": "antiguo@telvoro-demo.es"}]


def test_telvoro_users_without_extensiones_prints_the_users_only(desk_crm, workdir, run):
    write_config(workdir, extensions=None)
    status, out, err = run("users")
    assert (status, err) == (0, "") and len(out.splitlines()) == 6


def test_telvoro_users_says_when_the_crm_fails(desk_crm, run):
    desk_crm.fault("503", path="/users")
    status, out, err = run("users")
    assert (status, out) == (2, "")
    assert err.startswith("telvoro: the CRM answered HTTP 503") and len(err.splitlines()) == 1


# -- each call under its user -------------------------------------------------------

def _with_an_account(server):
    server.store.accounts.append({"id": 12, "name": "Bar Pepe SL", "phone": "912345678", "branchId": 16,
                                  "salesRepId1": 3})


@pytest.mark.parametrize("extension, user_id", [
    ("101", 4),   # the CRM's phoneExtension
    ("102", 5),   # config.ini's [extensiones]
    ("104", 4),   # config.ini, never the inactive user holding it in the CRM
    ("109", 3),   # only an inactive user has it, config.ini does not map it: the desk's user
    ("107", 3),   # config.ini maps it to no user: the desk's user
    (None, 3),
])
def test_a_call_goes_under_the_user_at_its_extension(desk_crm, client, extension, user_id):
    import datetime

    import crm_api

    _with_an_account(desk_crm)
    start = datetime.datetime(2026, 12, 31, 10, 0, 0)
    call_id = client.registrallamada("912345678", inicio=start, clave="pbx-1", extension=extension)
    (call,) = desk_crm.store.calls
    assert (call["id"], call["salesRepId"]) == (call_id, user_id)
    (entry,) = crm_api.pendientes(todas=True)
    record = next(u for u in DEMO_USERS + MORE_USERS if u["id"] == user_id)
    assert (entry["extension"], entry["usuario"]) == (extension, record["email"])


def test_a_call_kept_with_its_extension_goes_under_that_user_when_delivered(desk_crm, client, run):
    import datetime

    import crm_api

    _with_an_account(desk_crm)
    crm_api.guardallamada("912345678", inicio=datetime.datetime(2026, 12, 31, 10, 0), clave="pbx-7",
                          extension=" 101 ")
    assert client.entregapendientes() == 1
    assert desk_crm.store.calls[0]["salesRepId"] == 4
    status, out, err = run("calls", "--all")
    (line,) = [line for line in out.splitlines() if line.startswith("pbx-7")]
    assert status == 0 and "comercial@telvoro-demo.es" in line
    with pytest.raises(ValueError, match="extension"):
        client.registrallamada("912345678", clave="pbx-8", extension="1 01")
    assert [entry["clave"] for entry in crm_api.pendientes(todas=True)] == ["pbx-7"]


def test_default_keys_of_config_ini_are_no_extensions(desk_crm, workdir, client):
    write_config(workdir, extensions=[("107", "nadie@telvoro-demo.es")])
    text = (workdir / "config.ini").read_text(encoding="utf-8")
    (workdir / "config.ini").write_text("[DEFAULT]\n103 = pilar@telvoro-demo.es\n\n" + text, encoding="utf-8")
    assert client.usuarioextension("103")["origen"] == "usuario"
    assert client.extensionessinusuario() == [{"extension": "107", "email": "nadie@telvoro-demo.es"}]
