"""The sandbox CRM answers as the service's documentation says: its where
filter, paging, record shapes and refusals, seen over HTTP."""
import datetime
import json
import re
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import phonenumbers
import pytest

from telvoro.sandbox import Sandbox, where_filter
from telvoro.sandbox.fm_server import ForceManagerServer, Store, extra_field
from telvoro.sandbox.sample_data import (ACCOUNT_AND_CONTACT, ACCOUNT_AND_CONTACT_NUMBER, CONTACT_ONLY_NUMBER,
                                         CONTACT_ONLY_NUMBERS, SHARED_NUMBER, SHARED_NUMBER_ACCOUNTS, demo_store,
                                         sized_store)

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
    # A deleted account stays, marked; so does a deleted call, still listed.
    assert answer(crm, "GET", path)[1]["deleted"] is True
    call_id = answer(crm, "POST", "/calls", {"phone": "912345678", "accountId": 7, "salesRepId": 3})[1]["id"]
    assert answer(crm, "GET", "/calls/%d" % call_id)[1]["deleted"] is False
    assert answer(crm, "DELETE", "/calls/%d" % call_id) == (200, {"Message": "entity deleted"})
    deleted = answer(crm, "GET", "/calls/%d" % call_id)[1]
    assert deleted["deleted"] is True and deleted["dateDeleted"]
    assert [(c["id"], c["deleted"]) for c in answer(crm, "GET", "/calls")[1]] == [(call_id, True)]
    assert answer(crm, "GET", "/calls/999999") == (400, {"code": -1, "error": "not exist"})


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


# ------------------------------------------- order, stamps and deleted records

STAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$")


@pytest.fixture
def demo():
    with ForceManagerServer(store=demo_store()) as server:
        server.token = answer(server, "POST", "/login", {"username": "key-1", "password": "secret-1"})[1]["token"]
        yield server


def listing(server, path, query=None):
    return answer(server, "GET", path, headers=[("Count", "1000")], query=query)[1]


def descending_with_nulls_last(values):
    values = [value.get("id") if isinstance(value, dict) else value for value in values]
    known = [value.casefold() if isinstance(value, str) else value for value in values if value is not None]
    return known == sorted(known, reverse=True) and values[len(known):] == [None] * (len(values) - len(known))


@pytest.mark.parametrize("path, field", [
    ("/accounts", "name"),
    ("/accounts", "dateUpdated"),
    ("/accounts", "city"),
    ("/contacts", "lastName"),
    ("/contacts", "dateUpdated"),
    ("/contacts", "phone1"),
    ("/contacts", "accountId"),
    ("/users", "id"),
    ("/products", "price"),
    ("/sales", "total"),
    ("/activityTypes", "id"),
    ("/extrafields/accounts", "fieldName"),
])
def test_every_listing_orders_descending_with_nulls_last(demo, path, field):
    demo.store.sales += [{"id": 2, "accountId": 102, "total": 80.0}, {"id": 3, "accountId": 103, "total": 9000.0}]
    demo.store.products += [{"id": 2, "model": "Centralita X2", "price": 149}, {"id": 3, "model": "Cable", "price": 3}]
    plain = listing(demo, path)
    assert not descending_with_nulls_last([record[field] for record in plain])
    ordered = listing(demo, path, {"order": field})
    assert sorted(record["id"] for record in ordered) == sorted(record["id"] for record in plain)
    assert descending_with_nulls_last([record[field] for record in ordered])


