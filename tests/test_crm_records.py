"""The CRM operations of the client, as they reach the server."""
import crm_api
import pytest

from telvoro.sandbox.fm_server import extra_field


def sent(server):
    return [(r.method, r.path, r.raw_query, r.body) for r in server.requests]


@pytest.fixture
def fresh(client, fm_server):
    """The client with the login left out of the recording."""
    fm_server.clear()
    return client


def test_lista_links_each_record_into_the_web_application(fresh, fm_server):
    records = fresh.Lista("accounts", where="name='Talleres García'")
    assert sent(fm_server) == [("GET", "/api/v4/accounts", "where=name%3D%27Talleres+Garc%C3%ADa%27", b"")]
    assert records == [dict(fm_server.shaped("accounts", fm_server.store.accounts[1]),
                            web_url=fm_server.web_url + "companies/15")]
    everything = fresh.Lista("accounts")
    assert [r["web_url"] for r in everything] == [fm_server.web_url + "companies/12", fm_server.web_url + "companies/15"]


def test_lista_skips_records_without_a_true_id(fresh, fm_server):
    fm_server.store.contacts[:] = [{"id": 0}, {"name": "x"}, {"id": 4, "name": "y"}, {"id": None}]
    records = fresh.Lista(cual="contacts", page=2, order="name")
    assert sent(fm_server) == [("GET", "/api/v4/contacts", "", b"")]
    assert [(record["id"], record["name"], record["web_url"]) for record in records] == [
        (4, "y", fm_server.web_url + "contacts/4")]


@pytest.mark.parametrize(
    "answer",
    [{"error": "Invalid where", "code": 400}, None, ["not a record"]],
)
def test_lista_on_an_answer_that_is_not_a_listing_names_it(fresh, fm_server, answer):
    fm_server.answer("GET", "/accounts", 200, answer)
    with pytest.raises(ValueError) as raised:
        fresh.Lista("accounts")
    assert repr(answer) in str(raised.value)


def test_lista_with_an_entity_that_is_not_text_fails_on_the_link(fresh, fm_server):
    fm_server.answer("GET", "/5", 200, [{"id": 1}])
    with pytest.raises(TypeError):
        fresh.Lista(5)


@pytest.mark.parametrize(
    "call, args",
    [("Lista", ()), ("Listacompleta", ()), ("info", ()), ("update", ())],
)
def test_help_branch_prints_the_entity_list_and_sends_nothing(fresh, fm_server, capsys, call, args):
    result = getattr(fresh, call)(*args)
    assert result == ([] if call.startswith("Lista") else None)
    assert capsys.readouterr().out == fresh.listabbdd + "\n"
    assert fm_server.requests == []


@pytest.mark.parametrize(
    "call, args, kwargs, expected",
    [
        ("info", ("accounts", 12), {}, ("GET", "/api/v4/accounts/12", "", b"")),
        ("info", ("contacts", 3), {}, ("GET", "/api/v4/contacts/3", "", b"")),
        ("info", ("contacts",), {}, ("GET", "/api/v4/contacts", "", b"")),
        ("update", ("contacts", 15, {"phone": "1"}), {}, ("PUT", "/api/v4/accounts/15", "", b'{"phone": "1"}')),
        ("update", (), {"cual": "accounts", "account_id": 12, "data": {"a": 1}}, ("PUT", "/api/v4/accounts/12", "", b'{"a": 1}')),
        ("nuevo", ("contacts", {"firstName": "Eva"}), {}, ("POST", "/api/v4/contacts", "", b'{"firstName": "Eva"}')),
        ("listalibres", ("accounts",), {}, ("GET", "/api/v4/extrafields/accounts", "page=0", b"")),
        ("Listacompleta", ("contacts", "firstName='Ana'"), {},
         ("GET", "/api/v4/contacts", "where=firstName%3D%27Ana%27&page=0", b"")),
        ("ListWebHooks", (), {}, ("GET", "/api/v4/hooks", "", b"")),
        ("ListWebHooks", (2,), {}, ("GET", "/api/v4/hooks", "page=2", b"")),
        ("CreateWebHook", ("create", "accounts", "n", "u"), {"extra": 1},
         ("POST", "/api/v4/hooks", "", b'{"action": "create", "entity": "accounts", "name": "n", "url": "u", "extra": 1}')),
        ("ListSales", (), {}, ("GET", "/api/v4/sales", "", b"")),
        ("ListSales", (), {"page": 2, "where": "x='1'"}, ("GET", "/api/v4/sales", "page=2&where=x%3D%271%27", b"")),
        ("ListSales", (None, None, "date"), {}, ("GET", "/api/v4/sales", "order=date", b"")),
        ("RetrieveSale", (1,), {}, ("GET", "/api/v4/sales/1", "", b"")),
        ("RetrieveSale", (0,), {}, ("GET", "/api/v4/sales", "", b"")),
        ("ListProducts", (), {"where": "price>1"}, ("GET", "/api/v4/products", "where=price%3E1", b"")),
        ("RetrieveProduct", (), {"product_id": 7}, ("GET", "/api/v4/products/7", "", b"")),
        ("CreateProduct", ("M1",), {}, ("POST", "/api/v4/products", "", b'{"model": "M1"}')),
        ("CreateProduct", ("M1",), {"price": 3, "code": "c"}, ("POST", "/api/v4/products", "", b'{"model": "M1", "price": 3, "code": "c"}')),
    ],
)
def test_operation_sends_one_request(fresh, fm_server, call, args, kwargs, expected):
    getattr(fresh, call)(*args, **kwargs)
    assert sent(fm_server) == [expected]
    assert fm_server.requests[0].header("X-Session-Key") == fresh.fm_token


