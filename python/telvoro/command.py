"""The telvoro command: the CRM modules from a shell.

A thin host program over crm_api, fichaweb and conf: it parses the command
line, calls the modules and prints what they return. Every failure ends
with one line on stderr, "telvoro: ...", never a traceback and never a
credential. Exit status: 0 done, 1 nothing found, 2 an error (a wrong
command line included).

The modules are imported only by the commands that use them, so --help
reads and writes nothing.
"""
import argparse
import itertools
import json
import os
import signal
import sys
import tempfile

PROG = "telvoro"
NOT_FOUND = 1
FAILED = 2

# The credentials read from config.ini in this run: masked in any line printed.
_secrets = set()


class Failure(Exception):
    """Ends the command with this one line on stderr."""

    def __init__(self, line, status=FAILED):
        super().__init__(line)
        self.status = status


# -- what the user reads -----------------------------------------------------

def _masked(text):
    # Every credential that is not empty, as the modules mask them.
    for secret in _secrets:
        if secret:
            text = text.replace(secret, "***")
    return text


def _say_error(line):
    print("%s: %s" % (PROG, _masked(line)), file=sys.stderr)


def _print_json(value):
    print(json.dumps(value, ensure_ascii=False, indent=2))


# Where each service is, when an error does not say: the variable that moves it.
ADDRESS_VARIABLES = {"the CRM": "TELVORO_FM_API_URL", "the company directory": "TELVORO_DIRECTORY_URL"}


def _origin(error, service):
    """scheme://host:port of the request that failed: as requests knows it,
    or as the service's address variable gives it."""
    request = getattr(error, "request", None)
    url = getattr(request, "url", None) or os.environ.get(ADDRESS_VARIABLES.get(service, ""))
    if not url:
        return "its address"
    from urllib.parse import urlsplit

    parts = urlsplit(url)
    return "%s://%s" % (parts.scheme, parts.netloc)


def _os_reason(error):
    """The operating system's words inside a requests error ("Connection
    refused"): the first OSError with a number among its causes."""
    pending, seen = [error], set()
    while pending:
        current = pending.pop(0)
        if not isinstance(current, BaseException) or id(current) in seen:
            continue
        seen.add(id(current))
        if isinstance(current, OSError) and current.errno is not None and current.strerror:
            return current.strerror
        pending += [current.__cause__, current.__context__, getattr(current, "reason", None)] + list(current.args)
    return None


def _settings_line(error):
    """What is wrong with config.ini, without quoting any of its lines: they
    may hold the private key."""
    import configparser

    if isinstance(error, configparser.InterpolationError):
        return ("config.ini: the value of %s in [%s] has a %% that is not doubled (write %%%% for a %%)"
                % (error.option, error.section))
    line = getattr(error, "lineno", None)
    errors = getattr(error, "errors", None)
    if line is None and errors:
        line = errors[0][0]
    where = " (line %s)" % line if line is not None else ""
    return "config.ini is not a valid settings file%s: mend it, or move it away and run `telvoro config`" % where


def describe(error, service):
    """One line for an exception raised while talking to `service`."""
    import configparser

    requests = sys.modules.get("requests")
    variable = ADDRESS_VARIABLES.get(service)
    if isinstance(error, configparser.Error):
        return _settings_line(error)
    invalid_address = () if requests is None else (
        requests.exceptions.MissingSchema, requests.exceptions.InvalidSchema, requests.exceptions.InvalidURL)
    if invalid_address and isinstance(error, invalid_address) and variable and os.environ.get(variable):
        return "%s=%r is not a web address of %s: give one starting with http:// or https:// (%s)" % (
            variable, os.environ[variable], service, error)
    if requests is not None and isinstance(error, requests.exceptions.Timeout):
        return ("no answer in time from %s at %s (TELVORO_HTTP_TIMEOUT sets the seconds, 30 by default)"
                % (service, _origin(error, service)))
    if requests is not None and isinstance(error, requests.exceptions.ConnectionError):
        reason = _os_reason(error)
        return "cannot reach %s at %s%s: is the network up?" % (
            service, _origin(error, service), " (%s)" % reason if reason else "")
    first = str(error.args[0]) if error.args else ""
    crm_api = sys.modules.get("crm_api")
    if crm_api is not None and isinstance(error, crm_api.LoginRechazado):
        # An API base ending in / sends the login elsewhere, whatever answers there.
        if error.status in (200, 400, 401, 403) and not os.environ.get(variable or "", "").endswith("/"):
            return "the CRM refused the API key and private key of config.ini: run `telvoro config` to change them"
        return _wrong_address_line(service, variable, "answered the login with HTTP %s" % error.status,
                                   error.mensaje)
    if isinstance(error, KeyError) and getattr(error, "filename", None):
        return "%s: run `telvoro config` to enter it" % first
    if isinstance(error, ValueError) and getattr(error, "peticion", None) == "login":
        return _wrong_address_line(service, variable, "did not answer the login as the CRM does", error.mensaje)
    if isinstance(error, OSError) and error.filename is not None:
        return "%s: %s" % (os.fsdecode(error.filename), error.strerror or error)
    if isinstance(error, ImportError):
        if error.name == "tkinter" or error.name == "_tkinter":
            return "this Python has no tkinter, which the windows need (Debian: apt-get install python3-tk)"
        return "cannot import %s: %s" % (error.name or "a module", error)
    if type(error).__name__ == "TclError":
        return "cannot open a window: %s" % error
    if isinstance(error, ValueError):
        return str(error)
    if requests is not None and isinstance(error, requests.exceptions.RequestException):
        return "%s: %s" % (service, error)
    return "%s: %s" % (type(error).__name__, error)


