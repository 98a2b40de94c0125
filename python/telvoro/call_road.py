"""telvoro call, calls and index: a caller found (in the local index, the
CRM, or made from the directory), the call logged through the journal,
and the journal and index looked at from the shell."""
import argparse
import sys

from telvoro.wording import FAILED, Failure, NOT_FOUND, display_missing, shell_command
from telvoro.glue import checked_answer, config_credentials, crm_client, from_the_crm, telephones_of
from telvoro.journal_view import print_journal, print_journal_json, send_now
from telvoro.screen_pop import NoBrowser, ScreenPop


# -- telvoro call ----------------------------------------------------------------

CALL_KINDS = {"incoming": "entrante", "outgoing": "saliente", "missed": "perdida"}
# Said, and exit 0, when the CRM cannot take the call now: the journal keeps it.
KEPT_LINE = "the CRM could not be reached; the call is kept and will be sent later"
# Said, and exit 0, when the CRM answered "later" (a 503, a 429): the journal keeps it.
ANSWERED_LINE = "the CRM answered HTTP %d for now; the call is kept and will be sent later"


def _account_line(account):
    return "%s  %s  (id %s)" % (account.get("name", ""), telephones_of(account), account.get("id"))


def _choose_account(callers, number):
    """The caller (buscallamante's entry) the user picks in a window; None
    when none is picked."""
    import crm_api

    return crm_api.eligecuenta(callers, number)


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
    checked = crm_api.comprueballamada(arguments.number, CALL_KINDS[arguments.kind], inicio=arguments.start,
                                       duracion=arguments.duration, extension=arguments.extension)
    return dict(checked, extension=arguments.extension)


def _out_of_reach(error):
    """Whether the CRM cannot take anything now (down, silent, refusing the
    login, answering "later"), as the journal reads it. The call is then
    kept for later."""
    import crm_api

    return crm_api.clasefallo(error) == "esperando"


def _keep_for_later(checked, arguments, status=None):
    """Keeps the call; a caller the local index knows is shown, and its one
    account goes with the call. With --account, the call set aside a
    moment ago is this one."""
    import crm_api

    account_id, contact_id, duration = arguments.account, None, None
    kept = _kept_call(checked) if account_id is not None else None
    if kept is not None:
        checked, duration = _settling(checked, kept, arguments)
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
    crm_api.guardallamada(checked["ntlf"], checked["tipo"], inicio=checked["inicio"],
                          fin=checked["fin"] if duration is None else None, duracion=duration,
                          cuenta=account_id, contacto=contact_id, clave=checked["clave"],
                          extension=checked["extension"])
    print(KEPT_LINE if status is None else ANSWERED_LINE % status)
    return 0


def _journal_entry(clave):
    import crm_api

    return next(entry for entry in crm_api.pendientes(todas=True) if entry["clave"] == clave)


def _set_aside(client, checked, line, status, not_chosen=False):
    """Keeps the call without an account (the journal sets it aside; with
    not_chosen, so that no kept choice delivers it) and ends the command
    with `line`."""
    client.registrallamada(checked["ntlf"], checked["tipo"], inicio=checked["inicio"], fin=checked["fin"],
                           clave=checked["clave"], apartada=not_chosen, extension=checked["extension"])
    raise Failure("%s; the call is kept set aside (%s)"
                  % (line, shell_command("telvoro", "calls", "--assign", checked["clave"], "ID")), status)


def _kept_call(checked):
    """The journal's set-aside call that this ring of the number and kind is
    again (set aside at most 10 minutes before), or None."""
    import crm_api

    return crm_api.llamadaapartada(checked["ntlf"], checked["tipo"], checked["inicio"])


def _settling(checked, kept, arguments):
    """One ring, one call: the set-aside call `kept` in place of this one,
    said so, and its length (--duration when given). `checked` takes the
    kept call's key and start, so that a note given with this ring goes to it."""
    print("The call kept set aside (%s) is settled with this account" % kept["clave"])
    duration = kept["duracion"] if arguments.duration is None else arguments.duration
    checked.update(clave=kept["clave"], inicio=kept["inicio"])
    return checked, duration


def _person(contact):
    """A contact's name, as the CRM holds it."""
    return " ".join(str(contact[key]) for key in ("firstName", "lastName") if contact.get(key))


def _withheld(number):
    """Caller ID without a number ("anonymous", ""): the modules take the call
    and never look it up."""
    return not any(character.isdigit() for character in number)


