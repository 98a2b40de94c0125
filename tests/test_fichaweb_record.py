"""The company record read from the chosen profile page, on the real site."""
import pytest

import fichaweb
from telvoro.sandbox.directory_site import profile_pair
from lookup_fixtures import CLOSED, chosen, closes  # noqa: F401

PROFILE = "/empresa/acme.html"


def look_up(site, pairs, term="acme", **page):
    """The record for `term` when its only hit's profile holds `pairs`."""
    site.search_any([(PROFILE, term.upper())])
    site.profile(PROFILE, pairs, **page)
    return fichaweb.fichaweb(term)


def test_a_full_profile(directory_site, sg):
    record = look_up(directory_site, [
        ("Razón Social", "ACME IBERICA SL"),
        ("CIF", "B12345678"),
        ("Domicilio Social", "España CL MAYOR 1, MADRID"),
        ("Localidad", "Madrid"),
        ("Provincia", "Madrid"),
        ("Código postal", "28013"),
        ("Email", "info@acme.es"),
        ("Teléfono", " 910 000 000 "),
    ])
    assert list(record.items()) == [
        ("Razón Social", "ACME IBERICA SL"),
        ("CIF", "B12345678"),
        ("Domicilio Social", "España CL MAYOR 1, MADRID"),
        ("Localidad", "Madrid"),
        ("Provincia", "MADRID"),
        ("Código postal", "28013"),
        ("Email", "info@acme.es"),
        ("Teléfono", " 910 000 000 "),
        ("webeinform", directory_site.url(PROFILE)),
        ("Poblacion", "MADRID"),
        ("Codpost", "28013"),
        ("Cif", "B12345678"),
        ("Pais", "España"),
        ("Direccion", "CL MAYOR 1"),
    ]
    assert sg.windows == []


def test_a_repeated_label_keeps_its_first_place_and_its_last_value(directory_site, sg):
    record = look_up(directory_site, [("Actividad", "Bar"), ("CIF", "B1"), ("Actividad", "Restaurante")])
    assert list(record)[:2] == ["Actividad", "CIF"]
    assert record["Actividad"] == "Restaurante"


@pytest.mark.parametrize("pairs, page", [
    ([], {}),
    ([("CIF", "B1"), ("Localidad", "Madrid")], {"block": False}),
])
def test_a_profile_without_data_gives_only_the_normalised_keys(directory_site, sg, pairs, page):
    record = look_up(directory_site, pairs, term="acme soluciones", **page)
    assert record == {
        "webeinform": directory_site.url(PROFILE),
        "Razón Social": "ACME-SOLUCIONES",
        "Poblacion": None, "Provincia": None, "Codpost": None, "Cif": None, "Email": None,
        "Pais": "España", "Direccion": None,
    }


def test_only_value_elements_inside_the_data_block_count(directory_site, sg):
    record = look_up(directory_site, [("CIF", "B1")],
                     filler='<div>Externo<span class="td-datos-externos">fuera</span></div>')
    assert "Externo" not in record and "Fuera" not in record
    assert record["CIF"] == "B1"


def test_values_are_all_the_text_inside_the_value_element(directory_site, sg):
    record = look_up(directory_site, [
        'Email<span class="td-datos-externos"><a href="mailto:x@acme.es">x@acme.es</a> (<i>general</i>)</span>',
        '<div>Web<div class="td-datos-externos otra-clase">www.acme.es</div></div>',
    ])
    assert record["Email"] == "x@acme.es (general)"
    assert record["Web"] == "www.acme.es"


def test_pairs_that_do_not_split_cleanly_stay_whole_or_are_skipped(directory_site, sg):
    record = look_up(directory_site, [
        ("Actividad", "Bar# Restaurante# Cafetería"),
        ("Nota# interna", "ver# más"),
        # a value element right after another element or a comment has no label
        '<p><b>Negrita</b><br/><span class="td-datos-externos">sin etiqueta</span></p>',
        '<p><!-- comentario --><span class="td-datos-externos">tras comentario</span></p>',
        '<p><span class="td-datos-externos">primero</span><span class="td-datos-externos">segundo</span></p>',
        ("CIF", "B1"),
    ])
    assert record["Actividad"] == "Bar# Restaurante# Cafetería"
    assert record["Nota# interna"] == "ver# más"
    assert record["CIF"] == "B1"
    page_labels = list(record)[:list(record).index("webeinform")]
    # "segundo" follows the text of "primero": that text is its label
    assert page_labels == ["Actividad", "Nota# interna", "primero", "CIF"]
    assert record["primero"] == "segundo"