def _wrong_address_line(service, variable, what_happened, details):
    """The server at the address is not the service (a wrong path, a trailing /...)."""
    address = os.environ.get(variable or "")
    where = "%s=%s" % (variable, address) if address else "its default address"
    hint = " (without the trailing /)" if address and address.endswith("/") else ""
    return "%s at %s %s: is %s right%s? %s" % (
        service, _origin(None, service), what_happened, where, hint, details)


def _display_missing():
    """Why no window can open here, or None when one can."""
    if sys.platform in ("win32", "darwin"):
        return None
    if not os.environ.get("DISPLAY"):
        return "there is no display (DISPLAY is not set)"
    return None


# -- the modules -------------------------------------------------------------

def _credentials():
    """config.ini's API credentials, read as the CRM client reads them and
    without creating or changing the file; None when there are none to log in with."""
    import crm_api

    credentials = crm_api.credenciales()
    if credentials is not None:
        _secrets.update(credentials)
    return credentials


def _crm_client():
    """A logged-in client; a Failure when config.ini has no credentials (the
    client would stop the process with a popup)."""
    import crm_api

    if _credentials() is None:
        raise Failure("no API credentials in config.ini: run `telvoro config` to enter them")
    return crm_api.apicrmforce()


def _failed_status(client):
    """The HTTP status of the client's last answer when it is an error answer."""
    status = client.ultimoestado
    return status if status is not None and status >= 400 else None


def _checked(client, answer):
    """The answer; an error answer of the service (told by its HTTP status,
    not by its keys) ends the command in one line."""
    status = _failed_status(client)
    if status is not None:
        import crm_api

        raise Failure("the CRM answered HTTP %d: %s" % (status, crm_api.mensajerespuesta(answer)))
    return answer


def _from_the_crm(client, operation, *args, **kwargs):
    """What operation(*args, **kwargs) returns, checked as above."""
    client.ultimoestado = None  # an earlier answer's status says nothing of this one
    try:
        answer = operation(*args, **kwargs)
    except ValueError as error:  # an error answer where a listing was due
        status = getattr(error, "status", None) or _failed_status(client)
        if status is None:
            raise
        raise Failure("the CRM answered HTTP %d: %s" % (status, getattr(error, "mensaje", error)))
    return _checked(client, answer)


def _progress_on_stderr(what):
    """A listing's progress: a few pages come at once; past them, a count
    now and then."""
    pages = itertools.count(1)

    def progress(count):
        page = next(pages)
        if page >= 4 and page % 10 == 4:
            print("%s: %d %s read so far..." % (PROG, count, what), file=sys.stderr, flush=True)
    return progress


def _telephones(account):
    return ", ".join(str(account[key]) for key in ("phone", "phone2", "phone3") if account.get(key))


def _print_accounts(accounts):
    rows = [("name", "telephones", "web_url")]
    rows += [(str(account.get("name", "")), _telephones(account), account["web_url"]) for account in accounts]
    widths = [max(len(row[column]) for row in rows) for column in range(2)]
    for name, telephones, web_url in rows:
        print("%s  %s  %s" % (name.ljust(widths[0]), telephones.ljust(widths[1]), web_url))


def _find_by_telephone(client, number):
    accounts = _from_the_crm(client, client.buscatelefono, number)
    if not accounts:
        raise Failure("no account has the telephone number %s" % number, NOT_FOUND)
    _print_accounts(accounts)


