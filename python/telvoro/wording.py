"""What the telvoro command tells its user: one line for each failure,
never a traceback, never a credential."""
import json
import os
import sys


PROG = "telvoro"
NOT_FOUND = 1
FAILED = 2

# The credentials read from config.ini in this run: masked in any line printed.
SECRETS = set()


class Failure(Exception):
    """Ends the command with this one line on stderr."""

    def __init__(self, line, status=FAILED):
        super().__init__(line)
        self.status = status


# -- what the user reads -----------------------------------------------------

def masked(text):
    # Every credential that is not empty, as the modules mask them.
    for secret in SECRETS:
        if secret:
            text = text.replace(secret, "***")
    return text


# What cmd.exe reads as more than a letter of a word, even in the middle of one.
_CMD_SPECIAL = frozenset(' \t&|<>^()"%!,;=')


def _cmd_word(word):
    """`word` as one argument on cmd's command line: in double quotes, with
    the C runtime's rules for the backslashes before a quote."""
    if word and not _CMD_SPECIAL.intersection(word):
        return word
    quoted, backslashes = ['"'], 0
    for character in word:
        if character == "\\":
            backslashes += 1
            continue
        quoted.append("\\" * (backslashes * 2 + 1) + '"' if character == '"' else "\\" * backslashes + character)
        backslashes = 0
    quoted.append("\\" * (backslashes * 2) + '"')
    return "".join(quoted)


def shell_command(*words):
    """The command line of `words` as the user's shell reads it back, for a
    hint that is pasted: cmd's quoting on Windows, POSIX sh's elsewhere."""
    if sys.platform == "win32":
        return " ".join(_cmd_word(word) for word in words)
    import shlex

    return shlex.join(words)


def say_error(line):
    print("%s: %s" % (PROG, masked(line)), file=sys.stderr)


def print_json(value):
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
    if crm_api is not None and isinstance(error, crm_api.SinPantalla):
        return str(error)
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


def display_missing():
    """Why no window can open here, or None when one can."""
    if sys.platform in ("win32", "darwin"):
        return None
    if not os.environ.get("DISPLAY"):
        return "there is no display (DISPLAY is not set)"
    return None
