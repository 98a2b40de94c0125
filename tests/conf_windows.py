"""Fixtures for the configuration windows' tests.

The windows' `sg` (and the choice window's) is the scripted toolkit, the
browser a recorder; a directory site on 127.0.0.1 lists the sample company;
`make_configuration` writes config.ini and builds the configuration object
on it, with a real CRM client when asked.
"""
import builtins
import configparser
import re
import types
from pathlib import Path

import pytest

import conf
import crm_api
import fichaweb
from telvoro.sandbox.sample_data import FREE_FIELDS, serve_sample_company

CLOSED = (None, None)
SUPPORT = "Necesita soporte Telefono 910 555 120"
REPO = Path(__file__).resolve().parent.parent


def settings_text(api_key="key-1", private_key="secret-1", camposlibres="", idioma="es", tiempo="6",
                  tema="DarkBlue16", android="1"):
    return ("[api]\napi_key = %s\nprivate_key = %s\ncamposlibres = %s\n\n"
            "[windows]\nidioma = %s\nautocierre_tiempo = %s\ntema = %s\nappandroid = %s\n\n"
            % (api_key, private_key, camposlibres, idioma, tiempo, tema, android))


def stored_settings():
    """config.ini as configparser reads it back."""
    parser = configparser.ConfigParser()
    assert parser.read("config.ini", encoding="utf-8") == ["config.ini"]
    return {name: dict(parser[name]) for name in parser.sections()}


def toggle_images():
    """The ON and OFF pictures, as the module hands them to the toolkit."""
    source = (REPO / "conf" / "toggle_images.cpp").read_text(encoding="ascii")
    found = dict(re.findall(r"const char\* const (kToggle\w+Image)\s*=\s*((?:\s*\"[^\"]*\")+)\s*;", source))
    return ["".join(re.findall(r'"([^"]*)"', found[name])) for name in ("kToggleOnImage", "kToggleOffImage")]


ON_IMAGE, OFF_IMAGE = toggle_images()


def typed(**changes):
    """The values of a main-window read: what its inputs and slider show, with `changes`.
    Keys that are not identifiers go in as a dict: typed(**{"-tiempo-": 5.0})."""
    def values(window):
        shown = {
            "api_key": window["api_key"].kwargs["default_text"],
            "private_key": window["private_key"].kwargs["default_text"],
            "-tiempo-": float(window["-tiempo-"].kwargs["default_value"]),
            "-RES-": window["-RES-"].args[0],
        }
        shown.update(changes)
        return shown
    return values


def chosen(free_fields=(), record_fields=()):
    """The values of a mapping-window read with these items selected."""
    return {"-LIBRETEAM-": list(free_fields), "-EI-": list(record_fields), "-RES-": ""}


@pytest.fixture
def spanish(workdir, monkeypatch):
    """A Spanish desktop; the translation function put back afterwards."""
    monkeypatch.setenv("LANG", "es_ES.UTF-8")
    before = builtins.__dict__.get("_")
    yield
    builtins.__dict__.pop("_", None)
    if before is not None:
        builtins._ = before


@pytest.fixture
def browser(monkeypatch):
    """The pages the windows open: (address, new) for open, (address, "open_new") for open_new."""
    opened = []

    def open_page(url, new=0, autoraise=True):
        assert autoraise is True
        opened.append((url, new))
        return True

    fake = types.SimpleNamespace(open=open_page, open_new=lambda url: opened.append((url, "open_new")) or True)
    monkeypatch.setattr(conf, "webbrowser", fake)
    return opened


@pytest.fixture
def sample_record(directory_site):
    """The sample company served by the directory site; its record as the lookup returns it."""
    serve_sample_company(directory_site)
    return fichaweb.fichaweb("Mercadona")


@pytest.fixture
def make_configuration(spanish, browser, sample_record, request):
    """make(crm=False, **settings): config.ini written from the settings, the
    configuration object built on it; with crm=True the CRM server's account
    extra fields are the sample ones and a logged-in client is attached."""

    def make(crm=False, **settings):
        Path("config.ini").write_text(settings_text(**settings), encoding="utf-8")
        client = None
        if crm:
            server = request.getfixturevalue("fm_server")
            server.store.extrafields["accounts"] = [dict(field) for field in FREE_FIELDS]
            client = crm_api.apicrmforce()
        obj = conf.conf()
        obj.crm_api = client
        return obj

    return make
