"""Fixtures for the directory lookup's tests: the lookup's `sg` and
`webbrowser` replaced by recording stand-ins, and a record of the sessions
and responses that get closed."""
import types

import pytest
import requests_html

import fichaweb


@pytest.fixture
def browser(monkeypatch):
    """Records the pages the lookup hands to the web browser."""
    opened = []
    fake = types.SimpleNamespace(
        open=lambda url, new=0, autoraise=True: opened.append((url, new, autoraise)) or True)
    monkeypatch.setattr(fichaweb, "webbrowser", fake)
    return opened


@pytest.fixture
def closes(monkeypatch):
    """Records which sessions and responses get closed, on the real classes."""
    record = types.SimpleNamespace(sessions=[], closed_sessions=[], closed_responses=[])

    class RecordingSession(requests_html.HTMLSession):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            record.sessions.append(self)

        def close(self):
            record.closed_sessions.append(self)
            super().close()

    original_close = requests_html.HTMLResponse.close

    def recording_close(response):
        record.closed_responses.append(response)
        original_close(response)

    monkeypatch.setattr(requests_html.HTMLResponse, "close", recording_close)
    monkeypatch.setattr(fichaweb, "requests_html",
                        types.SimpleNamespace(HTMLSession=RecordingSession))
    return record


def chosen(name):
    """values of a read() with `name` selected ([] for none)."""
    return {"-LISTBOX-": [name] if isinstance(name, str) else list(name)}


CLOSED = (None, None)