def _look_company_up(name):
    import fichaweb

    if _display_missing():
        record = _look_up_without_windows(fichaweb, name)
    else:
        record = fichaweb.fichaweb(name)
    if not record:
        raise Failure("the directory has no company matching %r (or none was chosen)" % name, NOT_FOUND)
    _print_json(record)


def _look_up_without_windows(fichaweb, name):
    """fichaweb(name) with a toolkit that opens no window: several hits end
    the command with their names instead of a choice window."""
    class SeveralHits(Exception):
        pass

    class NoWindows:
        """What the choice window asks of the toolkit; its Listbox holds the hits."""
        LISTBOX_SELECT_MODE_MULTIPLE = "multiple"
        WIN_CLOSED = None

        def __getattr__(self, name):
            return lambda *args, **kwargs: None

        def Listbox(self, values, **kwargs):
            raise SeveralHits(list(values))

    toolkit = fichaweb.sg
    fichaweb.sg = NoWindows()
    try:
        return fichaweb.fichaweb(name)
    except SeveralHits as hits:
        names = hits.args[0]
        raise Failure("%d companies match %r and there is no display to choose in (%s): %s; "
                      "give more words of the name" % (len(names), name, _display_missing(), "; ".join(names)))
    finally:
        fichaweb.sg = toolkit


def _configuration_window(make_client):
    """conf.conf() and then its main window, with the client make_client()
    gives (or None); conf.conf() opens that window by itself when config.ini
    has no credentials, so then it is not opened twice."""
    import conf

    have_credentials = _credentials() is not None
    settings = conf.conf()
    if have_credentials:
        settings.crm_api = make_client()
        settings.inicioconfig()


def _client_for_the_window():
    """The client whose extra fields the window lists; None, said in one
    line, when it cannot log in: the window is where that gets mended."""
    try:
        return _crm_client()
    except Exception as error:  # noqa: BLE001 (told to the user; the window opens all the same)
        if isinstance(error, Failure):
            line = str(error)
        else:
            line = describe(error, "the CRM")
        _say_error("%s; the window opens without the CRM's extra fields" % line)
        return None


# -- the commands ----------------------------------------------------------------

def command_config(arguments):
    if arguments.usuario is not None:
        import crm_api

        crm_api.guardausuario(arguments.usuario)
        print("config.ini: the switchboard user is now %s (checked against the CRM at the first call)"
              % arguments.usuario.strip())
        return 0
    missing = _display_missing()
    if missing:
        raise Failure("cannot open the configuration window: %s" % missing)
    _configuration_window(_client_for_the_window)
    return 0


def command_lookup(arguments):
    name = " ".join(arguments.name).strip()
    if not name:
        raise Failure("usage: telvoro lookup NAME...: the name of a company, not an empty text")
    _look_company_up(name)
    return 0


def command_crm_phone(arguments):
    _find_by_telephone(_crm_client(), arguments.number)
    return 0


class _JsonListOnStdout:
    """A JSON list printed a page of records at a time, as _print_json would
    print it whole: a long listing is never held in memory."""

    def __init__(self):
        self.written = 0

    def page(self, records):
        for record in records:
            text = json.dumps(record, ensure_ascii=False, indent=2).replace("\n", "\n  ")
            sys.stdout.write(("[\n  " if self.written == 0 else ",\n  ") + text)
            self.written += 1
        sys.stdout.flush()

    def close(self):
        print("[]" if self.written == 0 else "\n]")


def command_crm_list(arguments):
    client = _crm_client()
    listing = _JsonListOnStdout()
    _from_the_crm(client, client.Listacompleta, arguments.entity, where=arguments.where,
                  avance=_progress_on_stderr(arguments.entity), porpagina=listing.page)
    listing.close()
    return 0


# The service answers an id it does not know with 400 Bad Request.
NOT_FOUND_STATUS = 400


def command_crm_get(arguments):
    client = _crm_client()
    record = client.info(arguments.entity, arguments.id)
    if client.ultimoestado == NOT_FOUND_STATUS:
        raise Failure("the CRM has no %s with the id %s" % (arguments.entity, arguments.id), NOT_FOUND)
    _print_json(_checked(client, record))
    return 0


def command_crm_fields(arguments):
    client = _crm_client()
    _print_json(_from_the_crm(client, client.listalibres, arguments.resource))
    return 0


# -- telvoro call ----------------------------------------------------------------

CALL_KINDS = {"incoming": "entrante", "outgoing": "saliente", "missed": "perdida"}
# Said, and exit 0, when the CRM cannot take the call now: the journal keeps it.
KEPT_LINE = "the CRM could not be reached; the call is kept and will be sent later"


