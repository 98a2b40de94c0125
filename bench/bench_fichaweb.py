"""Measures fichaweb.fichaweb against the same library calls written in plain
Python (tests/plain_lookup.py: requests-html and BeautifulSoup), on the
local directory site (run in a process of its own): a result page of 2,000
hits (one of them matching) and a 330 KB profile page.

    python bench/bench_fichaweb.py [rounds, default 40]

Three figures per side, in one run:
- time: alternating rounds (each round the other one goes first), the best
  and median time per lookup and the ratio of the best times;
- instructions: valgrind's count (cachegrind) of one lookup, taken as the
  count of a process that looks up twice less that of one that looks up
  once, so start-up, imports and first-use work cancel out; skipped, and
  said so, when valgrind is not on the PATH;
- memory: the peak resident size one lookup adds to a fresh process (its
  peak RSS less that of a process that only imports the same modules).
Exits 1 when the instruction ratio (or, without valgrind, the time ratio)
is above INSTRUCTION_TARGET, or the memory ratio above MEMORY_TARGET.
"""
import gc
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from multiprocessing.pool import ThreadPool

HERE = os.path.dirname(os.path.abspath(__file__))
# The plain requests-html/BeautifulSoup reading lives with the tests that check ours against it.
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, HERE)

import fichaweb  # noqa: E402
from child_server import ChildServer  # noqa: E402
from telvoro.sandbox.directory_site import DirectorySite, profile_pair  # noqa: E402
from plain_lookup import plain_lookup  # noqa: E402

INSTRUCTION_TARGET = 0.10
MEMORY_TARGET = 0.50
HITS = 2000
MATCHING_HIT = 1234
PROFILE_BYTES = 330 * 1024
TERM = "acme iberica"
LOOKUPS = {"fichaweb": fichaweb.fichaweb, "plain": plain_lookup}


def result_hits():
    hits = []
    for index in range(HITS):
        name = "ACME IBERICA SL" if index == MATCHING_HIT else "EMPRESA NUMERO %04d SL" % index
        hits.append(("/empresa/%d.html" % index, name))
    return hits


def profile_pairs():
    pairs = [
        ("Razón Social", "ACME IBERICA SL"), ("CIF", "B12345678"),
        ("Domicilio Social", "España CL MAYOR 1, MADRID"), ("Localidad", "Madrid"),
        ("Provincia", "Madrid"), ("Código postal", "28013"), ("Email", "info@acme.es"),
    ]
    pairs += [("Dato %d" % index, "Valor del dato %d" % index) for index in range(40)]
    return pairs


def filler(size):
    paragraph = "<p>Texto de relleno de la ficha de empresa, como el que rodea los datos.</p>\n"
    return paragraph * (size // len(paragraph) + 1)


def timed(function):
    gc.collect()
    started = time.perf_counter()
    result = function(TERM)
    return time.perf_counter() - started, result


def start_site():
    site = DirectorySite().start()
    site.search("ACME-IBERICA", result_hits())
    pairs = profile_pairs()
    block_bytes = len("".join(profile_pair(*pair) for pair in pairs).encode())
    site.profile("/empresa/%d.html" % MATCHING_HIT, pairs, filler=filler(PROFILE_BYTES - block_bytes - 400))
    return site, {"search_base": site.search_base,
                  "profile_bytes": len(site._answer_for("/empresa/%d.html" % MATCHING_HIT).body),
                  "search_bytes": len(site._answer_for("/Actividad/ACME-IBERICA/").body)}


# The measuring processes: `bench_fichaweb.py --child SIDE LOOKUPS` imports
# what both sides need, looks up LOOKUPS times with SIDE's lookup and
# prints its peak resident size in KiB.

def peak_resident_kib():
    # VmHWM is this program's own peak; getrusage's ru_maxrss also holds the
    # parent's, which Linux carries over into a program started by vfork+exec.
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise SystemExit("no VmHWM in /proc/self/status")


def child(side, lookups):
    for _ in range(lookups):
        LOOKUPS[side](TERM)
    print(peak_resident_kib())
    return 0


def child_command(side, lookups):
    return [sys.executable, os.path.abspath(__file__), "--child", side, str(lookups)]


def child_environment(search_base):
    # a fixed hash order, so two runs of one side differ only by the lookup
    return dict(os.environ, TELVORO_DIRECTORY_URL=search_base, PYTHONHASHSEED="0")


def peak_rss_kib(side, lookups, search_base):
    output = subprocess.run(child_command(side, lookups), env=child_environment(search_base),
                            check=True, capture_output=True, text=True).stdout
    return int(output.split()[-1])


def lookup_memory_kib(side, search_base, runs=3):
    """What one lookup adds to the peak RSS of a process (the least of `runs`)."""
    return min(peak_rss_kib(side, 1, search_base) - peak_rss_kib(side, 0, search_base)
               for _ in range(runs))


def instructions(side, lookups, search_base, folder):
    out_file = os.path.join(folder, "cachegrind.%s.%d" % (side, lookups))
    subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--branch-sim=no", "-q",
                    "--cachegrind-out-file=" + out_file] + child_command(side, lookups),
                   env=child_environment(search_base), check=True, capture_output=True)
    with open(out_file) as counts:
        for line in counts:
            if line.startswith("summary:"):
                return int(line.split()[1])
    raise SystemExit("no summary line in " + out_file)


