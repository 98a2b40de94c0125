"""The main configuration window on the scripted toolkit: what it prepares,
every event and saving (what it shows: tests/test_window_layouts.py)."""
import builtins
import configparser
import gettext
import os
import socket
import threading
from pathlib import Path

import pytest

import conf
import crm_api
from conf_windows import (CLOSED, OFF_IMAGE, ON_IMAGE, SUPPORT, browser,  # noqa: F401
                          make_configuration,
                          sample_record, settings_text, spanish, stored_settings, typed)
from telvoro.sandbox.sample_data import FREE_FIELDS

FREE_FIELD_NAMES = [field["description"] for field in FREE_FIELDS]
HELP = "https://www.telvoro.es/ayuda/centralita-crm/"
FM_SETTINGS = "https://fmapp.forcemanager.com/views/settings.aspx"
STORE = "https://play.google.com/store/apps/details?id=justPhone.remotePhoneTrial"
SET_UP_VIDEO = "https://www.youtube.com/watch?v=T3lv0r0Rph1"
INSTALLER = "https://descargas.telvoro.es/v6.10/CallCenter.msi"
INTEGRATIONS = "https://www.forcemanager.com/es/es/construir/integraciones"
TUTORIAL = "https://www.youtube.com/watch?v=T3lv0rApiFm"
VENDOR = "https://www.telvoro.es/"


def popups(sg):
    return [(popup.kind, popup.args, popup.kwargs) for popup in sg.popups]


def french(text):
    return gettext.translation("fr", localedir=conf.foldimg("locale"), languages=["fr"]).gettext(text)


# ---------------------------------------------------------------- preparation

def test_without_a_client_only_the_directory_is_asked(make_configuration, sg, sample_record, directory_site):
    obj = make_configuration(camposlibres='"CIF|text|Cif",')
    directory_site.forget_requests()
    sg.script(CLOSED)

    assert obj.inicioconfig() is None

    assert (obj.libreForcemanager, obj.listalibre, obj.presentacioncamposlibre) == ({}, [], "")
    assert obj.jsoneinforma == sample_record and obj.jsoneinforma["Cif"] == "A46103834"
    assert directory_site.paths() == ["/Actividad/MERCADONA/", "/empresa/mercadona-sa.html"]
    assert popups(sg) == []


def test_the_client_lists_the_account_free_fields(make_configuration, sg, fm_server):
    obj = make_configuration(crm=True)
    fm_server.store.extrafields["accounts"] = [
        {"description": "CIF", "type": "text"},
        {"description": "Número de empleados", "type": "integer"},
        {"description": "CIF", "type": "longtext"},  # a later one with the same description wins
    ]
    sg.script(CLOSED)
    obj.inicioconfig()
    assert obj.listalibre == ["CIF", "Número de empleados"]
    assert obj.libreForcemanager == {"CIF": ["CIF", "longtext"], "Número de empleados": ["Número de empleados", "integer"]}
    assert fm_server.requests[-1].path == "/api/v4/extrafields/accounts"


