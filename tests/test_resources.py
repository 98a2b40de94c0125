"""The installed resources: flag images, window icon, toggle images and the
translation catalogues, which must hold every text that the code translates."""
import base64
import builtins
import gettext
import glob
import hashlib
import importlib.util
import io
import os
import re
import sys

import pytest
from babel.messages import mofile
from PIL import Image

import conf
from languages import CODES

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_FOLDERS = ["common", "crm_api", "fichaweb", "conf", "libzamtoconfig"]
MISSING = object()


@pytest.fixture(scope="module")
def package_dir():
    """The installed folder that holds the modules, img/ and locale/."""
    found = importlib.util.find_spec("crm_api")
    assert found is not None and found.origin, "the package is not installed"
    return os.path.dirname(os.path.abspath(found.origin))


# ---------------------------------------------------------------- readers

def read_image(data):
    """The decoded picture; verify() checks the file's structure and checksums."""
    Image.open(io.BytesIO(data)).verify()
    return Image.open(io.BytesIO(data))


def read_mo(path):
    """The msgid -> msgstr pairs of a compiled gettext catalogue."""
    with open(path, "rb") as handle:
        catalogue = mofile.read_mo(handle)
    return {message.id: message.string for message in catalogue if message.id}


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
    """Every text passed as a literal to translate, qualified or not, in a C++ source."""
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
        flag = read_image(data)
        assert flag.format == "PNG", code
        width, height = flag.size
        assert 16 <= height < width <= 64, (code, width, height)
        sizes.add((width, height))
        digests.add(hashlib.sha256(data).hexdigest())
    assert len(sizes) == 1, "the flag buttons should line up: {}".format(sizes)
    assert len(digests) == len(CODES), "two flags are the same picture"


def test_window_icon_as_ico_and_png(package_dir):
    with open(os.path.join(package_dir, "img", "hola.ico"), "rb") as icon_file:
        icon = read_image(icon_file.read())
    assert icon.format == "ICO"
    sizes = icon.info["sizes"]
    assert {(16, 16), (32, 32), (48, 48)} <= sizes
    for size in sizes:
        icon.size = size  # picks the picture of that size
        icon.load()
        assert icon.size == size

    with open(os.path.join(package_dir, "img", "hola.png"), "rb") as image_file:
        image = read_image(image_file.read())
    width, height = image.size
    assert image.format == "PNG" and width == height >= 32 and image.mode == "RGBA"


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
        image = read_image(data)
        assert (image.format, image.size, image.mode) == ("PNG", (100, 40), "RGBA"), name
        assert image.getpixel((0, 0))[3] == 0 and image.getpixel((99, 39))[3] == 0, "corners must be clear"
        decoded[name] = image

    on = decoded["kToggleOnImage"]
    red, green, blue, alpha = on.getpixel((8, 20))
    assert alpha == 255 and green > red + 40 and green > blue + 40, "ON bar should be green"
    assert is_white(on.getpixel((80, 20))), "ON knob sits at the right"
    assert any(is_white(on.getpixel((x, 20))) for x in range(26, 50)), "the word ON at the left"

    off = decoded["kToggleOffImage"]
    red, green, blue, alpha = off.getpixel((92, 20))
    assert alpha == 255 and max(red, green, blue) - min(red, green, blue) < 20 and red < 200, "OFF bar grey"
    assert is_white(off.getpixel((20, 20))), "OFF knob sits at the left"
    assert any(is_white(off.getpixel((x, 20))) for x in range(50, 76)), "the word OFF at the right"


# ---------------------------------------------------------------- catalogues

def catalogue_path(package_dir, code):
    return os.path.join(package_dir, "locale", code, "LC_MESSAGES", code + ".mo")


@pytest.fixture
def underscore_restored(monkeypatch):
    """The installed folder, not a bundle; the builtin `_` put back afterwards."""
    monkeypatch.delattr(sys, "_MEIPASS", raising=False)
    before = builtins.__dict__.get("_", MISSING)
    yield
    builtins.__dict__.pop("_", None)
    if before is not MISSING:
        builtins._ = before


@pytest.mark.parametrize("code", CODES)
def test_idioma_installs_the_real_catalogue(package_dir, code, underscore_restored, capsys):
    translation = gettext.translation(code, localedir=os.path.join(package_dir, "locale"), languages=[code])
    assert translation.info()["language"] == code
    assert translation.charset().lower() == "utf-8"

    builtins._ = lambda text: "not replaced"
    conf.idioma(code)
    assert capsys.readouterr().out == ""
    sample = "Configuración Telvoro"
    translated = builtins._(sample)
    if code == "es":
        assert translated == sample
    else:
        assert translated not in (sample, "not replaced", "")


@pytest.mark.parametrize("source, expected", [
    ('telvoro::translate("ERROR")', ["ERROR"]),
    ('telvoro::translate( "Remote Call " )', ["Remote Call "]),
    ('x = telvoro::translate("\\u00bfUsar APP Android?") + telvoro::translate("Configuraci\\xc3\\xb3n")',
     ["¿Usar APP Android?", "Configuración"]),
    ('telvoro::translate("Ejecute callcenter.msi "\n    "para unir")', ["Ejecute callcenter.msi para unir"]),
    ('telvoro::translate("say \\"hi\\"\\\\")', ['say "hi"\\']),
    ('sg.popup(translate("Guardar"), translate( "Salir" ))', ["Guardar", "Salir"]),
    ('do_translate("no") + translated("no")', []),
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
