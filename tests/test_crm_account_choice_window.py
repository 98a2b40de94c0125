"""crm_api.eligecuenta, the choice among several accounts with the caller's
number: every event on the scripted toolkit, the texts in config.ini's
language (with and without conf), and the window in the real toolkit on a
virtual display, driven by real key presses and clicks."""
import builtins
import json
import os
import subprocess
import sys

import pytest

import crm_api
from conftest import run_has_failed
import fake_sg
from driven_toolkit import DrivenToolkit, press, select, then

CLOSED = (None, None)
NUMBER = "+34 912 345 678"
ACCOUNTS = [
    {"id": 101, "name": "Talleres García SL", "phone": "912 34 56 78", "phone2": None, "phone3": None,
     "web_url": "https://fm.example/#/accounts/101"},
    {"id": 990, "name": "Talleres García (antiguo)", "phone": "", "phone2": "91 234 56 78",
     "web_url": "https://fm.example/#/accounts/990"},
    {"id": 7, "name": "García Hermanos", "phone": "912345678", "phone2": "600 11 22 33", "phone3": "0034912345678",
     "web_url": "https://fm.example/#/accounts/7"},
]
LINES = ["Talleres García SL  912 34 56 78  (id 101)",
         "Talleres García (antiguo)  91 234 56 78  (id 990)",
         "García Hermanos  912345678, 600 11 22 33, 0034912345678  (id 7)"]
SPANISH = {"title": "Telvoro: elija la cuenta", "question": "Varias cuentas tienen el número %s: ¿quién llama?",
           "ok": "Aceptar", "cancel": "Cancelar", "notice": "Elija una cuenta de la lista"}
TEXTS = {
    "es": SPANISH,
    "en": {"title": "Telvoro: choose the account", "question": "Several accounts have the number %s: who is calling?",
           "ok": "OK", "cancel": "Cancel", "notice": "Choose an account from the list"},
    "de": {"title": "Telvoro: Konto auswählen", "question": "Mehrere Konten haben die Nummer %s: Wer ruft an?",
           "ok": "OK", "cancel": "Abbrechen", "notice": "Wählen Sie ein Konto aus der Liste"},
}


def configure(language):
    """config.ini in the current folder naming `language`, or no [windows] section for None."""
    text = "[api]\napi_key = k\nprivate_key = p\n"
    if language is not None:
        text += "[windows]\nidioma = %s\n" % language
    with open("config.ini", "w", encoding="utf-8") as settings:
        settings.write(text)


@pytest.fixture
def sg(sg, workdir, monkeypatch):
    """The scripted toolkit as crm_api's; config.ini in Spanish."""
    monkeypatch.setattr(crm_api, "sg", sg)
    configure("es")
    return sg


# buscallamante's entries: a contact calling from the first account, the second account's own number.
CALLERS = [{"cuenta": ACCOUNTS[0], "contacto": {"id": 7, "firstName": "Ramón", "lastName": "García Ortega",
                                                "phone1": "600 11 22 33", "phone2": None},
            "web_url": ACCOUNTS[0]["web_url"]},
           {"cuenta": ACCOUNTS[1], "contacto": None, "web_url": ACCOUNTS[1]["web_url"]},
           {"cuenta": ACCOUNTS[2], "contacto": {"id": 8, "firstName": "Eva", "lastName": None, "phone1": None},
            "web_url": ACCOUNTS[2]["web_url"]}]
CALLER_LINES = ["Ramón García Ortega, Talleres García SL  600 11 22 33  (id 101)",
                "Talleres García (antiguo)  91 234 56 78  (id 990)",
                "Eva, García Hermanos  912345678, 600 11 22 33, 0034912345678  (id 7)"]


def selected(*rows):
    return {"-ACCOUNTS-": [LINES[row] for row in rows]}


def shown_texts(window):
    """The window's texts as the user reads them."""
    ((header,), _, (ok, cancel)) = window.layout
    ((question,), (notice,)) = header.args[0]
    notice_text = notice.updates[-1][0][0] if notice.updates else notice.args[0]
    return {"title": window.title, "question": question.args[0], "ok": ok.args[0], "cancel": cancel.args[0],
            "notice": notice_text}


def test_each_account_is_a_row_of_name_telephones_and_id(sg):
    sg.script(CLOSED)
    crm_api.eligecuenta(ACCOUNTS, NUMBER)
    (window,) = sg.windows
    listbox = window["-ACCOUNTS-"]
    assert listbox.args == (LINES,)
    # wide enough for the longest row; every row shown
    assert listbox.kwargs["size"] == (max(map(len, LINES)) + 4, 3)
    assert window["-NOTICE-"].args == ("",) and window["-NOTICE-"].updates == []
    assert window["-NOTICE-"].kwargs["size"][0] >= len(SPANISH["notice"])


