"""The page fetcher get_request, on the real directory site."""
import socket
import time
import types

import pytest
import requests
import requests_html

import fichaweb
from lookup_fixtures import closes  # noqa: F401

PAGE = "<html><body><a href='/x' title='Ver perfil X'>X</a><p id='texto'>Hola</p></body></html>"


@pytest.fixture
def fake_render(monkeypatch):
    """Stands in for Chromium: rendering puts a marker element into the page."""
    calls = []

    def render(html, **kwargs):
        calls.append(kwargs)
        rendered = requests_html.HTML(url=html.url, html=b"<html><body><p id='rendered'>JS</p></body></html>")
        html.__dict__.update(rendered.__dict__)

    monkeypatch.setattr(requests_html.HTML, "render", render)
    return calls


def test_a_200_page_stays_usable_after_its_session_is_closed(directory_site, closes):
    url = directory_site.answer("/pagina.html", PAGE)
    response = fichaweb.get_request(url)
    assert closes.closed_sessions == closes.sessions and len(closes.sessions) == 1
    assert closes.closed_responses == []
    assert response.status_code == 200
    assert [a.attrs["title"] for a in response.html.find("a")] == ["Ver perfil X"]
    assert response.html.raw_html == PAGE.encode()
    response.close()


@pytest.mark.parametrize("status", [404, 500, 201, 204, 403])
def test_an_answer_other_than_200_gives_none_and_closes_everything(directory_site, closes, status):
    url = directory_site.answer("/pagina.html", PAGE, status=status)
    assert fichaweb.get_request(url) is None
    assert closes.closed_sessions == closes.sessions
    assert len(closes.closed_responses) == 1


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
def test_redirects_are_followed_to_the_final_page(directory_site, status):
    final = directory_site.answer("/final.html", PAGE)
    start = directory_site.redirect("/inicio.html", "/intermedio.html", status=status)
    directory_site.redirect("/intermedio.html", final, status=302)
    response = fichaweb.get_request(url=start, render=False)
    assert response.url == final
    assert response.html.find("#texto", first=True).text == "Hola"
    assert directory_site.paths() == ["/inicio.html", "/intermedio.html", "/final.html"]


def test_a_redirect_to_a_missing_page_gives_none(directory_site):
    start = directory_site.redirect("/inicio.html", "/no-existe.html", status=301)
    assert fichaweb.get_request(start) is None


def test_two_fetches_share_no_session_cookies_or_connection(directory_site):
    url = directory_site.answer("/pagina.html", PAGE, headers={"Set-Cookie": "sesion=abc; Path=/"})
    fichaweb.get_request(url)
    fichaweb.get_request(url)
    first, second = directory_site.requests
    assert "Cookie" not in second.headers
    assert first.connection != second.connection


def test_arguments_are_url_and_render_by_position_or_keyword(directory_site):
    url = directory_site.answer("/pagina.html", PAGE)
    assert fichaweb.get_request(url, False).status_code == 200
    assert fichaweb.get_request(render=0, url=url).status_code == 200
    with pytest.raises(TypeError):
        fichaweb.get_request(url, False, 40)
    with pytest.raises(TypeError):
        fichaweb.get_request()


def test_a_slow_server_raises_the_requests_timeout(directory_site, closes, monkeypatch):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "0.3")
    url = directory_site.answer("/lenta.html", PAGE, delay=5)
    started = time.monotonic()
    with pytest.raises(requests.exceptions.Timeout):
        fichaweb.get_request(url)
    assert time.monotonic() - started < 3
    assert closes.closed_sessions == closes.sessions and len(closes.sessions) == 1


@pytest.mark.parametrize("value", ["cero", "0", "-1", "inf"])
def test_an_unusable_timeout_setting_is_a_clear_error(directory_site, monkeypatch, value):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", value)
    with pytest.raises(ValueError, match="TELVORO_HTTP_TIMEOUT"):
        fichaweb.get_request(directory_site.answer("/pagina.html", PAGE))
    assert directory_site.requests == []


def test_a_refused_connection_propagates_and_closes_the_session(closes):
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    with pytest.raises(requests.exceptions.ConnectionError):
        fichaweb.get_request("http://127.0.0.1:%d/pagina.html" % port)
    assert closes.closed_sessions == closes.sessions and len(closes.sessions) == 1


@pytest.mark.parametrize("url", ["ftp://127.0.0.1/x", "127.0.0.1/sin-esquema", ""])
def test_an_address_the_session_cannot_handle_propagates(url):
    with pytest.raises(requests.exceptions.RequestException):
        fichaweb.get_request(url)


def test_render_returns_the_rendered_page(directory_site, fake_render, closes):
    url = directory_site.answer("/pagina.html", PAGE)
    response = fichaweb.get_request(url, render=True)
    assert fake_render == [{"sleep": 1, "timeout": 40}]
    assert response.html.find("#rendered", first=True).text == "JS"
    assert closes.closed_sessions == closes.sessions


def test_render_of_a_missing_page_gives_none_without_rendering(directory_site, fake_render):
    url = directory_site.answer("/pagina.html", PAGE, status=404)
    assert fichaweb.get_request(url, True) is None
    assert fake_render == []


@pytest.mark.parametrize("error", [ValueError("no se puede"), requests_html.MaxRetries("agotado")])
def test_a_page_that_cannot_be_rendered_raises_and_closes_everything(directory_site, closes,
                                                                    monkeypatch, error):
    def failing_render(html, **kwargs):
        raise error

    monkeypatch.setattr(requests_html.HTML, "render", failing_render)
    url = directory_site.answer("/pagina.html", PAGE)
    with pytest.raises(type(error), match=str(error)):
        fichaweb.get_request(url, render=True)
    assert closes.closed_sessions == closes.sessions
    assert len(closes.closed_responses) == 1


def test_an_error_while_closing_after_a_failure_keeps_the_first_error_as_context(directory_site, closes,
                                                                               monkeypatch):
    def failing_render(html, **kwargs):
        raise ValueError("no se puede")

    def failing_close(session):
        raise RuntimeError("el navegador no cierra")

    monkeypatch.setattr(requests_html.HTML, "render", failing_render)
    monkeypatch.setattr(fichaweb.requests_html.HTMLSession, "close", failing_close)
    with pytest.raises(RuntimeError, match="el navegador no cierra") as raised:
        fichaweb.get_request(directory_site.answer("/pagina.html", PAGE), render=True)
    assert isinstance(raised.value.__context__, ValueError)
    assert len(closes.closed_responses) == 1
