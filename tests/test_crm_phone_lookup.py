"""buscatelefono: the caller's number in the form caller ID delivers, the
CRM's in whatever form somebody typed it, the sandbox server applying the
filter as the service's database does. Every case runs through both roads:
the live one (the index was filled before the accounts came, so the CRM is
asked) and the index (filled with them: no request at all)."""
import phonenumbers
import pytest

NUMBERS = [
    "+34912345678", "+34612345678", "+34934000111", "+34900123456", "+34711234567",  # Spain
    "+442079460958", "+441214960000",  # United Kingdom
    "+33142685300", "+33612345678",  # France: the mobile's digits are a Spanish mobile's
    "+493012345678", "+4915123456789",  # Germany
    "+390669821234", "+393123456789",  # Italy: a landline keeps its leading 0
    "+351211234567", "+351912345678",  # Portugal: the mobile's national form is a Spanish number
    "+12024561111",  # United States
    "+5491123456789",  # Argentina: a mobile is dialled 011 15-2345-6789 at home
    "+61291234567",  # Australia
    "+41441234567",  # Switzerland
]
FIELDS = ("phone", "phone2", "phone3")
FORMAT = phonenumbers.PhoneNumberFormat


def digits(text):
    return "".join(c for c in text if c.isdigit())


def stored_forms(e164):
    """The forms people type this number in, in a CRM of a Spanish business."""
    number = phonenumbers.parse(e164)
    code = number.country_code
    international = phonenumbers.format_number(number, FORMAT.INTERNATIONAL)
    national = phonenumbers.format_number(number, FORMAT.NATIONAL)
    groups = international.split(" ", 1)[1]
    forms = [e164, international, e164[1:], "00" + e164[1:], "00%d %s" % (code, groups), "(+%d) %s" % (code, groups),
             "+%d %s" % (code, groups.replace(" ", ".")), "+%d-%s" % (code, groups.replace(" ", "-")),
             international + " ", international.replace(" ", "\u00a0")]
    if code == 34:
        nsn = phonenumbers.national_significant_number(number)
        forms += [national, nsn, "%s %s %s" % (nsn[:3], nsn[3:6], nsn[6:]), "%s.%s.%s" % (nsn[:3], nsn[3:6], nsn[6:]),
                  "%s-%s-%s" % (nsn[:3], nsn[3:6], nsn[6:]), "%s %s %s %s" % (nsn[:2], nsn[2:5], nsn[5:7], nsn[7:]),
                  nsn + " ", national.replace(" ", "\u00a0")]
    elif not phonenumbers.is_valid_number(phonenumbers.parse(national, "ES")):
        # Its national form, unless that is a Spanish number: this CRM's own country wins.
        forms += [national, digits(national)]
        if digits(national) == "0" + phonenumbers.national_significant_number(number):
            forms.append("+%d (0)%s" % (code, groups))
    return list(dict.fromkeys(forms))


def caller_forms(e164):
    """The forms caller ID delivers it in: E.164, its digits, with 00, and a
    Spanish number nationally (a foreign one always comes with its code)."""
    forms = {"e164": e164, "digits": e164[1:], "00": "00" + e164[1:]}
    number = phonenumbers.parse(e164)
    if number.country_code == 34:
        forms["national"] = phonenumbers.national_significant_number(number)
    return forms


def accounts_table():
    """An account per stored form and field; {e164: [ids]}."""
    accounts, ids_of = [], {}
    for e164 in NUMBERS:
        for form in stored_forms(e164):
            for field in FIELDS:
                account = {"id": len(accounts) + 1, "name": "%s in %s" % (form, field), "branchId": 16,
                           "salesRepId1": 3, field: form}
                accounts.append(account)
                ids_of.setdefault(e164, []).append(account["id"])
    return accounts, ids_of


ACCOUNTS, IDS_OF = accounts_table()
LOOKUPS = [(e164, kind, caller) for e164 in NUMBERS for kind, caller in caller_forms(e164).items()]