def test_operations_return_the_decoded_answers(fresh, fm_server):
    assert fresh.info("accounts", 12)["name"] == "Bar Pepe SL"
    assert fresh.RetrieveSale(0) == fm_server.store.sales
    assert (fresh.RetrieveProduct(99), fresh.ultimoestado) == ({"Message": "Bad Request"}, 400)
    assert [f["description"] for f in fresh.listalibres("accounts")] == ["CIF", "Provincia", "Número de empleados"]
    created = fresh.CreateProduct("M2", price=4)
    assert fresh.RetrieveProduct(created["id"]) == {"model": "M2", "price": 4, "id": created["id"]}
    assert fresh.update("accounts", 15, {"phone": "1"}) == {"Message": "entity updated"}
    assert fresh.info("accounts", 15)["phone"] == "1"


@pytest.mark.parametrize(
    "number, expected",
    [
        ("912345678", "phone='912345678' or phone2='912345678' or phone3='912345678'"),
        (912345678, "phone='912345678' or phone2='912345678' or phone3='912345678'"),
        ("  +34 (91) 234-56.78 ", "phone='+34 (91) 234-56.78' or phone2='+34 (91) 234-56.78' or phone3='+34 (91) 234-56.78'"),
    ],
)
def test_filtro_builds_the_telephone_filter(fresh, fm_server, number, expected):
    assert fresh.filtro(number) == expected
    assert fresh.filtro(ntlf=number) == expected
    assert fm_server.requests == []


NO_NUMBERS = ["91' or '1'='1", "600;drop", "", "  ", "+()", "91\n2", "９１２３４５６７８"]


# buscatelefono takes "" and "  " for withheld numbers and looks nothing up
# (tests/test_phone_index.py).
@pytest.mark.parametrize("method, number", [("filtro", number) for number in NO_NUMBERS] +
                         [("buscatelefono", number) for number in NO_NUMBERS if number.strip()])
def test_what_is_not_a_telephone_number_is_refused_before_anything_is_sent(fresh, fm_server, method, number):
    with pytest.raises(ValueError, match="not a telephone number"):
        getattr(fresh, method)(number)
    assert fm_server.requests == []


def test_filtro_result_selects_accounts_through_lista(fresh, fm_server):
    fm_server.store.accounts.append({"id": 20, "name": "Otro", "phone": "1", "phone3": "912345678"})
    found = fresh.Lista("accounts", where=fresh.filtro(" 912345678 "))
    assert fm_server.requests[0].query == [("where", "phone='912345678' or phone2='912345678' or phone3='912345678'")]
    assert [record["id"] for record in found] == [12, 20]


# ---------------------------------------------------------------- every page

def many_accounts(count):
    return [{"id": n, "name": "Cuenta %d" % n, "branchId": 16, "salesRepId1": 3} for n in range(1, count + 1)]


@pytest.mark.parametrize("count, pages", [(0, 1), (49, 1), (50, 2), (51, 2), (300, 7)])
def test_listacompleta_reads_page_after_page_until_one_is_short(fresh, fm_server, count, pages):
    fm_server.store.accounts[:] = many_accounts(count)
    counts = []
    records = fresh.Listacompleta("accounts", avance=counts.append)
    assert [record["id"] for record in records] == list(range(1, count + 1))
    assert records[-1:] == [] or records[-1]["web_url"] == fm_server.web_url + "companies/%d" % count
    assert [request.query for request in fm_server.requests] == [[("page", str(page))] for page in range(pages)]
    assert {(r.header("X-FM-Entity-Count"), r.header("Count")) for r in fm_server.requests} == {("50", "50")}
    assert counts == [min(count, 50 * (page + 1)) for page in range(pages)]