def test_calls_are_stamped_and_ordered_newest_first(demo):
    ids = [answer(demo, "POST", "/calls", {"phone": "912345678", "accountId": 101, "salesRepId": 3,
                                           "startDate": "2026/12/31 10:00:0%d" % second})[1]["id"]
           for second in (5, 1, 3)]
    calls = answer(demo, "GET", "/calls", query={"order": "dateCreated", "offset": 0, "count": 2})[1]
    assert [call["id"] for call in calls] == ids[:0:-1]
    assert [call["id"] for call in answer(demo, "GET", "/calls", query={"order": "dateCreated", "offset": 2})[1]] \
        == ids[:1]
    by_start = answer(demo, "GET", "/calls", query={"order": "startDate"})[1]
    assert [call["startDate"][-1] for call in by_start] == ["5", "3", "1"]
    assert all(STAMP.match(call["dateCreated"]) for call in by_start)


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def read_stamp(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")


@pytest.mark.parametrize("path, body", [
    ("/accounts", {"branchId": 16, "name": "Nueva SL", "salesRepId1": 3}),
    ("/contacts", {"accountId": 101, "firstName": "Eva", "lastName": "Sanz", "salesRepId": 3}),
])
def test_creates_and_changes_are_stamped_in_strictly_increasing_utc_times(demo, path, body):
    before = utc_now() - datetime.timedelta(milliseconds=1)
    created = answer(demo, "POST", path, body)[1]["id"]
    record = answer(demo, "GET", "%s/%d" % (path, created))[1]
    assert (record["dateUpdated"], record["deleted"]) == (None, False)
    assert STAMP.match(record["dateCreated"]) and before <= read_stamp(record["dateCreated"]) <= utc_now()
    stamps = [record["dateCreated"]]
    for change in range(12):  # faster than a millisecond apart, still apart
        assert answer(demo, "PUT", "%s/%d" % (path, created), {"comment": "cambio %d" % change})[0] == 200
        stamps.append(answer(demo, "GET", "%s/%d" % (path, created))[1]["dateUpdated"])
    assert all(STAMP.match(stamp) for stamp in stamps)
    assert [read_stamp(stamp) for stamp in stamps] == sorted(set(read_stamp(stamp) for stamp in stamps))
    # The latest change is the newest in the listing by dateUpdated, and stays its dateCreated.
    (newest,) = answer(demo, "GET", path, headers=[("Count", "1")], query={"order": "dateUpdated"})[1]
    assert (newest["id"], newest["dateCreated"], newest["comment"]) == (created, stamps[0], "cambio 11")


def test_stamps_made_at_once_still_follow_one_another(demo):
    def create(count):
        for _ in range(count):
            answer(demo, "POST", "/calls", {"phone": "912345678", "accountId": 101, "salesRepId": 3})

    threads = [threading.Thread(target=create, args=(15,)) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=20)
    stamps = [read_stamp(call["dateCreated"]) for call in sorted(demo.store.calls, key=lambda call: call["id"])]
    assert len(stamps) == 90 and all(earlier < later for earlier, later in zip(stamps, stamps[1:]))


@pytest.mark.parametrize("path, number", [("/accounts", 105), ("/contacts", 4)])
def test_a_deleted_account_or_contact_stays_listed_marked_deleted(demo, path, number):
    record_path = "%s/%d" % (path, number)
    assert answer(demo, "DELETE", record_path) == (200, {"Message": "entity deleted"})
    record = answer(demo, "GET", record_path)[1]
    assert (record["deleted"], record["dateDeleted"]) == (True, record["dateUpdated"])
    assert STAMP.match(record["dateUpdated"])
    assert [r["id"] for r in listing(demo, path, {"order": "dateUpdated"})][:1] == [number]
    assert [r for r in listing(demo, path) if r["id"] == number] == [record]
    assert [r["id"] for r in listing(demo, path, {"where": "deleted = 1"})] == [number]
    # Deleting it again changes nothing.
    assert answer(demo, "DELETE", record_path) == (200, {"Message": "entity deleted"})
    assert answer(demo, "GET", record_path)[1] == record


@pytest.mark.parametrize("method, path, field", [
    ("POST", "/accounts", "dateCreated"),
    ("PUT", "/accounts/101", "dateUpdated"),
    ("PUT", "/contacts/1", "deleted"),
    ("PUT", "/contacts/1", "dateDeleted"),
    ("POST", "/calls", "dateCreated"),
])
def test_what_only_the_crm_writes_is_refused_in_a_body(demo, method, path, field):
    bodies = {"/accounts": {"branchId": 16, "name": "Nueva SL", "salesRepId1": 3},
              "/calls": {"phone": "912345678", "accountId": 101, "salesRepId": 3}}
    body = dict(bodies.get(path, {}), **{field: "2026-01-01T00:00:00.000Z"})
    status, got = answer(demo, method, path, body)
    assert status == 400 and field in got["Message"]


# ------------------------------------------------------------------ contacts

CONTACT_KEYS = {"UseCompanyAddress", "accountId", "address1", "birthday", "city", "comment", "countryId",
                "dateCreated", "dateDeleted", "dateUpdated", "deleted", "email", "email2", "email3", "extId", "fax",
                "firstName", "gender", "id", "lastName", "linkedin", "marketingCommunications", "permissionLevel",
                "phone1", "phone2", "postcode", "readOnly", "region", "salesRepId", "salesRepIdCreated",
                "salesRepIdDeleted", "salesRepIdUpdated", "skype", "typeId"}


def test_a_contact_has_the_documented_shape(demo):
    contact = answer(demo, "GET", "/contacts/7")[1]
    assert set(contact) == CONTACT_KEYS | {"Z_Cargo"}
    assert (contact["firstName"], contact["lastName"], contact["phone1"]) == ("Ramón", "García Ortega",
                                                                              "+34 912 345 678")
    assert contact["accountId"] == {"id": 101, "value": "Talleres García SL"}
    assert contact["salesRepId"] == {"id": 3, "value": "Marta Recepción"}
    assert (contact["phone2"], contact["email"], contact["gender"], contact["deleted"]) == (None, None, None, False)


@pytest.mark.parametrize("leave_out, give, refused_for", [
    ("accountId", {}, "accountId"),
    ("firstName", {}, "firstName"),
    ("lastName", {}, "lastName"),
    ("salesRepId", {}, "salesRepId"),
    (None, {"accountId": 99999}, "accountId"),
    (None, {"salesRepId": 77}, "salesRepId"),
    (None, {"phone3": "912345678"}, "phone3"),
])
def test_a_contact_create_the_service_would_refuse_is_refused(demo, leave_out, give, refused_for):
    body = {"accountId": 101, "firstName": "Eva", "lastName": "Sanz", "salesRepId": 3}
    body.pop(leave_out, None)
    body.update(give)
    count = len(demo.store.contacts)
    status, got = answer(demo, "POST", "/contacts", body)
    assert status == 400 and refused_for in got["Message"]
    assert len(demo.store.contacts) == count


def test_a_contact_created_is_read_back_and_listed(demo):
    status, created = answer(demo, "POST", "/contacts", {"accountId": {"id": 422, "value": "x"}, "firstName": "Eva",
                                                         "lastName": "Sanz", "salesRepId": 4, "phone1": "600 11 22 33"})
    assert (status, created["Message"]) == (200, "entity created")
    (contact,) = listing(demo, "/contacts", {"where": "phone1 = '600 11 22 33'"})
    assert (contact["id"], contact["accountId"]) == (created["id"], {"id": 422, "value": "Fisioterapia Arganzuela SL"})


def reads_as(stored):
    return phonenumbers.format_number(phonenumbers.parse(stored, "ES"), phonenumbers.PhoneNumberFormat.E164)


def numbers_of(store):
    """[(number it reads as, form stored, "account"/"contact", id, account id)] of every telephone."""
    found = []
    for account in store.accounts:
        found += [(reads_as(account[key]), account[key], "account", account["id"], account["id"])
                  for key in ("phone", "phone2", "phone3") if account.get(key)]
    for contact in store.contacts:
        found += [(reads_as(contact[key]), contact[key], "contact", contact["id"], contact["accountId"])
                  for key in ("phone1", "phone2") if contact.get(key)]
    return found


def test_the_demo_numbers_tests_name_are_where_they_say():
    numbers = numbers_of(demo_store())

    def holders(number):
        return [(kind, number_id) for reading, _, kind, number_id, _ in numbers if reading == number]

    def forms(number):
        return {form for reading, form, *_ in numbers if reading == number}

    assert CONTACT_ONLY_NUMBER in CONTACT_ONLY_NUMBERS
    for number, contact in CONTACT_ONLY_NUMBERS.items():
        assert holders(number) == [("contact", contact)]
    assert holders(SHARED_NUMBER) == [("account", n) for n in SHARED_NUMBER_ACCOUNTS] and len(forms(SHARED_NUMBER)) == 2
    account, contact = ACCOUNT_AND_CONTACT
    assert holders(ACCOUNT_AND_CONTACT_NUMBER) == [("account", account), ("contact", contact)]
    assert len(forms(ACCOUNT_AND_CONTACT_NUMBER)) == 2
    assert [c["accountId"] for c in demo_store().contacts if c["id"] == contact] == [account]


# --------------------------------------------------------------- the sizes

def test_a_sized_store_is_the_demo_grown_the_same_on_every_run():
    store = sized_store(cuentas=2000, contactos=800)
    again = sized_store(2000, 800)
    assert (store.accounts, store.contacts) == (again.accounts, again.contacts)
    assert (len(store.accounts), len(store.contacts)) == (2000, 800)
    demo_records = demo_store()
    assert store.accounts[:len(demo_records.accounts)] == demo_records.accounts
    assert store.contacts[:len(demo_records.contacts)] == demo_records.contacts
    assert [a["id"] for a in store.accounts] == list(range(101, 2101))
    assert [c["id"] for c in store.contacts] == list(range(1, 801))
    account_ids = {a["id"] for a in store.accounts}
    assert all(c["accountId"] in account_ids for c in store.contacts)

    numbers = numbers_of(store)
    # Each number is held once, but for the shared ones: a contact's with its own account's, the demo's few.
    holders = {}
    for reading, _, kind, number_id, account_id in numbers:
        holders.setdefault(reading, []).append((kind, number_id, account_id))
    shared = {number: held for number, held in holders.items() if len(held) > 1}
    meant = {number for number, held in shared.items()
             if len({account_id for *_, account_id in held}) == 1 and held[0][0] == "account"}
    assert set(shared) - meant == {SHARED_NUMBER}
    assert 20 < len(meant) < 200
    assert len({form for _, form, *_ in numbers if form[:1] in "+(0"}) > 200  # mixed forms, not one
    assert len({form for _, form, *_ in numbers if form[:1] in "6789"}) > 200
    assert any(a.get("phone3") for a in store.accounts[len(demo_records.accounts):])


@pytest.mark.parametrize("sizes", [{"cuentas": 100}, {"contactos": 3}, {"cuentas": True}, {"cuentas": "500"}])
def test_a_store_smaller_than_the_demo_is_refused(sizes):
    with pytest.raises(ValueError):
        sized_store(**sizes)


def test_the_sandbox_takes_its_size():
    assert [len(Sandbox(cuentas=400, contactos=20).crm.store.accounts), len(Sandbox(contactos=20).crm.store.contacts),
            len(Sandbox().crm.store.accounts)] == [400, 20, len(demo_store().accounts)]


@pytest.fixture(scope="module")
def big():
    started = time.perf_counter()
    store = sized_store(cuentas=30000, contactos=10000)
    building = time.perf_counter() - started
    with ForceManagerServer(store=store) as server:
        server.token = answer(server, "POST", "/login", {"username": "key-1", "password": "secret-1"})[1]["token"]
        server.building = building
        yield server


def best_time(server, path, query):
    times = []
    for _ in range(3):
        started = time.perf_counter()
        status, records = answer(server, "GET", path, query=query)
        times.append(time.perf_counter() - started)
    assert (status, len(records)) == (200, 50)
    return min(times), records


@pytest.mark.parametrize("path, query, first_id", [
    ("/accounts", {"page": 300}, 15101),
    ("/accounts", {"page": 599}, 30051),
    ("/contacts", {"page": 150}, 7501),
    ("/accounts", {"page": 3, "order": "name"}, None),
    ("/contacts", {"order": "dateUpdated"}, None),
])
def test_a_page_of_a_store_of_thirty_thousand_costs_about_a_page(big, path, query, first_id):
    assert big.building < 10
    seconds, records = best_time(big, path, query)
    # Shaping every record for each request takes about a second here.
    assert seconds < 0.1
    if first_id is not None:
        assert [record["id"] for record in records] == list(range(first_id, first_id + 50))
    else:
        assert descending_with_nulls_last([record[query["order"]] for record in records])


def test_a_large_sandbox_crm_has_every_stamp_before_now():
    # A refresh reads down to the newest stamp seen: one in the future would hide every change.
    from telvoro.sandbox.sample_data import sized_store

    store = sized_store(100000, 33333)
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")
    stamps = [record[key] for record in store.accounts + store.contacts for key in ("dateCreated", "dateUpdated")
              if record.get(key)]
    assert max(stamps) < now
    created = [account["dateCreated"] for account in store.accounts]
    assert created == sorted(created) and len(set(created)) == len(created)


def test_a_call_update_changes_only_the_fields_sent(crm):
    created = answer(crm, "POST", "/calls", {"phone": "912345678", "accountId": 7, "salesRepId": 3, "type": 2,
                                             "startDate": "2026/12/31 10:00:00", "description": "primera"})[1]
    path = "/calls/%d" % created["id"]
    before = answer(crm, "GET", path)[1]
    assert answer(crm, "PUT", path, {"description": "primera\nsegunda"}) == (200, {"Message": "entity updated"})
    after = answer(crm, "GET", path)[1]
    assert after == dict(before, description="primera\nsegunda")
    assert (after["type"], after["startDate"], after["accountId"]) == (2, "2026/12/31 10:00:00", 7)


@pytest.mark.parametrize("changes, refused_for", [
    ({"type": 5}, "type"),
    ({"startDate": "31/12/2026"}, "startDate"),
    ({"accountId": 999}, "accountId"),
    ({"salesRepId": 99}, "salesRepId"),
    ({"description": 12}, "description"),
    ({"deleted": True}, "deleted"),
    ({"nickname": "x"}, "nickname"),
])
def test_a_call_update_the_service_would_refuse_changes_nothing(crm, changes, refused_for):
    created = answer(crm, "POST", "/calls", {"phone": "912345678", "accountId": 7, "salesRepId": 3})[1]
    path = "/calls/%d" % created["id"]
    before = answer(crm, "GET", path)[1]
    status, got = answer(crm, "PUT", path, changes)
    assert status == 400 and refused_for in got["Message"]
    assert answer(crm, "GET", path)[1] == before
    assert answer(crm, "PUT", "/calls/999999", {"description": "x"}) == (400, {"code": -1, "error": "not exist"})


TASK = {"task": True, "completed": False, "subject": "Llamar a Cuenta 007 (31/12 10:00)", "accountId": 7,
        "salesRepId": 3, "extId": "pbx-1", "startDate": "31/12/26", "startHour": "10:00"}


def test_a_calendar_task_is_kept_found_by_its_ext_id_and_updated_in_part(crm):
    assert answer(crm, "GET", "/calendar") == (200, [])
    status, created = answer(crm, "POST", "/calendar", TASK)
    assert (status, created["Message"]) == (200, "entity created")
    answer(crm, "POST", "/calendar", dict(TASK, extId="pbx-2", subject="otra"))
    answer(crm, "POST", "/calendar", {"subject": "Reunión", "startDate": "02/01/27"})  # every field optional
    found = answer(crm, "GET", "/calendar", query={"where": "extId = 'pbx-1'"})[1]
    assert [record["id"] for record in found] == [created["id"]]
    task = found[0]
    assert (task["task"], task["completed"], task["subject"], task["extId"], task["deleted"]) == (
        True, False, TASK["subject"], "pbx-1", False)
    assert task["accountId"] == {"id": 7, "value": "Cuenta 007"}
    assert task["salesRepId"] == {"id": 3, "value": "Ana Gil"}
    assert task["dateCreated"] and task["dateUpdated"] is None
    path = "/calendar/%d" % created["id"]
    assert answer(crm, "PUT", path, {"completed": True}) == (200, {"Message": "entity updated"})
    done = answer(crm, "GET", path)[1]
    assert done == dict(task, completed=True, dateUpdated=done["dateUpdated"]) and done["dateUpdated"]
    assert answer(crm, "GET", "/calendar", query={"where": "extId = 'pbx-9'"}) == (200, [])
    assert answer(crm, "PUT", "/calendar/999999", {"completed": True}) == (400, {"Message": "Bad Request"})
    assert answer(crm, "DELETE", path) == (200, {"Message": "entity deleted"})
    assert answer(crm, "GET", path)[1]["deleted"] is True
    assert len(answer(crm, "GET", "/calendar")[1]) == 3


@pytest.mark.parametrize("changes, refused_for", [
    ({"accountId": 999}, "accountId"),
    ({"salesRepId": 99}, "salesRepId"),
    ({"contactId": 99}, "contactId"),
    ({"task": "yes"}, "task"),
    ({"startDate": "2026-12-31"}, "startDate"),
    ({"startHour": "25:00"}, "startHour"),
    ({"extId": 1}, "extId"),
    ({"dateCreated": "2026-12-31T10:00:00Z"}, "dateCreated"),
    ({"priority": 1}, "priority"),
])
def test_a_calendar_record_the_service_would_refuse_is_refused(crm, changes, refused_for):
    status, got = answer(crm, "POST", "/calendar", dict(TASK, **changes))
    assert status == 400 and refused_for in got["Message"]
    assert crm.store.calendar == []
    path = "/calendar/%d" % answer(crm, "POST", "/calendar", TASK)[1]["id"]
    before = answer(crm, "GET", path)[1]
    status, got = answer(crm, "PUT", path, changes)
    assert status == 400 and refused_for in got["Message"]
    assert answer(crm, "GET", path)[1] == before
