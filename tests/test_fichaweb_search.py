"""The search in the directory and the choice of matching hits, on the real site."""
import pytest

import fichaweb
from telvoro.sandbox.directory_site import DirectorySite, search_page
from lookup_fixtures import CLOSED, browser, chosen  # noqa: F401


def profile_path(index):
    return "/empresa/%d.html" % index


def put_hits(site, names, decoys=True):
    """A result page for any term, with one hit per name; each hit's profile
    page gives its name as the company name."""
    site.search_any([(profile_path(index), name) for index, name in enumerate(names)], decoys)
    for index, name in enumerate(names):
        site.profile(profile_path(index), [("Razón Social", name)])


def accepted_names(site, sg, term):
    """Looks `term` up and gives the names of the hits it accepted: the
    choice window's list when it opens, the profile read when one hit
    matched, [] when none did."""
    sg.script(CLOSED)
    record = fichaweb.fichaweb(term)
    if sg.windows:
        assert record == {}
        return list(sg.windows[0]["-LISTBOX-"].args[0])
    profiles = [path for path in site.paths() if path.startswith("/empresa/")]
    if not profiles:
        assert record == {}
        return []
    assert len(profiles) == 1
    return [record["Razón Social"]]


@pytest.mark.parametrize("term, names, expected", [
    # word order and extra name words do not matter
    ("bar pepe", ["PEPE BAR SL", "BAR MANOLO", "BAR PEPE"], ["PEPE BAR SL", "BAR PEPE"]),
    # name words are counted: GARCIA twice meets two search words
    ("garcia lopez", ["GARCIA GARCIA SA", "LOPEZ SL", "GARCIA LOPEZ"], ["GARCIA GARCIA SA", "GARCIA LOPEZ"]),
    # a repeated search word must be met twice
    ("bar bar", ["BAR BAR CENTRO", "BAR CENTRO", "BAR MAR"], ["BAR BAR CENTRO"]),
    # words split at whitespace only
    ("s.l. acme", ["ACME SL", "ACME S.L.", "S.L.ACME"], ["ACME S.L."]),
    ("bar\tpepe\n", ["PEPE BAR", "PEPEBAR"], ["PEPE BAR"]),
    # names and terms compared upper-cased
    ("Acme ibérica", ["acme Ibérica sa", "ACME IBERICA", "Ibérica acme"], ["ACME IBÉRICA SA", "IBÉRICA ACME"]),
    # an empty or blank term has no words: every hit is accepted
    ("", ["UNO", "DOS"], ["UNO", "DOS"]),
    (" \t\n", ["UNO", "DOS", "TRES"], ["UNO", "DOS", "TRES"]),
    # duplicates are kept
    ("acme", ["ACME SL", "ACME SL", "OTRA"], ["ACME SL", "ACME SL"]),
    # nothing matches
    ("zapateria", ["BAR PEPE", "ZAPATERIAS LUIS"], []),
])
def test_word_matching(directory_site, sg, term, names, expected):
    put_hits(directory_site, names)
    assert accepted_names(directory_site, sg, term) == expected


def test_one_accepted_hit_is_read_without_a_window(directory_site, sg):
    put_hits(directory_site, ["BAR PEPE", "CAFE LUIS"])
    record = fichaweb.fichaweb(que="cafe")
    assert sg.windows == []
    assert record["Razón Social"] == "CAFE LUIS"
    assert record["webeinform"] == directory_site.url(profile_path(1))


@pytest.mark.parametrize("page", [
    search_page([]),
    search_page([("/empresa/0.html", "OTRA COSA")]),
])
def test_no_profile_hit_or_none_matching_gives_an_empty_record(directory_site, sg, page):
    directory_site.answer_prefix("/Actividad/", page)
    assert fichaweb.fichaweb("acme") == {}
    assert sg.windows == [] and len(directory_site.requests) == 1


@pytest.mark.parametrize("status", [404, 500])
def test_a_search_page_that_is_not_there_gives_an_empty_record(directory_site, sg, status):
    directory_site.search_any([("/empresa/0.html", "ACME")], status=status)
    directory_site.profile("/empresa/0.html", [("Razón Social", "ACME")])
    assert fichaweb.fichaweb("acme") == {}
    assert directory_site.paths() == ["/Actividad/ACME/"]