def test_listacompleta_keeps_each_record_once_and_the_filter(fresh, fm_server):
    fm_server.answer("GET", "/accounts", 200, [{"id": 5, "name": "A"}, {"id": 5, "name": "A"}, {"id": 6}])
    assert [record["id"] for record in fresh.Listacompleta("accounts", "name = 'A'")] == [5, 6]
    assert fm_server.requests[0].query == [("where", "name = 'A'"), ("page", "0")]


def test_calls_are_read_by_offset_and_count(fresh, fm_server):
    fm_server.store.calls[:] = [{"id": n, "phone": "91", "accountId": 12, "salesRepId": 3} for n in range(1, 61)]
    assert len(fresh.Listacompleta("calls")) == 60
    assert [request.query for request in fm_server.requests] == [
        [("offset", "0"), ("count", "50")], [("offset", "50"), ("count", "50")]]


def test_listalibres_returns_every_definition(fresh, fm_server):
    fm_server.store.extrafields["accounts"] = [extra_field(n, "accounts", "F%d" % n, "Campo %d" % n, "text")
                                               for n in range(1, 121)]
    assert [definition["fieldName"] for definition in fresh.listalibres("accounts")] == [
        "F%d" % n for n in range(1, 121)]
    assert [request.query for request in fm_server.requests] == [[("page", str(page))] for page in range(3)]


def test_listacompleta_reads_past_10000_records(fresh, fm_server):
    fm_server.store.accounts[:] = many_accounts(10051)
    assert len(fresh.Listacompleta("accounts")) == 10051
    assert len(fm_server.requests) == 202


def test_each_page_is_handed_over_as_it_comes_and_not_kept(fresh, fm_server):
    fm_server.store.accounts[:] = many_accounts(120)
    pages, requests_sent = [], []

    def page_read(records):
        pages.append([(record["id"], record["web_url"]) for record in records])
        requests_sent.append(len(fm_server.requests))

    assert fresh.Listacompleta("accounts", porpagina=page_read) == 120
    assert [len(page) for page in pages] == [50, 50, 20] and requests_sent == [1, 2, 3]
    assert pages[2][-1] == (120, fm_server.web_url + "companies/120")
    for answer in ({"Message": "not a listing"}, 7):
        fm_server.answer("GET", "/accounts", 200, answer)
        with pytest.raises(ValueError, match="not a listing|7"):
            fresh.Listacompleta("accounts", porpagina=page_read)
    assert len(pages) == 3


def repeated_page(request):
    return many_accounts(50)


def endless_fresh_pages(request):
    """Pages of 50,000 records never seen before, whatever page size was asked for."""
    page = int(dict(request.query)["page"])
    return [{"id": page * 50000 + n} for n in range(1, 50001)]


@pytest.mark.parametrize("entity, answer, error, requests, handed_over", [
    # a server that does not take page (or offset): its first page again
    ("accounts", repeated_page, "page 1 of 'accounts' holds only records of earlier pages", 2, 50),
    ("calls", repeated_page, "page 1 of 'calls' holds only records of earlier pages", 2, 50),
    # one that never stops sending new records
    ("accounts", endless_fresh_pages, "more than 1000000 records of 'accounts'", 21, 1000000),
], ids=["pages repeated", "offsets ignored", "new records for ever"])
def test_a_server_whose_pages_never_end_is_an_error(fresh, fm_server, entity, answer, error, requests,
                                                    handed_over):
    fm_server.answer("GET", "/" + entity, 200, answer)
    counts = []
    with pytest.raises(RuntimeError, match=error):
        fresh.Listacompleta(entity, porpagina=lambda records: counts.append(len(records)))
    assert len(fm_server.requests) == requests
    assert sum(counts) == handed_over


def test_an_error_answer_to_a_complete_listing(fresh, fm_server):
    with pytest.raises(ValueError, match="Internal data Error"):
        fresh.Listacompleta("accounts", where="name = unquoted")
    assert fresh.ultimoestado == 400
    fm_server.answer("GET", "/extrafields/accounts", 500, {"error": "Internal error"})
    with pytest.raises(crm_api.RespuestaDeError) as raised:  # the window tells it by its status
        fresh.listalibres("accounts")
    assert (raised.value.status, raised.value.mensaje) == (500, "Internal error")
    assert fresh.ultimoestado == 500
