"""foldimg (the image folder) and idioma (the interface language)."""
import builtins
import gettext
import os
import struct
import sys

import pytest
from babel.messages import Catalog, mofile

import conf

MISSING = object()


def write_mo(path, messages):
    """A gettext catalogue holding `messages` (msgid -> msgstr), UTF-8."""
    catalogue = Catalog(charset="utf-8")
    for original, translated in messages.items():
        catalogue.add(original, translated)
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as handle:
        mofile.write_mo(handle, catalogue)


SAMPLE = "Configuración Telvoro"
TRANSLATED = {"fr": "Configuration de Telvoro", "de": "Telvoro-Einstellungen"}


@pytest.fixture
def underscore():
    """Puts the builtin `_` back as it was; tests start without one."""
    before = getattr(builtins, "_", MISSING)
    if before is not MISSING:
        del builtins._
    yield
    if before is MISSING:
        builtins.__dict__.pop("_", None)
    else:
        builtins._ = before


@pytest.fixture
def bundle(tmp_path, monkeypatch):
    """A one-file bundle folder holding the fr and de catalogues."""
    for code, text in TRANSLATED.items():
        write_mo(tmp_path / "locale" / code / "LC_MESSAGES" / f"{code}.mo", {SAMPLE: text})
    monkeypatch.setattr(sys, "_MEIPASS", str(tmp_path), raising=False)
    return tmp_path


@pytest.mark.parametrize(
    "name, parts",
    [
        ("img", ["img"]),
        ("locale", ["locale"]),
        ("img\\es.png", ["img", "es.png"]),
        ("img\\..\\locale", ["locale"]),
    ],
)
@pytest.mark.parametrize("bundled", [False, True])
def test_foldimg_resolves_below_the_module_or_the_bundle(name, parts, bundled, tmp_path, monkeypatch):
    if bundled:
        monkeypatch.chdir(tmp_path)
        monkeypatch.setattr(sys, "_MEIPASS", "unpacked", raising=False)
        base = tmp_path / "unpacked"
    else:
        monkeypatch.delattr(sys, "_MEIPASS", raising=False)
        base = os.path.dirname(os.path.abspath(conf.__file__))
    assert conf.foldimg(name) == os.path.join(base, *parts)


def test_foldimg_reads_the_module_file_when_called(tmp_path, monkeypatch):
    monkeypatch.delattr(sys, "_MEIPASS", raising=False)
    monkeypatch.setattr(conf, "__file__", str(tmp_path / "elsewhere" / "conf.so"))
    assert conf.foldimg("img") == str(tmp_path / "elsewhere" / "img")


def test_idioma_installs_a_present_catalogue_and_keeps_it_when_the_next_is_missing(
    bundle, underscore, capsys
):
    assert conf.idioma("fr") is None
    assert builtins._(SAMPLE) == TRANSLATED["fr"]
    conf.idioma("de")
    assert builtins._(SAMPLE) == TRANSLATED["de"]
    assert capsys.readouterr().out == ""

    assert conf.idioma("xx") is None
    assert "No translation file found for domain: 'xx'" in capsys.readouterr().out
    assert builtins._(SAMPLE) == TRANSLATED["de"]


def test_idioma_refuses_a_code_that_is_a_path(bundle, underscore, capsys):
    outside = bundle / "outside"
    write_mo(bundle / "outside.mo", {SAMPLE: "stolen"})
    # gettext itself would load it: the code is both the domain and the language.
    code = str(outside)
    assert gettext.translation(code, localedir=str(bundle / "locale"), languages=[code]).gettext(SAMPLE) == "stolen"

    conf.idioma("fr")
    conf.idioma(code)
    assert repr(code) in capsys.readouterr().out
    assert builtins._(SAMPLE) == TRANSLATED["fr"]


@pytest.mark.parametrize("code", ["FR", "fr_FR", None])
def test_idioma_treats_anything_but_two_lower_case_letters_as_missing(code, bundle, underscore, capsys):
    conf.idioma("de")
    conf.idioma(code)
    assert repr(code) in capsys.readouterr().out
    assert builtins._(SAMPLE) == TRANSLATED["de"]


@pytest.mark.parametrize("code", ["xx", "../fr"])
@pytest.mark.parametrize("leftover", [MISSING, 42], ids=["no underscore", "interpreter leftover"])
def test_idioma_leaves_an_identity_translation_when_none_was_installed(
    code, leftover, bundle, underscore, capsys
):
    if leftover is not MISSING:
        builtins._ = leftover
    conf.idioma(code)
    assert capsys.readouterr().out != ""
    assert builtins._(SAMPLE) == SAMPLE


def test_idioma_finds_the_catalogues_through_the_current_foldimg(tmp_path, underscore, monkeypatch):
    write_mo(tmp_path / "cat" / "fr" / "LC_MESSAGES" / "fr.mo", {SAMPLE: "ailleurs"})
    monkeypatch.setattr(conf, "foldimg", lambda name: str(tmp_path / "cat"))
    conf.idioma("fr")
    assert builtins._(SAMPLE) == "ailleurs"


@pytest.mark.parametrize(
    "content, printed",
    [
        (b"\xde\x12", "unpack"),  # cut short: struct.error
        (b"not a catalogue at all, long enough", "Bad magic number"),
        (struct.pack("<7I", 0x950412DE, 0, 1, 28, 36, 0, 0) + struct.pack("<2I", 100, 9999) * 2, "corrupt"),
    ],
    ids=["truncated", "bad magic", "bad offsets"],
)
def test_idioma_reports_a_damaged_catalogue_and_keeps_the_former(content, printed, bundle, underscore, capsys):
    (bundle / "locale" / "fr" / "LC_MESSAGES" / "fr.mo").write_bytes(content)
    conf.idioma("de")
    conf.idioma("fr")
    assert printed in capsys.readouterr().out
    assert builtins._(SAMPLE) == TRANSLATED["de"]


@pytest.mark.parametrize("error", [TypeError("bad call"), AttributeError("typo"), RuntimeError("fault")])
def test_idioma_lets_an_error_that_is_no_catalogue_problem_through(error, bundle, underscore, monkeypatch, capsys):
    def translation(*args, **kwargs):
        raise error

    monkeypatch.setattr(conf, "gettext", type("FaultyGettext", (), {"translation": staticmethod(translation),
                                                                   "NullTranslations": gettext.NullTranslations}))
    with pytest.raises(type(error), match=str(error)):
        conf.idioma("fr")
    assert capsys.readouterr().out == ""