def _caller_account(client, arguments, checked):
    """The calling account and its page, the contact calling (or None), and
    whether the user said it in this ring: the one the number finds, the one
    kept or chosen among several, or one made from the directory record of
    --company."""
    import crm_api

    if arguments.account is not None:
        found = from_the_crm(client, client.Lista, "accounts", where="id = %d" % arguments.account)
        if not found:
            raise Failure("the CRM has no account with the id %d; nothing logged" % arguments.account, NOT_FOUND)
        if not _withheld(arguments.number):
            crm_api.guardaeleccion(arguments.number, arguments.account)
        return found[0], found[0]["web_url"], None, True
    if _withheld(arguments.number):
        _set_aside(client, checked, "a withheld number (%r) is not looked up; say the account with --account ID"
                   % arguments.number, NOT_FOUND)
    callers = from_the_crm(client, client.buscallamante, arguments.number)
    if len(callers) > 1:
        kept = None if arguments.choose else crm_api.eleccion(arguments.number)
        callers = [caller for caller in callers if caller["cuenta"]["id"] == kept] or callers
    said = False
    if len(callers) > 1:
        accounts = [caller["cuenta"] for caller in callers]
        missing = display_missing()
        if missing:
            lines = "".join("\n  %s" % _account_line(account) for account in accounts)
            _set_aside(client, checked, "%d accounts have the number %s; say which with --account ID%s"
                       % (len(accounts), arguments.number, lines), FAILED, not_chosen=True)
        try:
            chosen = _choose_account(callers, arguments.number)  # the person calling shown with the account
        except crm_api.SinPantalla as error:
            _set_aside(client, checked, "no account was chosen: %s" % error, FAILED, not_chosen=True)
        if chosen is None:
            _set_aside(client, checked, "no account was chosen", FAILED, not_chosen=True)
        crm_api.guardaeleccion(arguments.number, chosen["cuenta"]["id"])
        callers, said = [chosen], True
    if callers:
        return callers[0]["cuenta"], callers[0]["web_url"], callers[0]["contacto"], said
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
    return account, created["web_url"], None, True


def iso_time(text):
    import datetime

    try:
        return datetime.datetime.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError("not a time in ISO form (2026-12-31T10:00:00): %r" % text)


def whole_seconds(text):
    try:
        seconds = int(text)
    except ValueError:
        seconds = -1
    if seconds < 0:
        raise argparse.ArgumentTypeError("not a whole number of seconds from 0: %r" % text)
    return seconds


def command_call(arguments):
    checked = _checked_call(arguments)
    if config_credentials() is None:
        raise Failure("no API credentials in config.ini: run `telvoro config` to enter them")
    client = None
    try:
        client = crm_client()
        log_the_call(client, arguments, checked)
    except Failure:
        note_after_the_call(client, arguments, checked["clave"])
        raise
    except Exception as error:  # noqa: BLE001 (a CRM out of reach keeps the call; anything else goes on)
        if not _out_of_reach(error):
            raise
        status = _keep_for_later(checked, arguments, getattr(error, "status", None))
        note_after_the_call(None, arguments, checked["clave"])
        return status
    note_after_the_call(client, arguments, checked["clave"])
    return 0


def note_after_the_call(client, arguments, clave):
    """telvoro call's --note and --outcome on the call just kept or logged."""
    if arguments.note is None and arguments.outcome is None:
        return
    import crm_api

    try:
        crm_api.guardanota(clave, arguments.note, arguments.outcome) if client is None else \
            client.anotallamada(clave, arguments.note, arguments.outcome)
    except KeyError:
        return  # the call was not kept: nothing to note
    print("The note goes with the call %s" % clave)


def log_the_call(client, arguments, checked=None):
    """telvoro call's road with this client; the account's web_url."""
    if checked is None:
        checked = _checked_call(arguments)
    try:
        client.usuario()  # said before any window opens
    except ValueError as error:
        if getattr(error, "status", None) is not None:
            raise
        client.registrallamada(checked["ntlf"], checked["tipo"], inicio=checked["inicio"], fin=checked["fin"],
                               cuenta=arguments.account, clave=checked["clave"], extension=checked["extension"])
        raise Failure("%s; the call is kept set aside until it is set" % error)
    import crm_api

    if not _withheld(checked["ntlf"]) and sys.stderr.isatty() and crm_api.estadoindice() is None:
        fill_the_index(client)  # the first ring fills it: said, not a silent wait
    account, web_url, contact, said = _caller_account(client, arguments, checked)
    who = account.get("name") if contact is None else "%s (%s)" % (_person(contact), account.get("name"))
    pop = ScreenPop(web_url) if arguments.open else None
    kept = _kept_call(checked) if said else None
    duration = None
    if kept is not None:
        checked, duration = _settling(checked, kept, arguments)
    call_id = client.registrallamada(checked["ntlf"], checked["tipo"], inicio=checked["inicio"],
                                     fin=checked["fin"] if duration is None else None, duracion=duration,
                                     cuenta=account["id"], contacto=None if contact is None else contact["id"],
                                     clave=checked["clave"], extension=checked["extension"])
    if call_id is not None:
        print("Call %s logged for %s: %s" % (call_id, who, web_url))
    else:
        entry = _journal_entry(checked["clave"])
        if entry["estado"] == "esperando":
            print(KEPT_LINE)
        else:
            raise Failure("the call is kept set aside: %s" % entry["motivo"])
    reason = None if pop is None else pop.failure()
    if reason is not None:
        raise NoBrowser("could not open %s in a browser: %s" % (web_url, reason))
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
    client = crm_client()
    counts = fill_the_index(client)
    print("The local index holds %d accounts and %d contacts (%d pages read)"
          % (counts["cuentas"], counts["contactos"], counts["paginas"]))
    return 0


