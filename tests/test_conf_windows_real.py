"""The configuration windows in the real toolkit on a virtual display: events
sent into the running loops, the results read from config.ini. The last test
is the road a new user takes, from no config.ini to a CRM login."""
from pathlib import Path

import FreeSimpleGUI
import pytest

import conf
import crm_api
from conftest import run_has_failed
import fichaweb
from conf_windows import (make_configuration, sample_record, settings_text,  # noqa: F401
                          spanish, stored_settings)
from driven_toolkit import DrivenToolkit, close_by_window_manager, press, select, then
from telvoro.sandbox.sample_data import FREE_FIELDS, serve_sample_company


@pytest.fixture
def real_toolkit(x_display, monkeypatch, request):
    """drive(actions): the real toolkit for conf and the lookup, driven by `actions`."""
    theme = FreeSimpleGUI.theme()
    toolkits = []

    def drive(actions):
        toolkit = DrivenToolkit(actions)
        monkeypatch.setattr(conf, "sg", toolkit)
        monkeypatch.setattr(fichaweb, "sg", toolkit)
        toolkits.append(toolkit)
        return toolkit

    yield drive
    FreeSimpleGUI.theme(theme)
    if run_has_failed(request):
        return  # what is left over follows from that failure
    for toolkit in toolkits:
        assert toolkit.actions == [], "actions left over: the window closed too early"
        assert all(window.is_closed() for window in toolkit.windows)


@pytest.fixture
def browser(monkeypatch):
    opened = []
    monkeypatch.setattr(conf, "webbrowser", type("Browser", (), {
        "open": staticmethod(lambda url, new=0, autoraise=True: opened.append((url, new)) or True),
        "open_new": staticmethod(lambda url: opened.append((url, "open_new")) or True)}))
    return opened


def type_in(values):
    """Sets inputs and the slider, as typing and dragging would."""
    def action(window):
        for key, value in values.items():
            window[key].update(value)
    action.__name__ = "type_in(%s)" % ", ".join(values)
    return action


def test_the_main_window_saves_what_the_user_set(make_configuration, real_toolkit, browser):
    obj = make_configuration(android="1")
    toolkit = real_toolkit([
        press("-ANDROID-"),
        press("-win-"),  # its popup closes by itself (here at once)
        then(type_in({"api_key": "key-9", "private_key": "secret-9", "-tiempo-": 4}), press("Ok")),
    ])
    obj.inicioconfig()
    (window,) = toolkit.windows
    assert window.Title == "Configuración Telvoro"
    assert [texts for texts, _ in toolkit.popups] == [
        ("Proceso Descarga", "Ejecute callcenter.msi para unir Terminal Android con Windows")]
    assert stored_settings()["api"]["api_key"] == "key-9"
    assert stored_settings()["windows"] == {"idioma": "es", "autocierre_tiempo": "4", "tema": "DarkBlue16",
                                            "appandroid": "Si"}
    assert obj.cvariables["autocierre_tiempo"] == 40 and obj.cvariables["appandroid"] is True
    assert browser == [("https://descargas.telvoro.es/v6.10/CallCenter.msi", 2)]


def test_a_flag_rebuilds_the_window_in_french(make_configuration, real_toolkit):
    obj = make_configuration()
    before = Path("config.ini").read_bytes()
    toolkit = real_toolkit([press("fr-I-"), close_by_window_manager])
    obj.inicioconfig()
    spanish_window, french_window = toolkit.windows
    assert spanish_window.Title == "Configuración Telvoro"
    assert french_window.Title == "Configuration de Telvoro"
    assert french_window["api_key"].get() == "key-1"
    assert Path("config.ini").read_bytes() == before


def test_links_made_in_the_mapping_window_are_saved(make_configuration, real_toolkit):
    obj = make_configuration(crm=True)
    toolkit = real_toolkit([
        press("-CAMPOS-"),
        then(select("-LIBRETEAM-", [1]), select("-EI-", [1]), press("-UNIR-")),
        press("-aplicar-"),
        press("Ok"),
    ])
    obj.inicioconfig()
    main, mapping = toolkit.windows
    assert mapping.Title == "Asignar Campos disponibles"
    record_field = list(obj.jsoneinforma)[1]
    assert stored_settings()["api"]["camposlibres"] == '"Población|text|%s",' % record_field
    assert "Población" not in obj.listalibre


def test_the_theme_window_stores_the_chosen_theme(make_configuration, real_toolkit):
    obj = make_configuration()
    names = FreeSimpleGUI.theme_list()
    real_toolkit([then(select("-LIST-", [names.index("Reddit")]), press("-ok-"))])
    assert obj.tema() == "Reddit"
    assert stored_settings()["windows"]["tema"] == "Reddit"
    assert FreeSimpleGUI.theme() == "Reddit"


def test_a_new_user_configures_from_scratch_and_the_crm_logs_in(spanish, real_toolkit, browser, fm_server,
                                                                directory_site):
    serve_sample_company(directory_site)
    fm_server.store.extrafields["accounts"] = [dict(field) for field in FREE_FIELDS]
    assert not Path("config.ini").exists()

    # No config.ini: the set-up guidance, then the main window, where the credentials are typed.
    guided = real_toolkit([then(type_in({"api_key": fm_server.api_key, "private_key": fm_server.private_key}),
                                press("Ok"))])
    settings = conf.conf()
    assert [options["title"] for _, options in guided.popups] == ["Proceso API", "Proceso remotePhone"]
    assert [new for _, new in browser] == [2, 1, 2, 2, 2]
    assert stored_settings()["api"]["api_key"] == fm_server.api_key

    # The host logs in with the saved credentials and hands the client over.
    client = crm_api.apicrmforce()
    settings.crm_api = client
    logins = [request for request in fm_server.requests if request.path.endswith("/login")]
    assert [request.json() for request in logins] == [{"username": "key-1", "password": "secret-1"}]

    # Back in the main window: a free field linked to a record field, then "Ok".
    real_toolkit([
        press("-CAMPOS-"),
        then(select("-LIBRETEAM-", [0]), select("-EI-", [list(settings.jsoneinforma).index("Cif")]), press("-UNIR-")),
        press("-aplicar-"),
        press("-ANDROID-"),
        then(type_in({"-tiempo-": 3}), press("Ok")),
    ])
    settings.inicioconfig()

    assert stored_settings() == {
        "api": {"api_key": "key-1", "private_key": "secret-1", "camposlibres": '"CIF|text|Cif",'},
        "windows": {"idioma": "es", "autocierre_tiempo": "3", "tema": "DarkBlue16", "appandroid": "Si"},
    }
    assert crm_api.apicrmforce().logged_in is True
    assert len([request for request in fm_server.requests if request.path.endswith("/login")]) == 2
