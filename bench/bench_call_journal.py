"""Figures of the call journal against the sandbox CRM with faults.

    .venv/bin/python bench/bench_call_journal.py

1. 50 calls, a ring every 20 s (on the journal's clock), through a CRM down
   for the first 15, answering 503 with Retry-After for the next 10, storing
   and dropping the answer for 5, then healthy; then entregapendientes().
2. The same 50 logged by a process killed (SIGKILL) at 10 random points and
   started again each time.
3. Two processes delivering one journal of 60 calls at once.
Each prints how many calls the CRM holds, how many twice, and the requests.
"""
import collections
import datetime
import os
import random
import subprocess
import sys
import tempfile
import time

import crm_api
from telvoro.sandbox.fm_server import ForceManagerServer

START = datetime.datetime(2026, 12, 31, 10, 0, 0)
CONFIG = "[api]\napi_key = key-1\nprivate_key = secret-1\nusuario = recepcion@example.es\n"
CHILD = """
import datetime, sys, crm_api
client = crm_api.apicrmforce()
start = datetime.datetime(2026, 12, 31, 10, 0, 0)
delivered = client.entregapendientes(ahora=True)
if sys.argv[1] == "log":
    for number in range(50):
        client.registrallamada("912345678", inicio=start + datetime.timedelta(minutes=number), duracion=number,
                               clave="k%d" % number)
print(delivered)
"""


class Clock:
    def __init__(self):
        self.now = time.time()

    def time(self):
        return self.now


def held_twice(server):
    counts = collections.Counter(call["startDate"] for call in server.store.calls)
    return sum(1 for count in counts.values() if count > 1)


def call_posts(server):
    return sum(1 for r in server.requests if r.method == "POST" and r.path.endswith("/calls"))


def fault_run(server):
    clock = Clock()
    crm_api.time = clock
    client = crm_api.apicrmforce()
    refused = server.refused
    number = 0
    for kind, count in [("down", 15), ("503", 10), ("drop", 5), (None, 20)]:
        server.fault(None)
        if kind is not None:
            server.fault(kind, retry_after=30 if kind == "503" else None)
        before = server.refused, call_posts(server), len(server.requests)
        for _ in range(count):
            client.registrallamada("912345678", inicio=START + datetime.timedelta(minutes=number), duracion=number,
                                   clave="f%d" % number)
            number += 1
            clock.now += 20
        if kind is not None:
            print("  %s for %d calls (%d s): %d requests refused, %d answered, %d of them posts"
                  % (kind, count, count * 20, server.refused - before[0], len(server.requests) - before[2],
                     call_posts(server) - before[1]))
    server.fault(None)
    clock.now += 3600
    client.entregapendientes()
    crm_api.time = time
    print("  after entregapendientes(): %d calls in the CRM, %d held twice, %d waiting; %d posts in all, "
          "%d requests refused while down" % (len(server.store.calls), held_twice(server),
                                              len(crm_api.pendientes()), call_posts(server),
                                              server.refused - refused))


def run_child(folder, mode):
    script = os.path.join(folder, "child.py")
    with open(script, "w", encoding="utf-8") as file:
        file.write(CHILD)
    return subprocess.Popen([sys.executable, script, mode], cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def kill_run(server, folder):
    chance = random.Random(19)
    unsettled = 0
    for _ in range(10):
        child = run_child(folder, "log")
        time.sleep(chance.uniform(0.05, 0.6))
        child.kill()
        child.communicate()
        unsettled += sum(1 for entry in crm_api.pendientes() if entry["estado"] == "esperando")
    child = run_child(folder, "log")
    child.communicate()
    print("  killed 10 times (%d calls left waiting by the kills in all), then run to the end: %d calls in the "
          "CRM, %d held twice, %d posts" % (unsettled, len(server.store.calls), held_twice(server),
                                            call_posts(server)))


def two_deliverers(server):
    for number in range(60):
        crm_api.guardallamada("912345678", inicio=START + datetime.timedelta(minutes=number), clave="g%d" % number)
    folder = os.getcwd()
    children = [run_child(folder, "deliver") for _ in range(2)]
    counts = [int(child.communicate()[0]) for child in children]
    print("  two processes delivered %s: %d calls in the CRM, %d held twice, %d posts"
          % (" + ".join(map(str, counts)), len(server.store.calls), held_twice(server), call_posts(server)))


def main():
    for title, run in [("fault run", fault_run), ("kill run", kill_run), ("two deliverers", two_deliverers)]:
        with tempfile.TemporaryDirectory() as folder, ForceManagerServer() as server:
            server.welcome_clients_in(folder, "usuario = recepcion@example.es\n")
            print(title + ":")
            if run is kill_run:
                run(server, folder)
            else:
                run(server)
            os.chdir("/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
