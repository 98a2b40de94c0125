"""telvoro note and forget: a note and an outcome on a call of the journal
after the hang-up, and a caller's number forgotten in the local store."""
from telvoro.glue import config_credentials, crm_client
from telvoro.wording import Failure, NOT_FOUND, shell_command

# The outcomes a note may give, as anotallamada takes them.
OUTCOMES = ("atendida", "sin respuesta", "ocupado", "buzon", "volver a llamar", "no interesado")


def _out_of_reach(error):
    import crm_api

    return crm_api.clasefallo(error) == "esperando"


def command_note(arguments):
    """Through a client when config.ini has credentials and the CRM answers;
    kept for the next delivery otherwise."""
    import crm_api

    if arguments.text is None and arguments.outcome is None:
        raise Failure("give the note's TEXT, --outcome CODE or both")
    client = None
    if config_credentials() is not None:
        try:
            client = crm_client()
        except Exception as error:  # noqa: BLE001 (a CRM out of reach keeps the note; anything else goes on)
            if not _out_of_reach(error):
                raise
    try:
        if client is None:
            crm_api.guardanota(arguments.clave, arguments.text, arguments.outcome)
            in_crm = False
        else:
            in_crm = client.anotallamada(arguments.clave, arguments.text, arguments.outcome)
    except KeyError:
        raise Failure("the journal has no call %r (%s lists them)"
                      % (arguments.clave, shell_command("telvoro", "calls", "--all")), NOT_FOUND)
    entry = next(entry for entry in crm_api.pendientes(todas=True) if entry["clave"] == arguments.clave)
    if in_crm:
        print("The CRM's call %s holds the note:" % entry["id"])
    else:
        print("The note is kept and reaches the CRM with the call's next delivery (telvoro calls --send):")
    print(entry["nota"])
    return 0


def command_forget(arguments):
    import crm_api

    said = crm_api.olvidanumero(arguments.number)
    calls, kept = said["llamadas"], said["esperando"]
    print("Forgotten for %s: %d call%s of the journal (%s), %d record%s of the local index, %s"
          % (arguments.number, len(calls), "" if len(calls) == 1 else "s", ", ".join(calls) or "none",
             said["fichas"], "" if said["fichas"] == 1 else "s",
             "the account kept for it" if said["eleccion"] else "no account kept for it"))
    if kept:
        print("Kept until the CRM has them, then forgotten by `telvoro forget` again: %s" % ", ".join(kept))
    return 0