def test_profile_anchors_are_read_as_the_page_gives_them(directory_site, sg):
    directory_site.search_any([
        '<a href="/empresa/0.html" title="Ver perfil ACME">ACME <b>HOLDING</b> SL</a>',
        '<a href="/empresa/1.html" title="Pulse para Ver perfil de ACME DOS">acme dos</a>',
        '<a href="/empresa/2.html" title="Ver perfil"><span>ACME TRES</span></a>',
        '<a href="/empresa/3.html" title="VER PERFIL ACME CUATRO">ACME CUATRO</a>',
        '<a title="Ver perfil ACME CINCO">ACME CINCO</a>',
    ])
    # the name is the anchor's own leading text, kept untrimmed
    assert accepted_names(directory_site, sg, "acme") == ["ACME ", "ACME DOS"]
    listbox = sg.windows[0]["-LISTBOX-"]
    assert listbox.kwargs["size"] == (len("ACME DOS") + 10, 2 + 3)


def test_an_anchor_without_leading_text_has_the_empty_name(directory_site, sg):
    directory_site.search_any([
        '<a href="/empresa/0.html" title="Ver perfil"><span>ACME TRES</span></a>',
        '<a href="/empresa/1.html" title="Ver perfil UNO">UNO</a>',
    ])
    assert accepted_names(directory_site, sg, "") == ["", "UNO"]
    assert sg.windows[0]["-LISTBOX-"].kwargs["size"] == (3 + 10, 2 + 3)


@pytest.mark.parametrize("term, path", [
    ("bar pepe", "/Actividad/BAR-PEPE/"),
    ("  bar ", "/Actividad/--BAR-/"),
    ("\tbar\n", "/Actividad/BAR/"),
    ("", "/Actividad//"),
    ("bar\tpepe", "/Actividad/BAR%09PEPE/"),
    ("a.b_c~d-e", "/Actividad/A.B_C~D-E/"),
    # nothing in the term can change which page is asked for
    ("a/b?c#d%e", "/Actividad/A%2FB%3FC%23D%25E/"),
    ("../../admin", "/Actividad/..%2F..%2FADMIN/"),
    ("x%2e%2E", "/Actividad/X%252E%252E/"),
    ("...", "/Actividad/.../"),
    ("compañía", "/Actividad/COMPA%C3%91%C3%8DA/"),
])
def test_the_address_form_of_the_term_is_one_path_segment(directory_site, sg, term, path):
    directory_site.search_any([])
    assert fichaweb.fichaweb(term) == {}
    assert directory_site.paths() == [path]


@pytest.mark.parametrize("term", [".", "..", "\t..\n", "\n.\r"])
def test_a_term_of_one_or_two_dots_finds_nothing_and_asks_for_nothing(directory_site, sg, term):
    directory_site.search_any([("/empresa/0.html", "..")])
    assert fichaweb.fichaweb(term) == {}
    assert directory_site.requests == []


def test_the_search_base_is_read_at_each_lookup(directory_site, sg, monkeypatch):
    with DirectorySite() as other_site:
        for site in (directory_site, other_site):
            site.search_any([])
        fichaweb.fichaweb("uno")
        monkeypatch.setenv("TELVORO_DIRECTORY_URL", other_site.url("/directorio/Actividad/"))
        fichaweb.fichaweb("dos")
        assert directory_site.paths() == ["/Actividad/UNO/"]
        assert other_site.paths() == ["/directorio/Actividad/DOS/"]


def test_the_default_search_base_is_the_public_directory(monkeypatch):
    monkeypatch.delenv("TELVORO_DIRECTORY_URL", raising=False)
    asked = []

    def record_only(url, render=False):
        asked.append((url, render))
        return None

    monkeypatch.setattr(fichaweb, "get_request", record_only)
    assert fichaweb.fichaweb("bar pepe") == {}
    assert asked == [("https://empresite.eleconomista.es/Actividad/BAR-PEPE/", False)]


def test_hit_addresses_are_resolved_against_the_page_they_came_from(directory_site, sg, browser):
    # the search page is reached through a redirect: relative links are
    # relative to where the page really is
    directory_site.redirect("/Actividad/ACME/", "/busqueda/acme/pagina.html")
    directory_site.answer("/busqueda/acme/pagina.html", search_page([
        ("ficha/uno.html", "ACME UNO"),
        ("/empresa/dos.html", "ACME DOS"),
        ("//127.0.0.1:%d/empresa/tres.html" % int(directory_site.base_url.rsplit(":", 1)[1]), "ACME TRES"),
        ("javascript:void(0)", "ACME JS"),
        ("mailto:info@acme.es", "ACME CORREO"),
        ("ftp://127.0.0.1/acme", "ACME FTP"),
        ("file:///etc/passwd", "ACME FICHERO"),
        ("http://[::1/roto", "ACME ROTO"),
        ("data:text/html,hola", "ACME DATOS"),
    ]))
    sg.script(("verwer", chosen(["ACME UNO", "ACME DOS", "ACME TRES"])), CLOSED)
    assert fichaweb.fichaweb("acme") == {}
    assert sg.windows[0]["-LISTBOX-"].args[0] == ["ACME UNO", "ACME DOS", "ACME TRES"]
    assert [url for url, _, _ in browser] == [
        directory_site.url("/busqueda/acme/ficha/uno.html"),
        directory_site.url("/empresa/dos.html"),
        directory_site.url("/empresa/tres.html"),
    ]


