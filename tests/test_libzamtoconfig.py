"""The companion settings module: completing config.ini and the run-time settings."""
import configparser
import os
import types
from pathlib import Path

import pytest
from conftest import assert_private

import conf
import libzamtoconfig

MODEL = [
    {"api": {"api_key": "", "private_key": "", "camposlibres": ""}},
    {"windows": {"idioma": "es", "autocierre_tiempo": "60", "tema": "DarkBlue16", "appandroid": "1"}},
]
DEFAULTS = {name: dict(keys) for section in MODEL for name, keys in section.items()}


def settings_object(text):
    """What the configuration object hands over: the parser already read."""
    if text is not None:
        with open("config.ini", "w", encoding="utf-8") as file:
            file.write(text)
    parser = configparser.ConfigParser()
    parser.read("config.ini", encoding="utf-8")
    return types.SimpleNamespace(ficheroini="config.ini", configparser=parser, modelo=MODEL)


def file_sections():
    parser = configparser.ConfigParser()
    assert parser.read("config.ini", encoding="utf-8") == ["config.ini"]
    return {name: dict(parser[name]) for name in parser.sections()}


@pytest.fixture(autouse=True)
def desktop(workdir, monkeypatch):
    monkeypatch.setenv("LANG", "es_ES.UTF-8")


@pytest.mark.parametrize(
    "text, new, expected",
    [
        (None, True, DEFAULTS),
        (
            "[empresa]\nnombre = X\n",
            True,
            {"empresa": {"nombre": "X"}, **DEFAULTS},
        ),
        (
            "[api]\napi_key = k\n\n[windows]\nidioma = fr\n",
            False,
            {
                "api": {"api_key": "k", "private_key": "", "camposlibres": ""},
                "windows": {**DEFAULTS["windows"], "idioma": "fr"},
            },
        ),
        (
            "[api]\napi_key = k\nprivate_key = p\ncamposlibres = x\n",
            False,
            {"api": {"api_key": "k", "private_key": "p", "camposlibres": "x"}, "windows": DEFAULTS["windows"]},
        ),
    ],
    ids=["missing file", "no api section", "partial", "no windows section"],
)
def test_manejoini_completes_what_is_missing_and_conf_writes_it(text, new, expected, monkeypatch):
    obj = settings_object(text)

    assert libzamtoconfig.manejoini(obj) is new

    sections = {name: dict(obj.configparser[name]) for name in obj.configparser.sections()}
    assert sections == expected
    assert list(sections) == list(expected)  # existing sections first, the model's after
    # the configuration object writes the completion, once its construction has succeeded
    assert os.path.exists("config.ini") == (text is not None)
    if text is not None:
        assert Path("config.ini").read_text(encoding="utf-8") == text
    monkeypatch.setattr(conf.conf, "inicioconfig", lambda self: None)
    conf.conf()
    assert file_sections() == expected
    if text is None:
        assert_private("config.ini")  # it holds API secrets


def test_manejoini_leaves_a_complete_file_untouched():
    text = (
        "[api]\napi_key = k\nprivate_key = p\ncamposlibres = \n\n"
        "[windows]\nidioma = ca\nautocierre_tiempo = 5\ntema = Dark\nappandroid = Si\n"
        "# a comment a rewrite would drop\n"
    )
    obj = settings_object(text)
    before = os.stat("config.ini")

    assert libzamtoconfig.manejoini(obj) is False

    after = os.stat("config.ini")
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert Path("config.ini").read_text(encoding="utf-8") == text
    assert obj.configparser["windows"]["idioma"] == "ca"


def test_actualizar_variables_gives_a_new_dict_of_the_two_sections():
    obj = settings_object(
        "[empresa]\nnombre = X\n\n[api]\napi_key = k\nprivate_key = p\ncamposlibres = \n\n"
        "[windows]\nidioma = es\nautocierre_tiempo = 6\nappandroid = Si\nextra = 50%%\n"
    )

    settings = libzamtoconfig.actualizar_variables(obj)

    assert list(settings.items()) == [
        ("api_key", "k"), ("private_key", "p"), ("camposlibres", ""),
        ("idioma", "es"), ("autocierre_tiempo", "6"), ("appandroid", "Si"), ("extra", "50%"),
    ]
    settings["autocierre_tiempo"] = 60
    again = libzamtoconfig.actualizar_variables(obj)
    assert again is not settings and again["autocierre_tiempo"] == "6"
    assert obj.configparser["windows"]["autocierre_tiempo"] == "6"


def test_a_file_name_that_cannot_be_encoded_is_an_error_naming_it():
    obj = settings_object(None)
    obj.ficheroini = "config\udcff.ini"
    with pytest.raises(UnicodeEncodeError, match="ficheroini"):
        libzamtoconfig.manejoini(obj)


LEGACY_FILE = "[empresa]\nnombre = Compañía\n".encode("cp1252")


@pytest.mark.parametrize(
    "encoding", ["unicode_escape", "raw_unicode_escape", "rot13", "hex", "base64", "utf-16", "utf_32", "utf-7",
                 "idna", "punycode", "cp037"])
def test_an_encoding_from_lang_that_is_no_plain_charset_is_not_used(monkeypatch, encoding):
    monkeypatch.setenv("LANG", "es_ES." + encoding)
    monkeypatch.setattr(conf.conf, "inicioconfig", lambda self: None)
    Path("config.ini").write_bytes(LEGACY_FILE)
    conf.conf()
    data = Path("config.ini").read_bytes()
    parser = configparser.ConfigParser()
    # the desktop names no usable code page: the file stays in the Windows one it was found in
    parser.read_string(data.decode("cp1252"))
    assert parser["empresa"]["nombre"] == "Compañía"
    assert parser.has_option("windows", "idioma")


@pytest.mark.parametrize("encoding", ["cp1252", "ISO-8859-15", "latin-1"])
def test_a_real_charset_from_lang_writes_a_legacy_file_back_in_it(monkeypatch, encoding):
    monkeypatch.setenv("LANG", "es_ES." + encoding)
    monkeypatch.setattr(conf.conf, "inicioconfig", lambda self: None)
    Path("config.ini").write_bytes(LEGACY_FILE)
    conf.conf()
    assert "nombre = Compañía\n".encode("cp1252") in Path("config.ini").read_bytes()
