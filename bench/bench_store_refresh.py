"""A refresh of the local index after changes in the CRM, against a
plain-Python peer, on a sandbox CRM (accounts, a third as many contacts),
each side in a fresh process of its own, the CRM in another:

    python bench/bench_store_refresh.py [ACCOUNTS [CHANGES]]   (default 30000 1000)

Both sides are filled first (ours with llenaindice, the peer as in
bench_store_fill.py, keeping the newest stamps it saw); then CHANGES accounts
get a new telephone and a new dateUpdated in the CRM, and each side applies
them: the peer reads accounts and contacts ordered by dateUpdated and by
dateCreated, newest first, down to the first record no newer than its
marks, and puts each changed record's digits anew; ours runs refrescaindice.
This is done ROUNDS times over (new telephones each time), each side's
refresh in a fresh process: a refresh takes a few hundredths of a second,
less than one run's noise. Printed: the median client CPU and wall seconds
of each side's refreshes, and ours against the peer's.
"""
import functools
import os
import statistics
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_store_fill import start_sized, addresses  # noqa: E402
from child_server import ChildServer  # noqa: E402

# argv[1]: "fill" or "refresh". Prints cpu seconds, wall seconds, records changed.
PEER = r"""
import json, os, re, resource, sqlite3, sys, time
import requests
fill = sys.argv[1] == "fill"
before = resource.getrusage(resource.RUSAGE_SELF)
started = time.perf_counter()
api = os.environ["TELVORO_FM_API_URL"]
session = requests.Session()
token = session.post(api + "/login", json={"username": "key-1", "password": "secret-1"}).json()["token"]
headers = {"X-Session-Key": token, "Accept": "*/*", "X-FM-Entity-Count": "50", "Count": "50"}
store = sqlite3.connect("peer.sqlite3", isolation_level=None)
FIELDS = (("accounts", ("phone", "phone2", "phone3")), ("contacts", ("phone1", "phone2")))
ORDERS = ("dateUpdated", "dateCreated")
if fill:
    store.execute("PRAGMA journal_mode = WAL")
    store.execute("CREATE TABLE numeros (digitos TEXT NOT NULL, entidad TEXT NOT NULL, id NOT NULL,"
                  " cuenta INTEGER)")
    store.execute("CREATE INDEX numeros_por_digitos ON numeros (digitos)")
    store.execute("CREATE INDEX numeros_por_ficha ON numeros (entidad, id)")
    store.execute("CREATE TABLE marcas (entidad TEXT, orden TEXT, marca TEXT, PRIMARY KEY (entidad, orden))")
store.execute("BEGIN")

def rows_of(entity, fields, record):
    account = record["id"] if entity == "accounts" else (record.get("accountId") or {}).get("id")
    for field in fields:
        digits = re.sub(r"\D", "", record.get(field) or "")
        if digits:
            yield (digits, entity, record["id"], account)

changed = 0
for entity, fields in FIELDS:
    if fill:
        marks = {}
        page = 0
        while True:
            records = session.get(api + "/" + entity, params={"page": page}, headers=headers).json()
            rows = [row for record in records for row in rows_of(entity, fields, record)]
            store.executemany("INSERT INTO numeros VALUES (?, ?, ?, ?)", rows)
            for record in records:
                for order in ORDERS:
                    if record.get(order) and record[order] > marks.get(order, ""):
                        marks[order] = record[order]
            page += 1
            if len(records) < 50:
                break
        for order in ORDERS:
            store.execute("INSERT INTO marcas VALUES (?, ?, ?)", (entity, order, marks.get(order)))
        continue
    for order in ORDERS:
        (mark,) = store.execute("SELECT marca FROM marcas WHERE entidad = ? AND orden = ?", (entity, order)).fetchone()
        newest, page, done = mark, 0, False
        while not done:
            records = session.get(api + "/" + entity, params={"page": page, "order": order}, headers=headers).json()
            for record in records:
                stamp = record.get(order)
                if not stamp or (mark and stamp <= mark):
                    done = True
                    break
                store.execute("DELETE FROM numeros WHERE entidad = ? AND id = ?", (entity, record["id"]))
                if not record.get("deleted"):
                    store.executemany("INSERT INTO numeros VALUES (?, ?, ?, ?)", list(rows_of(entity, fields, record)))
                changed += 1
                newest = max(newest or "", stamp)
            page += 1
            done = done or len(records) < 50
        store.execute("UPDATE marcas SET marca = ? WHERE entidad = ? AND orden = ?", (newest, entity, order))
store.execute("COMMIT")
store.close()
usage = resource.getrusage(resource.RUSAGE_SELF)
print(usage.ru_utime + usage.ru_stime - before.ru_utime - before.ru_stime, time.perf_counter() - started, changed)
"""