def test_a_relative_hit_is_fetched_at_its_resolved_address(directory_site, sg):
    directory_site.search("ACME", [("../../empresa/acme.html", "ACME"), ("mailto:a@b.es", "ACME")])
    directory_site.profile("/empresa/acme.html", [("CIF", "B1")])
    record = fichaweb.fichaweb("acme")
    assert sg.windows == []
    assert record["Cif"] == "B1"
    assert record["webeinform"] == directory_site.url("/empresa/acme.html")


@pytest.mark.parametrize("que", [None, 3, b"acme", ["acme"]])
def test_the_term_must_be_text(directory_site, que):
    with pytest.raises(TypeError, match="must be str"):
        fichaweb.fichaweb(que)
    assert directory_site.requests == []


def test_fichaweb_takes_exactly_one_argument():
    with pytest.raises(TypeError):
        fichaweb.fichaweb()
    with pytest.raises(TypeError):
        fichaweb.fichaweb("a", "b")
    with pytest.raises(TypeError):
        fichaweb.fichaweb(nombre="a")


@pytest.mark.parametrize("que", ["bar \udcff", "\ud800", "caf\udce9 pepe"])
def test_a_term_that_cannot_be_sent_is_an_encoding_error_naming_it(directory_site, que):
    with pytest.raises(UnicodeEncodeError, match="search term"):
        fichaweb.fichaweb(que)
    assert directory_site.requests == []


@pytest.mark.parametrize("body", [
    b"",
    b"   \n",
    b"<!-- sin resultados -->",
    b"<!DOCTYPE html>",
    # a charset name no decoder takes
    b'<html><head><meta charset="\x01"></head><body><p>nada</p></body></html>',
    # cut off right after "<meta" (requests-html's encoding helper panics on it)
    b"<!DOCTYPE<!DOCTYPE html><html><head><meta",
    b"<html><body><ul><li><a href='/empresa/1.html' title='Ver perfil'>ACME</a></li></ul><META",
], ids=["empty", "blanks", "a comment", "a doctype", "a control character as charset", "ends after <meta",
        "hits, then <META"])
def test_a_search_answer_without_a_page_has_no_hits(directory_site, sg, body):
    directory_site.answer_prefix("/Actividad/", body)
    assert fichaweb.fichaweb("acme") == {}
    assert sg.windows == [] and len(directory_site.requests) == 1


def test_a_meta_charset_nobody_knows_leaves_the_hits_readable(directory_site, sg):
    directory_site.answer_prefix("/Actividad/", search_page([("/empresa/0.html", "ACME")])
                                 .replace('charset="utf-8"', 'charset="\x01"'))
    directory_site.profile("/empresa/0.html", [("CIF", "B1")])
    assert fichaweb.fichaweb("acme")["Cif"] == "B1"


def test_references_in_anchors_are_decoded_once_as_a_browser_shows_them(directory_site, sg, browser):
    # "&amp;eacute;" is the text "&eacute;" on the page, not "é"
    directory_site.search_any([
        '<a href="/empresa/1.html?a=1&amp;amp;b=2" title="Ver perfil">CAF&amp;eacute;</a>',
        '<a href="/empresa/2.html" title="Ver&amp;nbsp;perfil">OTRA</a>',
        '<a href="/empresa/3.html" title="Ver perfil">T&eacute; &amp; CAF&Eacute;</a>',
    ])
    sg.script(("verwer", chosen(["CAF&EACUTE;", "TÉ & CAFÉ"])), CLOSED)
    assert fichaweb.fichaweb("") == {}
    assert sg.windows[0]["-LISTBOX-"].args[0] == ["CAF&EACUTE;", "TÉ & CAFÉ"]
    assert [url for url, _, _ in browser] == [directory_site.url("/empresa/1.html?a=1&amp;b=2"),
                                               directory_site.url("/empresa/3.html")]
