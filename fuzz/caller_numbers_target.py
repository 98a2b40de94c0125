"""A caller's number as the switchboard hands it over: filtro() and
buscatelefono() with a stand-in client, so the filter they build and what
they keep are seen without a server."""
import re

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

    def __init__(self):
        self.number = None

    def Listacompleta(self, cual, where=None):
        assert cual == "accounts" and isinstance(where, str) and SAFE_WHERE.match(where), (cual, where)
        return [{"id": 1, "phone": self.number}]


CLIENT = ClientWithoutServer()


def test_one_input(data):
    number = text(data)
    try:
        where = crm_api.apicrmforce.filtro(CLIENT, number)
    except ValueError:
        where = None  # not a telephone number: nothing is sent
    assert where is None or SAFE_WHERE.match(where), where
    CLIENT.number = number
    try:
        accounts = crm_api.apicrmforce.buscatelefono(CLIENT, number)
    except ValueError:
        return
    # A number is always the same number as itself.
    assert accounts == [{"id": 1, "phone": number}], (number, accounts)


if __name__ == "__main__":
    fuzz(test_one_input)