def _account_line(account):
    return "%s  %s  (id %s)" % (account.get("name", ""), _telephones(account), account.get("id"))


def _choose_account(accounts, number):
    """The account the user picks in a window; None when none is picked."""
    import crm_api

    return crm_api.eligecuenta(accounts, number)


def _checked_call(arguments):
    """The call as it will be logged, checked before anything is created,
    sent or kept: a typo is said as such even when the CRM is down."""
    import datetime

    import crm_api

    if arguments.start is not None and arguments.start.tzinfo is not None:
        arguments.start = arguments.start.astimezone().replace(tzinfo=None)
    if arguments.start is not None:
        end = arguments.start + datetime.timedelta(seconds=arguments.duration or 0)
        if end > datetime.datetime.now() + datetime.timedelta(minutes=1):
            raise Failure("--start and --duration give a call that ends in the future (%s)" % end.isoformat(" "))
    return crm_api.comprueballamada(arguments.number, CALL_KINDS[arguments.kind], inicio=arguments.start,
                                    duracion=arguments.duration)


def _out_of_reach(error):
    """Whether the CRM cannot take anything now: down, silent, or refusing
    the login (the client's KeyError). The call is then kept for later."""
    import requests

    return isinstance(error, (requests.exceptions.ConnectionError, requests.exceptions.Timeout, KeyError))


def _keep_for_later(checked, account_id):
    """Keeps the call; a caller the local index knows is shown, and its one
    account goes with the call."""
    import crm_api

    contact_id = None
    if account_id is None and not _withheld(checked["ntlf"]):
        try:
            callers = crm_api.buscaenindice(checked["ntlf"], personas=True)
        except LookupError:  # no index yet: the delivery looks the caller up
            callers = []
        kept = crm_api.eleccion(checked["ntlf"]) if len(callers) > 1 else None
        callers = [caller for caller in callers if caller["cuenta"]["id"] == kept] or callers
        for caller in callers:
            person = "" if caller["contacto"] is None else "%s, " % _person(caller["contacto"])
            print("Known caller: %s%s  %s" % (person, caller["cuenta"].get("name"), caller["web_url"]))
        if len(callers) == 1:
            account_id = callers[0]["cuenta"]["id"]
            contact_id = None if callers[0]["contacto"] is None else callers[0]["contacto"]["id"]
    crm_api.guardallamada(checked["ntlf"], checked["tipo"], inicio=checked["inicio"], fin=checked["fin"],
                          cuenta=account_id, contacto=contact_id, clave=checked["clave"])
    print(KEPT_LINE)
    return 0


def _journal_entry(clave):
    import crm_api

    return next(entry for entry in crm_api.pendientes(todas=True) if entry["clave"] == clave)


def _set_aside(client, checked, line, status):
    """Keeps the call without an account (the journal sets it aside) and
    ends the command with `line`."""
    client.registrallamada(checked["ntlf"], checked["tipo"], inicio=checked["inicio"], fin=checked["fin"],
                           clave=checked["clave"])
    raise Failure("%s; the call is kept set aside (telvoro calls --assign %s ID)" % (line, checked["clave"]),
                  status)


def _person(contact):
    """A contact's name, as the CRM holds it."""
    return " ".join(str(contact[key]) for key in ("firstName", "lastName") if contact.get(key))


def _withheld(number):
    """Caller ID without a number ("anonymous", ""): the modules take the call
    and never look it up."""
    return not any(character.isdigit() for character in number)


