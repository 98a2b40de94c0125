"""The installed resources: flag images, window icon, toggle images and the
translation catalogues, which must hold every text that the code translates."""
import base64
import gettext
import glob
import hashlib
import importlib.util
import os
import re
import struct
import zlib

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CODES = ["es", "ca", "gl", "eu", "en", "fr", "de", "nl", "it", "pt", "no"]
SOURCE_FOLDERS = ["common", "crm_api", "fichaweb", "conf", "libzamtoconfig"]


@pytest.fixture(scope="module")
def package_dir():
    """The installed folder that holds the modules, img/ and locale/."""
    found = importlib.util.find_spec("crm_api")
    assert found is not None and found.origin, "the package is not installed"
    return os.path.dirname(os.path.abspath(found.origin))


# ---------------------------------------------------------------- readers

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def read_png(data):
    """Decodes an 8-bit, non-interlaced PNG, checking every chunk's CRC.

    Returns (width, height, colour type, rows), rows being bytes per line.
    """
    assert data[:8] == PNG_SIGNATURE, "not a PNG"
    chunks, pos = [], 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, "bad CRC in {}".format(kind)
        chunks.append((kind, body))
        pos += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND"
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert depth == 8 and interlace == 0
    pixel = PNG_CHANNELS[colour]
    stride = width * pixel
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    assert len(raw) == height * (stride + 1)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - pixel] if i >= pixel else 0
            up = previous[i]
            corner = previous[i - pixel] if i >= pixel else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + guess) & 0xFF
            else:
                assert kind == 0, "unknown PNG filter {}".format(kind)
        rows.append(bytes(line))
        previous = line
    return width, height, colour, rows


def rgba_at(rows, x, y):
    return tuple(rows[y][4 * x:4 * x + 4])


def read_mo(path):
    """The msgid -> msgstr pairs of a compiled gettext catalogue."""
    with open(path, "rb") as handle:
        data = handle.read()
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic == 0x950412DE else ">"
    assert struct.unpack(order + "I", data[:4])[0] == 0x950412DE, "not a .mo file"
    count, originals, translations = struct.unpack(order + "III", data[8:20])
    entries = {}
    for i in range(count):
        length, offset = struct.unpack(order + "II", data[originals + 8 * i:originals + 8 * i + 8])
        original = data[offset:offset + length].decode("utf-8")
        length, offset = struct.unpack(order + "II", data[translations + 8 * i:translations + 8 * i + 8])
        entries[original] = data[offset:offset + length].decode("utf-8")
    return entries


CPP_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v",
               "\\": "\\", '"': '"', "'": "'", "?": "?"}
TRANSLATE_CALL = re.compile(r'\b(?:telvoro::)?translate\(\s*((?:(?:u8)?"(?:[^"\\\n]|\\.)*"\s*)+)\)')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def cpp_text(body):
    """The text of a narrow C++ string literal's body (UTF-8 source)."""
    out, i = bytearray(), 0
    while i < len(body):
        if body[i] != "\\":
            out += body[i].encode("utf-8")
            i += 1
            continue
        mark = body[i + 1]
        if mark == "x":
            digits = re.match(r"[0-9A-Fa-f]+", body[i + 2:]).group()
            out.append(int(digits, 16))
            i += 2 + len(digits)
        elif mark in "01234567":
            digits = re.match(r"[0-7]{1,3}", body[i + 1:]).group()
            out.append(int(digits, 8))
            i += 1 + len(digits)
        elif mark in "uU":
            size = 4 if mark == "u" else 8
            out += chr(int(body[i + 2:i + 2 + size], 16)).encode("utf-8")
            i += 2 + size
        else:
            out += CPP_ESCAPES[mark].encode("utf-8")
            i += 2
    return out.decode("utf-8")


def translated_in_source(source):
    """Every text passed as a literal to telvoro::translate in a C++ source."""
    return ["".join(cpp_text(part) for part in LITERAL.findall(call))
            for call in TRANSLATE_CALL.findall(source)]


def texts_of_the_code():
    """Every literal the C++ sources pass to the translation function."""
    texts = []
    for folder in SOURCE_FOLDERS:
        for path in sorted(glob.glob(os.path.join(REPO, folder, "*.[ch]*"))):
            with open(path, encoding="utf-8") as source:
                texts.extend(translated_in_source(source.read()))
    return list(dict.fromkeys(texts))


# ---------------------------------------------------------------- images

def test_flags_are_distinct_button_sized_pngs(package_dir):
    sizes, digests = set(), set()
    for code in CODES:
        with open(os.path.join(package_dir, "img", code + ".png"), "rb") as image:
            data = image.read()
        width, height, _, _ = read_png(data)
        assert 16 <= height < width <= 64, (code, width, height)
        sizes.add((width, height))
        digests.add(hashlib.sha256(data).hexdigest())
    assert len(sizes) == 1, "the flag buttons should line up: {}".format(sizes)
    assert len(digests) == len(CODES), "two flags are the same picture"