@pytest.mark.parametrize("stored, summary, still_free", [
    ("", "", FREE_FIELD_NAMES),
    # blanks only: what "Aplicar" leaves on an empty store
    ("  ", "", FREE_FIELD_NAMES),
    (' "CIF|text|Cif",  "Población|text|Poblacion",  ',
     "CIF <---> Cif\nPoblación <---> Poblacion\n", ["Código postal", "Número de empleados"]),
    # a single link written without its comma
    ('"CIF|text|Cif"', "CIF <---> Cif\n", FREE_FIELD_NAMES[1:]),
    # the free field is gone from the CRM; the record field is empty; missing
    (' "Z_Gone|text|Cif",  "CIF|text|Email",  "CIF|text|Nada", ', "", FREE_FIELD_NAMES),
    # linked twice: two lines, removed from the free list once
    (' "CIF|text|Codpost",  "CIF|text|Cif", ', "CIF <---> Codpost\nCIF <---> Cif\n", FREE_FIELD_NAMES[1:]),
    # links with fewer than three parts and items that are no text are skipped
    (' "CIF|text",  5,  "Población|text|Poblacion", ', "Población <---> Poblacion\n",
     ["CIF", "Código postal", "Número de empleados"]),
    # a name with a quote or a backslash, stored escaped
    (r' "CIF|text|Cif",  "Z_\"Alias\" \\ 2|text|Cif", ', "CIF <---> Cif\n", FREE_FIELD_NAMES[1:]),
], ids=["empty", "blanks", "two links", "no comma", "not shown", "twice", "malformed items", "escaped"])
def test_stored_links_are_shown_while_field_and_value_exist(make_configuration, sg, stored, summary, still_free):
    obj = make_configuration(crm=True)
    obj.cvariables["camposlibres"] = stored
    sg.script(CLOSED)
    obj.inicioconfig()
    assert obj.presentacioncamposlibre == summary
    assert obj.listalibre == still_free
    assert sg.windows[-1]["-RES-"].args == (summary,)
    assert popups(sg) == []


@pytest.mark.parametrize("stored", [' "CIF|text|Cif ', "{'a': 1}", "open('x')", "5"])
def test_unreadable_stored_links_are_reported_and_kept(make_configuration, sg, stored):
    obj = make_configuration(crm=True)
    obj.cvariables["camposlibres"] = stored
    sg.script(CLOSED)
    obj.inicioconfig()
    assert popups(sg) == [("popup_error", ("Error", "Los campos libres guardados no se pueden leer."),
                           {"keep_on_top": True})]
    assert (obj.presentacioncamposlibre, obj.listalibre) == ("", FREE_FIELD_NAMES)
    assert obj.cvariables["camposlibres"] == stored
    assert len(sg.windows) == 1


def test_a_new_installation_gets_the_set_up_guidance_before_the_window(make_configuration, sg, browser):
    obj = make_configuration()
    obj.lnuevo = True
    windows_when_guided = []
    sg.popup_auto_close = lambda *args, **kwargs: (windows_when_guided.append(len(sg.windows)),
                                                   sg._popup("popup_auto_close", args, kwargs))
    sg.script(CLOSED)
    obj.inicioconfig()
    warning = {"keep_on_top": True, "icon": sg.SYSTEM_TRAY_MESSAGE_ICON_WARNING, "auto_close_duration": 2}
    assert popups(sg) == [
        ("popup_auto_close", ("Obtenga api_key API Forcemanager", "Obtenga Password_id API Forcemanager"),
         dict(title="Proceso API", **warning)),
        ("popup_auto_close", ("Ejecute callcenter.msi para unir Terminal Android con Windows",
                              "Instale en su terminal Android remotePhone"),
         dict(title="Proceso remotePhone", **warning)),
    ]
    assert browser == [(HELP, 2), (FM_SETTINGS, 1), (STORE, 2), (SET_UP_VIDEO, 2), (INSTALLER, 2)]
    assert windows_when_guided == [0, 0]


def test_an_existing_installation_opens_straight_away(make_configuration, sg, browser):
    obj = make_configuration()
    assert not obj.lnuevo
    sg.script(CLOSED)
    obj.inicioconfig()
    assert browser == [] and popups(sg) == []


# ---------------------------------------------------------------- failures

class SilentServer:
    """Accepts connections on 127.0.0.1 and never answers."""

    def __enter__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.accepted = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()
        return self

    def _accept(self):
        try:
            while True:
                self.accepted.append(self.listener.accept()[0])
        except OSError:
            pass

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.listener.getsockname()[1]

    def __exit__(self, *exc_info):
        self.listener.close()
        for connection in self.accepted:
            connection.close()


def closed_port():
    with socket.create_server(("127.0.0.1", 0)) as listener:
        return listener.getsockname()[1]