def lookup_instructions(search_base):
    """One lookup's instructions per side, all four processes run at once."""
    with tempfile.TemporaryDirectory() as folder:
        runs = [(side, lookups) for side in LOOKUPS for lookups in (1, 2)]
        with ThreadPool(len(runs)) as pool:
            counts = dict(zip(runs, pool.starmap(
                lambda side, lookups: instructions(side, lookups, search_base, folder), runs)))
    return {side: counts[side, 2] - counts[side, 1] for side in LOOKUPS}


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    with ChildServer(start_site) as site:
        search_base = site.info["search_base"]
        os.environ["TELVORO_DIRECTORY_URL"] = search_base
        module_result, plain_result = fichaweb.fichaweb(TERM), plain_lookup(TERM)
        if module_result != plain_result or list(module_result) != list(plain_result):
            raise SystemExit("the two lookups disagree:\n%r\n%r" % (module_result, plain_result))

        times = {side: [] for side in LOOKUPS}
        for round_number in range(rounds):
            # alternate which goes first, so neither always meets a warm cache
            order = list(LOOKUPS) if round_number % 2 == 0 else list(reversed(LOOKUPS))
            for side in order:
                elapsed, _ = timed(LOOKUPS[side])
                times[side].append(elapsed)
        memory = {side: lookup_memory_kib(side, search_base) for side in LOOKUPS}
        counted = lookup_instructions(search_base) if shutil.which("valgrind") else None

    print("result page: %d hits, %d bytes; profile page: %d bytes; %d rounds"
          % (HITS, site.info["search_bytes"], site.info["profile_bytes"], rounds))
    for side, label in (("fichaweb", "fichaweb (C++)"), ("plain", "plain Python")):
        line = "%-15s best %6.1f ms, median %6.1f ms; peak RSS added %6d KiB" % (
            label + ":", min(times[side]) * 1e3, statistics.median(times[side]) * 1e3, memory[side])
        if counted is not None:
            line += "; %.1f million instructions" % (counted[side] / 1e6)
        print(line)
    time_ratio = min(times["fichaweb"]) / min(times["plain"])
    memory_ratio = memory["fichaweb"] / memory["plain"]
    print("ratio of the best times: %.3f" % time_ratio)
    if counted is None:
        print("valgrind is not on the PATH: no instruction count; the time ratio stands in for it")
        ratio = time_ratio
    else:
        ratio = counted["fichaweb"] / counted["plain"]
        print("ratio of the instructions: %.3f (target <= %.2f)" % (ratio, INSTRUCTION_TARGET))
    print("ratio of the peak RSS added: %.3f (target <= %.2f)" % (memory_ratio, MEMORY_TARGET))
    return 0 if ratio <= INSTRUCTION_TARGET and memory_ratio <= MEMORY_TARGET else 1


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        sys.exit(child(sys.argv[2], int(sys.argv[3])))
    sys.exit(main())
