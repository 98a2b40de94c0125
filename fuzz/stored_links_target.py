"""Stored free-field links (config.ini's camposlibres) as the main configuration
window reads them, on the scripted toolkit stand-in."""
import types

import atheris

from support import fuzz, text

import conf
from fake_sg import FakeToolkit

FREE_FIELDS = [{"description": "Z_CIF", "type": "text"}, {"description": "Z_Población", "type": "text"}]
RECORD = {"Cif": "B12345678", "Poblacion": "Madrid", "Nombre": "ACME SL"}
configuration = None


def main_window_on(stored):
    global configuration
    if configuration is None:
        with open("config.ini", "w", encoding="utf-8") as file:
            file.write("[api]\napi_key = key-1\nprivate_key = secret-1\n\n[windows]\nidioma = es\n\n")
        conf.fichaweb = types.SimpleNamespace(fichaweb=lambda que: dict(RECORD))
        configuration = conf.conf()
        configuration.crm_api = types.SimpleNamespace(listalibres=lambda resource: [dict(f) for f in FREE_FIELDS])
    conf.sg = FakeToolkit()
    conf.sg.script((None, None))  # the window closed at once
    configuration.cvariables["camposlibres"] = stored
    configuration.inicioconfig()
    return configuration


def test_one_input(data):
    shown = main_window_on(text(data))
    assert isinstance(shown.presentacioncamposlibre, str)


if __name__ == "__main__":
    fuzz(test_one_input)
