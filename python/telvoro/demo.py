"""telvoro demo: the whole system on the sandbox servers, with or without
windows, with or without faults of the CRM."""
import os
import signal
import sys
import tempfile

from telvoro.wording import PROG, display_missing, shell_command
from telvoro.glue import configuration_window, crm_client, find_by_telephone, look_company_up
from telvoro.call_road import log_the_call, print_journal
from telvoro.screen_pop import NoBrowser


# The demo's caller gives the number in another form than the CRM stores it
# ("912 34 56 78"), and its company name has one hit in the directory.
DEMO_CALLER = "+34912345678"
DEMO_COMPANY = "Bodegas Rioja Alta"
# A caller no account knows, and the company it says it calls from.
DEMO_NEW_CALLER = "963883333"
DEMO_NEW_COMPANY = "Mercadona"


def command_demo(arguments):
    windows = not arguments.no_gui
    missing = display_missing() if windows else None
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

    import crm_api

    # The sandbox, which goes back to the former folder, ends first.
    with tempfile.TemporaryDirectory(prefix="telvoro-demo-") as folder, Sandbox(faults=faults) as sandbox:
        try:
            return _demo_tour(sandbox, folder, windows, faults)
        finally:
            # The client still lives: on Windows an open store keeps its folder from being removed.
            crm_api.cierraalmacen()


def _demo_tour(sandbox, folder, windows, faults):
    """The tour, in the sandbox's folder."""
    sandbox.welcome_in(folder)
    print("Sandbox CRM:       %s" % sandbox.crm.api_url)
    print("Sandbox directory: %s" % sandbox.directory.search_base)
    print("Working folder:    %s (its config.ini holds the sandbox's credentials)" % folder)
    print()
    client = crm_client()
    print("Accounts with the telephone number %s (%s):"
          % (DEMO_CALLER, shell_command("telvoro", "crm", "phone", DEMO_CALLER)))
    find_by_telephone(client, DEMO_CALLER)
    print()
    print("The directory's record of %s (%s):" % (DEMO_COMPANY, shell_command("telvoro", "lookup", DEMO_COMPANY)))
    look_company_up(DEMO_COMPANY)
    print()
    if faults:
        print("The CRM meets these faults, one a call posted: %s" % ", ".join(faults))
        print()
    _demo_calls(client, windows)
    if faults:
        _demo_journal(client, rounds=len(faults) + 1)
    else:
        print()
        _demo_after_the_call(client)
    if windows:
        print()
        print("Opening the configuration window (telvoro config); close it to end the demo.")
        sys.stdout.flush()
        configuration_window(lambda: client)
    print()
    print("The sandbox is stopped and its folder removed.")
    return 0


def _demo_calls(client, windows):
    """A known caller's call logged; an unknown caller made an account from
    the directory, its linked extra fields filled, and its call logged."""
    from telvoro.command import build_parser  # the entry point imports this module

    known = ["call", DEMO_CALLER, "--duration", "95"]
    print("A call from %s, 95 seconds long (%s):" % (DEMO_CALLER, shell_command("telvoro", *known)))
    log_the_call(client, build_parser().parse_args(known))
    print()
    unknown = ["call", DEMO_NEW_CALLER, "--company", DEMO_NEW_COMPANY] + (["--open"] if windows else [])
    print("A call from %s, which no account has, from %s (%s):"
          % (DEMO_NEW_CALLER, DEMO_NEW_COMPANY, shell_command("telvoro", *unknown)))
    if windows:
        print("(its page opens in the browser: the screen pop)")
    try:
        log_the_call(client, build_parser().parse_args(unknown))
    except NoBrowser as failure:
        print("The screen pop failed: %s; the call is logged all the same" % failure)
    (account,) = client.buscatelefono(DEMO_NEW_CALLER)
    import crm_api

    labels = {crm_api.clavecampolibre(field["fieldName"]): field["description"]
              for field in client.listalibres("accounts")}
    print("Its extra fields, filled from the directory record as config.ini's links say:")
    for key, label in labels.items():
        if account.get(key) is not None:
            print("  %s: %s" % (label, account[key]))


def _demo_after_the_call(client):
    """A note and an outcome on the known caller's call after the hang-up,
    and a missed call that becomes a call-back task."""
    import crm_api
    from telvoro.after_call import command_note
    from telvoro.command import build_parser

    (clave,) = [entry["clave"] for entry in crm_api.pendientes(todas=True) if entry["ntlf"] == DEMO_CALLER]
    note = ["note", clave, "Quiere presupuesto para 200 botellas", "--outcome", "atendida"]
    print("A note after that call (%s):" % shell_command("telvoro", *note))
    command_note(build_parser().parse_args(note))
    print()
    missed = ["call", DEMO_CALLER, "--kind", "missed"]
    print("A missed call from %s (%s):" % (DEMO_CALLER, shell_command("telvoro", *missed)))
    log_the_call(client, build_parser().parse_args(missed))
    entry = crm_api.pendientes(todas=True)[-1]
    task = client.request("calendar", "get", entry["tarea"])
    print("Its call-back task in the CRM's calendar (task %s, for user %s): %s"
          % (task["id"], task["salesRepId"]["value"], task["subject"]))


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
        print_journal(kept)
        print("Sending them now (telvoro calls --send):")
        sent = client.entregapendientes(ahora=True)
        print("  %d sent, %d still kept" % (sent, len(crm_api.pendientes())))
    print()
    print("The CRM holds each call once (telvoro calls --all):")
    print_journal(crm_api.pendientes(todas=True))
