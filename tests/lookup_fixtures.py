"""Fixtures for the directory lookup's tests: the lookup's `sg` and
`webbrowser` replaced by recording stand-ins."""
import types

import pytest

import fichaweb
from directory_site import directory_site  # noqa: F401  (a fixture)
from fake_sg import FakeToolkit


@pytest.fixture
def sg(monkeypatch):
    """The scripted toolkit the lookup's windows use in this test."""
    toolkit = FakeToolkit()
    monkeypatch.setattr(fichaweb, "sg", toolkit)
    return toolkit


@pytest.fixture
def browser(monkeypatch):
    """Records the pages the lookup hands to the web browser."""
    opened = []
    fake = types.SimpleNamespace(
        open=lambda url, new=0, autoraise=True: opened.append((url, new, autoraise)) or True)
    monkeypatch.setattr(fichaweb, "webbrowser", fake)
    return opened


def chosen(name):
    """values of a read() with `name` selected ([] for none)."""
    return {"-LISTBOX-": [name] if isinstance(name, str) else list(name)}


CLOSED = (None, None)