def _caller_account(client, arguments, checked):
    """The calling account and its page, and the contact calling (or None):
    the one the number finds, the one kept or chosen among several, or one
    made from the directory record of --company."""
    import crm_api

    if arguments.account is not None:
        found = _from_the_crm(client, client.Lista, "accounts", where="id = %d" % arguments.account)
        if not found:
            raise Failure("the CRM has no account with the id %d; nothing logged" % arguments.account, NOT_FOUND)
        if not _withheld(arguments.number):
            crm_api.guardaeleccion(arguments.number, arguments.account)
        return found[0], found[0]["web_url"], None
    if _withheld(arguments.number):
        _set_aside(client, checked, "a withheld number (%r) is not looked up; say the account with --account ID"
                   % arguments.number, NOT_FOUND)
    callers = _from_the_crm(client, client.buscallamante, arguments.number)
    if len(callers) > 1:
        kept = None if arguments.choose else crm_api.eleccion(arguments.number)
        callers = [caller for caller in callers if caller["cuenta"]["id"] == kept] or callers
    if len(callers) > 1:
        accounts = [caller["cuenta"] for caller in callers]
        missing = _display_missing()
        if missing:
            lines = "".join("\n  %s" % _account_line(account) for account in accounts)
            _set_aside(client, checked, "%d accounts have the number %s; say which with --account ID%s"
                       % (len(accounts), arguments.number, lines), FAILED)
        chosen = _choose_account(accounts, arguments.number)
        if chosen is None:
            _set_aside(client, checked, "no account was chosen", FAILED)
        crm_api.guardaeleccion(arguments.number, chosen["id"])
        callers = [caller for caller in callers if caller["cuenta"] is chosen]
    if callers:
        return callers[0]["cuenta"], callers[0]["web_url"], callers[0]["contacto"]
    if arguments.company is None:
        _set_aside(client, checked, "no account has the telephone number %s: give --company NAME to create one "
                   "from the directory" % arguments.number, NOT_FOUND)
    import fichaweb

    record = fichaweb.fichaweb(arguments.company)
    if not record:
        _set_aside(client, checked, "the directory has no company matching %r (or none was chosen); nothing "
                   "created" % arguments.company, NOT_FOUND)
    created = client.altadesdeficha(record, arguments.number)
    account = {"id": created["id"], "name": record.get("Razón Social")}
    print("%s account %s: %s" % ("Existing" if created.get("existente") else "New", account["name"],
                                 created["web_url"]))
    for left_out in created["omitidos"]:
        print("  not filled: %s (%s)" % (left_out["campo"], left_out["motivo"]))
    return account, created["web_url"], None


def _start_time(text):
    import datetime

    try:
        return datetime.datetime.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a time in ISO form (2026-12-31T10:00:00): %r" % text)


def _seconds(text):
    try:
        seconds = int(text)
    except ValueError:
        seconds = -1
    if seconds < 0:
        raise argparse.ArgumentTypeError("not a whole number of seconds from 0: %r" % text)
    return seconds


def command_call(arguments):
    checked = _checked_call(arguments)
    if _credentials() is None:
        raise Failure("no API credentials in config.ini: run `telvoro config` to enter them")
    try:
        client = _crm_client()
        _log_the_call(client, arguments, checked)
    except Failure:
        raise
    except Exception as error:  # noqa: BLE001 (a CRM out of reach keeps the call; anything else goes on)
        if not _out_of_reach(error):
            raise
        return _keep_for_later(checked, arguments.account)
    return 0


def _log_the_call(client, arguments, checked=None):
    """telvoro call's road with this client; the account's web_url."""
    if checked is None:
        checked = _checked_call(arguments)
    try:
        client.usuario()  # said before any window opens
    except ValueError as error:
        if getattr(error, "status", None) is not None:
            raise
        client.registrallamada(checked["ntlf"], checked["tipo"], inicio=checked["inicio"], fin=checked["fin"],
                               cuenta=arguments.account, clave=checked["clave"])
        raise Failure("%s; the call is kept set aside until it is set" % error)
    account, web_url, contact = _caller_account(client, arguments, checked)
    who = account.get("name") if contact is None else "%s (%s)" % (_person(contact), account.get("name"))
    opened = True
    if arguments.open:
        import webbrowser

        opened = webbrowser.open(web_url) is not False  # False: no browser could be started
    call_id = client.registrallamada(checked["ntlf"], checked["tipo"], inicio=checked["inicio"], fin=checked["fin"],
                                     cuenta=account["id"], contacto=None if contact is None else contact["id"],
                                     clave=checked["clave"])
    if call_id is not None:
        print("Call %s logged for %s: %s" % (call_id, who, web_url))
    else:
        entry = _journal_entry(checked["clave"])
        if entry["estado"] == "esperando":
            print(KEPT_LINE)
        else:
            raise Failure("the call is kept set aside: %s" % entry["motivo"])
    if not opened:
        raise Failure("could not open %s in a browser" % web_url)
    return web_url


# -- telvoro index -----------------------------------------------------------------

def command_index(arguments):
    import crm_api

    if arguments.forget is not None:
        if crm_api.olvidaeleccion(arguments.forget):
            print("The account kept for %s is forgotten: the next call asks again" % arguments.forget)
            return 0
        raise Failure("no account is kept for the number %s" % arguments.forget, NOT_FOUND)
    if arguments.status:
        state = crm_api.estadoindice()
        if state is None:
            raise Failure("the local index is not filled yet: run `telvoro index`", NOT_FOUND)
        _print_index_state(state)
        return 0
    client = _crm_client()
    pages = itertools.count(1)

    def progress(entity, count):
        if next(pages) % 20 == 1:
            print("%s: %d %s read..." % (PROG, count, entity), file=sys.stderr, flush=True)
    counts = client.llenaindice(avance=progress)
    print("The local index holds %d accounts and %d contacts (%d pages read)"
          % (counts["cuentas"], counts["contactos"], counts["paginas"]))
    return 0