def test_the_first_row_is_selected_when_the_window_opens(sg):
    sg.script(CLOSED)
    crm_api.eligecuenta(ACCOUNTS, NUMBER)
    assert sg.windows[0]["-ACCOUNTS-"].kwargs["default_values"] == [LINES[0]]


@pytest.mark.parametrize("event, chosen", [(("-OK-", {"-ACCOUNTS-": [CALLER_LINES[0]]}), 0),
                                           (("-ACCOUNTS-", {"-ACCOUNTS-": [CALLER_LINES[2]]}), 2),
                                           (CLOSED, None)])
def test_callers_of_buscallamante_are_rows_showing_the_person(sg, event, chosen):
    sg.script(event)
    answer = crm_api.eligecuenta(CALLERS, NUMBER)
    assert answer is (None if chosen is None else CALLERS[chosen])
    assert sg.windows[0]["-ACCOUNTS-"].args == (CALLER_LINES,)


def test_a_long_list_shows_twelve_rows_and_scrolls(sg):
    many = [{"id": number, "name": "Cuenta %d" % number, "phone": "912345678"} for number in range(30)]
    sg.script(CLOSED)
    crm_api.eligecuenta(many, "912345678")
    assert sg.windows[0]["-ACCOUNTS-"].kwargs["size"][1] == 12


@pytest.mark.parametrize("event, chosen", [
    (("-OK-", selected(1)), 1),
    (("-ACCOUNTS-", selected(2)), 2),  # Return or a double-click on the list
    (("-ACCOUNTS-", selected(0)), 0),
    (("-ESCAPE-", selected(2)), None),
    (("-CANCEL-", selected(1)), None),
    (CLOSED, None),
    ((None, {}), None),
], ids=["ok", "list event", "list event, first row", "escape", "cancel", "closed", "closed with values"])
def test_the_row_chosen_or_none(sg, event, chosen):
    sg.script(event)
    answer = crm_api.eligecuenta(ACCOUNTS, NUMBER)
    assert answer is (None if chosen is None else ACCOUNTS[chosen])
    (window,) = sg.windows
    assert window.closed and len(window.reads) == 1
    assert window["-NOTICE-"].updates == [] and sg.popups == []


def test_return_double_click_and_escape_are_bound(sg):
    sg.script(CLOSED)
    crm_api.eligecuenta(ACCOUNTS, NUMBER)
    (window,) = sg.windows
    assert window.kwargs["finalize"] is True  # bind needs the window made
    assert window["-ACCOUNTS-"].kwargs["bind_return_key"] is True
    assert window.bindings == {"<Escape>": "-ESCAPE-"}
    assert window["-ACCOUNTS-"].focused


def test_ok_without_a_row_says_so_in_the_window_and_keeps_it_open(sg):
    seen = []

    def nothing_selected(window):
        seen.append((window.closed, list(window["-NOTICE-"].updates)))
        return {"-ACCOUNTS-": []}

    sg.script(("-OK-", nothing_selected), ("-ACCOUNTS-", nothing_selected), ("-OK-", selected(2)))
    assert crm_api.eligecuenta(ACCOUNTS, NUMBER) is ACCOUNTS[2]
    notice = ((SPANISH["notice"],), {})
    assert seen == [(False, []), (False, [notice])]
    (window,) = sg.windows
    assert window["-NOTICE-"].updates == [notice, notice]
    assert window.closed and len(window.reads) == 3 and sg.popups == []


@pytest.mark.parametrize("code", sorted(TEXTS))
def test_the_texts_follow_config_ini(sg, code):
    configure(code)
    sg.script(("-OK-", {"-ACCOUNTS-": []}), CLOSED)
    crm_api.eligecuenta(ACCOUNTS, NUMBER)
    expected = dict(TEXTS[code], question=TEXTS[code]["question"] % NUMBER)
    assert shown_texts(sg.windows[0]) == expected


@pytest.fixture
def foreign_underscore():
    """A host's own `_` among the builtins, put back as it was afterwards."""
    missing = object()
    before = builtins.__dict__.get("_", missing)
    builtins._ = lambda text: "host text"
    yield builtins._
    if before is missing:
        builtins.__dict__.pop("_", None)
    else:
        builtins._ = before


