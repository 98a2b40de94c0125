"""The choice window among several hits: every event on the scripted toolkit,
and the same window through the real toolkit on a virtual display."""
import webbrowser

import pytest

import fichaweb
from driven_toolkit import DrivenToolkit, close_by_window_manager
from lookup_fixtures import CLOSED, browser, chosen  # noqa: F401

NAMES = ["ACME UNO SL", "ACME DOS", "ACME UNO SL", "ACME TRES SOCIEDAD"]


@pytest.fixture
def hits(directory_site):
    """A result page for "acme" with four hits (two share a name), and their profiles."""
    directory_site.search("ACME", [("/empresa/%d.html" % index, name) for index, name in enumerate(NAMES)])
    for index, name in enumerate(NAMES):
        directory_site.profile("/empresa/%d.html" % index, [("Razón Social", name), ("CIF", "B%d" % index)])
    return [directory_site.url("/empresa/%d.html" % index) for index in range(len(NAMES))]


def profiles_read(site):
    return [path for path in site.paths() if path.startswith("/empresa/")]


def test_closing_the_window_gives_an_empty_record_and_reads_no_profile(directory_site, hits, sg, browser):
    sg.script(CLOSED)
    assert fichaweb.fichaweb("acme") == {}
    assert sg.windows[0].closed and len(sg.windows[0].reads) == 1
    assert profiles_read(directory_site) == [] and browser == [] and sg.popups == []


@pytest.mark.parametrize("selection, opened", [
    (["ACME DOS", "ACME UNO SL"], [1, 0]),
    (["ACME TRES SOCIEDAD"], [3]),
    # either of two hits with one name leads to the first one
    (["ACME UNO SL", "ACME UNO SL"], [0, 0]),
    ([], []),
])
def test_open_web_shows_each_selected_profile_and_keeps_the_window(directory_site, hits, sg, browser,
                                                                   selection, opened):
    sg.script(("verwer", chosen(selection)), ("verwer", chosen(selection)), CLOSED)
    assert fichaweb.fichaweb("acme") == {}
    assert browser == [(hits[index], 2, True) for index in opened] * 2
    assert len(sg.windows[0].reads) == 3
    assert profiles_read(directory_site) == []


@pytest.mark.parametrize("name, profile", [("ACME DOS", 1), ("ACME UNO SL", 0), ("ACME TRES SOCIEDAD", 3)])
def test_use_data_reads_the_one_chosen_profile(directory_site, hits, sg, name, profile):
    sg.script(("-exportar-", chosen(name)))
    record = fichaweb.fichaweb("acme")
    assert record["Cif"] == "B%d" % profile and record["webeinform"] == hits[profile]
    assert sg.windows[0].closed and sg.popups == []
    assert profiles_read(directory_site) == ["/empresa/%d.html" % profile]


@pytest.mark.parametrize("selection, text", [
    (["ACME DOS", "ACME UNO SL"], "Solo se permite elegir un Registro por telefono"),
    ([], "Debe elegir una empresa de la lista"),
])
def test_use_data_without_exactly_one_choice_says_so_and_keeps_the_window(directory_site, hits, sg,
                                                                         selection, text):
    sg.script(("-exportar-", chosen(selection)), ("-exportar-", chosen("ACME DOS")))
    record = fichaweb.fichaweb("acme")
    assert [(popup.kind, popup.args, popup.kwargs) for popup in sg.popups] == [
        ("popup_error", (text,), {"keep_on_top": True, "auto_close_duration": 2})]
    assert len(sg.windows[0].reads) == 2
    assert profiles_read(directory_site) == ["/empresa/1.html"]
    assert record["webeinform"] == hits[1]


def test_other_events_are_ignored(directory_site, hits, sg, browser):
    sg.script(("-LISTBOX-", chosen("ACME DOS")), ("__TIMEOUT__", chosen([])), ("-STATUS-", {}), CLOSED)
    assert fichaweb.fichaweb("acme") == {}
    assert len(sg.windows[0].reads) == 4 and sg.popups == [] and browser == []


def test_the_window_is_closed_when_the_browser_fails(hits, sg, monkeypatch):
    def failing_open(url, new=0, autoraise=True):
        raise webbrowser.Error("no hay navegador")

    monkeypatch.setattr(fichaweb, "webbrowser", type("Browser", (), {"open": staticmethod(failing_open)}))
    sg.script(("verwer", chosen("ACME DOS")))
    with pytest.raises(webbrowser.Error, match="no hay navegador"):
        fichaweb.fichaweb("acme")
    assert sg.windows[0].closed


def select_and_press(indexes, button):
    def action(window):
        window["-LISTBOX-"].update(set_to_index=indexes)
        window[button].click()
    return action


@pytest.mark.parametrize("actions, expected_profile, expected_opened", [
    ([select_and_press([0, 1], "verwer"), select_and_press([1], "-exportar-")], 1, [0, 1]),
    ([select_and_press([3], "verwer"), close_by_window_manager], None, [3]),
])
def test_the_real_toolkit_runs_the_window(x_display, directory_site, hits, browser, monkeypatch,
                                          actions, expected_profile, expected_opened):
    toolkit = DrivenToolkit(actions)
    monkeypatch.setattr(fichaweb, "sg", toolkit)
    record = fichaweb.fichaweb("acme")
    (window,) = toolkit.windows
    assert window.Title == "Empresa eInforma"
    assert window["-LISTBOX-"].Values == NAMES
    assert window.is_closed()
    assert toolkit.actions == []
    assert browser == [(hits[index], 2, True) for index in expected_opened]
    if expected_profile is None:
        assert record == {}
        assert profiles_read(directory_site) == []
    else:
        assert record["webeinform"] == hits[expected_profile]
        assert profiles_read(directory_site) == ["/empresa/%d.html" % expected_profile]