def _print_index_state(state):
    import datetime

    def moment(seconds):
        return datetime.datetime.fromtimestamp(seconds).isoformat(" ", "seconds")
    print("accounts: %d\ncontacts: %d\nnumbers: %d\nchoices kept: %d\nfilled: %s\nrefreshed: %s"
          % (state["cuentas"], state["contactos"], state["numeros"], state["elecciones"],
             moment(state["llenado"]), moment(state["refrescado"])))


# -- telvoro calls -----------------------------------------------------------------

def _print_journal(entries):
    rows = [("clave", "number", "kind", "start", "s", "state", "tries", "reason")]
    for entry in entries:
        rows.append((entry["clave"], entry["ntlf"], entry["tipo"], entry["inicio"].isoformat(" "),
                     str(entry["duracion"]), entry["estado"] + ("" if entry["id"] is None else " %s" % entry["id"]),
                     str(entry["intentos"]), entry["motivo"] or ""))
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]) - 1)]
    for row in rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1])


def command_calls(arguments):
    import crm_api

    if arguments.assign is not None:
        clave, account = arguments.assign
        if not account.isdigit():
            raise Failure("--assign: the account id is a whole number, not %r" % account)
        account = int(account)
        crm_api.asignallamada(clave, account)
        print("The call %s goes to account %d at the next delivery (telvoro calls --send)" % (clave, account))
        return 0
    if arguments.send:
        client = _crm_client()
        waiting = [entry for entry in crm_api.pendientes() if entry["estado"] != "rechazada"]

        def progress(count):
            print("%s: %d of %d calls sent..." % (PROG, count, len(waiting)), file=sys.stderr, flush=True)
        sent = client.entregapendientes(ahora=True, avance=progress)
        left = crm_api.pendientes()
        print("%d calls sent; %d kept (telvoro calls lists them)" % (sent, len(left)))
        return 0
    entries = crm_api.pendientes(todas=arguments.all)
    if not entries:
        print("No call is waiting: the CRM has every call of the journal.")
        return 0
    _print_journal(entries)
    return 0


# The demo's caller gives the number in another form than the CRM stores it
# ("912 34 56 78"), and its company name has one hit in the directory.
DEMO_CALLER = "+34912345678"
DEMO_COMPANY = "Bodegas Rioja Alta"
# A caller no account knows, and the company it says it calls from.
DEMO_NEW_CALLER = "963883333"
DEMO_NEW_COMPANY = "Mercadona"


def command_demo(arguments):
    windows = not arguments.no_gui
    missing = _display_missing() if windows else None
    if missing:
        print("%s demo: %s; going on without windows, as with --no-gui" % (PROG, missing), file=sys.stderr)
        windows = False
    # A terminal's kill ends the demo like Ctrl+C: the servers stop, the folder goes.
    previous_handler = signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    faults = [kind.strip() for kind in arguments.faults.split(",") if kind.strip()] if arguments.faults else []
    # A fault that holds the answer back is met by a short time-out, not 30 s.
    previous_timeout = os.environ.get("TELVORO_HTTP_TIMEOUT")
    if faults:
        os.environ["TELVORO_HTTP_TIMEOUT"] = "2"
    try:
        return _demo_road(windows, faults)
    finally:
        signal.signal(signal.SIGTERM, previous_handler)
        if faults:
            if previous_timeout is None:
                os.environ.pop("TELVORO_HTTP_TIMEOUT", None)
            else:
                os.environ["TELVORO_HTTP_TIMEOUT"] = previous_timeout


def _demo_road(windows, faults):
    from telvoro.sandbox import Sandbox

    # The sandbox, which goes back to the former folder, ends first.
    with tempfile.TemporaryDirectory(prefix="telvoro-demo-") as folder, Sandbox(faults=faults) as sandbox:
        sandbox.welcome_in(folder)
        print("Sandbox CRM:       %s" % sandbox.crm.api_url)
        print("Sandbox directory: %s" % sandbox.directory.search_base)
        print("Working folder:    %s (its config.ini holds the sandbox's credentials)" % folder)
        print()
        client = _crm_client()
        print("Accounts with the telephone number %s (telvoro crm phone %s):" % (DEMO_CALLER, DEMO_CALLER))
        _find_by_telephone(client, DEMO_CALLER)
        print()
        print("The directory's record of %s (telvoro lookup %s):" % (DEMO_COMPANY, DEMO_COMPANY))
        _look_company_up(DEMO_COMPANY)
        print()
        if faults:
            print("The CRM meets these faults, one a call posted: %s" % ", ".join(faults))
            print()
        _demo_calls(client, windows)
        if faults:
            _demo_journal(client, rounds=len(faults) + 1)
        if windows:
            print()
            print("Opening the configuration window (telvoro config); close it to end the demo.")
            sys.stdout.flush()
            _configuration_window(lambda: client)
        print()
        print("The sandbox is stopped and its folder removed.")
    return 0


