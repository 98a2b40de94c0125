"""A caller's number as the switchboard hands it over: filtro() and
buscatelefono() with a stand-in client, so the filter they build and what
they keep are seen without a server. The lookup runs in a folder of its own
whose local index is filled and empty, and never due for a refresh, so every
number the index does not hold yet is asked of the stand-in."""
import os
import re
import sqlite3
import tempfile

import atheris

from support import fuzz, text

with atheris.instrument_imports(include=["phonenumbers"]):
    import phonenumbers  # noqa: F401 (its branches guide the fuzzer too)
import crm_api

# Only telephone fields, LIKE or =, and quoted digits, % and telephone signs:
# nothing from the number can change what the filter does.
CLAUSE = r"phone[23]?(?: LIKE |=)'[0-9%+ ().-]*'"
SAFE_WHERE = re.compile(r"^%s(?: (?:OR|or) %s)*$" % (CLAUSE, CLAUSE))


class ClientWithoutServer:
    """What buscatelefono asks of its client: one account holding the number as given."""

    web = "http://127.0.0.1:9/web/#/"
    ultimoestado = None

    def __init__(self):
        self.number = None

    def Listacompleta(self, cual, where=None):
        assert cual == "accounts" and isinstance(where, str) and SAFE_WHERE.match(where), (cual, where)
        return [{"id": 1, "phone": self.number}]


CLIENT = ClientWithoutServer()


def index_without_server():
    """A folder whose store holds a filled, empty index that is never due
    for a refresh or a rebuild."""
    folder = tempfile.mkdtemp(prefix="telvoro-fuzz-")
    with open(os.path.join(folder, "config.ini"), "w", encoding="utf-8") as ini:
        ini.write("[api]\nrefresco_indice = 525600\nreconstruccion_indice = 8760\n")
    started_in = os.getcwd()
    os.chdir(folder)
    try:
        crm_api.pendientes()  # makes the store
    finally:
        os.chdir(started_in)
    store = sqlite3.connect(os.path.join(folder, "telvoro.sqlite3"))
    store.execute("UPDATE indice SET llenado = 4e9, refrescado = 4e9")
    store.commit()
    store.close()
    return folder


# The lookups run there; libFuzzer's corpus paths are the starting folder's.
INDEX_FOLDER = index_without_server()


def test_one_input(data):
    number = text(data)
    try:
        where = crm_api.apicrmforce.filtro(CLIENT, number)
    except ValueError:
        where = None  # not a telephone number: nothing is sent
    assert where is None or SAFE_WHERE.match(where), where
    CLIENT.number = number
    started_in = os.getcwd()
    os.chdir(INDEX_FOLDER)
    try:
        accounts = crm_api.apicrmforce.buscatelefono(CLIENT, number)
    except ValueError:
        return
    finally:
        os.chdir(started_in)
    # A number is always the same number as itself (stored in this form, or
    # in another that reads as it).
    assert [account["id"] for account in accounts] == [1] or not any(c.isdigit() for c in number), (number, accounts)


if __name__ == "__main__":
    fuzz(test_one_input)