def with_accounts(client, fm_server, accounts, road):
    """The client with `accounts` in the CRM and no contacts; on the "index"
    road the index holds them, on the "live" road it was filled before they
    came. The requests so far forgotten."""
    fm_server.store.contacts[:] = []
    fm_server.store.accounts[:] = [] if road == "live" else [dict(account) for account in accounts]
    client.llenaindice()
    fm_server.store.accounts[:] = [dict(account) for account in accounts]
    fm_server.clear()
    return client


@pytest.fixture(params=["live", "index"])
def road(request):
    return request.param


@pytest.fixture
def fresh(client, fm_server, road):
    return with_accounts(client, fm_server, ACCOUNTS, road)


@pytest.fixture
def live(client, fm_server):
    return with_accounts(client, fm_server, ACCOUNTS, "live")


def assert_asked_as_the_road_says(server, road):
    if road == "index":
        assert server.requests == []
    else:
        assert_paged_only_when_full(server)


def assert_paged_only_when_full(server):
    """One request, and another only after a page that was full."""
    pages = [request for request in server.requests if request.path == "/api/v4/accounts"]
    assert len(pages) == len(server.requests) >= 1
    for request in pages[:-1]:
        assert request.header("X-FM-Entity-Count") == "50"
    for request in server.requests:
        assert len(server.api_url + request.path + "?" + request.raw_query) < 2000


@pytest.mark.parametrize("e164, kind, caller", LOOKUPS, ids=["%s-%s" % (e, k) for e, k, _ in LOOKUPS])
def test_every_stored_form_is_found_from_every_caller_form(fresh, fm_server, road, e164, kind, caller):
    found = fresh.buscatelefono(caller)
    assert [account["id"] for account in found] == IDS_OF[e164]
    assert all(account["web_url"] == fm_server.web_url + "companies/%d" % account["id"] for account in found)
    assert_asked_as_the_road_says(fm_server, road)


@pytest.mark.parametrize("e164", NUMBERS)
def test_a_near_miss_is_never_found(fresh, fm_server, e164):
    near = e164[:-1] + str((int(e164[-1]) + 1) % 10)
    assert fresh.buscatelefono(near) == []
    assert_paged_only_when_full(fm_server)  # not in the index: the CRM is asked


FEW = [
    {"id": 1, "phone": "112"}, {"id": 2, "phone2": "1 12"}, {"id": 3, "phone3": "91 112 00 00"},
    {"id": 4, "phone": "+999 123 456"}, {"id": 5, "phone": "999123456"}, {"id": 6, "phone": "9991234567"},
    {"id": 7, "phone": "1004"},
]


@pytest.fixture
def few(client, fm_server, road):
    return with_accounts(client, fm_server, FEW, road)


@pytest.mark.parametrize("caller, where, ids", [
    # Too short for a subscriber number: exactly as given and as digits.
    ("112", "phone='112' or phone2='112' or phone3='112'", [1]),
    ("1 12", "phone='1 12' or phone2='1 12' or phone3='1 12' or phone='112' or phone2='112' or phone3='112'", [1, 2]),
    ("1004", "phone='1004' or phone2='1004' or phone3='1004'", [7]),
    # No country has the code 999: its digits, kept where the stored digits are the same.
    ("+999 123 456", "phone LIKE '%9%9%9%1%2%3%4%5%6%' OR phone2 LIKE '%9%9%9%1%2%3%4%5%6%' "
                     "OR phone3 LIKE '%9%9%9%1%2%3%4%5%6%'", [4, 5]),
])
def test_short_and_unreadable_numbers(few, fm_server, road, caller, where, ids):
    assert [account["id"] for account in few.buscatelefono(caller)] == ids
    if road == "index":
        assert fm_server.requests == []
    else:
        (request,) = fm_server.requests
        assert dict(request.query)["where"] == where


def test_an_argentine_mobile_is_also_looked_for_in_its_national_form(live, fm_server):
    live.buscatelefono("+5491123456789")
    patterns = [clause.split("'")[1] for clause in dict(fm_server.requests[0].query)["where"].split(" OR ")]
    assert sorted(set(patterns)) == ["%0%1%1%1%5%2%3%4%5%6%7%8%9%", "%9%1%1%2%3%4%5%6%7%8%9%"]
