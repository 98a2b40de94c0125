"""The sandbox CRM answers as the service's documentation says: its where
filter, paging, record shapes and refusals, seen over HTTP."""
import json
import urllib.error
import urllib.parse
import urllib.request

import pytest

from telvoro.sandbox import where_filter
from telvoro.sandbox.fm_server import ForceManagerServer, Store, extra_field

RECORDS = [
    {"id": 1, "name": "Bar Pepe SL", "phone": "912 34 56 78", "city": "Madrid", "employees": 12, "branchId": None},
    {"id": 2, "name": "O'Brien Pub", "phone": "+34 934 000 111", "city": "barcelona", "employees": 3,
     "branchId": {"id": 16, "value": "Headquarter"}},
    {"id": 3, "name": "talleres garcía", "phone": None, "city": "MADRID", "employees": None,
     "branchId": {"id": 17, "value": "Norte"}},
    {"id": 4, "name": "100% Café", "phone": "958_123", "city": "Granada", "employees": 40, "branchId": None},
]


@pytest.mark.parametrize("where, selected", [
    ("city = 'madrid'", [1, 3]),
    ("CITY='Madrid'", [1, 3]),
    ('city = "MADRID"', [1, 3]),
    ("city <> 'Madrid'", [2, 4]),
    ("city != 'madrid'", [2, 4]),
    ("name = 'O''Brien Pub'", [2]),
    ("name = \"O'Brien Pub\"", [2]),
    ("employees > 10", [1, 4]),
    ("employees < 12", [2]),
    ("employees >= 12", [1, 4]),
    ("id = 2", [2]),
    ("id = '2'", [2]),
    ("branchId = 16", [2]),
    ("name < 'c'", [1, 4]),
    ("name LIKE 'TALLERES%'", [3]),
    ("name like '%pe%'", [1]),
    ("phone LIKE '%9%1%2%3%4%5%6%7%8%'", [1]),
    ("phone LIKE '958_123'", [4]),
    ("phone LIKE '958_12'", []),
    ("name LIKE '100%'", [4]),
    ("name NOT LIKE '%a%'", [2]),
    ("phone NOT LIKE '9%'", [2]),
    ("city = 'madrid' AND employees > 10", [1]),
    ("city = 'granada' or id = 2", [2, 4]),
    ("city = 'x' OR city = 'y' AND id = 1", []),
    ("(city = 'madrid' OR city = 'granada') AND employees > 10", [1, 4]),
    ("NOT city = 'madrid'", [2, 4]),
    ("not (city = 'madrid' or employees > 20)", [2]),
    # A null makes a comparison unknown, and NOT unknown is still unknown.
    ("NOT employees > 10", [2]),
    ("phone LIKE '%' OR employees = 3", [1, 2, 4]),
    ("NOT (phone = 'x' AND employees > 0)", [1, 2, 4]),
])
def test_a_where_selects_the_records_sql_would(where, selected):
    assert [record["id"] for record in where_filter.select(RECORDS, where)] == selected


@pytest.mark.parametrize("where", [
    "", "city", "city =", "city = madrid", "= 'x'", "city = 'madrid", "city == 'x'", "(city = 'x'",
    "city = 'x')", "city = 'x' AND", "city LIKE 5", "city NOT = 'x'", "nofield = 'x'", "city = 'x' ; DROP",
    "city = 'x' city = 'y'", "name = 'a' OR OR name = 'b'", "12 = id",
])
def test_a_where_it_cannot_read_is_an_error_not_a_guess(where):
    with pytest.raises(where_filter.WhereError):
        where_filter.select(RECORDS, where)


# -------------------------------------------------------------- over HTTP

@pytest.fixture
def crm():
    store = Store(
        accounts=[{"id": n, "name": "Cuenta %03d" % n, "branchId": 16, "salesRepId1": 3,
                   "phone": "9%08d" % n} for n in range(1, 131)],
        users=[{"id": 3, "email": "ana@example.es", "name": "Ana", "surname": "Gil", "branchId": 16}],
        extrafields={"accounts": [extra_field(n, "accounts", "F%d" % n, "Campo %d" % n, "text")
                                  for n in range(1, 56)]},
    )
    with ForceManagerServer(store=store) as server:
        server.token = json.loads(call(server, "POST", "/login",
                                       {"username": "key-1", "password": "secret-1"})[1])["token"]
        yield server


