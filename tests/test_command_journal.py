"""The call journal from the command line, against the sandbox: the hints
the command prints pasted into a real shell, calls --send's counts, exit
status and streams, the calls table in the user's language, and the screen
pop when no browser opens the page."""
import datetime
import json
import os
import re
import subprocess
import sys

import pytest

import crm_api
from telvoro.sandbox.sample_data import SHARED_NUMBER, SHARED_NUMBER_ACCOUNTS
from telvoro.wording import _cmd_word, shell_command

BIN = os.path.dirname(sys.executable)
TELVORO = os.path.join(BIN, "telvoro")
START = datetime.datetime(2027, 1, 2, 14, 46, 0)


PASTED_INTO_SH = pytest.mark.posix_only("pastes into /bin/sh; cmd's quoting is checked word by word")


def in_shell(command_line, cwd, env=None):
    """command_line run by /bin/sh, the command's folder first on PATH."""
    environment = dict(os.environ if env is None else env)
    environment["PATH"] = BIN + os.pathsep + environment.get("PATH", "")
    return subprocess.run(["/bin/sh", "-c", command_line], cwd=cwd, env=environment, capture_output=True, text=True,
                          timeout=120)


# ---------------------------------------------------------------- hints

@pytest.mark.parametrize("words", [
    ["telvoro", "calls", "--assign", "963883333|entrante|2027/01/02 14:46:00", "ID"],
    ["telvoro", "lookup", "Bodegas Rioja Alta"],
    ["telvoro", "calls", "--assign", "desk 1; $(rm -rf x) `id` 'q' \"d\" * ? & > <", "7"],
    ["telvoro", "call", "", "--company", "O'Neill & Hijos"],
])
@PASTED_INTO_SH
def test_a_hint_reads_back_in_a_real_shell_as_its_words(tmp_path, words):
    shown = shell_command(*words)
    result = in_shell("printf '%%s\\n' %s" % shown, tmp_path)
    assert result.returncode == 0 and result.stdout.split("\n")[:-1] == words
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("word, quoted", [
    ("963883333-entrante-20270102T144600", "963883333-entrante-20270102T144600"),
    ("963883333|entrante|2027/01/02 14:46:00", '"963883333|entrante|2027/01/02 14:46:00"'),
    ("a&b", '"a&b"'), ('say "hi"', '"say \\"hi\\""'), ("C:\\dir\\", "C:\\dir\\"),
    ("dir with blank\\", '"dir with blank\\\\"'), ("", '""'),
])
def test_a_hint_for_cmd_quotes_what_cmd_and_the_c_runtime_would_split(word, quoted):
    assert _cmd_word(word) == quoted


def hint_of(err):
    """The --assign command that a set-aside call's line suggests."""
    found = re.search(r"\((telvoro calls --assign .*) ID\)$", err.strip())
    assert found, err
    return found.group(1)


@PASTED_INTO_SH
@pytest.mark.parametrize("argv, status, account", [
    (["call", "963883333"], 1, 102),
    (["call", "963883333", "--company", "no such company"], 1, 103),
    (["call", SHARED_NUMBER], 2, SHARED_NUMBER_ACCOUNTS[1]),
])
def test_the_printed_hint_pasted_into_a_shell_assigns_the_call(sandbox, run, workdir, monkeypatch, argv, status,
                                                               account):
    monkeypatch.delenv("DISPLAY", raising=False)  # several candidates: listed, the call set aside
    got, out, err = run(*argv)
    assert got == status
    result = in_shell("%s %d" % (hint_of(err), account), workdir)
    assert (result.returncode, result.stderr) == (0, ""), result
    # Assigned, the call is delivered at once.
    assert crm_api.pendientes() == []
    assert [(call["phone"], call["accountId"]) for call in sandbox.crm.store.calls] == [(argv[1], account)]
    assert in_shell("telvoro calls --send", workdir).stdout == "0 sent, 0 waiting, 0 set aside, 0 refused\n"
    assert len(sandbox.crm.store.calls) == 1


def test_an_unknown_call_key_is_status_1(sandbox, run):
    crm_api.guardallamada("963883333", inicio=START)
    status, out, err = run("calls", "--assign", "963883333|entrante|2027/01/02 14:46:01", "101")
    assert (status, out) == (1, "")
    assert err == "telvoro: the journal has no call '963883333|entrante|2027/01/02 14:46:01' (telvoro calls lists them)\n"
    assert [entry["estado"] for entry in crm_api.pendientes()] == ["esperando"]


@pytest.mark.parametrize("status", [503, 429])
def test_a_user_listing_answered_later_keeps_the_call(sandbox, run, status):
    sandbox.crm.answer("GET", "/users", status, {"Message": "Service Unavailable"})
    assert run("call", "+34912345678") == (0, "the CRM answered HTTP %d for now; the call is kept and will be sent "
                                              "later\n" % status, "")
    assert [entry["estado"] for entry in crm_api.pendientes()] == ["esperando"]
    assert sandbox.crm.store.calls == []


# ---------------------------------------------------------------- calls --send

@pytest.fixture
def three_calls(sandbox):
    """A known caller's call, an unknown caller's and a withheld one's, kept."""
    crm_api.guardallamada("+34912345678", inicio=START, clave="known")
    crm_api.guardallamada("600000000", inicio=START, clave="unknown")
    crm_api.guardallamada("+34934000111", inicio=START, clave="other", cuenta=102)
    return sandbox


