"""The lookup reads every page of the corpus (tests/lookup_corpus.py) as
the plain Python reading does (tests/plain_lookup.py): the same hits, anchor
for anchor, and the same record, key for key and in the same order. Served
by the real site, fetched over HTTP on both sides. Result pages whose
encoding only an XML declaration gives are the mended case: the plain
reading garbles them, and the lookup must offer the hits the page holds."""
import lxml.etree
import pytest

import fichaweb
from lookup_corpus import mended_result_pages, profile_pages, result_pages
from lookup_fixtures import CLOSED, browser  # noqa: F401
from plain_lookup import accepted, plain_get_request, plain_hits, plain_record

PROFILE = "/empresa/ficha.html"
# What every hit's link leads to, so a lone hit gives a record.
OTHER_PROFILE = '<div id="content-inner"><p>CIF<span class="td-datos-externos">B1</span></p></div>'


def serve(site, path, page):
    return site.answer(path, page.body, headers={"Content-Type": page.content_type})


def plain_outcome(site, search_path):
    """What the lookup of the empty term (every hit accepted) must come to:
    the list the choice window offers and the pages "Abrir web informacion"
    opens for all of it, or the lone hit's record, or nothing."""
    response = plain_get_request(site.url(search_path))
    try:
        hits = accepted(plain_hits(response), "")
    finally:
        response.close()
    if not hits:
        return {}
    if len(hits) == 1:
        return plain_record(hits[0][0], "")
    names = [name for _, name in hits]
    first_address = {}
    for address, name in hits:
        first_address.setdefault(name, address)
    return names, [first_address[name] for name in names]


def lookup_outcome(sg, browser):  # noqa: F811
    sg.script(("verwer", lambda window: {"-LISTBOX-": list(window["-LISTBOX-"].args[0])}),
              (None, None))
    record = fichaweb.fichaweb("")
    if not sg.windows:
        return record
    assert record == {}
    names = list(sg.windows[0]["-LISTBOX-"].args[0])
    return names, [url for url, _, _ in browser]


def result_page_cases():
    cases = []
    for page in result_pages():
        marks = ()
        if page.name == "hostile result page: anchor after the end of the page":
            # libxml2 2.11 (the Windows lxml wheel) tells the plain reading's
            # parser target of the anchor after </html>, which its tree drops.
            marks = pytest.mark.xfail(lxml.etree.LIBXML_VERSION < (2, 14), strict=True,
                                      reason="libxml2 2.11's tree drops what follows </html>")
        cases.append(pytest.param(page, id=page.name, marks=marks))
    return cases


@pytest.mark.parametrize("page", result_page_cases())
def test_result_pages_give_the_plain_readings_hits(directory_site, sg, browser, page):  # noqa: F811
    serve(directory_site, "/Actividad//", page)
    directory_site.answer_prefix("/", OTHER_PROFILE)
    expected = plain_outcome(directory_site, "/Actividad//")
    assert lookup_outcome(sg, browser) == expected


@pytest.mark.parametrize("page", profile_pages(), ids=lambda page: page.name)
def test_profile_pages_give_the_plain_readings_record(directory_site, sg, page):  # noqa: F811
    directory_site.search("ACME", [(PROFILE, "ACME")])
    serve(directory_site, PROFILE, page)
    record = fichaweb.fichaweb("acme")
    expected = plain_record(directory_site.url(PROFILE), "ACME")
    assert list(record.items()) == list(expected.items())


@pytest.mark.parametrize("mended", mended_result_pages(), ids=lambda mended: mended.page.name)
def test_result_pages_declaring_their_encoding_in_xml_are_read_as_declared(directory_site, sg, browser,  # noqa: F811
                                                                             mended):
    directory_site.answer_prefix("/Actividad/", mended.page.body, headers={"Content-Type": mended.page.content_type})
    response = plain_get_request(directory_site.url("/Actividad//"))
    try:
        hits = accepted(plain_hits(response), mended.term)
    finally:
        response.close()
    # On libxml2 2.14 the plain reading finds nothing here; 2.11's (the Windows
    # lxml wheel's) finds the hits with their names garbled.
    if lxml.etree.LIBXML_VERSION >= (2, 14):
        assert hits == []
    sg.script(CLOSED)
    assert fichaweb.fichaweb(mended.term) == {}
    assert sg.windows[0]["-LISTBOX-"].args[0] == mended.hits
