"""The installed images, found through foldimg."""
import os
import sys

import pytest

import conf
from languages import CODES



@pytest.fixture(autouse=True)
def installed(monkeypatch):
    """The folder beside the module, not a bundle."""
    monkeypatch.delattr(sys, "_MEIPASS", raising=False)


def test_image_folder_holds_the_flags_and_the_icon():
    folder = conf.foldimg("img")
    assert os.path.isdir(folder)
    names = set(os.listdir(folder))
    assert {f"{code}.png" for code in CODES} | {"hola.ico"} <= names
    for code in CODES:
        assert os.path.isfile(conf.foldimg(f"img\\{code}.png"))
