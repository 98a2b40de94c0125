"""How much the C++ client costs per request, against plain requests code.

Times N sequential `request` calls of a logged-in client against the local
ForceManager-like server (run in a process of its own), and the same calls
through a bare requests.Session loop written in Python, in alternating
rounds (each round the other one goes first); the best round of each is
kept. Prints the connections the client opened after its construction and
the ratio of the best per-call times; exits 1 when the ratio is above
TARGET or the client opened more than one connection.

    python bench/bench_crm_api.py [N, default 200] [rounds, default 15]
"""
import json
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from child_server import ChildServer  # noqa: E402
from telvoro.sandbox.fm_server import ForceManagerServer  # noqa: E402

import requests  # noqa: E402

TARGET = 1.00


def start_server():
    server = ForceManagerServer().start()
    return server, {"api_url": server.api_url, "web_url": server.web_url,
                    "api_key": server.api_key, "private_key": server.private_key}


def requests_received(server):
    return len(server.requests)


def connections_since(server, first):
    return {request.connection for request in server.requests[first:]}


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
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    with ChildServer(start_server) as server, tempfile.TemporaryDirectory() as folder:
        os.environ["TELVORO_FM_API_URL"] = server.info["api_url"]
        os.environ["TELVORO_FM_WEB_URL"] = server.info["web_url"]
        os.chdir(folder)
        with open("config.ini", "w", encoding="utf-8") as file:
            file.write("[api]\napi_key = %(api_key)s\nprivate_key = %(private_key)s\n" % server.info)

        import crm_api

        client = crm_api.apicrmforce()
        client_connections = server.ask(connections_since, 0)
        plain = requests.Session()
        timeout = float(os.environ.get("TELVORO_HTTP_TIMEOUT", "30"))
        headers = dict(client.headers)
        plain_round(plain, server.info["api_url"], headers, timeout, 10)  # warm both paths
        client_round(client, 10)

        client_times, plain_times = [], []
        for round_number in range(rounds):
            first = server.ask(requests_received)
            if round_number % 2 == 0:
                client_times.append(client_round(client, n))
                client_connections |= server.ask(connections_since, first)
                plain_times.append(plain_round(plain, server.info["api_url"], headers, timeout, n))
            else:
                plain_times.append(plain_round(plain, server.info["api_url"], headers, timeout, n))
                first = server.ask(requests_received)
                client_times.append(client_round(client, n))
                client_connections |= server.ask(connections_since, first)
        os.chdir(HERE)

    client_call = min(client_times) / n
    plain_call = min(plain_times) / n
    ratio = client_call / plain_call
    print(json.dumps({
        "calls_per_round": n,
        "rounds": rounds,
        "client_connections": len(client_connections),
        "client_ms_per_call": round(client_call * 1000, 4),
        "plain_requests_ms_per_call": round(plain_call * 1000, 4),
        "ratio_best_of_rounds": round(ratio, 3),
        "target_ratio": TARGET,
    }, indent=2))
    return 0 if ratio <= TARGET and len(client_connections) == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