OURS = r"""
import resource, sys, time
import crm_api
import phonenumbers  # imported by the module at its first use: an import, left out like requests' for the peer
fill = sys.argv[1] == "fill"
before = resource.getrusage(resource.RUSAGE_SELF)
started = time.perf_counter()
client = crm_api.apicrmforce()
changed = client.llenaindice()["cuentas"] if fill else client.refrescaindice()
crm_api.cierraalmacen()
usage = resource.getrusage(resource.RUSAGE_SELF)
print(usage.ru_utime + usage.ru_stime - before.ru_utime - before.ru_stime, time.perf_counter() - started, changed)
"""


ROUNDS = 5


def change_accounts(server, changes, round_number):
    """The last `changes` accounts given a new telephone (another each
    round), stamped now."""
    for number, record in enumerate(server.store.accounts[-changes:]):
        record["phone"] = "+34 7%02d %03d %03d" % (round_number, number // 1000 % 1000, number % 1000)
        record["dateUpdated"] = server._stamp()
    return changes


def run(folder, script, environment, *arguments):
    out = subprocess.run([sys.executable, "-c", script] + list(arguments), cwd=folder, env=environment,
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]), float(out[1]), int(out[2])


def main():
    accounts = int(sys.argv[1]) if len(sys.argv) > 1 else 30000
    changes = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    folders = [tempfile.mkdtemp(prefix="telvoro-bench-refresh-") for _ in range(2)]
    try:
        for folder in folders:
            with open(os.path.join(folder, "config.ini"), "w", encoding="utf-8") as ini:
                ini.write("[api]\napi_key = key-1\nprivate_key = secret-1\n\n")
        peer_folder, our_folder = folders
        with ChildServer(functools.partial(start_sized, accounts)) as server:
            api_url, web_url = server.ask(addresses)
            environment = dict(os.environ, TELVORO_FM_API_URL=api_url, TELVORO_FM_WEB_URL=web_url)
            run(peer_folder, PEER, environment, "fill")
            run(our_folder, OURS, environment, "fill")
            peer_runs, our_runs = [], []
            for round_number in range(ROUNDS):
                server.ask(change_accounts, changes, round_number)
                peer_runs.append(run(peer_folder, PEER, environment, "refresh"))
                our_runs.append(run(our_folder, OURS, environment, "refresh"))
    finally:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    peer_cpu, peer_wall = (statistics.median(one[at] for one in peer_runs) for at in (0, 1))
    our_cpu, our_wall = (statistics.median(one[at] for one in our_runs) for at in (0, 1))
    print("%d accounts, %d contacts, %d accounts changed, %d rounds:" % (accounts, accounts // 3, changes, ROUNDS))
    print("  peer refresh: median cpu %.3f s, wall %.3f s, %s records read as changed"
          % (peer_cpu, peer_wall, "/".join(str(one[2]) for one in peer_runs)))
    print("  ours refresh: median cpu %.3f s (%.2f of the peer's), wall %.3f s (%.2f of the peer's), %s records"
          " changed" % (our_cpu, our_cpu / peer_cpu, our_wall, our_wall / peer_wall,
                        "/".join(str(one[2]) for one in our_runs)))


if __name__ == "__main__":
    main()
