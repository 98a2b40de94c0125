"""A caller's number as the switchboard hands it over: filtro() and buscatelefono()'s input check."""
import atheris

from support import fuzz, text

with atheris.instrument_imports(include=["phonenumbers"]):
    import phonenumbers  # noqa: F401 (its branches guide the fuzzer too)
import crm_api


class ClientWithoutServer:
    """What buscatelefono asks of its client, answered without a server."""

    def Lista(self, cual, where=None):
        assert cual == "accounts" and isinstance(where, str) and where, (cual, where)
        return [{"id": 1, "phone": "912345678"}, {"id": 1, "phone": "912345678"}]


CLIENT = ClientWithoutServer()


def test_one_input(data):
    number = text(data)
    try:
        where = crm_api.apicrmforce.filtro(CLIENT, number)
    except ValueError:
        where = None  # not a telephone number: nothing is sent
    assert where is None or isinstance(where, str)
    try:
        accounts = crm_api.apicrmforce.buscatelefono(CLIENT, number)
    except ValueError:
        return
    assert accounts == [{"id": 1, "phone": "912345678"}]


if __name__ == "__main__":
    fuzz(test_one_input)
