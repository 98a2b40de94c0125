"""Where the modules meet Python's machinery: the request's entity, sub-interpreters,
and the private parts of requests and urllib3 that the HTTP exchange builds on."""
import subprocess
import sys
import textwrap

import pytest
import requests
import urllib3


@pytest.mark.parametrize("call", [
    lambda client: client.request("accounts?evil=1", "get"),
    lambda client: client.request("accounts#top", "get"),
    lambda client: client.request("accounts/1", "put", 1, data={}),
    lambda client: client.request("", "get"),
    lambda client: client.request("cuentas\u00e9", "get"),
    lambda client: client.request("accounts ", "get"),
    lambda client: client.info("x/../extrafields", "accounts"),
    lambda client: client.Lista("accounts%2F..%2Fextrafields"),
    lambda client: client.nuevo("contacts\nX-Other: 1", {"name": "a"}),
], ids=["query", "fragment", "slash", "empty", "non-ascii", "blank", "dot-segments", "escaped",
        "line-break"])
def test_an_entity_that_is_not_a_plain_name_is_a_value_error_and_nothing_is_sent(client, fm_server, call):
    fm_server.clear()
    with pytest.raises(ValueError, match="entity"):
        call(client)
    assert fm_server.requests == []


def test_an_entity_of_letters_digits_and_underscores_is_sent_as_it_is(client, fm_server):
    fm_server.clear()
    fm_server.answer("GET", "/Sales_orders2", 200, [])
    assert client.request("Sales_orders2", "get") == []
    [sent] = fm_server.requests
    assert sent.path == "/api/v4/Sales_orders2"


SUB_INTERPRETER_IMPORT = textwrap.dedent("""
    import sys
    import _xxsubinterpreters as interpreters

    def import_in_sub_interpreter(name):
        interpreter = interpreters.create()
        interpreters.run_string(interpreter, (
            "try:\\n"
            "    import %s\\n"
            "    print('imported')\\n"
            "except ImportError as error:\\n"
            "    print('ImportError:', error)\\n") % name)
        interpreters.destroy(interpreter)

    name, order = sys.argv[1:]
    if order == "main first":
        __import__(name)
    import_in_sub_interpreter(name)
    __import__(name)
    print("main:", sys.modules[name].__name__)
""")


@pytest.mark.parametrize("order", ["sub-interpreter first", "main first"])
@pytest.mark.parametrize("name", ["crm_api", "fichaweb", "conf", "libzamtoconfig"])
def test_importing_in_a_sub_interpreter_is_an_import_error_and_the_main_one_still_imports(name, order):
    pytest.importorskip("_xxsubinterpreters")
    # In a process of its own: the fault was a hang.
    result = subprocess.run([sys.executable, "-c", SUB_INTERPRETER_IMPORT, name, order],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "ImportError: %s cannot be imported in a sub-interpreter: it runs only in the main interpreter" % name,
        "main: %s" % name,
    ]


# What common/http_exchange.cpp takes from requests and urllib3 beyond their
# documented interface: where it is found, made afresh, and the attribute.
RELIED_ON = [
    ("requests.models", lambda: requests.models, "REDIRECT_STATI"),
    ("requests.Response()", lambda: requests.models.Response(), "_content"),
    ("requests.Response()", lambda: requests.models.Response(), "_content_consumed"),
    ("requests.Session", lambda: requests.Session, "get_redirect_target"),
    ("requests.Session()", lambda: requests.Session(), "max_redirects"),
    ("requests.adapters.HTTPAdapter()", lambda: requests.adapters.HTTPAdapter(), "poolmanager"),
    ("HTTPAdapter().poolmanager", lambda: requests.adapters.HTTPAdapter().poolmanager, "pool_classes_by_scheme"),
    ("urllib3.HTTPConnectionPool", lambda: urllib3.connectionpool.HTTPConnectionPool, "ConnectionCls"),
    ("urllib3.HTTPSConnectionPool", lambda: urllib3.connectionpool.HTTPSConnectionPool, "ConnectionCls"),
    ("urllib3.HTTPConnection", lambda: urllib3.connection.HTTPConnection, "_new_conn"),
    ("urllib3.HTTPSConnection", lambda: urllib3.connection.HTTPSConnection, "_new_conn"),
    ("urllib3.HTTPConnection()", lambda: urllib3.connection.HTTPConnection("127.0.0.1", 1), "sock"),
    ("urllib3.HTTPResponse()", lambda: urllib3.response.HTTPResponse(body=b""), "length_remaining"),
]


@pytest.mark.parametrize("where, made, attribute", RELIED_ON,
                         ids=["%s.%s" % (where, attribute) for where, _, attribute in RELIED_ON])
def test_the_private_parts_of_requests_and_urllib3_that_the_exchange_relies_on_are_there(where, made, attribute):
    assert hasattr(made(), attribute), (
        "%s.%s is gone (requests %s, urllib3 %s): common/http_exchange.cpp relies on it"
        % (where, attribute, requests.__version__, urllib3.__version__))


def test_the_pool_manager_makes_its_pools_from_pool_classes_by_scheme():
    manager = requests.adapters.HTTPAdapter().poolmanager

    class Marked(urllib3.connectionpool.HTTPConnectionPool):
        pass

    manager.pool_classes_by_scheme = {"http": Marked, "https": Marked}
    assert isinstance(manager.connection_from_url("http://127.0.0.1:1/"), Marked), (
        "urllib3 %s no longer makes its pools from pool_classes_by_scheme, which "
        "common/http_exchange.cpp replaces" % urllib3.__version__)
