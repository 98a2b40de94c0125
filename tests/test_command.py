"""The telvoro command against the sandbox: output, exit status and the
one-line errors. Commands run in this process (the scripted toolkit where a
window opens) or, where the installed console script itself matters, as a
subprocess."""
import itertools
import re
import json
import os
import shutil
import socket
import subprocess
import sys
import sysconfig
import urllib.parse

import pytest

import conf
import crm_api
import fichaweb
from telvoro import call_road, command
from telvoro.wording import shell_command
from telvoro.sandbox import ADDRESS_VARIABLES
from telvoro.sandbox.sample_data import DEMO_FREE_FIELDS

CLOSED = (None, None)
TELVORO = os.path.join(sysconfig.get_path("scripts"), "telvoro")
# pip's console-script launcher (Scripts\telvoro.exe) exits 1 under Wine before Python starts.
WINE_RUNS_NO_LAUNCHER = pytest.mark.not_under_wine("pip's console-script launcher Scripts\\telvoro.exe")
NO_DISPLAY_IS_X11 = pytest.mark.posix_only("a session without a display is X11's (DISPLAY unset)")


@pytest.fixture
def sg(sg, monkeypatch):
    """The scripted toolkit (conftest's); the command sees a display."""
    monkeypatch.setenv("DISPLAY", ":99")
    monkeypatch.setattr(crm_api, "sg", sg)
    return sg


@pytest.fixture
def opened_pages(monkeypatch):
    """The pages the screen pop hands to the browser: a stand-in browser,
    as webbrowser.get() gives one."""
    import webbrowser

    pages = []

    class RecordingBrowser(webbrowser.BaseBrowser):
        def open(self, url, new=0, autoraise=True):
            pages.append(url)
            return True
    monkeypatch.setattr(webbrowser, "get", lambda using=None: RecordingBrowser("recording"))
    return pages


def one_error_line(err):
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("telvoro: "), err
    assert "Traceback" not in err
    return lines[0]


# ---------------------------------------------------------------- --help

@WINE_RUNS_NO_LAUNCHER
@pytest.mark.parametrize("argv", [[], ["config"], ["lookup"], ["crm"], ["crm", "phone"], ["crm", "list"],
                                  ["crm", "get"], ["crm", "fields"], ["call"], ["demo"]],
                         ids=lambda argv: " ".join(argv) or "telvoro")
def test_help_of_every_command_reads_and_writes_nothing(tmp_path, fm_server, argv):
    result = subprocess.run([TELVORO, *argv, "--help"], cwd=tmp_path, capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, TELVORO_FM_API_URL=fm_server.api_url))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith("usage: telvoro " + " ".join(argv))
    assert list(tmp_path.iterdir()) == [] and fm_server.requests == []


