"""telvoro calls: the journal's calls as a table in the user's language or
as JSON with the stored values, and a delivery that counts each outcome."""
import json
import sys

from telvoro.wording import FAILED, Failure, shell_command

# The columns of the table, as pendientes() names them; with the delivered
# calls, the user each went under too.
COLUMNS = ("clave", "ntlf", "tipo", "inicio", "duracion", "estado", "intentos", "resultado", "nota", "motivo")
COLUMNS_ALL = COLUMNS[:-1] + ("usuario", COLUMNS[-1])
# The states of the calls the CRM does not have, as the journal stores them.
WAITING, SET_ASIDE, REFUSED = "esperando", "apartada", "rechazada"


def print_journal(entries, with_user=False):
    """A table: headings, kinds, states and outcomes in the language of
    config.ini's [windows] idioma; the key, number, note and reason as
    stored (a note's lines joined by " / ")."""
    import crm_api

    names = crm_api.textosllamadas()
    columns = COLUMNS_ALL if with_user else COLUMNS
    rows = [tuple(names[column] for column in columns)]
    for entry in entries:
        state = names.get(entry["estado"], entry["estado"])
        outcome = "" if entry["resultado"] is None else names.get(entry["resultado"], entry["resultado"])
        note = " / ".join((entry["nota"] or "").splitlines())
        user = (entry["usuario"] or "",) if with_user else ()
        rows.append((entry["clave"], entry["ntlf"], names.get(entry["tipo"], entry["tipo"]),
                     entry["inicio"].isoformat(" "), str(entry["duracion"]),
                     state + ("" if entry["id"] is None else " %s" % entry["id"]), str(entry["intentos"]),
                     outcome, note) + user + (entry["motivo"] or "",))
    widths = [max(len(row[column]) for row in rows) for column in range(len(columns) - 1)]
    for row in rows:
        print(("  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1]).rstrip())


def print_journal_json(entries):
    """The entries as pendientes() gives them, the times in ISO form."""
    stored = [dict(entry, inicio=entry["inicio"].isoformat(), fin=entry["fin"].isoformat()) for entry in entries]
    print(json.dumps(stored, ensure_ascii=False, indent=2))


class ProgressBar:
    """A delivery's progress on a terminal: one line, redrawn, then ended."""

    WIDTH = 30

    def __init__(self, total, stream):
        self.total, self.stream = total, stream
        self(0)

    def __call__(self, done):
        filled = self.WIDTH * min(done, self.total) // max(self.total, 1)
        self.stream.write("\rsending calls [%s%s] %d/%d" % ("#" * filled, " " * (self.WIDTH - filled), done,
                                                            self.total))
        self.stream.flush()

    def end(self):
        self.stream.write("\n")
        self.stream.flush()


def send_now(client):
    """Delivers what waits, whatever the wait; the counts of each outcome on
    stdout. A Failure (status 2) when the journal holds calls the CRM refused."""
    import crm_api

    due = [entry for entry in crm_api.pendientes() if entry["estado"] != REFUSED]
    bar = ProgressBar(len(due), sys.stderr) if sys.stderr.isatty() else None
    try:
        sent = client.entregapendientes(ahora=True, avance=bar)
    finally:
        if bar is not None:
            bar.end()
    left = [entry["estado"] for entry in crm_api.pendientes()]
    print("%d sent, %d waiting, %d set aside, %d refused" % (sent, left.count(WAITING), left.count(SET_ASIDE),
                                                             left.count(REFUSED)))
    if left.count(REFUSED):
        raise Failure("the CRM refused %d of the journal's calls: %s shows its answers"
                      % (left.count(REFUSED), shell_command("telvoro", "calls")), FAILED)
    return 0