CRM_FAILED = "No se pudieron leer los campos libres de Forcemanager."
DIRECTORY_FAILED = "No se pudo consultar el directorio de empresas."


def break_crm_connection(obj, server, site, silent, monkeypatch):
    obj.crm_api.base_url = "http://127.0.0.1:%d/api/v4" % closed_port()


def break_crm_timing(obj, server, site, silent, monkeypatch):
    obj.crm_api.base_url = silent.url + "/api/v4"


def refuse_credentials(obj, server, site, silent, monkeypatch):
    server.private_key = "changed-on-the-server"
    server.expire_session()


def answer_crm_error(obj, server, site, silent, monkeypatch):
    server.answer("GET", "/extrafields/accounts", 500, {"error": "Internal error", "code": 500})


def break_directory_connection(obj, server, site, silent, monkeypatch):
    monkeypatch.setenv("TELVORO_DIRECTORY_URL", "http://127.0.0.1:%d/Actividad/" % closed_port())


def break_directory_timing(obj, server, site, silent, monkeypatch):
    monkeypatch.setenv("TELVORO_DIRECTORY_URL", silent.url + "/Actividad/")


@pytest.mark.parametrize("breaks, what_failed, why", [
    (break_crm_connection, CRM_FAILED, "No hay conexión con el servidor."),
    (break_crm_timing, CRM_FAILED, "El servidor no respondió a tiempo."),
    (refuse_credentials, CRM_FAILED, "Forcemanager rechazó las credenciales API."),
    (answer_crm_error, CRM_FAILED, "El servidor respondió con un error."),
    (break_directory_connection, DIRECTORY_FAILED, "No hay conexión con el servidor."),
    (break_directory_timing, DIRECTORY_FAILED, "El servidor no respondió a tiempo."),
], ids=lambda value: getattr(value, "__name__", "")[:30])
def test_the_window_opens_when_a_server_fails_and_says_which(make_configuration, sg, fm_server, directory_site,
                                                            monkeypatch, breaks, what_failed, why):
    obj = make_configuration(crm=True, camposlibres='"CIF|text|Cif",')
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "0.5")
    with SilentServer() as silent:
        breaks(obj, fm_server, directory_site, silent, monkeypatch)
        sg.script(("Ok", typed()))
        obj.inicioconfig()
    assert popups(sg) == [("popup_error", ("Error", what_failed, why), {"keep_on_top": True})]
    assert sg.windows[-1].title == "Configuración Telvoro"
    crm_failed = what_failed == CRM_FAILED
    assert (obj.listalibre == []) is crm_failed
    assert (obj.jsoneinforma == {}) is (not crm_failed)
    assert obj.presentacioncamposlibre == ""
    # the stored link is kept although it could not be shown
    assert stored_settings()["api"]["camposlibres"] == '"CIF|text|Cif",'


def test_a_fault_that_is_no_server_trouble_is_not_hidden(make_configuration, sg):
    class BrokenClient:
        def listalibres(self, resource):
            raise TypeError("a programming error")

    obj = make_configuration()
    obj.crm_api = BrokenClient()
    with pytest.raises(TypeError, match="a programming error"):
        obj.inicioconfig()


# ---------------------------------------------------------------- layout

@pytest.mark.parametrize("stored, image, saved", [
    ("si", ON_IMAGE, "Si"), ("SI", ON_IMAGE, "Si"), ("1", OFF_IMAGE, "No"), ("No", OFF_IMAGE, "No")])
def test_the_android_toggle_starts_from_the_stored_setting(make_configuration, sg, stored, image, saved):
    obj = make_configuration(android=stored)
    sg.script(("Ok", typed()))
    obj.inicioconfig()
    assert sg.windows[0]["-ANDROID-"].kwargs["image_data"] == image
    assert stored_settings()["windows"]["appandroid"] == saved