class FillProgress:
    """The index's fill on a terminal: one line, redrawn, of the records read
    so far and, when an earlier fill counted them, about how many there are."""

    def __init__(self, stream, former):
        self.stream = stream
        self.expected = {} if former is None else {"accounts": former["cuentas"], "contacts": former["contactos"]}
        self.width = 0

    def __call__(self, entity, count):
        line = "filling the local index: %d %s read" % (count, entity)
        expected = self.expected.get(entity)
        if expected and count <= expected:
            line += " of about %d" % expected
        self.stream.write("\r" + line.ljust(self.width))
        self.stream.flush()
        self.width = len(line)

    def end(self):
        if self.width:
            self.stream.write("\n")
            self.stream.flush()


def fill_the_index(client):
    """Fills the local index anew, with its progress on a terminal (stderr
    is for errors elsewhere); the fill's counts."""
    import crm_api

    if not sys.stderr.isatty():
        return client.llenaindice()
    progress = FillProgress(sys.stderr, crm_api.estadoindice())
    try:
        return client.llenaindice(avance=progress)
    finally:
        progress.end()


def _print_index_state(state):
    import datetime

    def moment(seconds):
        return datetime.datetime.fromtimestamp(seconds).isoformat(" ", "seconds")
    print("accounts: %d\ncontacts: %d\nnumbers: %d\nchoices kept: %d\nfilled: %s\nrefreshed: %s"
          % (state["cuentas"], state["contactos"], state["numeros"], state["elecciones"],
             moment(state["llenado"]), moment(state["refrescado"])))


# -- telvoro calls -----------------------------------------------------------------

def command_calls(arguments):
    import crm_api

    if arguments.assign is not None:
        clave, account = arguments.assign
        if not account.isdigit():
            raise Failure("--assign: the account id is a whole number, not %r" % account)
        return _assign(clave, int(account))
    if arguments.send:
        return send_now(crm_client())
    entries = crm_api.pendientes(todas=arguments.all)
    if arguments.json:
        print_journal_json(entries)
        return 0
    if not entries:
        print("No call is waiting: the CRM has every call of the journal.")
        return 0
    print_journal(entries, with_user=arguments.all)
    return 0


# The service answers an id it does not know with 400 Bad Request.
NO_SUCH_ID_STATUS = 400


def _assign(clave, account):
    """calls --assign: the account checked with the CRM (an unknown one
    changes nothing), given to the set-aside or refused call, which is sent
    at once when the CRM answers."""
    import crm_api

    if not any(entry["clave"] == clave for entry in crm_api.pendientes()):
        if any(entry["clave"] == clave for entry in crm_api.pendientes(todas=True)):
            raise Failure("the call %r is in the CRM already (%s shows it)"
                          % (clave, shell_command("telvoro", "calls", "--all")))
        raise Failure("the journal has no call %r (%s lists them)" % (clave, shell_command("telvoro", "calls")),
                      NOT_FOUND)
    try:
        client = crm_client()
        client.ultimoestado = None
        client.info("accounts", account)
    except Failure:
        raise
    except Exception as error:  # noqa: BLE001 (a CRM out of reach: the delivery checks the account)
        if not _out_of_reach(error):
            raise
        client = None
    status = None if client is None else client.ultimoestado
    if status == NO_SUCH_ID_STATUS:
        raise Failure("the CRM has no account with the id %d; nothing changed" % account, NOT_FOUND)
    if status is not None and (status in (408, 429) or status >= 500):
        client = None  # the CRM answers "later": the delivery checks the account
    elif client is not None:
        checked_answer(client, None)
    crm_api.asignallamada(clave, account)
    if client is None:
        print("The call %s goes to account %d; %s" % (clave, account, KEPT_LINE))
        return 0
    client.entregapendientes(ahora=True)
    entry = _journal_entry(clave)
    if entry["estado"] == "entregada":
        print("Call %s logged for account %d (the call %s)" % (entry["id"], account, clave))
        return 0
    if entry["estado"] == "rechazada":
        raise Failure("the CRM did not take the call %s: %s; give it another account (%s)"
                      % (clave, entry["motivo"], shell_command("telvoro", "calls", "--assign", clave, "ID")))
    print("The call %s goes to account %d; the CRM could not take it now (%s): it is sent later"
          % (clave, account, entry["motivo"]))
    return 0