def _demo_calls(client, windows):
    """A known caller's call logged; an unknown caller made an account from
    the directory, its linked extra fields filled, and its call logged."""
    known = ["call", DEMO_CALLER, "--duration", "95"]
    print("A call from %s, 95 seconds long (telvoro %s):" % (DEMO_CALLER, " ".join(known)))
    _log_the_call(client, build_parser().parse_args(known))
    print()
    unknown = ["call", DEMO_NEW_CALLER, "--company", DEMO_NEW_COMPANY] + (["--open"] if windows else [])
    print("A call from %s, which no account has, from %s (telvoro %s):"
          % (DEMO_NEW_CALLER, DEMO_NEW_COMPANY, " ".join(unknown)))
    if windows:
        print("(its page opens in the browser: the screen pop)")
    _log_the_call(client, build_parser().parse_args(unknown))
    (account,) = client.buscatelefono(DEMO_NEW_CALLER)
    import crm_api

    labels = {crm_api.clavecampolibre(field["fieldName"]): field["description"]
              for field in client.listalibres("accounts")}
    print("Its extra fields, filled from the directory record as config.ini's links say:")
    for key, label in labels.items():
        if account.get(key) is not None:
            print("  %s: %s" % (label, account[key]))


def _demo_journal(client, rounds):
    """What the journal kept while the CRM faltered, sent again until the
    CRM has every call, each once."""
    import crm_api

    for _ in range(rounds):
        kept = crm_api.pendientes()
        if not kept:
            break
        print()
        print("Kept in the journal (telvoro calls):")
        _print_journal(kept)
        print("Sending them now (telvoro calls --send):")
        sent = client.entregapendientes(ahora=True)
        print("  %d sent, %d still kept" % (sent, len(crm_api.pendientes())))
    print()
    print("The CRM holds each call once (telvoro calls --all):")
    _print_journal(crm_api.pendientes(todas=True))


# -- the command line ------------------------------------------------------------