def test_the_window_icon_is_the_ico_file_where_the_toolkit_shows_it(make_configuration, sg, monkeypatch):
    obj = make_configuration()
    monkeypatch.setattr(conf, "sys", type("WindowsSys", (), {"platform": "win32"}))
    sg.script(CLOSED)
    obj.inicioconfig()
    assert sg.windows[0].kwargs["icon"] == conf.foldimg("img\\hola.ico")
    assert os.path.isfile(sg.windows[0].kwargs["icon"])


# ---------------------------------------------------------------- events

@pytest.mark.parametrize("ending", [CLOSED, ("Quit", typed()), (None, typed()), ("-CAMPOS-", None)],
                         ids=["window closed", "Cerrar", "closed with values", "no values"])
def test_closing_saves_nothing(make_configuration, sg, ending):
    obj = make_configuration()
    before = Path("config.ini").read_bytes()
    sg.script(("-tiempo-", typed(api_key="changed")), ending)
    assert obj.inicioconfig() is None
    (window,) = sg.windows
    assert window.closed and len(window.reads) == 2
    assert Path("config.ini").read_bytes() == before
    assert popups(sg) == []


@pytest.mark.parametrize("event, pages, shown", [
    ("-proceso-", [(INTEGRATIONS, 1), (TUTORIAL, "open_new")], []),
    ("-win-", [(INSTALLER, 2)],
     [("Proceso Descarga", "Ejecute callcenter.msi para unir Terminal Android con Windows")]),
    ("-remote-", [(SET_UP_VIDEO, 2), (STORE, 2)],
     [("Enlace Google Play ", "Instalación necesarias en Terminal Android.")]),
    ("About...", [(VENDOR, 2)], []),
    ("-MENUBAR-", [], []),
    ("6", [], []),
])
def test_guidance_buttons_open_their_pages_and_keep_the_window(make_configuration, sg, browser, event, pages, shown):
    obj = make_configuration()
    sg.script((event, typed()), (event, typed()), CLOSED)
    obj.inicioconfig()
    assert browser == pages * 2
    information = {"keep_on_top": True, "icon": sg.SYSTEM_TRAY_MESSAGE_ICON_INFORMATION, "auto_close_duration": 2}
    assert popups(sg) == [("popup_auto_close", texts, information) for texts in shown] * 2
    assert len(sg.windows) == 1 and len(sg.windows[0].reads) == 3


def test_the_about_entry_is_recognised_by_its_translated_label(make_configuration, sg, browser):
    obj = make_configuration(idioma="fr")
    label = french("About...")
    assert label != "About..."
    sg.script((label, typed()), CLOSED)
    obj.inicioconfig()
    assert sg.windows[0]["-MENUBAR-"].args[0] == [[french("&Ayuda"), ["---", label]]]
    assert browser == [(VENDOR, 2)]


def test_the_toggle_switches_the_picture_and_the_flag(make_configuration, sg):
    obj = make_configuration(android="si")
    sg.script(("-ANDROID-", typed()), ("-ANDROID-", typed()), ("-ANDROID-", typed()), ("Ok", typed()))
    obj.inicioconfig()
    assert sg.windows[0]["-ANDROID-"].updates == [((), {"image_data": image})
                                                 for image in (OFF_IMAGE, ON_IMAGE, OFF_IMAGE)]
    assert stored_settings()["windows"]["appandroid"] == "No"


def test_the_mapping_window_result_replaces_the_summary(make_configuration, sg):
    obj = make_configuration(crm=True)
    sg.script(("-CAMPOS-", typed()), CLOSED)  # the main window
    sg.script(("-UNIR-", {"-LIBRETEAM-": ["CIF"], "-EI-": ["Cif"]}), ("-EXIT-", {}))  # the mapping window
    obj.inicioconfig()
    main, mapping = sg.windows
    assert mapping.title == "Asignar Campos disponibles" and mapping.closed
    assert main["-RES-"].updates == [(("CIF <-- NEW --> Cif\n",), {})]