def call(server, method, path, body=None, headers=(), query=None):
    url = server.api_url + path + ("?" + urllib.parse.urlencode(query) if query else "")
    request = urllib.request.Request(url, method=method, data=None if body is None else json.dumps(body).encode())
    request.add_header("Content-Type", "application/json")
    if getattr(server, "token", None):
        request.add_header("X-Session-Key", server.token)
    for name, value in headers:
        request.add_header(name, value)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def answer(server, method, path, body=None, headers=(), query=None):
    status, raw = call(server, method, path, body, headers, query)
    return status, json.loads(raw)


@pytest.mark.parametrize("query, headers, ids", [
    (None, (), list(range(1, 51))),
    ({"page": 1}, (), list(range(51, 101))),
    ({"page": 2}, (), list(range(101, 131))),
    ({"page": 3}, (), []),
    ({"page": 0}, [("X-FM-Entity-Count", "20")], list(range(1, 21))),
    ({"page": 6}, [("Count", "20")], list(range(121, 131))),
    ({"order": "id"}, [("Count", "3")], [130, 129, 128]),
    ({"order": "name", "page": 1}, [("Count", "2")], [128, 127]),
    ({"where": "name LIKE '%12_'", "order": "id"}, (), [129, 128, 127, 126, 125, 124, 123, 122, 121, 120]),
])
def test_listings_are_paged_and_ordered_as_documented(crm, query, headers, ids):
    status, records = answer(crm, "GET", "/accounts", headers=headers, query=query)
    assert status == 200
    assert [record["id"] for record in records] == ids


def test_extra_field_definitions_are_paged_and_shaped(crm):
    first = answer(crm, "GET", "/extrafields/accounts")[1]
    second = answer(crm, "GET", "/extrafields/accounts", query={"page": 1})[1]
    assert (len(first), len(second)) == (50, 5)
    assert set(first[0]) >= {"id", "entity", "fieldName", "description", "type", "defaultValue", "branches"}


def test_records_carry_every_standard_field_references_and_extra_fields(crm):
    status, record = answer(crm, "GET", "/accounts/7")
    assert status == 200
    assert record["branchId"] == {"id": 16, "value": "Headquarter"}
    assert record["salesRepId1"] == {"id": 3, "value": "Ana Gil"}
    assert record["countryId"] is None and record["phone2"] is None and record["comment"] is None
    assert record["Z_F1"] is None and record["Z_F55"] is None


@pytest.mark.parametrize("method, path, body, status, expected", [
    ("GET", "/accounts/999", None, 400, {"Message": "Bad Request"}),
    ("PUT", "/accounts/999", {"name": "x"}, 400, {"Message": "Bad Request"}),
    ("DELETE", "/accounts/999", None, 400, {"Message": "Bad Request"}),
    ("GET", "/companies/7", None, 400, {"Message": "resource does not exist", "code": 910}),
    ("POST", "/hook", {"action": "create"}, 400, {"Message": "resource does not exist", "code": 910}),
    ("GET", "/extrafields/nothing", None, 400, {"Message": "resource does not exist", "code": 910}),
    ("GET", "/calls/999", None, 400, {"code": -1, "error": "not exist"}),
    ("GET", "/accounts", None, 400, {"Message": "Internal data Error", "code": 901}),
])
def test_unknown_ids_resources_and_filters_are_400_with_a_message(crm, method, path, body, status, expected):
    query = {"where": "name = unquoted"} if path == "/accounts" else None
    got_status, got = answer(crm, method, path, body, query=query)
    assert got_status == status
    assert {key: got[key] for key in expected} == expected


