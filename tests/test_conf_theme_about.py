"""The theme window and the About box on the scripted toolkit."""
import gettext
import os
from pathlib import Path

import pytest

import conf
from conf_windows import (CLOSED, browser, make_configuration, sample_record,  # noqa: F401
                          spanish, stored_settings)


def pick(name):
    return {"-LIST-": [name]}


NONE_PICKED = {"-LIST-": []}


@pytest.mark.parametrize("reads, returned, previewed, written", [
    # a selection is previewed and announced; the window stays
    ([("-LIST-", pick("Reddit")), ("-LIST-", pick("LightGreen")), ("-S-", pick("LightGreen"))],
     "LightGreen", ["Reddit", "LightGreen"], None),
    ([("-LIST-", pick("Reddit")), ("-ok-", pick("Reddit"))], "Reddit", ["Reddit"], "Reddit"),
    # the theme already in use: nothing written
    ([("-LIST-", pick("DarkBlue16")), ("-ok-", pick("DarkBlue16"))], "DarkBlue16", ["DarkBlue16"], None),
    # no selection: nothing written, the theme in use is the answer
    ([("-ok-", NONE_PICKED)], "DarkBlue16", [], None),
    ([("-S-", NONE_PICKED)], "DarkBlue16", [], None),
    ([CLOSED], "DarkBlue16", [], None),
    # a toolkit that gives no values once the window is gone
    ([("-LIST-", pick("Reddit")), CLOSED], "Reddit", ["Reddit"], None),
], ids=["preview, leave", "ok", "ok same", "ok none", "leave none", "closed none", "closed after preview"])
def test_preview_choose_and_store(make_configuration, sg, reads, returned, previewed, written):
    obj = make_configuration(tema="DarkBlue16")
    before = Path("config.ini").read_bytes()
    sg.script(*reads)

    assert obj.tema() == returned

    window = sg.windows[0]
    assert window.closed and len(window.reads) == len(reads)
    assert [(popup.kind, popup.args, popup.kwargs) for popup in sg.popups] == [
        ("popup_auto_close", ("Este tema es  " + name,), {}) for name in previewed]
    applied = previewed + ([written] if written else [])
    assert sg.theme_calls == applied
    if written is None:
        assert Path("config.ini").read_bytes() == before
    else:
        assert stored_settings()["windows"]["tema"] == written
        assert stored_settings()["api"]["api_key"] == "key-1"  # the whole file rewritten from the parser
    assert obj.cvariables["tema"] == "DarkBlue16"  # never updated by this window


def test_the_same_new_theme_is_written_again_in_a_later_run(make_configuration, sg):
    obj = make_configuration(tema="DarkBlue16")
    for _ in range(2):
        sg.script(("-ok-", pick("Reddit")))
        assert obj.tema() == "Reddit"
        assert stored_settings()["windows"]["tema"] == "Reddit"
        Path("config.ini").write_text(Path("config.ini").read_text().replace("Reddit", "Other"))
    assert sg.theme_calls == ["Reddit", "Reddit"]


def test_ok_when_config_ini_cannot_be_written_says_why_and_stays_open(make_configuration, sg):
    obj = make_configuration(tema="DarkBlue16")
    os.chmod("config.ini", 0o444)
    before = Path("config.ini").read_bytes()
    sg.script(("-ok-", pick("Reddit")), ("-S-", pick("Reddit")))
    assert obj.tema() == "Reddit"
    assert [popup.args for popup in sg.popups] == [
        ("Error", "No se pudo guardar la configuración", "The settings file is read-only: config.ini")]
    assert Path("config.ini").read_bytes() == before
    assert sg.theme_calls == []


@pytest.mark.parametrize("code", ["es", "en", "de"])
def test_about_opens_the_vendor_site_and_shows_the_support_telephone(make_configuration, sg, browser, code):
    make_configuration(idioma=code)
    translated = gettext.translation(code, localedir=conf.foldimg("locale"), languages=[code]).gettext(
        "Necesita soporte Telefono ")
    assert conf.Acercade() is None
    assert browser == [("https://www.telvoro.es/", 2)]
    assert [(popup.kind, popup.args, popup.kwargs) for popup in sg.popups] == [
        ("popup", (translated + "910 555 120",), {"keep_on_top": True})]