def test_a_flag_rebuilds_the_window_in_its_language_and_ok_stores_it(make_configuration, sg):
    obj = make_configuration(api_key="clave", android="si")
    sg.script(("-ANDROID-", typed()), ("fr-I-", typed(api_key="typed, then lost")))
    sg.script(("Ok", typed()))
    obj.inicioconfig()
    spanish_window, french_window = sg.windows
    assert spanish_window.closed and french_window.closed
    assert french_window.title == french("Configuración Telvoro") != "Configuración Telvoro"
    assert french_window["-CAMPOS-"].args == (french("Vincular nuevos campos"),)
    assert french_window["api_key"].kwargs["default_text"] == "clave"
    # the toggle shows the flag as the user left it
    assert french_window["-ANDROID-"].kwargs["image_data"] == OFF_IMAGE
    assert builtins._("Vincular nuevos campos") == french("Vincular nuevos campos")
    assert stored_settings()["windows"]["idioma"] == "fr"
    assert stored_settings()["windows"]["appandroid"] == "No"
    assert stored_settings()["api"]["api_key"] == "clave"


def test_a_flag_without_catalogue_keeps_the_language_and_stores_the_code(make_configuration, sg, monkeypatch,
                                                                        capsys):
    obj = make_configuration()
    image_folder = conf.foldimg
    monkeypatch.setattr(conf, "foldimg", lambda name: "/nonexistent/locale" if name == "locale" else image_folder(name))
    sg.script(("de-I-", typed()))
    sg.script(("Ok", typed()))
    obj.inicioconfig()
    assert sg.windows[1].title == "Configuración Telvoro"
    assert "'de'" in capsys.readouterr().out
    assert stored_settings()["windows"]["idioma"] == "de"


@pytest.mark.parametrize("api_key, private_key", [("", "p"), ("k", ""), ("", "")])
def test_ok_with_an_empty_credential_says_so_and_saves_nothing(make_configuration, sg, api_key, private_key):
    obj = make_configuration()
    before = Path("config.ini").read_bytes()
    sg.script(("Ok", typed(api_key=api_key, private_key=private_key)), CLOSED)
    obj.inicioconfig()
    assert popups(sg) == [("popup_error", ("Error", "No se puede dejar vació Datos API\n" + SUPPORT),
                           {"keep_on_top": True})]
    assert len(sg.windows[0].reads) == 2
    assert Path("config.ini").read_bytes() == before


@pytest.mark.parametrize("api_key, private_key, minutes, stored_minutes", [
    ("key-2", "secret-2", 5.0, "5"),
    ("  ", " ", 0.0, "0"),  # blanks count as content
    ("a%b%%c", "100%", 10.0, "10"),  # a % reads back as typed
])
def test_ok_saves_every_setting_and_derives_the_run_time_settings(make_configuration, sg, api_key, private_key,
                                                                  minutes, stored_minutes):
    obj = make_configuration(tema="Reddit", android="si")
    obj.cvariables["camposlibres"] = ' "CIF|text|Cif",  '
    sg.script(("-ANDROID-", typed()), ("Ok", typed(api_key=api_key, private_key=private_key,
                                                   **{"-tiempo-": minutes})))
    assert obj.inicioconfig() is None
    assert sg.windows[0].closed and popups(sg) == []
    # configparser reads values back without their outer blanks
    assert stored_settings() == {
        "api": {"api_key": api_key.strip(), "private_key": private_key.strip(),
                "camposlibres": '"CIF|text|Cif",'},
        "windows": {"idioma": "es", "autocierre_tiempo": stored_minutes, "tema": "Reddit", "appandroid": "No"},
    }
    settings = obj.cvariables
    assert settings["autocierre_tiempo"] == int(stored_minutes) * 10
    assert type(settings["autocierre_tiempo"]) is int
    assert settings["appandroid"] is False and obj.app is None
    assert settings["autocierre"] is (minutes > 0)
    assert (settings["api_key"], settings["private_key"]) == (api_key, private_key)
    if api_key.strip():
        # the next construction and the CRM client read the same credentials
        assert (conf.conf().cvariables["api_key"], crm_api.conf().cvariables["private_key"]) == (api_key, private_key)