@WINE_RUNS_NO_LAUNCHER
def test_a_wrong_command_line_is_status_2_with_the_usage(tmp_path):
    result = subprocess.run([TELVORO, "crm", "phone"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert result.returncode == 2 and "usage: telvoro crm phone" in result.stderr
    assert list(tmp_path.iterdir()) == []


# ---------------------------------------------------------------- crm

@pytest.mark.parametrize("number, rows", [
    ("+34912345678", [("Talleres García SL", "912 34 56 78", "companies/101")]),
    ("629112233", [("Talleres García e Hijos SA", "+34 915 550 101, 629 11 22 33", "companies/102")]),
    ("+44 20 7946 0959", [("Iberian Imports Ltd", "020 7946 0959", "companies/120")]),
])
def test_crm_phone_prints_name_telephones_and_link(sandbox, run, number, rows):
    status, out, err = run("crm", "phone", number)
    assert (status, err) == (0, "")
    header, *lines = out.splitlines()
    assert header.split() == ["name", "telephones", "web_url"]
    name_width = header.index("telephones")
    assert [(line[:name_width].strip(), line[name_width:].rsplit(" ", 1)[0].strip(), line.rsplit(" ", 1)[1])
            for line in lines] == [(name, telephones, sandbox.crm.web_url + link) for name, telephones, link in rows]
    # The login and the local index's first fill; the next lookup is the login alone.
    assert sandbox.crm.requests[0].path == "/api/v4/login"
    assert {request.path for request in sandbox.crm.requests[1:]} == {"/api/v4/accounts", "/api/v4/contacts"}
    sandbox.crm.clear()
    assert run("crm", "phone", number) == (0, out, "")
    assert [request.path for request in sandbox.crm.requests] == ["/api/v4/login"]


def test_crm_phone_with_no_account_is_status_1(sandbox, run):
    status, out, err = run("crm", "phone", "600 000 000")
    assert (status, out) == (1, "")
    assert one_error_line(err) == "telvoro: no account has the telephone number 600 000 000"


def test_crm_list_get_and_fields_print_indented_utf8_json(sandbox, run):
    status, out, err = run("crm", "list", "accounts", "--where", "name='Óptica Visión Clara'")
    assert (status, err) == (0, "")
    assert '"name": "Óptica Visión Clara"' in out and out.startswith("[\n  {\n")
    (account,) = json.loads(out)
    assert account["web_url"] == sandbox.crm.web_url + "companies/112"

    status, out, err = run("crm", "get", "contacts", "2")
    assert (status, err, json.loads(out)["firstName"]) == (0, "", "José Ángel")

    status, out, err = run("crm", "fields")
    assert (status, err, json.loads(out)) == (0, "", DEMO_FREE_FIELDS)
    assert '"Población"' in out


@pytest.mark.parametrize("terminal, said", [(True, "200 accounts read so far...\n"), (False, "")])
def test_crm_list_prints_every_account_and_says_how_far_it_got_on_a_terminal(sandbox, run, monkeypatch, terminal,
                                                                             said):
    monkeypatch.setattr(sys.stderr, "isatty", lambda: terminal)
    status, out, err = run("crm", "list", "accounts")
    assert status == 0
    assert [account["id"] for account in json.loads(out)] == [account["id"] for account in sandbox.crm.store.accounts]
    assert len(sandbox.crm.store.accounts) > 300
    assert err == said


@pytest.fixture
def large_sandbox(sandbox):
    """The sandbox with 25,000 accounts: its own, again and again under new ids."""
    accounts = sandbox.crm.store.accounts
    accounts[:] = [dict(account, id=number) for number, account in zip(range(1, 25001), itertools.cycle(list(accounts)))]
    return sandbox


def peak_memory_of_the_command(argv, cwd, output):
    """The installed command's peak resident memory, in MiB, its stdout into the file `output`."""
    with open(output, "wb") as stdout, open(str(output) + ".err", "wb+") as stderr:
        child = subprocess.Popen([TELVORO, *argv], cwd=cwd, stdout=stdout, stderr=stderr)
        _, status, usage = os.wait4(child.pid, 0)
        stderr.seek(0)
        assert os.waitstatus_to_exitcode(status) == 0, stderr.read()
    return usage.ru_maxrss / 1024


@pytest.mark.posix_only("a child's peak memory, from os.wait4")
def test_crm_list_of_25000_accounts_writes_each_page_as_it_comes(large_sandbox, workdir):
    few = peak_memory_of_the_command(["crm", "list", "users"], workdir, workdir / "users.json")
    many = peak_memory_of_the_command(["crm", "list", "accounts"], workdir, workdir / "accounts.json")
    listed = json.loads((workdir / "accounts.json").read_text(encoding="utf-8"))
    assert [account["id"] for account in listed] == list(range(1, 25001))
    assert listed[-1]["web_url"] == large_sandbox.crm.web_url + "companies/25000"
    print("peak memory: %.1f MiB listing the users, %.1f MiB listing 25,000 accounts" % (few, many))
    assert many - few < 8


@pytest.mark.parametrize("argv, status, line", [
    (["crm", "get", "accounts", "99999"], 1, "telvoro: the CRM has no accounts with the id 99999"),
    (["crm", "get", "calls", "5"], 1, "telvoro: the CRM has no calls with the id 5"),
    (["crm", "get", "companies", "101"], 1, "telvoro: the CRM has no companies with the id 101"),
    (["crm", "fields", "nothing"], 2, "telvoro: the CRM answered HTTP 400: resource does not exist (910)"),
])
def test_an_error_answer_of_the_crm_is_one_line(sandbox, run, argv, status, line):
    got_status, out, err = run(*argv)
    assert (got_status, out, one_error_line(err)) == (status, "", line)


@pytest.mark.parametrize("argv", [["crm", "list", "accounts", "--where", "nonsense"],
                                  ["crm", "list", "accounts", "--where", "name = 'x' AND"],
                                  ["crm", "list", "hook"]])
def test_a_listing_the_crm_refuses_is_said_in_one_line(sandbox, run, argv):
    status, out, err = run(*argv)
    assert (status, out) == (2, "")
    assert one_error_line(err).startswith("telvoro: the CRM answered HTTP 400: ")


# ---------------------------------------------------------------- call

def calls(sandbox):
    return [(call["phone"], call["accountId"], call["type"]) for call in sandbox.crm.store.calls]


def logged_line(out):
    return [line for line in out.splitlines() if line.startswith("Call ")]


@pytest.mark.parametrize("argv, kind, duration", [
    ([], 0, 0), (["--kind", "outgoing", "--duration", "30"], 1, 30), (["--kind", "missed"], 2, 0)])
def test_call_from_a_known_caller_is_logged(sandbox, run, argv, kind, duration):
    status, out, err = run("call", "+34912345678", *argv)
    assert (status, err) == (0, "")
    (call,) = sandbox.crm.store.calls
    assert (call["phone"], call["accountId"], call["salesRepId"], call["type"], call["duration"]) == (
        "+34912345678", 101, 3, kind, duration)
    # The number is also that of the account's contact Ramón García Ortega, who is named.
    assert (call["contactId"], logged_line(out)) == (
        7, ["Call %d logged for Ramón García Ortega (Talleres García SL): %scompanies/101"
            % (call["id"], sandbox.crm.web_url)])


def test_call_at_a_given_start_opens_the_page_when_asked(sandbox, run, opened_pages):
    status, out, err = run("call", "912345678", "--start", "2026-12-30T17:45:10", "--duration", "5", "--open")
    assert (status, err) == (0, "")
    (call,) = sandbox.crm.store.calls
    assert (call["startDate"], call["endDate"]) == ("2026/12/30 17:45:10", "2026/12/30 17:45:15")
    assert opened_pages == [sandbox.crm.web_url + "companies/101"]


def test_an_unknown_caller_with_its_company_becomes_an_account(sandbox, run):
    status, out, err = run("call", "963 88 33 33", "--company", "mercadona")
    assert (status, err) == (0, "")
    account = sandbox.crm.store.accounts[-1]
    assert (account["name"], account["phone"], account["Z_CIF"], account["Z_Poblacion"]) == (
        "MERCADONA SA", "963 88 33 33", "A46103834", "TAVERNES BLANQUES")
    assert calls(sandbox) == [("963 88 33 33", account["id"], 0)]
    url = "%scompanies/%d" % (sandbox.crm.web_url, account["id"])
    assert out.splitlines() == ["New account MERCADONA SA: " + url,
                                "  not filled: Sector (a list field takes the ids of its values)",
                                "Call %d logged for MERCADONA SA: %s" % (sandbox.crm.store.calls[0]["id"], url)]


@pytest.mark.parametrize("argv, line", [
    (["call", "963883333"],
     "telvoro: no account has the telephone number 963883333: give --company NAME to create one from the directory"),
    (["call", "963883333", "--company", "no such company"],
     "telvoro: the directory has no company matching 'no such company' (or none was chosen); nothing created"),
])
def test_an_unknown_caller_without_a_known_company_is_status_1_and_kept(sandbox, run, argv, line):
    accounts = len(sandbox.crm.store.accounts)
    status, out, err = run(*argv)
    assert (status, out) == (1, "")
    (kept,) = crm_api.pendientes()
    hint = shell_command("telvoro", "calls", "--assign", kept["clave"])
    assert one_error_line(err) == line + "; the call is kept set aside (%s ID)" % hint
    assert (len(sandbox.crm.store.accounts), calls(sandbox)) == (accounts, [])
    assert (kept["estado"], kept["motivo"]) == ("apartada", "no account")


@pytest.fixture
def twice_stored(sandbox):
    """A second account with the number of account 101."""
    sandbox.crm.store.accounts.append({"id": 990, "name": "Talleres García (antiguo)", "phone2": "91 234 56 78",
                                       "branchId": 16, "salesRepId1": 3})
    return sandbox


@NO_DISPLAY_IS_X11
def test_several_candidates_without_a_display_are_listed(twice_stored, run, monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    status, out, err = run("call", "912345678")
    assert (status, out, calls(twice_stored)) == (2, "", [])
    assert err.splitlines()[:3] == ["telvoro: 2 accounts have the number 912345678; say which with --account ID",
                                    "  Talleres García SL  912 34 56 78  (id 101)",
                                    "  Talleres García (antiguo)  91 234 56 78  (id 990); the call is kept set "
                                    "aside (telvoro calls --assign 912345678-entrante-%s ID)"
                                    % crm_api.pendientes()[0]["inicio"].strftime("%Y%m%dT%H%M%S")]
    status, out, err = run("call", "912345678", "--account", "990")
    assert (status, err, calls(twice_stored)) == (0, "", [("912345678", 990, 0)])


@pytest.mark.parametrize("event, logged", [
    (("-OK-", {"-ACCOUNTS-": ["Talleres García (antiguo)  91 234 56 78  (id 990)"]}), [("912345678", 990, 0)]),
    (("-CANCEL-", {}), []), (CLOSED, [])])
def test_several_candidates_are_chosen_in_a_window(twice_stored, run, sg, event, logged):
    sg.script(event)
    status, out, err = run("call", "912345678")
    assert (status, calls(twice_stored)) == (0 if logged else 2, logged)
    (window,) = sg.windows
    assert window.closed
    (text,), (listbox,), buttons = window.layout
    # The number is also that of account 101's contact, who is named with the account.
    assert listbox.args[0] == ["Ramón García Ortega, Talleres García SL  +34 912 345 678  (id 101)",
                               "Talleres García (antiguo)  91 234 56 78  (id 990)"]
    assert [button.kwargs["key"] for button in buttons] == ["-OK-", "-CANCEL-"]


def test_a_missing_switchboard_user_is_said_before_any_window(twice_stored, run, sg, workdir):
    (workdir / "config.ini").write_text("[api]\napi_key = key-1\nprivate_key = secret-1\n", encoding="utf-8")
    status, out, err = run("call", "912345678")
    assert (status, sg.windows, calls(twice_stored)) == (2, [], [])
    assert "telvoro config --usuario EMAIL" in one_error_line(err)
    assert [entry["estado"] for entry in crm_api.pendientes()] == ["apartada"]


def test_the_choice_of_account_in_the_real_toolkit(twice_stored, run, x_display, monkeypatch):
    from driven_toolkit import DrivenToolkit, press, select, then

    toolkit = DrivenToolkit([then(select("-ACCOUNTS-", [1]), press("-OK-"))])
    monkeypatch.setattr(crm_api, "sg", toolkit)
    status, out, err = run("call", "+34 912 345 678")
    assert (status, err, calls(twice_stored)) == (0, "", [("+34 912 345 678", 990, 0)])
    (window,) = toolkit.windows
    assert window.is_closed()


@pytest.mark.parametrize("argv, status, words", [
    (["call", "912345678", "--account", "12345"], 1, "the CRM has no account with the id 12345"),
    (["call", "91x"], 2, "not a telephone number"),
    (["call", "912345678", "--start", "2099-01-01T10:00:00"], 2, "--start and --duration give a call that ends"),
])
def test_call_errors_are_one_line_and_log_nothing(sandbox, run, argv, status, words):
    assert run(*argv)[:2] == (status, "")
    assert calls(sandbox) == [] and crm_api.pendientes() == []
    status, out, err = run(*argv)
    assert words in one_error_line(err)


@pytest.mark.parametrize("duration", ["-4", "1.5", "x"])
def test_a_duration_that_is_no_seconds_is_a_usage_error_naming_the_option(sandbox, capsys, duration):
    with pytest.raises(SystemExit) as exited:
        command.main(["call", "912345678", "--duration", duration])
    assert exited.value.code == 2 and "--duration" in capsys.readouterr().err
    assert calls(sandbox) == []


def test_call_without_a_switchboard_user_says_how_to_set_it(sandbox, run, workdir):
    (workdir / "config.ini").write_text("[api]\napi_key = key-1\nprivate_key = secret-1\n", encoding="utf-8")
    status, out, err = run("call", "912345678")
    assert (status, calls(sandbox)) == (2, [])
    assert "telvoro config --usuario EMAIL" in one_error_line(err)
    status, out, err = run("config", "--usuario", "comercial@telvoro-demo.es")
    assert (status, err) == (0, "")
    assert "usuario = comercial@telvoro-demo.es\n" in (workdir / "config.ini").read_text(encoding="utf-8")
    # The call kept set aside goes with the next one.
    assert run("call", "934000111")[0] == 0
    assert [call["salesRepId"] for call in sandbox.crm.store.calls] == [4, 4]


@pytest.mark.parametrize("address", ["closed", "silent"])
def test_a_call_while_the_crm_is_out_of_reach_is_kept_and_sent_later(sandbox, run, monkeypatch, request, address):
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "0.5")
    if address == "closed":
        monkeypatch.setenv("TELVORO_FM_API_URL", "http://127.0.0.1:%d/api/v4" % closed_port())
    else:
        monkeypatch.setenv("TELVORO_FM_API_URL", request.getfixturevalue("silent_server"))
    status, out, err = run("call", "+34912345678", "--duration", "30", "--kind", "outgoing")
    assert (status, out, err) == (0, call_road.KEPT_LINE + "\n", "")
    status, out, err = run("calls")
    names = crm_api.textosllamadas()
    assert status == 0 and "+34912345678  %s" % names["saliente"] in out and names["esperando"] in out
    monkeypatch.setenv("TELVORO_FM_API_URL", sandbox.crm.api_url)
    status, out, err = run("calls", "--send")
    assert (status, out, err) == (0, "1 sent, 0 waiting, 0 set aside, 0 refused\n", "")  # no progress off a terminal
    assert calls(sandbox) == [("+34912345678", 101, 1)]
    assert "No call is waiting" in run("calls")[1]
    assert "%s %d" % (names["entregada"], sandbox.crm.store.calls[0]["id"]) in run("calls", "--all")[1]


def test_a_set_aside_call_is_assigned_from_the_command_line(sandbox, run):
    assert run("call", "963883333", "--kind", "missed")[0] == 1
    (kept,) = crm_api.pendientes()
    status, out, err = run("calls", "--assign", kept["clave"], "102")
    assert status == 0 and "account 102" in out
    assert run("calls", "--send")[0] == 0
    assert calls(sandbox) == [("963883333", 102, 2)]
    status, out, err = run("calls", "--assign", kept["clave"], "x")
    assert status == 2 and "--assign" in one_error_line(err)


@pytest.mark.parametrize("email", ["nadie", "a\tb@c.es", "a b@c.es"])
def test_config_refuses_a_user_that_is_no_email_address(sandbox, run, workdir, email):
    before = (workdir / "config.ini").read_bytes()
    status, out, err = run("config", "--usuario", email)
    assert (status, out) == (2, "")
    assert "not an e-mail address" in one_error_line(err)
    assert (workdir / "config.ini").read_bytes() == before


def test_a_start_that_is_no_time_is_a_usage_error(sandbox, capsys):
    with pytest.raises(SystemExit) as exited:
        command.main(["call", "912345678", "--start", "yesterday"])
    assert exited.value.code == 2 and "not a time in ISO form" in capsys.readouterr().err
    assert calls(sandbox) == []


# ---------------------------------------------------------------- lookup

def test_lookup_prints_the_company_record(sandbox, run):
    status, out, err = run("lookup", "Bodegas", "Rioja", "Alta")
    assert (status, err) == (0, "")
    record = json.loads(out)
    assert (record["Razón Social"], record["Poblacion"], record["Cif"], record["Direccion"]) == (
        "BODEGAS RIOJA ALTA SA", "HARO", "A26012345", "AV VIZCAYA 8")
    assert '\n  "Actividad": "Elaboración de vinos",\n' in out


def test_lookup_with_several_hits_asks_in_the_choice_window(sandbox, run, sg):
    sg.script(("-exportar-", {"-LISTBOX-": ["TALLERES GARCIA E HIJOS SA"]}))
    status, out, err = run("lookup", "talleres", "garcia")
    assert (status, err) == (0, "")
    assert json.loads(out)["Razón Social"] == "TALLERES GARCIA E HIJOS SA"
    (window,) = sg.windows
    assert window["-LISTBOX-"].args[0] == ["TALLERES GARCIA SL", "TALLERES GARCIA E HIJOS SA"]


@pytest.mark.parametrize("choice", [None, "no such company"])
def test_lookup_with_nothing_found_or_chosen_is_status_1(sandbox, run, sg, choice):
    sg.script(CLOSED)
    status, out, err = run("lookup", *(["talleres"] if choice is None else choice.split()))
    assert (status, out) == (1, "")
    assert one_error_line(err).startswith("telvoro: the directory has no company matching")
    assert len(sg.windows) == (1 if choice is None else 0)


# ---------------------------------------------------------------- config

def test_config_opens_the_window_with_the_crm_fields_and_the_sample_company(sandbox, run, sg):
    sg.script(CLOSED)
    status, out, err = run("config")
    assert (status, err) == (0, "")
    (window,) = sg.windows
    assert "Telvoro" in window.title
    assert ("GET", "/api/v4/extrafields/accounts") in [(r.method, r.path) for r in sandbox.crm.requests]
    assert "/Actividad/MERCADONA/" in sandbox.directory.paths()
    assert sg.popups == []


def test_config_without_credentials_opens_the_window_once_and_logs_nobody_in(sandbox, run, sg, workdir):
    (workdir / "config.ini").unlink()
    sg.script(CLOSED)
    status, out, err = run("config")
    assert (status, err, len(sg.windows)) == (0, "", 1)
    assert sandbox.crm.requests == []


def test_config_with_refused_credentials_still_opens_the_window(sandbox, run, sg, workdir):
    (workdir / "config.ini").write_text("[api]\napi_key = key-1\nprivate_key = wrong-secret\n", encoding="utf-8")
    sg.script(CLOSED)
    status, out, err = run("config")
    assert (status, len(sg.windows)) == (0, 1)
    line = one_error_line(err)
    assert "refused" in line and "config.ini" in line and "without the CRM's extra fields" in line
    assert "wrong-secret" not in err


# ---------------------------------------------------------------- errors

def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def silent_server():
    """A server that takes connections and never answers."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        yield "http://127.0.0.1:%d/api/v4" % listener.getsockname()[1]


SECRET = "s3cr3t-Pr1vate"


def malformed(text):
    def write(workdir, monkeypatch, request):
        (workdir / "config.ini").write_text(text, encoding="utf-8")
    return write


def no_display(workdir, monkeypatch, request):
    monkeypatch.delenv("DISPLAY", raising=False)



def network_down(workdir, monkeypatch, request):
    monkeypatch.setenv("TELVORO_FM_API_URL", "http://127.0.0.1:%d/api/v4" % closed_port())


def time_out(workdir, monkeypatch, request):
    monkeypatch.setenv("TELVORO_FM_API_URL", request.getfixturevalue("silent_server"))
    monkeypatch.setenv("TELVORO_HTTP_TIMEOUT", "0.3")


def wrong_credentials(workdir, monkeypatch, request):
    (workdir / "config.ini").write_text("[api]\napi_key = key-1\nprivate_key = %s\n" % SECRET, encoding="utf-8")


def no_config_ini(workdir, monkeypatch, request):
    (workdir / "config.ini").unlink()


def a_key_missing(workdir, monkeypatch, request):
    (workdir / "config.ini").write_text("[api]\napi_key = key-1\n", encoding="utf-8")


def crm_address(suffix):
    """The sandbox CRM's address with `suffix` after it: a server that is not the API there."""
    def point(workdir, monkeypatch, request):
        monkeypatch.setenv("TELVORO_FM_API_URL", request.getfixturevalue("sandbox").crm.api_url + suffix)
    return point


def address_variable(value):
    def point(workdir, monkeypatch, request):
        monkeypatch.setenv("TELVORO_FM_API_URL", value)
    return point


def undecodable(workdir, monkeypatch, request):
    (workdir / "config.ini").write_bytes(b"[api]\napi_key = key-1\nprivate_key = \x81%s\n" % SECRET.encode())


def config_ini_is_a_folder(workdir, monkeypatch, request):
    (workdir / "config.ini").unlink()
    (workdir / "config.ini").mkdir()


@pytest.mark.parametrize("argv, breaking, expected", [
    pytest.param(["config"], no_display,
                 "cannot open the configuration window: there is no display (DISPLAY is not set)",
                 marks=NO_DISPLAY_IS_X11),
    (["crm", "list", "accounts"], network_down, "cannot reach the CRM at http://127.0.0.1:"),
    (["crm", "phone", "912345678"], time_out, "no answer in time from the CRM at http://127.0.0.1:"),
    (["crm", "fields"], wrong_credentials,
     "the CRM refused the API key and private key of config.ini: run `telvoro config` to change them"),
    (["crm", "phone", "912345678"], no_config_ini,
     "no API credentials in config.ini: run `telvoro config` to enter them"),
    (["crm", "get", "accounts", "101"], a_key_missing,
     "config.ini: [api] has no private_key: run `telvoro config` to enter it"),
    (["crm", "list", "accounts"], malformed("[api]\napi_key = key-1\nprivate_key = x\n%s\n" % SECRET),
     "config.ini is not a valid settings file (line 4)"),
    (["crm", "list", "accounts"], malformed("api_key = key-1\nprivate_key = %s\n" % SECRET),
     "config.ini is not a valid settings file (line 1)"),
    (["crm", "list", "accounts"], malformed("[api]\napi_key = key-1\nprivate_key = %s%%x\n" % SECRET),
     "config.ini: the value of private_key in [api] has a % that is not doubled"),
    (["config"], malformed("[api]\napi_key = key-1\napi_key = %s\n" % SECRET),
     "config.ini is not a valid settings file (line 3)"),
    (["crm", "list", "accounts"], config_ini_is_a_folder, "config.ini"),
    (["crm", "list", "accounts"], undecodable,
     "'cp1250' codec can't decode byte 0x81 in position 36: character maps to <undefined> (config.ini is neither "
     "UTF-8 text (not at byte 36) nor cp1250 text; tried utf-8, then cp1250)"),
    (["crm", "phone", "91'2"], None,
     "not a telephone number: \"91'2\": a telephone number holds only ASCII digits, blanks and + - . ( )"),
    (["crm", "list", "accounts"], crm_address("/"),
     "the CRM at http://127.0.0.1:"),
    (["crm", "fields"], crm_address("/../v3"), "the CRM at http://127.0.0.1:"),
    (["crm", "fields"], address_variable("not-a-url"),
     "TELVORO_FM_API_URL='not-a-url' is not a web address of the CRM: give one starting with http:// or https://"),
    (["lookup", ""], None, "usage: telvoro lookup NAME...: the name of a company, not an empty text"),
    (["lookup", " ", " "], None, "usage: telvoro lookup NAME...: the name of a company, not an empty text"),
    pytest.param(["lookup", "talleres", "garcia"], no_display,
                 "2 companies match 'talleres garcia' and there is no display to choose in (there is no display "
                 "(DISPLAY is not set)): TALLERES GARCIA SL; TALLERES GARCIA E HIJOS SA; give more words of the name",
                 marks=NO_DISPLAY_IS_X11),
], ids=["no display", "network down", "time-out", "wrong credentials", "no credentials", "a key missing",
        "a line without =", "no section", "a lone %", "a key twice", "config.ini is a folder", "undecodable",
        "not a number",
        "a trailing /", "a wrong path", "not an address", "an empty name", "a name of blanks",
        "several hits without a display"])
def test_a_failure_ends_with_one_line_and_status_2(sandbox, run, sg, workdir, monkeypatch, request,
                                                     argv, breaking, expected):
    if breaking is not None:
        breaking(workdir, monkeypatch, request)
    status, out, err = run(*argv)
    assert (status, out) == (2, "")
    line = one_error_line(err)
    assert line.startswith("telvoro: " + expected)
    assert SECRET not in err and sg.windows == []


@pytest.mark.parametrize("suffix, said", [("/", "answered the login with HTTP 401: is TELVORO_FM_API_URL="),
                                          ("/../v3", "answered the login with HTTP 404: is TELVORO_FM_API_URL=")],
                         ids=["a trailing /", "a 404 on the login"])
def test_a_wrong_crm_address_is_no_refusal_of_the_credentials(sandbox, run, monkeypatch, suffix, said):
    monkeypatch.setenv("TELVORO_FM_API_URL", sandbox.crm.api_url + suffix)
    status, out, err = run("crm", "fields")
    line = one_error_line(err)
    assert status == 2 and said in line and "refused" not in line
    assert ("(without the trailing /)" in line) == (suffix == "/")


@pytest.mark.parametrize("argv", [["crm", "phone", "912345678"], ["crm", "list", "accounts"], ["crm", "fields"],
                                  ["crm", "get", "accounts", "101"]])
@pytest.mark.parametrize("text", [None, "# mine\n[api]\nAPI_KEY = key-1\nprivate_key : secret-1\n",
                                  "# mine\n[windows]\nidioma = es\n"], ids=["no file", "credentials", "no api"])
def test_crm_commands_never_create_or_rewrite_config_ini(sandbox, run, workdir, argv, text):
    path = workdir / "config.ini"
    path.unlink()
    if text is not None:
        path.write_text(text, encoding="utf-8")
    run(*argv)
    assert (path.read_text(encoding="utf-8") if path.exists() else None) == text
    # Only a lookup with credentials opens the local store (the index of telephones).
    store = ["telvoro.sqlite3"] if argv[:2] == ["crm", "phone"] and text is not None and "API_KEY" in text else []
    # (its -wal and -shm files stay while the process keeps it open for the next ring)
    names = {name[:-4] if name.endswith(("-wal", "-shm")) else name for name in os.listdir(workdir)}
    assert sorted(names) == ([] if text is None else ["config.ini"] + store)


@WINE_RUNS_NO_LAUNCHER
def test_the_console_script_prints_no_traceback(tmp_path):
    (tmp_path / "config.ini").write_text("[api]\napi_key = key-1\nprivate_key = %s\n" % SECRET, encoding="utf-8")
    env = dict(os.environ, TELVORO_FM_API_URL="http://127.0.0.1:%d/api/v4" % closed_port())
    result = subprocess.run([TELVORO, "crm", "phone", "912345678"], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (2, "")
    assert one_error_line(result.stderr).startswith("telvoro: cannot reach the CRM at http://127.0.0.1:")
    assert SECRET not in result.stderr


def native_panic(name):
    """What a panic of a native helper is: w3lib's own on a page cut off after "<meta"."""
    import w3lib.encoding

    w3lib.encoding.html_to_unicode(None, b"<html><head><meta")


def w3lib_panics():
    """Whether this w3lib's native helper panics on such a page (2.5, plain Python, has none)."""
    try:
        native_panic("acme")
    except BaseException as error:
        return type(error).__name__ == "PanicException"
    return False


class Escaping(BaseException):
    """Neither an Exception nor SystemExit or KeyboardInterrupt."""


def escaping(name):
    raise Escaping("out of everything")


@pytest.mark.parametrize("lookup, last_line", [
    (native_panic, "telvoro: PanicException: range start index"),
    (escaping, "telvoro: Escaping: out of everything"),
], ids=["a native library's panic", "a BaseException"])
def test_the_last_guard_turns_anything_into_one_line_last_on_stderr(sandbox, monkeypatch, capfd, lookup,
                                                                      last_line):
    if lookup is native_panic and not w3lib_panics():
        pytest.skip("this w3lib has no native helper that panics on a page cut off after <meta")
    monkeypatch.setattr(fichaweb, "fichaweb", lookup)
    status = command.main(["lookup", "acme"])
    out, err = capfd.readouterr()
    assert (status, out) == (2, "")
    assert err.splitlines()[-1].startswith(last_line), err
    assert "Traceback" not in err


def raising(error):
    def lookup(name):
        raise error
    return lookup


def test_an_interrupt_is_still_said_as_such(sandbox, monkeypatch, run):
    monkeypatch.setattr(fichaweb, "fichaweb", raising(KeyboardInterrupt()))
    status, out, err = run("lookup", "acme")
    assert (status, out, one_error_line(err)) == (130, "", "telvoro: interrupted")


def test_an_exit_goes_through_the_last_guard(sandbox, monkeypatch):
    monkeypatch.setattr(fichaweb, "fichaweb", raising(SystemExit(7)))
    with pytest.raises(SystemExit) as ended:
        command.main(["lookup", "acme"])
    assert ended.value.code == 7


# ---------------------------------------------------------------- demo

def served_addresses(out):
    return [line.split()[-1] for line in out.splitlines() if line.startswith("Sandbox ")]


def assert_demo_road(out):
    assert "Accounts with the telephone number +34912345678" in out
    assert "Talleres García SL  912 34 56 78" in out
    record = json.loads(out[out.index("{\n"):out.index("\n}\n") + 2])
    assert record["Razón Social"] == "BODEGAS RIOJA ALTA SA" and record["Pais"] == "España"
    assert "Call 1000 logged for Ramón García Ortega (Talleres García SL): " in out
    assert "New account MERCADONA SA: " in out and "Call 1002 logged for MERCADONA SA: " in out
    assert "  CIF: A46103834\n  Población: TAVERNES BLANQUES\n" in out


def assert_sandbox_gone(out):
    for address in served_addresses(out):
        parts = urllib.parse.urlsplit(address)
        assert parts.hostname == "127.0.0.1"
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection((parts.hostname, parts.port), timeout=5).close()
    folder = next(line.split()[2] for line in out.splitlines() if line.startswith("Working folder:"))
    assert not os.path.exists(folder)


@pytest.fixture
def pristine(workdir, monkeypatch):
    """No address variable set; what the demo leaves behind is checked."""
    for name in ADDRESS_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    yield
    assert [name for name in ADDRESS_VARIABLES if name in os.environ] == []
    assert os.getcwd() == str(workdir) and list(workdir.iterdir()) == []


def test_demo_without_windows_prints_the_record_and_the_account(pristine, run, sg):
    status, out, err = run("demo", "--no-gui")
    assert (status, err, sg.windows) == (0, "", [])
    assert_demo_road(out)
    # After the call: the note in the CRM's call, and the missed call's task for the account's owner.
    note = out[out.index("A note after that call"):].splitlines()
    assert note[1] == "The CRM's call 1000 holds the note:"
    assert note[2] == crm_api.textosllamadas()["atendida"] + ": Quiere presupuesto para 200 botellas"
    assert re.search(r"^Call 1003 logged for Ramón García Ortega \(Talleres García SL\): ", out, re.M)
    assert re.search(r"^Its call-back task in the CRM's calendar \(task \d+, for user Marta Recepción\): "
                     r".+ Ramón García Ortega, Talleres García SL \(\+34912345678\), \d{4}/\d\d/\d\d \d\d:\d\d$",
                     out, re.M)
    assert_sandbox_gone(out)


def test_demo_with_faults_keeps_the_calls_and_sends_each_once(pristine, run, sg):
    status, out, err = run("demo", "--no-gui", "--faults")
    assert (status, err) == (0, "")
    assert out.count(call_road.KEPT_LINE) == 2
    final = out[out.index("The CRM holds each call once"):].splitlines()
    assert sum(1 for line in final if crm_api.textosllamadas()["entregada"] in line) == 2
    assert_sandbox_gone(out)


@NO_DISPLAY_IS_X11
def test_demo_without_a_display_says_so_and_opens_no_window(pristine, run, sg, monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    status, out, err = run("demo")
    assert (status, sg.windows) == (0, [])
    assert err == "telvoro demo: there is no display (DISPLAY is not set); going on without windows, as with --no-gui\n"
    assert_demo_road(out)


def demo_in_the_real_toolkit(run, monkeypatch):
    """telvoro demo, its configuration window opened in the real toolkit and closed by the window manager."""
    import FreeSimpleGUI
    from driven_toolkit import DrivenToolkit, close_by_window_manager

    theme = FreeSimpleGUI.theme()
    toolkit = DrivenToolkit([close_by_window_manager])
    monkeypatch.setattr(conf, "sg", toolkit)
    monkeypatch.setattr(fichaweb, "sg", toolkit)
    try:
        status, out, err = run("demo")
    finally:
        FreeSimpleGUI.theme(theme)
    return status, out, err, toolkit


def test_demo_opens_the_configuration_window_in_the_real_toolkit(pristine, run, x_display, monkeypatch, opened_pages):
    status, out, err, toolkit = demo_in_the_real_toolkit(run, monkeypatch)
    assert (status, err) == (0, "")
    assert_demo_road(out)
    # A popup (the CRM or the directory failing) would have failed the demo.
    (window,) = toolkit.windows
    assert "Telvoro" in window.Title and window.is_closed() and toolkit.actions == []
    # The screen pop: the new account's page, which the sandbox served.
    (page,) = opened_pages
    assert page in out and "/web/#/companies/1001" in page
    assert_sandbox_gone(out)


def test_the_demo_says_when_the_screen_pop_found_no_browser(pristine, run, x_display, monkeypatch):
    import webbrowser

    class NoBrowserHere(webbrowser.BaseBrowser):
        def open(self, url, new=0, autoraise=True):
            return False
    monkeypatch.setattr(webbrowser, "get", lambda using=None: NoBrowserHere("refusing"))
    status, out, err, toolkit = demo_in_the_real_toolkit(run, monkeypatch)
    assert (status, err) == (0, "")
    assert_demo_road(out)  # the tour goes on past it
    (line,) = [line for line in out.splitlines() if line.startswith("The screen pop failed: ")]
    assert line.endswith(" in a browser: refusing did not open it; the call is logged all the same")
    assert_sandbox_gone(out)


def test_python_m_telvoro_is_the_command(tmp_path):
    result = subprocess.run([sys.executable, "-m", "telvoro", "--help"], cwd=tmp_path, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0 and result.stdout.startswith("usage: ")
    found = shutil.which("telvoro", path=sysconfig.get_path("scripts"))
    assert found is not None and os.path.splitext(found)[0] == TELVORO  # telvoro.exe on Windows