@pytest.mark.parametrize("body, refused_for", [
    ({"name": "Nueva SL", "salesRepId1": 3}, "branchId"),
    ({"branchId": 16, "salesRepId1": 3}, "name"),
    ({"branchId": 16, "name": "Nueva SL"}, "salesRepId1"),
    ({"branchId": 16, "name": "Nueva SL", "salesRepId1": 3, "nickname": "x"}, "nickname"),
    ({"branchId": 16, "name": "Nueva SL", "salesRepId1": 3, "Z_Nope": "x"}, "Z_Nope"),
    ({"branchId": 16, "name": "Nueva SL", "salesRepId1": 3, "Z_F1": 5}, "Z_F1"),
])
def test_an_account_create_the_service_would_refuse_is_refused(crm, body, refused_for):
    status, got = answer(crm, "POST", "/accounts", body)
    assert status == 400 and refused_for in got["Message"]
    assert len(crm.store.accounts) == 130


def test_create_update_and_delete_answer_as_documented(crm):
    status, created = answer(crm, "POST", "/accounts", {"branchId": 16, "name": "Nueva SL", "salesRepId1": 3,
                                                         "Z_F2": "valor"})
    assert (status, created["Message"]) == (200, "entity created")
    path = "/accounts/%d" % created["id"]
    assert answer(crm, "PUT", path, {"city": "Soria"}) == (200, {"Message": "entity updated"})
    record = answer(crm, "GET", path)[1]
    assert (record["name"], record["city"], record["Z_F2"]) == ("Nueva SL", "Soria", "valor")
    assert answer(crm, "DELETE", path) == (200, {"Message": "entity deleted"})
    # A deleted account stays, marked; a deleted call is gone.
    assert answer(crm, "GET", path)[1]["deleted"] is True
    call_id = answer(crm, "POST", "/calls", {"phone": "912345678", "accountId": 7, "salesRepId": 3})[1]["id"]
    assert answer(crm, "DELETE", "/calls/%d" % call_id) == (200, {"Message": "entity deleted"})
    assert answer(crm, "GET", "/calls/%d" % call_id) == (400, {"code": -1, "error": "not exist"})


@pytest.mark.parametrize("body, refused_for", [
    ({"accountId": 7, "salesRepId": 3}, "phone"),
    ({"phone": "912345678", "salesRepId": 3}, "accountId"),
    ({"phone": "912345678", "accountId": 7}, "salesRepId"),
    ({"phone": "912345678", "accountId": 999, "salesRepId": 3}, "accountId"),
    ({"phone": "912345678", "accountId": 7, "salesRepId": 3, "startDate": "2026-12-31 10:00:00"}, "startDate"),
    ({"phone": "912345678", "accountId": 7, "salesRepId": 3, "type": 3}, "type"),
])
def test_a_call_the_service_would_refuse_is_refused(crm, body, refused_for):
    status, got = answer(crm, "POST", "/calls", body)
    assert status == 400 and refused_for in got["Message"]
    assert crm.store.calls == []


def test_calls_read_back_with_plain_links_and_page_by_offset(crm):
    for second in range(3):
        status, created = answer(crm, "POST", "/calls", {"phone": "912345678", "accountId": 7, "salesRepId": 3,
                                                          "startDate": "2026/12/31 10:00:0%d" % second})
        assert status == 200
    calls = answer(crm, "GET", "/calls", query={"offset": 1, "count": 5})[1]
    assert [call["startDate"] for call in calls] == ["2026/12/31 10:00:01", "2026/12/31 10:00:02"]
    assert (calls[0]["accountId"], calls[0]["contactId"], calls[0]["opportunityId"]) == (7, -1, -1)


def test_users_activity_types_and_hooks_are_served(crm):
    (user,) = answer(crm, "GET", "/users", query={"where": "email = 'ANA@example.es'"})[1]
    assert (user["id"], user["branchId"]) == (3, {"id": 16, "value": "Headquarter"})
    types = answer(crm, "GET", "/activityTypes")[1]
    assert any(kind.get("phoneCall") is True for kind in types)
    status, created = answer(crm, "POST", "/hooks", {"action": "create", "entity": "accounts", "name": "n",
                                                      "url": "https://example.es/h"})
    (hook,) = answer(crm, "GET", "/hooks")[1]
    assert (status, hook["id"], "secret_key" in hook, "date_created" in hook) == (200, created["id"], True, True)


def test_the_web_application_stand_in_shows_the_record_named_after_its_hash(crm):
    with urllib.request.urlopen(crm.web_url.split("#")[0], timeout=10) as page:
        assert page.headers["Content-Type"].startswith("text/html")
        assert b"location.hash" in page.read()