@pytest.mark.parametrize("crm_fault, status, line", [
    (None, 0, "2 sent, 0 waiting, 1 set aside, 0 refused"),
    ("503", 0, "0 sent, 3 waiting, 0 set aside, 0 refused"),  # the first failure ends the round
    ("400", 2, "0 sent, 0 waiting, 1 set aside, 2 refused"),
])
def test_calls_send_counts_each_outcome_and_fails_on_a_refusal(three_calls, run, crm_fault, status, line):
    if crm_fault == "503":
        three_calls.crm.fault("503", method="POST", path="/calls")
    elif crm_fault == "400":
        three_calls.crm.answer("POST", "/calls", 400, {"Message": "phone is required"})
    got, out, err = run("calls", "--send")
    assert (got, out) == (status, line + "\n")
    if status == 0:
        assert err == ""  # no progress off a terminal
    else:
        assert err == "telvoro: the CRM refused 2 of the journal's calls: telvoro calls shows its answers\n"


@pytest.mark.posix_only("a pseudo-terminal, from the pty module")
def test_calls_send_shows_its_progress_on_a_terminal_only(three_calls, workdir):
    import pty

    controller, terminal = pty.openpty()
    try:
        environment = dict(os.environ)
        child = subprocess.Popen([TELVORO, "calls", "--send"], cwd=workdir, env=environment, stdout=subprocess.PIPE,
                                 stderr=terminal, text=True)
        os.close(terminal)
        terminal = None
        out, _ = child.communicate(timeout=120)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(controller)
        if terminal is not None:
            os.close(terminal)
    assert (child.returncode, out) == (0, "2 sent, 0 waiting, 1 set aside, 0 refused\n")
    text = shown.decode("utf-8")
    # Three due, of which two reach the CRM and one is set aside.
    assert "sending calls [" in text and "] 0/3" in text and "] 2/3" in text and text.endswith("\n")
    assert "telvoro:" not in text


# ---------------------------------------------------------------- the table

# With --all, the user each delivered call went under; outcome and note empty here.
TABLES = {
    "es": [["clave", "número", "tipo", "inicio", "duración (s)", "estado", "intentos", "resultado", "nota",
            "usuario", "motivo"],
           ["known", "+34912345678", "entrante", "2027-01-02 14:46:00", "0", "entregada {}", "1",
            "recepcion@telvoro-demo.es"],
           ["unknown", "600000000", "entrante", "2027-01-02 14:46:00", "0", "apartada", "1", "no account"]],
    "en": [["key", "number", "kind", "start", "length (s)", "state", "tries", "outcome", "note", "user", "reason"],
           ["known", "+34912345678", "incoming", "2027-01-02 14:46:00", "0", "delivered {}", "1",
            "recepcion@telvoro-demo.es"],
           ["unknown", "600000000", "incoming", "2027-01-02 14:46:00", "0", "set aside", "1", "no account"]],
}


@pytest.mark.parametrize("idioma", sorted(TABLES))
def test_the_calls_table_speaks_the_users_language_and_json_keeps_the_stored_values(sandbox, run, workdir, idioma):
    with open(workdir / "config.ini", "a", encoding="utf-8") as settings:
        settings.write("\n[windows]\nidioma = %s\n" % idioma)
    crm_api.guardallamada("+34912345678", inicio=START, clave="known")
    crm_api.guardallamada("600000000", inicio=START, clave="unknown")
    assert run("calls", "--send")[0] == 0
    status, out, err = run("calls", "--all")
    assert (status, err) == (0, "")
    (call,) = sandbox.crm.store.calls
    lines = out.splitlines()
    assert [re.split(r" {2,}", line) for line in lines] == [[cell.format(call["id"]) for cell in row]
                                                            for row in TABLES[idioma]]
    heading, *rows = TABLES[idioma]
    assert {line.index(row[5].format(call["id"])) for line, row in zip(lines[1:], rows)} == {
        lines[0].index(heading[5])}  # columns aligned
    status, out, err = run("calls", "--all", "--json")
    assert [(entry["clave"], entry["tipo"], entry["estado"], entry["inicio"], entry["id"])
            for entry in json.loads(out)] == [("known", "entrante", "entregada", "2027-01-02T14:46:00", call["id"]),
                                              ("unknown", "entrante", "apartada", "2027-01-02T14:46:00", None)]


# ---------------------------------------------------------------- the screen pop

@pytest.fixture
def launcher(tmp_path):
    """write(script): an xdg-open of this script's body, first on a PATH of its own."""
    folder = tmp_path / "bin"
    folder.mkdir()

    def write(body):
        path = folder / "xdg-open"
        path.write_text("#!/bin/sh\n" + body + "\n", encoding="utf-8")
        path.chmod(0o755)
        return str(folder)
    return write


@pytest.mark.posix_only("the desktop's launcher xdg-open, a shell script")
@pytest.mark.parametrize("body, status, said", [
    ('echo "xdg-open: no method available for opening \'$1\'" >&2; exit 3', 2,
     "telvoro: could not open {url} in a browser: xdg-open ended with status 3: xdg-open: no method available "
     "for opening '{url}'\n"),
    ("exit 0", 0, ""),
    ("sleep 5", 0, ""),  # a browser still running after the launch wait has the page
])
def test_the_screen_pop_says_when_no_browser_opened_the_page(sandbox, workdir, launcher, body, status, said):
    folder = launcher(body)
    environment = dict(os.environ, DISPLAY=":0", PATH=folder + os.pathsep + "/usr/bin:/bin")
    environment.pop("BROWSER", None)
    environment.pop("WAYLAND_DISPLAY", None)
    result = subprocess.run([TELVORO, "call", "934000111", "--open"], cwd=workdir, env=environment,
                            capture_output=True, text=True, timeout=120)
    (call,) = sandbox.crm.store.calls  # logged all the same
    url = sandbox.crm.web_url + "companies/%d" % call["accountId"]
    assert (result.returncode, result.stderr) == (status, said.format(url=url))
