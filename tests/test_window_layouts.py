"""What each window shows, on the scripted toolkit, in one table: its title,
the keys its event loop answers to, and what it shows of the settings, the
CRM and the directory. Fonts, sizes and spacing are what the pictures in
docs/ show; they are not restated here."""
import os
import sys

import pytest

import conf
import fichaweb
from conf_windows import (CLOSED, ON_IMAGE, browser, make_configuration,  # noqa: F401
                          sample_record, spanish)

LANGUAGE_BUTTONS = ["%s-I-" % code for code in ("es", "ca", "gl", "eu", "en", "fr", "de", "nl", "it", "pt", "no")]
HITS = ["ACME UNO SL", "ACME DOS", "ACME UNO SL", "ACME TRES SOCIEDAD"]


def main_window(request, sg):
    obj = request.getfixturevalue("make_configuration")(tiempo="60", android="si", api_key="clave",
                                                         private_key="secreto")
    obj.cvariables["camposlibres"] = ""
    obj.inicioconfig()


def mapping_window(request, sg):
    obj = request.getfixturevalue("make_configuration")(crm=True)
    obj.cvariables["camposlibres"] = ' "CIF|text|Cif",  '
    obj.inicioconfig()
    sg.windows.clear()
    sg.script(CLOSED)
    obj.unircamposlibre()


def theme_window(request, sg):
    request.getfixturevalue("make_configuration")().tema()


def choice_window(request, sg):
    site = request.getfixturevalue("directory_site")
    site.search("ACME", [("/empresa/%d.html" % index, name) for index, name in enumerate(HITS)])
    fichaweb.fichaweb("acme")


def record_fields(request):
    return list(request.getfixturevalue("sample_record"))


# What an element shows: an input's text, a slider's position, a list's lines...
SHOWN = {"Input": lambda item: item.kwargs["default_text"], "Slider": lambda item: item.kwargs["default_value"],
         "Listbox": lambda item: item.args[0] if item.args else item.kwargs["values"],
         "Multiline": lambda item: item.args[0], "Button": lambda item: item.kwargs["image_data"]}


@pytest.mark.parametrize("open_window, title, events, shown", [
    (main_window, "Configuración Telvoro",
     LANGUAGE_BUTTONS + ["-MENUBAR-", "-proceso-", "-win-", "-remote-", "api_key", "private_key", "-tiempo-",
                         "-ANDROID-", "-RES-", "-CAMPOS-", "Ok", "Quit"],
     # the stored texts as they stand, the auto-close time also outside 0 to 10
     {"api_key": "clave", "private_key": "secreto", "-tiempo-": "60", "-ANDROID-": ON_IMAGE, "-RES-": ""}),
    (mapping_window, "Asignar Campos disponibles", ["-LIBRETEAM-", "-EI-", "-RES-", "-UNIR-", "-aplicar-", "-EXIT-"],
     # the CRM's extra fields not linked yet, the record's fields, the stored links
     {"-LIBRETEAM-": ["Población", "Código postal", "Número de empleados"], "-EI-": record_fields,
      "-RES-": "CIF <---> Cif\n"}),
    (theme_window, "Configura Aspecto", ["-LIST-", "-ok-", "-S-"],
     {"-LIST-": ["Default1", "DarkBlue3", "LightGreen", "Reddit"]}),
    (choice_window, "Empresa eInforma", ["-LISTBOX-", "verwer", "-exportar-", "-STATUS-"],
     {"-LISTBOX-": HITS}),
], ids=["main", "mapping", "theme", "choice"])
def test_what_each_window_shows(request, sg, open_window, title, events, shown):
    sg.script(CLOSED)
    open_window(request, sg)
    (window,) = sg.windows
    assert window.title == title
    items = window.elements()
    # Each element the loop reads or updates, by its key (a keyless button by its text), once.
    assert [item.key if item.key is not None else item.args[0] for item in items
            if item.kind not in ("Text", "Column", "Frame") and "Separator" not in item.kind] == events
    for key, expected in shown.items():
        assert SHOWN[window[key].kind](window[key]) == (expected(request) if callable(expected) else expected), key
    assert window.closed


def test_the_main_window_has_a_flag_picture_for_each_language(request, sg):
    sg.script(CLOSED)
    main_window(request, sg)
    (window,) = sg.windows
    assert [window[key].kwargs["image_filename"] for key in LANGUAGE_BUTTONS] == [
        conf.foldimg("img\\%s.png" % key[:2]) for key in LANGUAGE_BUTTONS]
    assert all(os.path.isfile(window[key].kwargs["image_filename"]) for key in LANGUAGE_BUTTONS)
    icon = "img\\hola.ico" if sys.platform.startswith("win") else "img\\hola.png"  # what Tk shows there
    assert window.kwargs["icon"] == conf.foldimg(icon) and os.path.isfile(window.kwargs["icon"])
