"""The installed images and catalogues, found through foldimg and idioma."""
import builtins
import os
import sys

import pytest

import conf

CODES = ["es", "ca", "gl", "eu", "en", "fr", "de", "nl", "it", "pt", "no"]
SAMPLE = "Vincular nuevos campos"


@pytest.fixture(autouse=True)
def installed(monkeypatch):
    """The folder beside the module, not a bundle; `_` put back afterwards."""
    monkeypatch.delattr(sys, "_MEIPASS", raising=False)
    before = builtins.__dict__.get("_")
    yield
    builtins.__dict__.pop("_", None)
    if before is not None:
        builtins._ = before


def test_image_folder_holds_the_flags_and_the_icon():
    folder = conf.foldimg("img")
    assert os.path.isdir(folder)
    names = set(os.listdir(folder))
    assert {f"{code}.png" for code in CODES} | {"hola.ico"} <= names
    for code in CODES:
        assert os.path.isfile(conf.foldimg(f"img\\{code}.png"))


@pytest.mark.parametrize("code", CODES)
def test_idioma_installs_the_real_catalogue(code, capsys):
    builtins._ = lambda text: "not replaced"
    conf.idioma(code)
    assert capsys.readouterr().out == ""
    translated = builtins._(SAMPLE)
    if code == "es":
        assert translated == SAMPLE
    else:
        assert translated not in (SAMPLE, "not replaced", "")
