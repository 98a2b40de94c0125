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
import sys

from telvoro.wording import FAILED, Failure, PROG, SECRETS, describe, say_error
from telvoro.glue import (command_config, command_crm_fields, command_crm_get, command_crm_list, command_crm_phone,
                          command_lookup)
from telvoro.call_road import CALL_KINDS, command_call, command_calls, command_index, iso_time, whole_seconds
from telvoro.demo import command_demo
from telvoro.desk_users import command_users
from telvoro.after_call import OUTCOMES, command_forget, command_note


# -- the command line ------------------------------------------------------------

def add_outcome_option(parser):
    """--outcome, the same on `call` and `note`."""
    parser.add_argument("--outcome", choices=OUTCOMES, metavar="CODE",
                        help="the call's outcome: %s" % ", ".join(OUTCOMES))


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
    call.add_argument("--duration", type=whole_seconds, metavar="S", help="the call's length in seconds")
    call.add_argument("--start", type=iso_time, metavar="ISO-TIME", help="when it started (default now)")
    call.add_argument("--open", action="store_true", help="open the account's page in the browser")
    call.add_argument("--choose", action="store_true", help="ask again which account, among several, even "
                      "when one was kept for this number")
    call.add_argument("--extension", metavar="EXT", help="the extension that took the call: the call goes "
                      "under its user (see telvoro users)")
    call.add_argument("--note", metavar="TEXT", help="a note on the call, written into its description")
    add_outcome_option(call)
    call.set_defaults(run=command_call)

    note = commands.add_parser("note", help="a note and an outcome on a call after the hang-up",
                               description="Add a note, an outcome or both to a call of the journal (its "
                                           "clave, as telvoro calls --all lists it): a call not yet in the "
                                           "CRM takes them with it, one in the CRM is amended once. Notes "
                                           "add up, oldest first; the outcome 'volver a llamar' makes a "
                                           "call-back task.")
    note.add_argument("clave", metavar="CLAVE", help="the call's key in the journal")
    note.add_argument("text", nargs="?", metavar="TEXT", help="the note")
    add_outcome_option(note)
    note.set_defaults(run=command_note)

    forget = commands.add_parser("forget", help="forget a caller's number in the local store",
                                 description="Remove every local trace of a number: its calls of the journal "
                                             "that the CRM has (with their notes), its records in the local "
                                             "index (until a refresh brings them back, if the CRM still has "
                                             "them) and the account kept for it. A call the CRM has yet to "
                                             "get is kept, and said.")
    forget.add_argument("number", metavar="NUMBER")
    forget.set_defaults(run=command_forget)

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
    journal.add_argument("--json", action="store_true", help="list them as JSON, with the values as stored")
    journal.add_argument("--send", action="store_true", help="send what waits now, whatever the wait")
    journal.add_argument("--assign", nargs=2, metavar=("CLAVE", "ACCOUNT_ID"),
                         help="give a set-aside call its account")
    journal.set_defaults(run=command_calls)

    users = commands.add_parser("users", help="the CRM's users and their extensions",
                                description="List the CRM's live users (neither deleted nor inactive) with "
                                            "their e-mails and extensions, and the extensions of config.ini's "
                                            "[extensiones] whose e-mail names no live user: their calls go to "
                                            "the desk's user.")
    users.add_argument("--json", action="store_true", help="print them as JSON, the users as the CRM lists them")
    users.set_defaults(run=command_users)

    demo = commands.add_parser("demo", help="the whole system on local sandbox servers",
                               description="Start a sandbox CRM and directory on 127.0.0.1, find an "
                                           "account by a telephone number in another form than stored, "
                                           "look a company up, log a known caller's call and an unknown "
                                           "caller's as a new account from the directory, note the first "
                                           "call and make a missed call's call-back task, and open the "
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
        say_error(str(failure))
        return failure.status
    except KeyboardInterrupt:
        say_error("interrupted")
        return 130
    except SystemExit:
        raise
    except BaseException as error:  # noqa: BLE001 (one line instead of a traceback; a native library's panic too)
        say_error(describe(error, _service_of(arguments)))
        return FAILED
    finally:
        SECRETS.clear()