def build_parser():
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="The Telvoro CRM modules from a shell: the configuration window, the company "
                    "directory, the ForceManager CRM, and a demo on local sandbox servers.",
        epilog="Settings come from config.ini in the current folder; TELVORO_FM_API_URL, "
               "TELVORO_FM_WEB_URL and TELVORO_DIRECTORY_URL point at other servers. "
               "Exit status: 0 done, 1 nothing found, 2 an error.")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    config = commands.add_parser("config", help="open the configuration window on ./config.ini",
                                 description="Open the configuration window on config.ini in the current "
                                             "folder (it lists the CRM's extra fields when the CRM lets "
                                             "the credentials in).")
    config.add_argument("--usuario", metavar="EMAIL",
                        help="store the e-mail of the CRM user who answers the calls here, without a window")
    config.set_defaults(run=command_config)

    lookup = commands.add_parser("lookup", help="look a company up in the directory (JSON)",
                                 description="Look a company up by name in the company directory and "
                                             "print its record as JSON; with several hits a window asks "
                                             "which one.")
    lookup.add_argument("name", nargs="+", metavar="NAME", help="words of the company's name")
    lookup.set_defaults(run=command_lookup)

    crm = commands.add_parser("crm", help="ask the ForceManager CRM",
                              description="Ask the ForceManager CRM with the credentials of config.ini.")
    crm_commands = crm.add_subparsers(dest="crm_command", metavar="CRM_COMMAND", required=True)
    phone = crm_commands.add_parser("phone", help="the accounts with this telephone number",
                                    description="The accounts whose phone, phone2 or phone3 is this "
                                                "number in any form it may be stored in; a table of "
                                                "name, telephones and web_url.")
    phone.add_argument("number", metavar="NUMBER")
    phone.set_defaults(run=command_crm_phone)
    listing = crm_commands.add_parser("list", help="list the records of an entity (JSON)",
                                      description="List every record of an entity (accounts, contacts, "
                                                  "sales, ...) as JSON, each with its web_url, reading "
                                                  "the CRM's pages one after another.")
    listing.add_argument("entity", metavar="ENTITY")
    listing.add_argument("--where", metavar="W", help="a filter in the API's where syntax: name='Bar Pepe SL'")
    listing.set_defaults(run=command_crm_list)
    get = crm_commands.add_parser("get", help="one record (JSON)", description="Print one record as JSON.")
    get.add_argument("entity", metavar="ENTITY")
    get.add_argument("id", metavar="ID")
    get.set_defaults(run=command_crm_get)
    fields = crm_commands.add_parser("fields", help="the extra fields of a resource (JSON)",
                                     description="Print the extra-field definitions of a resource as JSON.")
    fields.add_argument("resource", nargs="?", default="accounts", metavar="RESOURCE",
                        help="accounts (the default), contacts, ...")
    fields.set_defaults(run=command_crm_fields)

    call = commands.add_parser("call", help="find the caller, log the call in the CRM",
                               description="Find the account of a caller by its number (with several, a "
                                           "window asks which, or --account says), or make one from the "
                                           "directory record of --company when none has it; log the call "
                                           "and print the account's name and page.")
    call.add_argument("number", metavar="NUMBER", help="the caller's number, as caller ID gives it")
    call.add_argument("--account", type=int, metavar="ID", help="the account calling, among several")
    call.add_argument("--company", metavar="NAME", help="an unknown caller's company, looked up in the directory")
    call.add_argument("--kind", choices=sorted(CALL_KINDS), default="incoming", help="incoming (the default), "
                      "outgoing or missed")
    call.add_argument("--duration", type=_seconds, metavar="S", help="the call's length in seconds")
    call.add_argument("--start", type=_start_time, metavar="ISO-TIME", help="when it started (default now)")
    call.add_argument("--open", action="store_true", help="open the account's page in the browser")
    call.add_argument("--choose", action="store_true", help="ask again which account, among several, even "
                      "when one was kept for this number")
    call.set_defaults(run=command_call)

    index = commands.add_parser("index", help="fill the local index of the CRM's telephones",
                                description="Read every account and contact of the CRM into the local index "
                                            "that rings are answered from (a progress line on stderr), show "
                                            "it, or forget the account kept for a shared number.")
    index.add_argument("--forget", metavar="NUMBER", help="forget the account kept for this number")
    index.add_argument("--status", action="store_true", help="say what the index holds, reading nothing")
    index.set_defaults(run=command_index)

    journal = commands.add_parser("calls", help="the calls kept until the CRM takes them",
                                  description="List the calls of the local journal that the CRM does not have "
                                              "yet (waiting, set aside or refused), send them now, or give a "
                                              "set-aside call its account.")
    journal.add_argument("--all", action="store_true", help="list the delivered calls too (kept 30 days)")
    journal.add_argument("--send", action="store_true", help="send what waits now, whatever the wait")
    journal.add_argument("--assign", nargs=2, metavar=("CLAVE", "ACCOUNT_ID"),
                         help="give a set-aside call its account")
    journal.set_defaults(run=command_calls)

    demo = commands.add_parser("demo", help="the whole system on local sandbox servers",
                               description="Start a sandbox CRM and directory on 127.0.0.1, find an "
                                           "account by a telephone number in another form than stored, "
                                           "look a company up, log a known caller's call and an unknown "
                                           "caller's as a new account from the directory, and open the "
                                           "configuration window in a temporary folder. Needs no account "
                                           "and no network.")
    demo.add_argument("--no-gui", action="store_true", help="open no window")
    demo.add_argument("--faults", nargs="?", const="down,503,drop,store-timeout", metavar="KINDS",
                      help="the sandbox CRM meets these faults, one a call posted (comma-separated among down, "
                           "503, drop, store-timeout; all four when none is named): the calls are kept and "
                           "sent again")
    demo.set_defaults(run=command_demo)
    return parser


def _service_of(arguments):
    if arguments.command == "lookup":
        return "the company directory"
    if arguments.command == "demo":
        return "the sandbox"
    return "the CRM"


def main(argv=None):
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors="backslashreplace")
    arguments = build_parser().parse_args(argv)
    try:
        return arguments.run(arguments)
    except Failure as failure:
        _say_error(str(failure))
        return failure.status
    except KeyboardInterrupt:
        _say_error("interrupted")
        return 130
    except SystemExit:
        raise
    except BaseException as error:  # noqa: BLE001 (one line instead of a traceback; a native library's panic too)
        _say_error(describe(error, _service_of(arguments)))
        return FAILED
    finally:
        _secrets.clear()
