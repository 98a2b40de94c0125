"""The first fill of the local index against a plain-Python peer, on sandbox
CRMs of several sizes (accounts, a third as many contacts), each side in a
fresh process of its own, the CRM in another:

    python bench/bench_store_fill.py [ACCOUNTS ...]   (default 3000 30000 100000)

For each size:
- the listing alone: every page of accounts and contacts read with
  requests, nothing kept (the floor the fill's wall time is held to);
- the peer: the same pages read the same way, each telephone's digits kept
  with its account in a plain SQLite table (digits, account) and its index
  through Python's sqlite3, one transaction;
- ours: apicrmforce().llenaindice() into telvoro.sqlite3.
Printed: client CPU seconds (user + system of the process, from the login
on, imports left out; the listing's own is requests' reading and decoding
of the pages, a floor for both sides), wall seconds,
bytes on disk of the store's files (its -wal included) per telephone, and
our CPU against the peer's and our wall against the listing's.
"""
import functools
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from child_server import ChildServer  # noqa: E402

SIZES = (3000, 30000, 100000)

# Reads every page; with a store, keeps each telephone's digits. Prints
# cpu seconds, wall seconds, telephones, bytes on disk.
PEER = r"""
import os, re, resource, sqlite3, sys, time
import requests
keep = sys.argv[1] == "keep"
before = resource.getrusage(resource.RUSAGE_SELF)
started = time.perf_counter()
api = os.environ["TELVORO_FM_API_URL"]
session = requests.Session()
token = session.post(api + "/login", json={"username": "key-1", "password": "secret-1"}).json()["token"]
headers = {"X-Session-Key": token, "Accept": "*/*", "X-FM-Entity-Count": "50", "Count": "50"}
if keep:
    store = sqlite3.connect("peer.sqlite3", isolation_level=None)
    store.execute("PRAGMA journal_mode = WAL")
    store.execute("CREATE TABLE numeros (digitos TEXT NOT NULL, cuenta INTEGER NOT NULL)")
    store.execute("CREATE INDEX numeros_por_digitos ON numeros (digitos)")
    store.execute("BEGIN")
telephones = 0
for entity, fields in (("accounts", ("phone", "phone2", "phone3")), ("contacts", ("phone1", "phone2"))):
    page = 0
    while True:
        records = session.get(api + "/" + entity, params={"page": page}, headers=headers).json()
        rows = []
        for record in records:
            account = record["id"] if entity == "accounts" else (record.get("accountId") or {}).get("id")
            for field in fields:
                digits = re.sub(r"\D", "", record.get(field) or "")
                if digits:
                    rows.append((digits, account))
        telephones += len(rows)
        if keep:
            store.executemany("INSERT INTO numeros VALUES (?, ?)", rows)
        page += 1
        if len(records) < 50:
            break
if keep:
    store.execute("COMMIT")
    store.close()
usage = resource.getrusage(resource.RUSAGE_SELF)
size = sum(os.path.getsize(name) for name in os.listdir(".") if name.startswith("peer.sqlite3"))
cpu = usage.ru_utime + usage.ru_stime - before.ru_utime - before.ru_stime
print(cpu, time.perf_counter() - started, telephones, size)
"""

OURS = r"""
import os, resource, time
import crm_api
import phonenumbers  # imported by the module at its first use: an import, left out like requests' for the peer
before = resource.getrusage(resource.RUSAGE_SELF)
started = time.perf_counter()
crm_api.apicrmforce().llenaindice()
crm_api.cierraalmacen()
usage = resource.getrusage(resource.RUSAGE_SELF)
size = sum(os.path.getsize(name) for name in os.listdir(".") if name.startswith("telvoro.sqlite3"))
cpu = usage.ru_utime + usage.ru_stime - before.ru_utime - before.ru_stime
print(cpu, time.perf_counter() - started, 0, size)
"""


def start_sized(accounts):
    from telvoro.sandbox.fm_server import ForceManagerServer
    from telvoro.sandbox.sample_data import sized_store

    return ForceManagerServer(store=sized_store(accounts, accounts // 3)), None


def addresses(server):
    return server.api_url, server.web_url


def run(script, environment, *arguments):
    folder = tempfile.mkdtemp(prefix="telvoro-bench-fill-")
    try:
        with open(os.path.join(folder, "config.ini"), "w", encoding="utf-8") as ini:
            ini.write("[api]\napi_key = key-1\nprivate_key = secret-1\n\n")
        out = subprocess.run([sys.executable, "-c", script] + list(arguments), cwd=folder, env=environment,
                             capture_output=True, text=True, check=True).stdout.split()
        return float(out[0]), float(out[1]), int(out[2]), int(out[3])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    sizes = [int(size) for size in sys.argv[1:]] or list(SIZES)
    rows = []
    for accounts in sizes:
        with ChildServer(functools.partial(start_sized, accounts)) as server:
            api_url, web_url = server.ask(addresses)
            environment = dict(os.environ, TELVORO_FM_API_URL=api_url, TELVORO_FM_WEB_URL=web_url)
            listing_cpu, listing_wall, telephones, _ = run(PEER, environment, "read")
            peer_cpu, peer_wall, _, peer_bytes = run(PEER, environment, "keep")
            our_cpu, our_wall, _, our_bytes = run(OURS, environment)
        rows.append((accounts, telephones, listing_wall, peer_cpu, peer_wall, peer_bytes, our_cpu, our_wall,
                     our_bytes, listing_cpu))
        print("%d accounts, %d contacts, %d telephones:" % (accounts, accounts // 3, telephones))
        print("  listing alone: cpu %.2f s (%.2f of the peer's), wall %.2f s" % (listing_cpu, listing_cpu / peer_cpu,
                                                                               listing_wall))
        print("  peer: cpu %.2f s, wall %.2f s, %.0f bytes a telephone" % (peer_cpu, peer_wall,
                                                                           peer_bytes / telephones))
        print("  ours: cpu %.2f s (%.2f of the peer's), wall %.2f s (%.2f of the listing's), %.0f bytes a telephone"
              % (our_cpu, our_cpu / peer_cpu, our_wall, our_wall / listing_wall, our_bytes / telephones))
        sys.stdout.flush()
    if len(rows) > 1:
        first, last = rows[0], rows[-1]
        for before, after in zip(rows, rows[1:]):
            print("growth %d -> %d accounts: listing wall x%.1f, listing cpu x%.1f, peer cpu x%.1f, ours cpu x%.1f,"
                  " ours wall x%.1f" % (before[0], after[0], after[2] / before[2], after[9] / before[9],
                                        after[3] / before[3], after[6] / before[6], after[7] / before[7]))


if __name__ == "__main__":
    main()
