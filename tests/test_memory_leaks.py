"""No call leaks: thousands of calls of the modules' main operations against
the sandbox, the process's resident memory read after each round; once the
first round has filled the caches and pools, a round may not make it grow
by more than a little (a leaked record or page each call would add far more).
"""
import gc
import os

import pytest

import fichaweb
from telvoro.sandbox.sample_data import serve_sample_company

ROUNDS = 6
# The allocator takes memory from the system a MiB at a time, and a cache
# may take one such step once; a record or a page leaked at each call adds
# several in the rounds measured.
MOST_GROWTH_PER_ROUND = 400 * 1024

# AddressSanitizer holds freed memory in its quarantine, so there the
# resident size grows without any leak.
pytestmark = [
    pytest.mark.skipif(bool(os.environ.get("TELVORO_SANITIZED")),
                       reason="resident memory says nothing of leaks under AddressSanitizer"),
    pytest.mark.posix_only("the resident size is read from /proc/self/statm"),
]


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def crm_call(name, *args):
    def prepare(request):
        client = request.getfixturevalue("client")
        server = request.getfixturevalue("fm_server")

        def call():
            getattr(client, name)(*args)
            server.clear()  # the sandbox's own record of the requests
        return call
    return prepare


def directory_lookup(request):
    site = request.getfixturevalue("directory_site")
    serve_sample_company(site)

    def call():
        assert fichaweb.fichaweb("Mercadona")["Cif"]
        site.forget_requests()
    return call


@pytest.mark.parametrize("prepare, calls_per_round", [
    (crm_call("filtro", "+34 912 345 678"), 2000),
    (crm_call("info", "accounts", 12), 300),
    (crm_call("buscatelefono", "912 34 56 78"), 300),
    (directory_lookup, 150),
], ids=["filtro", "info", "buscatelefono", "fichaweb"])
def test_repeated_calls_do_not_grow_memory(request, prepare, calls_per_round):
    call = prepare(request)
    sizes = []
    for _ in range(ROUNDS + 1):  # the first round fills caches and pools
        for _ in range(calls_per_round):
            call()
        gc.collect()
        sizes.append(resident_bytes())
    growth = [later - earlier for earlier, later in zip(sizes[1:], sizes[2:])]
    assert (sizes[-1] - sizes[1]) / (ROUNDS - 1) < MOST_GROWTH_PER_ROUND, growth
