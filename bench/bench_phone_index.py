"""Measures the local index of the CRM's telephones on a sandbox CRM of
30,000 accounts and 10,000 contacts (run in a process of its own):

    python bench/bench_phone_index.py [lookups, default 1000]

- the full fill: pages, time, and the peak resident size it adds to a
  fresh process, on this CRM and on one a third of its size (the same
  figure: the pages are written as they come, nothing held);
- a known caller's lookup: requests made (0), the median and best time
  of LOOKUPS lookups of different known numbers;
- instructions (valgrind's cachegrind, when on the PATH): one lookup as
  the count of a process making 21 less that of one making one, over 20,
  from the index against today's live lookup (numbers the index does not
  hold, asked of the CRM), and their ratio. The live lookup's count grows
  with the environment's size (requests reads every variable at each
  request): the ratio is the environment's this runs in;
- the same lookups in Windows CPython 3.11 under Wine, on the Windows
  wheel, when scripts/test-windows has made .windows/python-test (wall
  time only: no instruction counter runs there): their median and best
  time beside Linux's;
- a refresh with nothing changed: its requests; a change made in the CRM
  found in the index after the next refresh.
Exits 1 when the ratio is above 1/20, a known lookup made a request or a
refresh with nothing changed more than 4.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from child_server import ChildServer  # noqa: E402

ACCOUNTS, CONTACTS = 30000, 10000
INSTRUCTION_TARGET = 1 / 20
REFRESH_TARGET = 4
# Instructions of one lookup: (count of 1 + MEASURED lookups - count of 1) / MEASURED.
MEASURED = 20
NEW_NUMBERS = ["+346000001%02d" % number for number in range(MEASURED + 1)]


def start_big():
    return start_sized(ACCOUNTS, CONTACTS)


def start_small():
    return start_sized(ACCOUNTS // 3, CONTACTS // 3)


def start_sized(accounts, contacts):
    from telvoro.sandbox.fm_server import ForceManagerServer
    from telvoro.sandbox.sample_data import sized_store

    server = ForceManagerServer(store=sized_store(accounts, contacts))
    return server, None


def addresses(server):
    return server.api_url, server.web_url


def request_count(server):
    return len(server.requests)


def clear(server):
    server.clear()


def known_numbers(server, count):
    """Numbers of accounts spread over the CRM, in E.164 as caller ID gives them."""
    import phonenumbers

    numbers = []
    for account in server.store.accounts:
        try:
            number = phonenumbers.parse(account.get("phone") or "", "ES")
        except phonenumbers.NumberParseException:
            continue
        if phonenumbers.is_valid_number(number):
            numbers.append(phonenumbers.format_number(number, phonenumbers.PhoneNumberFormat.E164))
    step = max(1, len(numbers) // count)
    return numbers[::step][:count]


def add_accounts(server, numbers):
    for offset, number in enumerate(numbers):
        server.store.accounts.append({"id": 900000 + offset, "name": "Nueva %d SL" % offset, "phone": number,
                                      "branchId": 16, "salesRepId1": 3})


def change_account(server, number):
    """A change as the CRM makes one: stamped."""
    record = server.store.accounts[5]
    record["phone2"] = number
    record["dateUpdated"] = server._stamp()
    return record["id"]


CHILD = r"""
import os, resource, sys, time
import crm_api
client = crm_api.apicrmforce()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
started = time.perf_counter()
counts = client.llenaindice()
elapsed = time.perf_counter() - started
print(counts["paginas"], elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before, before)
"""

LOOKUP_CHILD = r"""
import sys
import crm_api
client = crm_api.apicrmforce()
for number in sys.argv[1:]:
    client.buscatelefono(number)
"""


WINDOWS_PYTHON = os.path.join(os.path.dirname(HERE), ".windows", "python-test", "python.exe")

# The lookups timed in the Windows interpreter: median and best, in ms.
WINDOWS_LOOKUP_CHILD = r"""
import statistics, sys, time
import crm_api
numbers = open(sys.argv[1], encoding="ascii").read().split()
client = crm_api.apicrmforce()
client.buscatelefono(numbers[0])
times = []
for number in numbers:
    started = time.perf_counter()
    found = client.buscatelefono(number)
    times.append(time.perf_counter() - started)
    assert found, number