@pytest.mark.parametrize("language, lang, title, printed", [
    ("en", "de_DE.UTF-8", TEXTS["en"]["title"], ""),
    ("DE", "en_GB.UTF-8", TEXTS["de"]["title"], ""),  # as conf reads it, in lower case
    (None, "de_DE.UTF-8", TEXTS["de"]["title"], ""),  # unset: the user's language, which conf() would store
    ("xx", "de_DE.UTF-8", SPANISH["title"], "No translation file found for domain: 'xx'"),
    ("../en", "de_DE.UTF-8", SPANISH["title"], "a code is two lower-case letters"),
])
def test_the_language_comes_from_config_ini_not_from_the_builtins(sg, foreign_underscore, monkeypatch, capsys,
                                                                  language, lang, title, printed):
    monkeypatch.setenv("LANG", lang)
    configure(language)
    sg.script(CLOSED)
    crm_api.eligecuenta(ACCOUNTS, NUMBER)
    assert sg.windows[0].title == title
    assert builtins._ is foreign_underscore  # nothing installed over the host's
    out = capsys.readouterr().out
    assert printed in out and (out == "") == (printed == "")


WITHOUT_CONF = """
import builtins, json, sys
sys.path.insert(0, {tests!r})
import crm_api
from fake_sg import FakeToolkit
crm_api.sg = FakeToolkit()
crm_api.sg.script(("-OK-", {{"-ACCOUNTS-": []}}), ("-OK-", {{"-ACCOUNTS-": [{line!r}]}}))
chosen = crm_api.eligecuenta({accounts!r}, "912345678")
(window,) = crm_api.sg.windows
print(json.dumps({{"chosen": chosen["id"], "title": window.title, "notice": window["-NOTICE-"].updates[0][0][0],
                  "conf": "conf" in sys.modules, "underscore": hasattr(builtins, "_")}}))
"""


