"""Times fichaweb.fichaweb against the same library calls written in plain
Python, on the local directory site (run in a process of its own): a result
page of 2,000 hits (one of them matching) and a 200 KB profile page.

    python bench/bench_fichaweb.py [rounds, default 40]

Alternating rounds (each round the other one goes first); prints the best
and median time per lookup of each and the ratio of the best times, the
module's to the plain Python one; exits 1 when that ratio is above TARGET.
"""
import gc
import os
import statistics
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import requests_html  # noqa: E402
from bs4 import BeautifulSoup  # noqa: E402
from bs4.element import NavigableString, PreformattedString  # noqa: E402

import fichaweb  # noqa: E402
from child_server import ChildServer  # noqa: E402
from telvoro.sandbox.directory_site import DirectorySite, profile_pair  # noqa: E402

TARGET = 1.00
HITS = 2000
MATCHING_HIT = 1234
PROFILE_BYTES = 200 * 1024
TERM = "acme iberica"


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


# The same lookup in plain Python, calling the same libraries the same way.

def plain_get_request(url):
    session = requests_html.HTMLSession()
    try:
        response = session.get(url, timeout=30.0)
        if response.status_code != 200:
            response.close()
            return None
        return response
    finally:
        session.close()


def plain_lookup(que):
    palabras = que.upper().split()
    term = que.replace(" ", "-").strip().upper()
    if term in (".", ".."):
        return {}
    address = os.environ["TELVORO_DIRECTORY_URL"] + urllib.parse.quote(term, safe="-._~") + "/"
    response = plain_get_request(address)
    if response is None:
        return {}
    hits = []
    try:
        for anchor in response.html.find("a"):
            title = anchor.attrs.get("title")
            if not title or "Ver perfil" not in title:
                continue
            href = anchor.attrs.get("href")
            if href is None:
                continue
            try:
                link = urllib.parse.urljoin(response.url, href)
                parts = urllib.parse.urlsplit(link)
            except ValueError:
                continue
            if parts.scheme not in ("http", "https") or not parts.netloc:
                continue
            text = anchor.element.text
            hits.append((link, text.upper() if text is not None else ""))
    finally:
        response.close()
    cuallink = [link for link, name in hits
                if sum(1 for word in name.split() if word in palabras) >= len(palabras)]
    if len(cuallink) != 1:
        raise SystemExit("the benchmark page must give exactly one hit")
    return plain_record(cuallink[0], term)


def plain_record(address, term):
    response = plain_get_request(address)
    if response is None:
        return {}
    record = {}
    try:
        soup = BeautifulSoup(response.html.raw_html, "lxml")
        block = soup.find("div", id="content-inner")
        if block is not None:
            for element in block.find_all(class_="td-datos-externos"):
                label = element.previous
                if isinstance(label, NavigableString) and not isinstance(label, PreformattedString):
                    record[str(label)] = element.text
        record["webeinform"] = address
    finally:
        response.close()
    record["Razón Social"] = record.get("Razón Social") if record.get("Razón Social") is not None else term
    record["Poblacion"] = record["Localidad"].upper() if record.get("Localidad") is not None else None
    record["Provincia"] = record["Provincia"].upper() if record.get("Provincia") is not None else None
    record["Codpost"] = record.get("Código postal")
    record["Cif"] = record.get("CIF")
    record["Email"] = record.get("Email")
    record["Pais"] = "España"
    domicilio = record.get("Domicilio Social")
    record["Direccion"] = domicilio[7:57] if domicilio is not None else None
    street, town = record["Direccion"], record["Poblacion"]
    if not street:
        return record
    spanish = domicilio[:6].lower() == "españa"
    if not spanish:
        record["Pais"] = ""
    if town:
        position = street.lower().find((", " + town).lower()) if spanish else street.find(town)
        if position >= 0:
            record["Direccion"] = street[:position]
    return record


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


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    with ChildServer(start_site) as site:
        os.environ["TELVORO_DIRECTORY_URL"] = site.info["search_base"]
        module_result, plain_result = fichaweb.fichaweb(TERM), plain_lookup(TERM)
        if module_result != plain_result or list(module_result) != list(plain_result):
            raise SystemExit("the two lookups disagree:\n%r\n%r" % (module_result, plain_result))

        module_times, plain_times = [], []
        for round_number in range(rounds):
            # alternate which goes first, so neither always meets a warm cache
            pair = [(fichaweb.fichaweb, module_times), (plain_lookup, plain_times)]
            for function, times in (pair if round_number % 2 == 0 else reversed(pair)):
                elapsed, _ = timed(function)
                times.append(elapsed)

    ratio = min(module_times) / min(plain_times)
    print("result page: %d hits, %d bytes; profile page: %d bytes; %d rounds"
          % (HITS, site.info["search_bytes"], site.info["profile_bytes"], rounds))
    print("fichaweb (C++): best %.1f ms, median %.1f ms"
          % (min(module_times) * 1e3, statistics.median(module_times) * 1e3))
    print("plain Python:   best %.1f ms, median %.1f ms"
          % (min(plain_times) * 1e3, statistics.median(plain_times) * 1e3))
    print("ratio of the best times: %.3f (target <= %.2f)" % (ratio, TARGET))
    return 0 if ratio <= TARGET else 1


if __name__ == "__main__":
    sys.exit(main())
