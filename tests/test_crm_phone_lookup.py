"""buscatelefono: the caller's number in one form, the CRM's in another, one
request whose filter the sandbox server applies as the real service does
(exact comparison of the quoted values joined by or)."""
import itertools
import re

import pytest

MADRID_STORED = ["912345678", "912 34 56 78", "912 345 678", "+34912345678", "+34 912 34 56 78",
                 "+34 912 345 678", "34912345678", "0034912345678"]
MADRID_CALLERS = ["912345678", "+34912345678", "0034912345678", "912 34 56 78", "+34 912 345 678"]
LONDON_STORED = ["020 7946 0958", "02079460958", "+44 20 7946 0958", "+442079460958", "00442079460958"]
LONDON_CALLERS = ["+442079460958", "00442079460958", "+44 20 7946 0958"]
CASES = (list(itertools.product(MADRID_STORED, MADRID_CALLERS))
         + list(itertools.product(LONDON_STORED, LONDON_CALLERS))
         + [("612 345 678", "+34612345678"), ("+34 612 34 56 78", "612345678")])
CLAUSE = re.compile(r"^phone[23]?='[0-9 +\-.()]+'$")


@pytest.fixture
def fresh(client, fm_server):
    """The client with the login left out of the recording."""
    fm_server.clear()
    return client


def where_sent(server):
    (request,) = server.requests
    assert (request.method, request.path) == ("GET", "/api/v4/accounts")
    return dict(request.query)["where"]


@pytest.mark.parametrize("field", ["phone", "phone2", "phone3"])
@pytest.mark.parametrize("stored, caller", CASES)
def test_the_account_is_found_whatever_form_each_side_uses(fresh, fm_server, stored, caller, field):
    fm_server.store.accounts[:] = [{"id": 7, "name": "Bar Pepe SL", field: stored},
                                   {"id": 8, "name": "Otro", "phone": "912345679", "phone2": "02079460959"}]
    found = fresh.buscatelefono(caller)
    assert found == [{"id": 7, "name": "Bar Pepe SL", field: stored, "web_url": fm_server.web_url + "companies/7"}]
    assert all(CLAUSE.match(clause) for clause in where_sent(fm_server).split(" or "))


def test_a_number_the_library_cannot_read_is_looked_for_as_given_as_digits_and_with_a_plus(fresh, fm_server):
    fm_server.store.accounts[:] = [{"id": 1, "phone": "999123"}, {"id": 2, "phone3": "+999123"},
                                   {"id": 3, "phone": "999 123"}]
    found = fresh.buscatelefono(" +999 123 ")
    forms = ["+999 123", "999123", "+999123"]
    assert where_sent(fm_server) == " or ".join("%s='%s'" % (field, form) for form in forms
                                                 for field in ("phone", "phone2", "phone3"))
    assert [account["id"] for account in found] == [1, 2]


def test_every_matching_account_comes_once_from_one_request(fresh, fm_server):
    fm_server.store.accounts[:] = [{"id": 1, "phone": "912 34 56 78", "phone2": "912345678"},
                                   {"id": 2, "phone3": "+34 912 345 678"}, {"id": 3, "phone": "934000111"}]
    assert [account["id"] for account in fresh.buscatelefono("912345678")] == [1, 2]
    assert len(fm_server.requests) == 1


def test_an_account_the_server_lists_twice_comes_once(fresh, fm_server):
    fm_server.answer("GET", "/accounts", 200, [{"id": 5, "name": "A"}, {"id": 5, "name": "A"}, {"id": 6}])
    assert [account["id"] for account in fresh.buscatelefono("912345678")] == [5, 6]


def test_no_match_is_an_empty_list(fresh, fm_server):
    assert fresh.buscatelefono("+34 600 000 000") == []
    assert len(fm_server.requests) == 1
