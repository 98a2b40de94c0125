"""The telvoro command's glue to the modules: a logged-in client, the CRM's
answers checked by their status, the directory looked up with or without
windows, and the commands that are one call of a module each (config,
lookup, crm)."""
import itertools
import json
import sys

from telvoro.wording import Failure, NOT_FOUND, SECRETS, describe, display_missing, print_json, say_error


# -- the modules -------------------------------------------------------------

def config_credentials():
    """config.ini's API credentials, read as the CRM client reads them and
    without creating or changing the file; None when there are none to log in with."""
    import crm_api

    credentials = crm_api.credenciales()
    if credentials is not None:
        SECRETS.update(credentials)
    return credentials


def crm_client():
    """A logged-in client; a Failure when config.ini has no credentials (the
    client would stop the process with a popup)."""
    import crm_api

    if config_credentials() is None:
        raise Failure("no API credentials in config.ini: run `telvoro config` to enter them")
    return crm_api.apicrmforce()


def failed_status(client):
    """The HTTP status of the client's last answer when it is an error answer."""
    status = client.ultimoestado
    return status if status is not None and status >= 400 else None


def checked_answer(client, answer):
    """The answer; an error answer of the service (told by its HTTP status,
    not by its keys) ends the command in one line."""
    status = failed_status(client)
    if status is not None:
        import crm_api

        raise Failure("the CRM answered HTTP %d: %s" % (status, crm_api.mensajerespuesta(answer)))
    return answer


def from_the_crm(client, operation, *args, **kwargs):
    """What operation(*args, **kwargs) returns, checked as above."""
    client.ultimoestado = None  # an earlier answer's status says nothing of this one
    try:
        answer = operation(*args, **kwargs)
    except ValueError as error:  # an error answer where a listing was due
        status = getattr(error, "status", None) or failed_status(client)
        if status is None:
            raise
        raise Failure("the CRM answered HTTP %d: %s" % (status, getattr(error, "mensaje", error)))
    return checked_answer(client, answer)


def progress_on_stderr(what):
    """A listing's progress on a terminal (None elsewhere: stderr is for
    errors there): a few pages come at once; past them, a count now and
    then."""
    if not sys.stderr.isatty():
        return None
    pages = itertools.count(1)

    def progress(count):
        page = next(pages)
        if page >= 4 and page % 10 == 4:
            print("%d %s read so far..." % (count, what), file=sys.stderr, flush=True)
    return progress


def telephones_of(account):
    import crm_api

    return ", ".join(str(account[key]) for key in crm_api.campostelefono if account.get(key))


def print_accounts(accounts):
    rows = [("name", "telephones", "web_url")]
    rows += [(str(account.get("name", "")), telephones_of(account), account["web_url"]) for account in accounts]
    widths = [max(len(row[column]) for row in rows) for column in range(2)]
    for name, telephones, web_url in rows:
        print("%s  %s  %s" % (name.ljust(widths[0]), telephones.ljust(widths[1]), web_url))


def find_by_telephone(client, number):
    accounts = from_the_crm(client, client.buscatelefono, number)
    if not accounts:
        raise Failure("no account has the telephone number %s" % number, NOT_FOUND)
    print_accounts(accounts)


def look_company_up(name):
    import fichaweb

    if display_missing():
        record = _look_up_without_windows(fichaweb, name)
    else:
        record = fichaweb.fichaweb(name)
    if not record:
        raise Failure("the directory has no company matching %r (or none was chosen)" % name, NOT_FOUND)
    print_json(record)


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
                      "give more words of the name" % (len(names), name, display_missing(), "; ".join(names)))
    finally:
        fichaweb.sg = toolkit


def configuration_window(make_client):
    """conf.conf() and then its main window, with the client make_client()
    gives (or None); conf.conf() opens that window by itself when config.ini
    has no credentials, so then it is not opened twice."""
    import conf

    have_credentials = config_credentials() is not None
    settings = conf.conf()
    if have_credentials:
        settings.crm_api = make_client()
        settings.inicioconfig()


def client_for_the_window():
    """The client whose extra fields the window lists; None, said in one
    line, when it cannot log in: the window is where that gets mended."""
    try:
        return crm_client()
    except Exception as error:  # noqa: BLE001 (told to the user; the window opens all the same)
        if isinstance(error, Failure):
            line = str(error)
        else:
            line = describe(error, "the CRM")
        say_error("%s; the window opens without the CRM's extra fields" % line)
        return None


# -- the commands ----------------------------------------------------------------

def command_config(arguments):
    if arguments.usuario is not None:
        import crm_api

        crm_api.guardausuario(arguments.usuario)
        print("config.ini: the switchboard user is now %s (checked against the CRM at the first call)"
              % arguments.usuario.strip())
        return 0
    missing = display_missing()
    if missing:
        raise Failure("cannot open the configuration window: %s" % missing)
    configuration_window(client_for_the_window)
    return 0


def command_lookup(arguments):
    name = " ".join(arguments.name).strip()
    if not name:
        raise Failure("usage: telvoro lookup NAME...: the name of a company, not an empty text")
    look_company_up(name)
    return 0


def command_crm_phone(arguments):
    find_by_telephone(crm_client(), arguments.number)
    return 0


class _JsonListOnStdout:
    """A JSON list printed a page of records at a time, as print_json would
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
    client = crm_client()
    listing = _JsonListOnStdout()
    from_the_crm(client, client.Listacompleta, arguments.entity, where=arguments.where,
                  avance=progress_on_stderr(arguments.entity), porpagina=listing.page)
    listing.close()
    return 0


# The service answers an id it does not know with 400 Bad Request.
NOT_FOUND_STATUS = 400


def command_crm_get(arguments):
    client = crm_client()
    record = client.info(arguments.entity, arguments.id)
    if client.ultimoestado == NOT_FOUND_STATUS:
        raise Failure("the CRM has no %s with the id %s" % (arguments.entity, arguments.id), NOT_FOUND)
    print_json(checked_answer(client, record))
    return 0


def command_crm_fields(arguments):
    client = crm_client()
    print_json(from_the_crm(client, client.listalibres, arguments.resource))
    return 0