@pytest.mark.parametrize("make_unwritable, reason", [
    (lambda: os.chmod("config.ini", 0o444), "The settings file is read-only: config.ini"),
    (lambda: (os.remove("config.ini"), os.mkdir("config.ini")), "config.ini"),
], ids=["read-only", "a folder"])
def test_ok_when_config_ini_cannot_be_written_says_why_and_stays_open(make_configuration, sg, make_unwritable,
                                                                      reason):
    obj = make_configuration()
    obj.cvariables["camposlibres"] = ""
    make_unwritable()
    before = Path("config.ini").read_bytes() if os.path.isfile("config.ini") else None
    sg.script(("Ok", typed(api_key="new-key")), CLOSED)
    obj.inicioconfig()
    ((kind, (title, text, why), kwargs),) = popups(sg)
    assert (kind, title, text, kwargs) == ("popup_error", "Error", "No se pudo guardar la configuración",
                                           {"keep_on_top": True})
    assert reason in why
    assert len(sg.windows[0].reads) == 2 and sg.windows[0].closed
    if before is not None:
        assert Path("config.ini").read_bytes() == before
    assert obj.cvariables["api_key"] == "key-1"


def test_a_value_the_file_encoding_cannot_hold_is_reported(make_configuration, sg, monkeypatch):
    monkeypatch.setenv("LANG", "es_ES.CP1252")
    Path("config.ini").write_bytes(("[empresa]\nnombre = Compañía\n\n" + settings_text()).encode("cp1252"))
    obj = conf.conf()
    obj.crm_api = None
    before = Path("config.ini").read_bytes()
    sg.script(("Ok", typed(api_key="clave-中")), CLOSED)
    obj.inicioconfig()
    assert [popup.args for popup in sg.popups] == [
        ("Error", "No se pudo guardar la configuración",
         "Hay caracteres que el fichero no puede guardar en su codificación: config.ini")]
    assert Path("config.ini").read_bytes() == before


def test_the_window_is_closed_when_an_action_raises(make_configuration, sg, monkeypatch):
    obj = make_configuration()

    def failing_open(url, new=0, autoraise=True):
        raise OSError("no hay navegador")

    monkeypatch.setattr(conf, "webbrowser", type("Browser", (), {"open": staticmethod(failing_open)}))
    sg.script(("-win-", typed()))
    with pytest.raises(OSError, match="no hay navegador"):
        obj.inicioconfig()
    assert sg.windows[0].closed


def test_module_globals_are_read_at_each_use(make_configuration, sg, monkeypatch):
    obj = make_configuration(crm=True)
    asked = []
    monkeypatch.setattr(conf, "fichaweb", type("Lookup", (), {
        "fichaweb": staticmethod(lambda name: asked.append(name) or {"Cif": "X1"})}))
    monkeypatch.setattr(conf, "ast", type("Ast", (), {
        "literal_eval": staticmethod(lambda text: asked.append(text) or ("CIF|t|Cif",))}))
    obj.cvariables["camposlibres"] = "read by the replaced ast"
    sg.script(CLOSED)
    obj.inicioconfig()
    assert asked == ["Mercadona", "read by the replaced ast"]
    assert obj.jsoneinforma == {"Cif": "X1"}
    assert obj.presentacioncamposlibre == "CIF <---> Cif\n"


@pytest.mark.parametrize("answer", [None, ("only the event",), ("event", {}, "more")])
def test_a_read_that_gives_no_event_and_values_is_an_error(make_configuration, sg, monkeypatch, answer):
    import fake_sg

    obj = make_configuration()
    monkeypatch.setattr(fake_sg.Window, "read", lambda self, *args, **kwargs: answer)
    with pytest.raises(ValueError, match=r"window\.read\(\) must give \(event, values\)"):
        obj.inicioconfig()
    assert sg.windows[0].closed
