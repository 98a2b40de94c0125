"""The free-field mapping window on the scripted toolkit."""
import ast

import pytest

import conf
from conf_windows import (CLOSED, browser, chosen, make_configuration,  # noqa: F401
                          sample_record, spanish, stored_settings, typed)


@pytest.fixture
def prepared(make_configuration, sg):
    """A configuration object as the main window leaves it before the mapping window opens."""
    obj = make_configuration(crm=True)
    obj.cvariables["camposlibres"] = ' "CIF|text|Cif",  '
    sg.script(CLOSED)
    obj.inicioconfig()
    sg.windows.clear()
    return obj


def link(description, type_, field):
    return ' "%s|%s|%s", ' % (description, type_, field)


PREVIOUS = ' "CIF|text|Cif",  '


@pytest.mark.parametrize("actions, ending, stored, returned_lines, still_free", [
    # "Aplicar" with no link on an empty store leaves two blanks
    ([], "-aplicar-", "  ", [], None),
    ([("Población", "Poblacion"), ("Número de empleados", "Cif")], "-aplicar-",
     " " + link("Población", "text", "Poblacion") + link("Número de empleados", "integer", "Cif") + PREVIOUS + " ",
     ["Población <-- NEW --> Poblacion", "Número de empleados <-- NEW --> Cif"], ["Código postal"]),
    # leaving keeps the store, yet the links made show and their fields stay taken
    ([("Población", "Poblacion")], "-EXIT-", PREVIOUS, ["Población <-- NEW --> Poblacion"],
     ["Código postal", "Número de empleados"]),
    ([("Población", "Poblacion")], None, PREVIOUS, ["Población <-- NEW --> Poblacion"],
     ["Código postal", "Número de empleados"]),
], ids=["apply nothing", "apply two", "cancel", "window closed"])
def test_links_made_and_what_reaches_the_settings(prepared, sg, actions, ending, stored, returned_lines, still_free):
    if ending == "-aplicar-" and not actions:
        prepared.cvariables["camposlibres"] = ""
    reads = [("-EI-", chosen(record_fields=["Cif"]))]
    reads += [("-UNIR-", chosen([free], [record])) for free, record in actions]
    reads.append((ending, {}))
    sg.script(*reads)

    returned = prepared.unircamposlibre()

    expected_summary = "CIF <---> Cif\n" + "".join(line + "\n" for line in returned_lines)
    assert returned == expected_summary
    assert prepared.presentacioncamposlibre == "CIF <---> Cif\n"  # the attribute itself is left alone
    assert prepared.cvariables["camposlibres"] == stored
    if still_free is not None:
        assert prepared.listalibre == still_free
    window = sg.windows[0]
    assert [args for args, _ in window["-RES-"].updates] == [
        ("CIF <---> Cif\n" + "".join(line + "\n" for line in returned_lines[:count + 1]),)
        for count in range(len(actions))]
    assert window.closed and sg.popups == []


@pytest.mark.parametrize("selection", [chosen(["Población"], []), chosen([], ["Cif"]), chosen()])
def test_link_without_a_choice_in_each_list_says_so(prepared, sg, selection):
    sg.script(("-UNIR-", selection), ("-aplicar-", {}))
    returned = prepared.unircamposlibre()
    assert [(popup.kind, popup.args, popup.kwargs) for popup in sg.popups] == [
        ("popup_error", ("Error", "Debe seleccionar una columna en cada tabla"), {"keep_on_top": True})]
    assert returned == "CIF <---> Cif\n"
    assert prepared.cvariables["camposlibres"] == " " + PREVIOUS + " "
    assert len(prepared.listalibre) == 3


def test_a_type_that_is_no_text_is_stored_as_its_str(prepared, sg):
    prepared.libreForcemanager["Población"] = ["Población", 7]
    prepared.cvariables["camposlibres"] = ""
    sg.script(("-UNIR-", chosen(["Población"], ["Poblacion"])), ("-aplicar-", {}))
    prepared.unircamposlibre()
    assert prepared.cvariables["camposlibres"] == " " + link("Población", "7", "Poblacion") + " "


def test_an_unknown_free_field_escapes_and_the_window_is_closed(prepared, sg):
    sg.script(("-UNIR-", chosen(["Z_Desconocido"], ["Cif"])))
    with pytest.raises(KeyError):
        prepared.unircamposlibre()
    assert sg.windows[0].closed


@pytest.mark.parametrize("description, record_field", [
    ('Z_"Alias"', "Cif"),
    ("Z_C:\\ruta\\", "Poblacion"),
    ('Z_\\"', "Razón Social"),
])
def test_any_name_reads_back_whole(make_configuration, sg, fm_server, description, record_field):
    obj = make_configuration(crm=True)
    fm_server.store.extrafields["accounts"] = [{"description": description, "type": 'te"xt\\'}]
    sg.script(("-CAMPOS-", typed()), ("Ok", typed()))
    sg.script(("-UNIR-", chosen([description], [record_field])), ("-aplicar-", {}))
    obj.inicioconfig()

    stored = stored_settings()["api"]["camposlibres"]
    assert ast.literal_eval(stored) == ("%s|%s|%s" % (description, 'te"xt\\', record_field),)

    sg.windows.clear()
    sg.script(CLOSED)
    reopened = conf.conf()
    reopened.crm_api = obj.crm_api
    reopened.inicioconfig()
    assert reopened.presentacioncamposlibre == description + " <---> " + record_field + "\n"
    assert reopened.listalibre == []


# What the stored form cannot hold as it is: line breaks (the directory's labels
# carry them), CR, NUL, the part separator, a tab, a Unicode line separator, a
# lone surrogate; and the escapes' own characters next to them.
ODD_NAMES = [
    ("Z_Dirección\nfiscal", "Domicilio\nsocial"),
    ("Z_Línea\r\n2", "Cif\r"),
    ("Z_\x00nul", "Cif\x00"),
    ("Z_a|b", "c|d|"),
    ("|", "||"),
    ("Z_\\x00|\\", '"\x00|"'),
    ("Z_tab\tfin", "sep\u2028arador"),
    ("Z_\udc80", "\U0001F600 ok"),
]


@pytest.mark.parametrize("description, record_field", ODD_NAMES)
def test_any_text_round_trips_through_config_ini(make_configuration, sg, fm_server, monkeypatch,
                                                 description, record_field):
    obj = make_configuration(crm=True)
    fm_server.store.extrafields["accounts"] = [{"description": description, "type": "te|xt\n"},
                                               {"description": "Z_CIF", "type": "text"}]
    record = {record_field: "valor", "Cif": "B12345678"}
    monkeypatch.setattr(conf, "fichaweb", type("Lookup", (), {"fichaweb": staticmethod(lambda name: record)}))
    sg.script(("-CAMPOS-", typed()), ("Ok", typed()))
    sg.script(("-UNIR-", chosen([description], [record_field])), ("-UNIR-", chosen(["Z_CIF"], ["Cif"])),
              ("-aplicar-", {}))
    obj.inicioconfig()

    stored = stored_settings()["api"]["camposlibres"]
    assert "\n" not in stored and "\r" not in stored and "\x00" not in stored

    sg.windows.clear()
    sg.script(CLOSED)
    reopened = conf.conf()
    reopened.crm_api = obj.crm_api
    reopened.inicioconfig()
    assert reopened.presentacioncamposlibre == (description + " <---> " + record_field + "\n"
                                                "Z_CIF <---> Cif\n")
    assert reopened.listalibre == []
    assert sg.popups == []