print(statistics.median(times) * 1000, min(times) * 1000)
"""


def windows_lookups(folder, environment, numbers):
    """(median, best) ms of the lookups of `numbers` under Wine, in a copy
    of `folder`'s store; None when there is no Windows interpreter."""
    if not os.path.exists(WINDOWS_PYTHON) or shutil.which("wine") is None:
        return None
    run_folder = tempfile.mkdtemp(prefix="telvoro-bench-wine-")
    for name in os.listdir(folder):
        if name.startswith("telvoro.sqlite3") or name == "config.ini":
            shutil.copy(os.path.join(folder, name), run_folder)
    with open(os.path.join(run_folder, "numbers.txt"), "w", encoding="ascii") as listed:
        listed.write("\n".join(numbers))
    script = os.path.join(run_folder, "lookups.py")
    with open(script, "w", encoding="utf-8") as child:
        child.write(WINDOWS_LOOKUP_CHILD)
    wine_prefix = os.path.join(os.path.dirname(HERE), ".windows", "wine")
    environment = dict(environment, WINEPREFIX=wine_prefix, WINEDEBUG="-all")
    # Python under Wine writes nothing unless its output is a pipe.
    result = subprocess.run(["wine", WINDOWS_PYTHON, script, "numbers.txt"], cwd=run_folder, env=environment,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    shutil.rmtree(run_folder, ignore_errors=True)
    if result.returncode != 0:
        raise RuntimeError(result.stdout[-2000:] + result.stderr[-2000:])
    median, best = result.stdout.split()[-2:]
    return float(median), float(best)


def folder_for(api_url, web_url):
    folder = tempfile.mkdtemp(prefix="telvoro-bench-index-")
    with open(os.path.join(folder, "config.ini"), "w", encoding="utf-8") as ini:
        ini.write("[api]\napi_key = key-1\nprivate_key = secret-1\nrefresco_indice = 100000\n\n")
    environment = dict(os.environ, TELVORO_FM_API_URL=api_url, TELVORO_FM_WEB_URL=web_url)
    return folder, environment


def fill_in_child(folder, environment):
    out = subprocess.run([sys.executable, "-c", CHILD], cwd=folder, env=environment, capture_output=True,
                         text=True, check=True).stdout.split()
    return int(out[0]), float(out[1]), int(out[2]), int(out[3])


def instructions(folder, environment, numbers):
    """cachegrind's instruction count of a process making these lookups, in
    a copy of `folder`'s store."""
    run_folder = tempfile.mkdtemp(prefix="telvoro-bench-vg-")
    for name in os.listdir(folder):
        if name.startswith("telvoro.sqlite3") or name == "config.ini":
            shutil.copy(os.path.join(folder, name), run_folder)
    out_file = os.path.join(run_folder, "cachegrind.out")
    environment = dict(environment, PYTHONHASHSEED="0")
    result = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=" + out_file,
                             sys.executable, "-c", LOOKUP_CHILD] + list(numbers),
                            cwd=run_folder, env=environment, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr[-2000:])
    for line in open(out_file, encoding="utf-8"):
        if line.startswith("summary:"):
            shutil.rmtree(run_folder, ignore_errors=True)
            return int(line.split()[1])
    raise RuntimeError("no summary in cachegrind's output")


def main():
    lookups = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    failed = False
    with ChildServer(start_small) as small:
        api_url, web_url = small.ask(addresses)
        folder, environment = folder_for(api_url, web_url)
        pages, seconds, grown, base = fill_in_child(folder, environment)
        print("fill, %d accounts and %d contacts: %d pages in %.1f s, peak RSS +%.1f MiB (process %.1f MiB before)"
              % (ACCOUNTS // 3, CONTACTS // 3, pages, seconds, grown / 1024, base / 1024))
        shutil.rmtree(folder, ignore_errors=True)
    with ChildServer(start_big) as big:
        api_url, web_url = big.ask(addresses)
        folder, environment = folder_for(api_url, web_url)
        pages, seconds, grown, base = fill_in_child(folder, environment)
        print("fill, %d accounts and %d contacts: %d pages in %.1f s, peak RSS +%.1f MiB (process %.1f MiB before)"
              % (ACCOUNTS, CONTACTS, pages, seconds, grown / 1024, base / 1024))
        print("store file: %.1f MiB" % (os.path.getsize(os.path.join(folder, "telvoro.sqlite3")) / 2 ** 20))
        os.environ.update(environment)
        os.chdir(folder)
        import crm_api

        client = crm_api.apicrmforce()
        numbers = big.ask(known_numbers, lookups)
        client.buscatelefono(numbers[0])
        big.ask(clear)
        times = []
        for number in numbers:
            started = time.perf_counter()
            found = client.buscatelefono(number)
            times.append(time.perf_counter() - started)
            assert found, number
        made = big.ask(request_count)
        print("%d known callers' lookups: %d requests, median %.3f ms, best %.3f ms"
              % (len(numbers), made, statistics.median(times) * 1000, min(times) * 1000))
        failed |= made != 0
        under_wine = windows_lookups(folder, environment, numbers)
        if under_wine is None:
            print("under Wine: skipped (scripts/test-windows makes the Windows interpreter it runs in)")
        else:
            print("%d known callers' lookups in Windows CPython under Wine: median %.3f ms, best %.3f ms "
                  "(Linux: median %.3f ms)" % (len(numbers), under_wine[0], under_wine[1],
                                               statistics.median(times) * 1000))
        big.ask(clear)
        client.refrescaindice()
        made = big.ask(request_count)
        print("a refresh with nothing changed: %d requests" % made)
        failed |= made > REFRESH_TARGET
        changed = big.ask(change_account, "+34600000999")
        client.refrescaindice()
        found = [account["id"] for account in crm_api.buscaenindice("600 000 999")]
        print("a change made in the CRM, after the next refresh: %s" % ("found" if found == [changed] else
                                                                         "NOT found (%r)" % found))
        failed |= found != [changed]
        if shutil.which("valgrind") is None:
            print("instructions: valgrind is not on the PATH; skipped")
        else:
            big.ask(add_accounts, NEW_NUMBERS)
            known = numbers[10:10 + MEASURED + 1]
            index_one = instructions(folder, environment, known[:1])
            index_many = instructions(folder, environment, known)
            live_one = instructions(folder, environment, NEW_NUMBERS[:1])
            live_many = instructions(folder, environment, NEW_NUMBERS)
            from_index, live = (index_many - index_one) // MEASURED, (live_many - live_one) // MEASURED
            ratio = from_index / live
            print("instructions of one lookup: from the index %d, live %d, ratio %.4f (target at most %.4f)"
                  % (from_index, live, ratio, INSTRUCTION_TARGET))
            failed |= ratio > INSTRUCTION_TARGET
        os.chdir(HERE)
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
