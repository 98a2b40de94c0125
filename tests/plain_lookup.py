"""The directory lookup written in plain Python with requests-html and
BeautifulSoup, reading the pages the way the lookup always read them: the
result page's anchors through requests-html's find("a"), the profile through
BeautifulSoup with lxml. The corpus test compares fichaweb with it page by
page, the benchmark times and counts it.
"""
import os
import urllib.parse

import requests_html
from bs4 import BeautifulSoup
from bs4.element import NavigableString, PreformattedString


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


def web_address(page_address, href):
    try:
        link = urllib.parse.urljoin(page_address, href)
        parts = urllib.parse.urlsplit(link)
    except ValueError:
        return None
    if parts.scheme not in ("http", "https") or not parts.netloc:
        return None
    return link


def plain_hits(response):
    """[address, upper-cased name] of every profile anchor leading to a web page."""
    hits = []
    for anchor in response.html.find("a"):
        title = anchor.attrs.get("title")
        if not title or "Ver perfil" not in title:
            continue
        href = anchor.attrs.get("href")
        if href is None:
            continue
        link = web_address(response.url, href)
        if link is None:
            continue
        text = anchor.element.text
        hits.append([link, text.upper() if text is not None else ""])
    return hits


def accepted(hits, que):
    palabras = que.upper().split()
    return [[link, name] for link, name in hits
            if sum(1 for word in name.split() if word in palabras) >= len(palabras)]


def plain_pairs(markup):
    record = {}
    soup = BeautifulSoup(markup, "lxml")
    block = soup.find("div", id="content-inner")
    if block is not None:
        for element in block.find_all(class_="td-datos-externos"):
            label = element.previous
            if isinstance(label, NavigableString) and not isinstance(label, PreformattedString):
                record[str(label)] = element.text
    return record


def plain_record(address, term):
    response = plain_get_request(address)
    if response is None:
        return {}
    try:
        record = plain_pairs(response.html.raw_html)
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


def plain_lookup(que):
    """The record of the one hit for `que` (the benchmark's pages have one)."""
    term = que.replace(" ", "-").strip().upper()
    address = os.environ["TELVORO_DIRECTORY_URL"] + urllib.parse.quote(term, safe="-._~") + "/"
    response = plain_get_request(address)
    if response is None:
        return {}
    try:
        hits = accepted(plain_hits(response), que)
    finally:
        response.close()
    if len(hits) != 1:
        raise SystemExit("the benchmark page must give exactly one hit")
    return plain_record(hits[0][0], term)