def test_the_texts_are_translated_when_conf_was_never_imported(workdir):
    configure("fr")
    probe = WITHOUT_CONF.format(tests=os.path.dirname(__file__), line=LINES[1], accounts=ACCOUNTS)
    result = subprocess.run([sys.executable, "-c", probe], cwd=workdir, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == {"chosen": 990, "title": "Telvoro : choisissez le compte",
                                         "notice": "Choisissez un compte dans la liste", "conf": False,
                                         "underscore": False}


@pytest.mark.parametrize("accounts, error, words", [
    ([], ValueError, "cuentas is empty"),
    ([dict(CALLERS[0], contacto="Ramón")], TypeError, "cuentas[0]['contacto'] is <class 'str'>, not a contact record"),
    ([ACCOUNTS[0], "Talleres García SL"], TypeError, "cuentas[1] is <class 'str'>, not an account record"),
    (None, TypeError, "not iterable"),
])
def test_what_is_no_list_of_accounts_opens_no_window(sg, accounts, error, words):
    with pytest.raises(error) as raised:
        crm_api.eligecuenta(accounts, NUMBER)
    assert words in str(raised.value)
    assert sg.windows == []


def refuse_binding(window, bind_string, key, propagate=True):
    raise AttributeError("this toolkit has no Window.bind")


@pytest.mark.parametrize("fault, error", [
    (None, "read past its script"),  # the first read finds no event: ScriptExhausted
    (refuse_binding, "no Window.bind"),
])
def test_a_failure_once_the_window_is_made_closes_it_and_goes_on(sg, monkeypatch, fault, error):
    if fault is not None:
        monkeypatch.setattr(fake_sg.Window, "bind", fault)
    sg.script()
    with pytest.raises((AssertionError, AttributeError), match=error):
        crm_api.eligecuenta(ACCOUNTS, NUMBER)
    assert sg.windows[0].closed


# ---------------------------------------------------------------- the real toolkit

def key_press(name):
    """Presses a key in the list, which has the keyboard focus."""
    def action(window):
        listbox = window["-ACCOUNTS-"].Widget
        listbox.focus_force()  # no window manager on the virtual display gives it
        window.TKroot.update()
        listbox.event_generate("<KeyPress-%s>" % name)
    action.__name__ = "key_press(%r)" % name
    return action


def double_click(row):
    """Two clicks on a row of the list."""
    def action(window):
        listbox = window["-ACCOUNTS-"].Widget
        window.TKroot.update()
        x, y, _, _ = listbox.bbox(row)
        for _ in range(2):
            listbox.event_generate("<ButtonPress-1>", x=x + 2, y=y + 2)
            listbox.event_generate("<ButtonRelease-1>", x=x + 2, y=y + 2)
    action.__name__ = "double_click(%d)" % row
    return action


def notice_then(then_action, notices):
    """Keeps the notice the window shows, then does `then_action`."""
    def action(window):
        notices.append(window["-NOTICE-"].get())
        then_action(window)
    action.__name__ = "notice then " + then_action.__name__
    return action


@pytest.fixture
def real_toolkit(x_display, workdir, monkeypatch, request):
    """drive(actions): the real toolkit as crm_api's, driven by `actions`; config.ini in English."""
    configure("en")
    toolkits = []

    def drive(actions):
        toolkit = DrivenToolkit(actions)
        monkeypatch.setattr(crm_api, "sg", toolkit)
        toolkits.append(toolkit)
        return toolkit

    yield drive
    if run_has_failed(request):
        return  # what is left over follows from that failure
    for toolkit in toolkits:
        assert toolkit.actions == [], "actions left over: the window closed too early"
        assert all(window.is_closed() for window in toolkit.windows)


@pytest.mark.parametrize("actions, chosen", [
    ([double_click(1)], 1),
    ([then(select("-ACCOUNTS-", [2]), key_press("Return"))], 2),
    ([then(key_press("Up"), key_press("Return"))], 0),  # the keyboard alone
    ([key_press("Return")], 0),  # the first row is selected from the start
    ([then(key_press("Down"), key_press("Return"))], 1),  # the arrows move from it
    ([then(key_press("Down"), key_press("Down"), key_press("Up"), key_press("Return"))], 1),
    ([then(select("-ACCOUNTS-", [0]), press("-OK-"))], 0),
    ([then(select("-ACCOUNTS-", [0]), key_press("Escape"))], None),
    ([press("-CANCEL-")], None),
], ids=["double-click", "return", "arrow and return", "return at once", "down", "down down up", "ok", "escape",
        "cancel"])
def test_the_real_window_returns_the_account_chosen(real_toolkit, actions, chosen):
    toolkit = real_toolkit(actions)
    answer = crm_api.eligecuenta(ACCOUNTS, NUMBER)
    assert answer is (None if chosen is None else ACCOUNTS[chosen])
    (window,) = toolkit.windows
    assert window.Title == TEXTS["en"]["title"]


def test_the_real_window_says_when_no_row_is_chosen(real_toolkit):
    notices = []
    nothing = select("-ACCOUNTS-", [])
    toolkit = real_toolkit([then(nothing, press("-OK-")), then(nothing, key_press("Return")),
                            notice_then(double_click(0), notices)])
    assert crm_api.eligecuenta(ACCOUNTS, NUMBER) is ACCOUNTS[0]
    assert notices == [TEXTS["en"]["notice"]]
    assert len(toolkit.windows) == 1


def test_the_real_window_shows_the_first_row_selected_and_the_person_calling(real_toolkit):
    seen = []

    def look(window):
        listbox = window["-ACCOUNTS-"].Widget
        seen.append((window["-ACCOUNTS-"].get(), listbox.index("active"), listbox.get(0, "end")))
        window["-CANCEL-"].click()
    toolkit = real_toolkit([look])
    assert crm_api.eligecuenta(CALLERS, NUMBER) is None
    assert seen == [([CALLER_LINES[0]], 0, tuple(CALLER_LINES))]


WITHOUT_DISPLAY = """
import json, tkinter
import FreeSimpleGUI, crm_api
crm_api.sg = FreeSimpleGUI
try:
    crm_api.eligecuenta({callers!r}, "912345678")
except crm_api.SinPantalla as error:
    print(json.dumps({{"runtime_error": isinstance(error, RuntimeError), "text": str(error),
                      "cause": isinstance(error.__cause__, tkinter.TclError)}}))
"""


@pytest.mark.posix_only("a session without a display is X11's")
def test_without_a_display_the_window_is_a_sin_pantalla_error(workdir):
    configure("en")  # a process of its own: this one's toolkit already has the virtual display
    environment = {name: value for name, value in os.environ.items() if name not in ("DISPLAY", "WAYLAND_DISPLAY")}
    result = subprocess.run([sys.executable, "-c", WITHOUT_DISPLAY.format(callers=CALLERS)], cwd=workdir,
                            env=environment, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    said = json.loads(result.stdout)
    assert (said["runtime_error"], said["cause"]) == (True, True)
    assert said["text"].startswith("no window can open here (is there a display?): ")
