"""How much the C++ client adds to a request, against plain requests code.

Runs N sequential `request` calls of a logged-in client against the local
ForceManager-like server, and the same calls through a bare requests.Session
loop written in Python, side by side in one run (alternating rounds, best
round of each kept). Prints the connections the client opened after its
construction and the ratio of the per-call times.

    python bench/bench_crm_api.py [N]
"""
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from fm_server import ForceManagerServer  # noqa: E402

import requests  # noqa: E402

ROUNDS = 7
TARGET = 1.15


def client_round(client, n):
    started = time.perf_counter()
    for i in range(n):
        client.request("accounts", "get", 12 if i % 2 else None)
    return time.perf_counter() - started


def plain_round(session, base_url, headers, timeout, n):
    started = time.perf_counter()
    for i in range(n):
        address = "%s/%s/%s" % (base_url, "accounts", 12) if i % 2 else "%s/%s" % (base_url, "accounts")
        session.get(address, headers=headers, params=None, timeout=timeout).json()
    return time.perf_counter() - started


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    with ForceManagerServer() as server, tempfile.TemporaryDirectory() as folder:
        server.welcome_clients_in(folder)

        import crm_api

        client = crm_api.apicrmforce()
        client_connections = {r.connection for r in server.requests}
        plain = requests.Session()
        timeout = float(os.environ.get("TELVORO_HTTP_TIMEOUT", "30"))
        headers = dict(client.headers)
        plain_round(plain, server.api_url, headers, timeout, 10)  # warm both paths
        client_round(client, 10)

        client_times, plain_times = [], []
        for _ in range(ROUNDS):
            first = len(server.requests)
            client_times.append(client_round(client, n))
            client_connections |= {r.connection for r in server.requests[first:]}
            plain_times.append(plain_round(plain, server.api_url, headers, timeout, n))

    client_call = min(client_times) / n
    plain_call = min(plain_times) / n
    ratio = client_call / plain_call
    print(json.dumps({
        "calls": n,
        "client_connections": len(client_connections),
        "client_ms_per_call": round(client_call * 1000, 4),
        "plain_requests_ms_per_call": round(plain_call * 1000, 4),
        "ratio": round(ratio, 3),
        "target_ratio": TARGET,
    }, indent=2))
    return 0 if ratio <= TARGET and len(client_connections) == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