@pytest.mark.parametrize("domicilio, localidad, direccion, pais", [
    ("España CL MAYOR 1, MADRID", "Madrid", "CL MAYOR 1", "España"),
    # the town is found without regard to case in a Spanish address
    ("ESPAÑA Avda. Diagonal 10, barcelona (Barcelona)", "Barcelona", "Avda. Diagonal 10", "España"),
    # only ", town" cuts a Spanish address
    ("España CL MADRID 3, GETAFE", "Madrid", "CL MADRID 3, GETAFE", "España"),
    # seven characters or fewer leave no street
    ("España", "Madrid", "", "España"),
    ("España ", "Madrid", "", "España"),
    # a foreign address: cut before the town itself, case-sensitive
    ("Francia 12 rue de la Paix, PARIS", "Paris", " 12 rue de la Paix, ", ""),
    ("Francia 12 rue de la Paix Paris", "Paris", " 12 rue de la Paix Paris", ""),
    ("Portugal Rua Augusta 5 LISBOA", "Lisboa", "l Rua Augusta 5 ", ""),
    ("PORTUGAL Rua Augusta 5 Lisboa", "Lisboa", "L Rua Augusta 5 Lisboa", ""),
    ("eSpAña CL SOL 2, Sevilla", "Sevilla", "CL SOL 2", "España"),
    # the street is kept whole when the town is not in it or is unknown
    ("España CL MAYOR 1, MADRID", "Toledo", "CL MAYOR 1, MADRID", "España"),
    ("España CL MAYOR 1, MADRID", None, "CL MAYOR 1, MADRID", "España"),
    ("Andorra Carrer Major 1", None, " Carrer Major 1", ""),
    # an empty town would otherwise cut the whole street away
    ("España CL MAYOR 1, MADRID", "", "CL MAYOR 1, MADRID", "España"),
    ("Andorra Carrer Major 1", "", " Carrer Major 1", ""),
    # at most 50 characters after the country
    ("España " + "X" * 60, "Madrid", "X" * 50, "España"),
])
def test_the_address_rule(directory_site, sg, domicilio, localidad, direccion, pais):
    pairs = [("Domicilio Social", domicilio)]
    if localidad is not None:
        pairs.append(("Localidad", localidad))
    record = look_up(directory_site, pairs)
    assert (record["Direccion"], record["Pais"]) == (direccion, pais)
    assert record["Domicilio Social"] == domicilio
    assert record["Poblacion"] == (localidad.upper() if localidad is not None else None)


def test_a_profile_page_that_is_not_there_gives_an_empty_record(directory_site, sg):
    assert look_up(directory_site, [("CIF", "B1")], status=404) == {}


def test_a_redirected_profile_is_recorded_under_the_chosen_address(directory_site, sg):
    directory_site.search_any([("/empresa/antigua.html", "ACME")])
    directory_site.redirect("/empresa/antigua.html", PROFILE, status=301)
    directory_site.profile(PROFILE, [("CIF", "B1")])
    record = fichaweb.fichaweb("acme")
    assert record["Cif"] == "B1"
    assert record["webeinform"] == directory_site.url("/empresa/antigua.html")


def test_the_parser_is_looked_up_at_each_use(directory_site, sg, monkeypatch):
    parsed = []
    real_parser = fichaweb.BeautifulSoup

    def recording_parser(markup, features):
        parsed.append((markup, features))
        return real_parser(markup, features)

    monkeypatch.setattr(fichaweb, "BeautifulSoup", recording_parser)
    record = look_up(directory_site, [("CIF", "B1")])
    assert record["Cif"] == "B1"
    ((markup, features),) = parsed
    assert features == "lxml" and profile_pair("CIF", "B1").encode() in markup


def failing_parser(markup, features):
    raise RuntimeError("el analizador falla")


@pytest.mark.parametrize("names, script, parser, error", [
    (["ACME"], [], None, None),
    (["ACME", "ACME DOS"], [CLOSED], None, None),
    (["ACME", "ACME DOS"], [("-exportar-", chosen("ACME DOS"))], None, None),
    (["ACME"], [], failing_parser, RuntimeError),
])
def test_every_page_a_lookup_fetches_is_closed(directory_site, sg, closes, monkeypatch,
                                               names, script, parser, error):
    directory_site.search_any([("/empresa/%d.html" % index, name) for index, name in enumerate(names)])
    for index in range(len(names)):
        directory_site.profile("/empresa/%d.html" % index, [("CIF", "B%d" % index)])
    if parser is not None:
        monkeypatch.setattr(fichaweb, "BeautifulSoup", parser)
    sg.script(*script)
    if error is None:
        fichaweb.fichaweb("acme")
    else:
        with pytest.raises(error):
            fichaweb.fichaweb("acme")
    fetched = len(directory_site.requests)
    assert len(closes.sessions) == fetched and closes.closed_sessions == closes.sessions
    assert len(closes.closed_responses) == fetched


ONLY_THE_NORMALISED_KEYS = ["webeinform", "Razón Social", "Poblacion", "Provincia", "Codpost", "Cif",
                            "Email", "Pais", "Direccion"]


@pytest.mark.parametrize("body", [
    b"",
    b"<!-- ficha -->",
    b"<!DOCTYPE html>",
    # a charset name that lxml refuses outright: the page is not read
    b'<html><head><meta charset="\x01"></head><body><div id="content-inner">'
    b'<p>CIF<span class="td-datos-externos">B1</span></p></div></body></html>',
], ids=["empty", "a comment", "a doctype", "a control character as charset"])
def test_a_profile_answer_without_a_readable_page_gives_the_record_without_pairs(directory_site, sg, body):
    directory_site.search_any([(PROFILE, "ACME")])
    directory_site.answer(PROFILE, body)
    record = fichaweb.fichaweb("acme")
    assert list(record) == ONLY_THE_NORMALISED_KEYS
    assert record["Razón Social"] == "ACME" and record["Cif"] is None


def test_a_profile_in_a_declared_encoding_libxml2_cannot_decode_is_read_in_the_next(directory_site, sg):
    directory_site.search_any([(PROFILE, "ACME")])
    directory_site.answer(PROFILE, '<html><head><meta charset="utf-7"></head><body><div id="content-inner">'
                                   '<p>CIF<span class="td-datos-externos">B1</span></p><p>Localidad<span '
                                   'class="td-datos-externos">Logroño</span></p></div></body></html>'.encode())
    record = fichaweb.fichaweb("acme")
    assert (record["Cif"], record["Poblacion"]) == ("B1", "LOGROÑO")