def test_window_icon_as_ico_and_png(package_dir):
    with open(os.path.join(package_dir, "img", "hola.ico"), "rb") as icon:
        data = icon.read()
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    assert (reserved, kind) == (0, 1) and count > 0
    sizes = set()
    for i in range(count):
        width, height, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        width, height = width or 256, height or 256
        picture = data[offset:offset + length]
        if picture.startswith(PNG_SIGNATURE):
            assert read_png(picture)[:2] == (width, height)
        else:
            assert struct.unpack("<I", picture[:4])[0] == 40, "neither PNG nor BMP"
        sizes.add((width, height))
    assert {(16, 16), (32, 32), (48, 48)} <= sizes

    with open(os.path.join(package_dir, "img", "hola.png"), "rb") as image:
        width, height, colour, _ = read_png(image.read())
    assert width == height >= 32 and colour == 6


def toggle_images():
    with open(os.path.join(REPO, "conf", "toggle_images.cpp"), encoding="ascii") as source:
        text = source.read()
    found = re.findall(r"const char\* const (kToggle\w+Image)\s*=\s*((?:\s*\"[^\"]*\")+)\s*;", text)
    return {name: base64.b64decode("".join(re.findall(r'"([^"]*)"', body)), validate=True)
            for name, body in found}


def is_white(pixel):
    return min(pixel[:3]) > 235 and pixel[3] == 255


def test_toggle_images_are_100_by_40_rgba_pills():
    images = toggle_images()
    assert set(images) == {"kToggleOnImage", "kToggleOffImage"}
    decoded = {}
    for name, data in images.items():
        width, height, colour, rows = read_png(data)
        assert (width, height, colour) == (100, 40, 6), name
        assert rgba_at(rows, 0, 0)[3] == 0 and rgba_at(rows, 99, 39)[3] == 0, "corners must be clear"
        decoded[name] = rows

    on = decoded["kToggleOnImage"]
    red, green, blue, alpha = rgba_at(on, 8, 20)
    assert alpha == 255 and green > red + 40 and green > blue + 40, "ON bar should be green"
    assert is_white(rgba_at(on, 80, 20)), "ON knob sits at the right"
    assert any(is_white(rgba_at(on, x, 20)) for x in range(26, 50)), "the word ON at the left"

    off = decoded["kToggleOffImage"]
    red, green, blue, alpha = rgba_at(off, 92, 20)
    assert alpha == 255 and max(red, green, blue) - min(red, green, blue) < 20 and red < 200, "OFF bar grey"
    assert is_white(rgba_at(off, 20, 20)), "OFF knob sits at the left"
    assert any(is_white(rgba_at(off, x, 20)) for x in range(50, 76)), "the word OFF at the right"


# ---------------------------------------------------------------- catalogues

def catalogue_path(package_dir, code):
    return os.path.join(package_dir, "locale", code, "LC_MESSAGES", code + ".mo")


@pytest.mark.parametrize("code", CODES)
def test_catalogue_loads_through_gettext(package_dir, code):
    translation = gettext.translation(code, localedir=os.path.join(package_dir, "locale"), languages=[code])
    assert translation.info()["language"] == code
    assert translation.charset().lower() == "utf-8"
    sample = "Configuración Telvoro"
    if code == "es":
        assert translation.gettext(sample) == sample
    else:
        assert translation.gettext(sample) != sample


@pytest.mark.parametrize("source, expected", [
    ('telvoro::translate("ERROR")', ["ERROR"]),
    ('telvoro::translate( "Remote Call " )', ["Remote Call "]),
    ('x = telvoro::translate("\\u00bfUsar APP Android?") + telvoro::translate("Configuraci\\xc3\\xb3n")',
     ["¿Usar APP Android?", "Configuración"]),
    ('telvoro::translate("Ejecute callcenter.msi "\n    "para unir")', ["Ejecute callcenter.msi para unir"]),
    ('telvoro::translate("say \\"hi\\"\\\\")', ['say "hi"\\']),
    ('using telvoro::translate;\nsg.attr("Text")(translate("Unir"))', ["Unir"]),
])
def test_source_scan_reads_cpp_literals(source, expected):
    assert translated_in_source(source) == expected


def test_crm_api_texts_are_found_in_the_sources():
    texts = texts_of_the_code()
    assert "ERROR" in texts and "Necesito los datos API para seguir " in texts


@pytest.mark.parametrize("code", CODES)
def test_catalogue_translates_every_text_of_the_code(package_dir, code):
    entries = read_mo(catalogue_path(package_dir, code))
    texts = texts_of_the_code()
    faults = []
    differing = 0
    for text in texts:
        translated = entries.get(text, "")
        if not translated.strip():
            faults.append("missing: {!r}".format(text))
            continue
        if code == "es" and translated != text:
            faults.append("Spanish must keep {!r}, has {!r}".format(text, translated))
        if translated.endswith(" ") != text.endswith(" "):
            faults.append("trailing blank of {!r} not kept in {!r}".format(text, translated))
        if "&" in text and (translated.count("&") != 1 or translated.endswith("&")):
            faults.append("accelerator of {!r} lost in {!r}".format(text, translated))
        if text.startswith(">> ") and not (translated.startswith(">> ") and translated.endswith(" <<")):
            faults.append("markers of {!r} lost in {!r}".format(text, translated))
        differing += translated != text
    assert not faults, "\n".join(faults)
    if code != "es":
        assert differing >= 0.75 * len(texts), "{} of {} texts left in Spanish".format(
            len(texts) - differing, len(texts))
