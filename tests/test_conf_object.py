"""Construction of the configuration object conf.conf()."""
import configparser
import locale
import types
import warnings
from pathlib import Path

import pytest

import conf
import libzamtoconfig

COMPLETE = (
    "[api]\napi_key = k\nprivate_key = p\ncamposlibres = \n\n"
    "[windows]\nidioma = es\nautocierre_tiempo = {tiempo}\ntema = DarkBlue16\nappandroid = {android}\n"
)


def write_settings(text, encoding="utf-8"):
    with open("config.ini", "wb") as file:
        file.write(text.encode(encoding))


def sections(parser):
    return {name: dict(parser[name]) for name in parser.sections()}


def model(code):
    return [
        {"api": {"api_key": "", "private_key": "", "camposlibres": ""}},
        {"windows": {"idioma": code, "autocierre_tiempo": "60", "tema": "DarkBlue16", "appandroid": "1"}},
    ]


@pytest.fixture(autouse=True)
def spanish_desktop(workdir, monkeypatch):
    monkeypatch.setenv("LANG", "es_ES.UTF-8")


@pytest.fixture
def calls():
    return []


@pytest.fixture
def languages(calls, monkeypatch):
    """idioma replaced by a recorder, so no catalogue is needed."""
    monkeypatch.setattr(conf, "idioma", lambda code: calls.append(("idioma", code)))


@pytest.fixture
def window(calls, monkeypatch):
    """The main window replaced on the class: records what the object holds when it opens."""

    def inicioconfig(self):
        calls.append(("inicioconfig",))
        seen.append(
            {
                "crm_api": self.crm_api,
                "lcorrectoini": self.lcorrectoini,
                "cvariables": dict(self.cvariables),
            }
        )

    seen = []
    monkeypatch.setattr(conf.conf, "inicioconfig", inicioconfig)
    return seen


class RecordingCompanion:
    """Stands in for libzamtoconfig and notes what the object holds at each call.

    With `settings` None it completes and reads the file as the real module
    does; otherwise it leaves the parser alone and hands out `settings`."""

    NEW = object()

    def __init__(self, calls, settings=None):
        self.calls = calls
        self.settings = settings

    def manejoini(self, obj):
        self.calls.append(("manejoini", list(vars(obj)), sections(obj.configparser)))
        if self.settings is None:
            libzamtoconfig.manejoini(obj)
        return self.NEW

    def actualizar_variables(self, obj):
        self.calls.append(("actualizar_variables", list(vars(obj))))
        if self.settings is None:
            return libzamtoconfig.actualizar_variables(obj)
        return dict(self.settings)


def test_calls_follow_the_order_the_companion_relies_on(calls, languages, window, monkeypatch):
    write_settings("[api]\napi_key = k\nprivate_key = \n\n[windows]\nidioma = FR\nappandroid = no\n")
    monkeypatch.setattr(conf, "libzamtoconfig", RecordingCompanion(calls))

    obj = conf.conf()

    assert calls == [
        (
            "manejoini",
            ["ficheroini", "configparser", "modelo"],
            {"api": {"api_key": "k", "private_key": ""}, "windows": {"idioma": "FR", "appandroid": "no"}},
        ),
        ("idioma", "fr"),
        ("actualizar_variables", ["ficheroini", "configparser", "modelo", "lnuevo"]),
        ("inicioconfig",),
    ]
    assert list(vars(obj)) == [
        "ficheroini", "configparser", "modelo", "lnuevo", "cvariables", "app", "lcorrectoini", "crm_api",
    ]
    assert obj.ficheroini == "config.ini"
    assert type(obj.configparser) is configparser.ConfigParser
    assert obj.lnuevo is RecordingCompanion.NEW
    assert obj.lcorrectoini is True


UNUSED = "the locale module is not asked"


class FakeLocale:
    """What the locale module reports; an exception instance is raised."""

    def __init__(self, current=UNUSED, default=UNUSED, encoding="cp1252"):
        self.current, self.default, self.encoding = current, default, encoding
        self.asked = []

    def answer(self, name, value):
        self.asked.append(name)
        if value is UNUSED:
            raise AssertionError(f"locale.{name}() called: {UNUSED}")
        if isinstance(value, Exception):
            raise value
        return value

    def getlocale(self):
        return self.answer("getlocale", self.current)

    def getdefaultlocale(self):
        return self.answer("getdefaultlocale", self.default)

    def getencoding(self):
        return self.answer("getencoding", self.encoding)


CURRENT = ["getlocale", "getencoding"]
DEFAULT_TOO = ["getlocale", "getdefaultlocale", "getencoding"]


@pytest.mark.parametrize(
    "lang, fake, code, asked",
    [
        ("es_ES.UTF-8", FakeLocale(), "es", []),
        ("ca_ES.UTF-8@valencia", FakeLocale(), "ca", []),
        ("eu_ES", FakeLocale(), "eu", []),
        ("de", FakeLocale(), "de", []),
        ("C.UTF-8", FakeLocale(), "en", []),
        ("POSIX", FakeLocale(), "en", []),
        ("ast_ES.UTF-8", FakeLocale(), "en", []),
        (None, FakeLocale(current=("fr_FR", "ISO8859-1")), "fr", CURRENT),
        ("", FakeLocale(current=("nl_NL", "cp1252")), "nl", CURRENT),
        (None, FakeLocale(current=("Catalan_Spain", "1252"), default=("ca_ES", "cp1252")), "ca", DEFAULT_TOO),
        (None, FakeLocale(current=ValueError("unknown locale: gl-ES"), default=("gl_ES", "cp1252")), "gl",
         DEFAULT_TOO),
        (None, FakeLocale(current=(None, None), default=(None, None)), "en", DEFAULT_TOO),
    ],
)
def test_model_defaults_to_the_desktop_language(lang, fake, code, asked, languages, monkeypatch):
    if lang is None:
        monkeypatch.delenv("LANG")
    else:
        monkeypatch.setenv("LANG", lang)
    fake.asked.clear()
    monkeypatch.setattr(conf, "locale", fake)
    write_settings(COMPLETE.format(tiempo="6", android="si"))

    obj = conf.conf()

    assert repr(obj.modelo) == repr(model(code))  # keys in order, too
    # LANG wins; the deprecated call only where the current one names no language.
    assert fake.asked == asked


@pytest.mark.posix_only("locale.getdefaultlocale reads LC_ALL")
def test_the_deprecated_locale_call_warns_nobody(languages, monkeypatch):
    monkeypatch.delenv("LANG")
    monkeypatch.setenv("LC_ALL", "gl_ES.UTF-8")  # what getdefaultlocale reads on POSIX
    names_nothing = types.SimpleNamespace(
        getlocale=lambda: (None, None), getdefaultlocale=locale.getdefaultlocale, getencoding=locale.getencoding
    )
    monkeypatch.setattr(conf, "locale", names_nothing)
    write_settings(COMPLETE.format(tiempo="6", android="si"))

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        obj = conf.conf()

    assert obj.modelo[1]["windows"]["idioma"] == "gl"


@pytest.mark.parametrize(
    "lang, encoding, name",
    [
        ("es_ES.CP1252", UNUSED, "Compañía"),
        ("es_ES.ISO-8859-1", UNUSED, "Compañía"),
        ("pl_PL.CP1250", UNUSED, "Compańía"),
        (None, "cp1252", "Compañía"),
        (None, "cp1250", "Compańía"),
    ],
)
def test_a_legacy_file_is_read_in_the_desktop_code_page(lang, encoding, name, languages, monkeypatch):
    if lang is None:
        monkeypatch.delenv("LANG")
    else:
        monkeypatch.setenv("LANG", lang)
    monkeypatch.setattr(conf, "locale", FakeLocale(current=("es_ES", "x"), encoding=encoding))
    write_settings("[empresa]\nnombre = Compañía\n\n" + COMPLETE.format(tiempo="6", android="si"), "cp1252")

    assert conf.conf().configparser["empresa"]["nombre"] == name


@pytest.mark.parametrize("lang", ["es_ES.UTF-8", "es_ES", None])
def test_a_windows_file_under_a_utf8_desktop_is_read_and_kept_in_cp1252(lang, languages, monkeypatch):
    if lang is None:
        monkeypatch.delenv("LANG")
        monkeypatch.setattr(conf, "locale", FakeLocale(current=("es_ES", "UTF-8"), encoding="UTF-8"))
    else:
        monkeypatch.setenv("LANG", lang)
    # No [windows] section yet: construction completes the file and rewrites it.
    write_settings("[empresa]\nnombre = Compañía €\n\n[api]\napi_key = k\nprivate_key = p\n", "cp1252")

    obj = conf.conf()

    assert obj.configparser["empresa"]["nombre"] == "Compañía €"
    written = Path("config.ini").read_bytes()
    assert "nombre = Compañía €".encode("cp1252") in written
    assert b"[windows]" in written


@pytest.mark.parametrize(
    "tiempo, android, expected_tiempo, autocierre, appandroid",
    [
        ("0", "1", 0, False, False),
        ("6", "SI", 60, True, True),
        ("-1", "Si", -10, False, True),
        ("10", "si", 100, True, True),
        ("60", "no", 600, True, False),
    ],
)
def test_run_time_settings_are_adjusted(tiempo, android, expected_tiempo, autocierre, appandroid, languages):
    write_settings(COMPLETE.format(tiempo=tiempo, android=android))

    obj = conf.conf()

    settings = obj.cvariables
    assert type(settings["autocierre_tiempo"]) is int and settings["autocierre_tiempo"] == expected_tiempo
    assert settings["autocierre"] is autocierre
    assert settings["appandroid"] is appandroid
    if appandroid:
        assert "app" not in vars(obj)
    else:
        assert obj.app is None
    assert settings["api_key"] == "k" and settings["private_key"] == "p" and settings["camposlibres"] == ""
    assert obj.lcorrectoini is True


@pytest.mark.parametrize("tiempo", ["x", "6.5"])
def test_an_auto_close_time_that_is_no_integer_is_an_error(tiempo, languages):
    write_settings(COMPLETE.format(tiempo=tiempo, android="si"))
    with pytest.raises(ValueError):
        conf.conf()


@pytest.mark.parametrize("text, error, named", [
    # no tema or appandroid: the completion would be written, were the construction to succeed
    ("# mine\n[api]\napi_key = k\nprivate_key = p\n[windows]\nautocierre_tiempo = x\n", ValueError, None),
    ("# mine\n[api]\napi_key = k\nprivate_key = 50%Secret\n", configparser.InterpolationSyntaxError,
     "config.ini: the value of private_key in [api] has a % that is not doubled"),
], ids=["auto-close time", "a lone %"])
def test_a_construction_that_fails_writes_nothing(text, error, named, languages):
    write_settings(text)
    with pytest.raises(error) as raised:
        conf.conf()
    if named is not None:
        assert named in str(raised.value) and "Secret" not in str(raised.value)
    assert Path("config.ini").read_text(encoding="utf-8") == text


SETTINGS = {"api_key": "k", "private_key": "p", "camposlibres": "", "autocierre_tiempo": "6", "appandroid": "si"}


@pytest.mark.parametrize(
    "windows, failing, expected",
    [
        ("[windows]\nidioma = ES\n", set(), ["es"]),
        ("", set(), ["en"]),
        ("[windows]\ntema = Dark\n", set(), ["en"]),
    ],
    ids=["upper case", "no section", "no key"],
)
def test_language_falls_back_to_english(windows, failing, expected, calls, monkeypatch, capsys):
    def idioma(code):
        calls.append(code)
        if code in failing:
            raise RuntimeError(f"cannot install {code}")

    monkeypatch.setattr(conf, "idioma", idioma)
    monkeypatch.setattr(conf, "libzamtoconfig", RecordingCompanion([], SETTINGS))
    write_settings(windows)

    conf.conf()

    assert calls == expected
    if expected[-1] == "en":
        assert "using English" in capsys.readouterr().out  # the reason is not lost


@pytest.mark.parametrize("error", [RuntimeError("cannot install fr"), AttributeError("typo")])
def test_an_error_of_idioma_itself_is_not_swallowed(error, calls, monkeypatch, capsys):
    def idioma(code):
        calls.append(code)
        raise error

    monkeypatch.setattr(conf, "idioma", idioma)
    monkeypatch.setattr(conf, "libzamtoconfig", RecordingCompanion([], SETTINGS))
    write_settings("[windows]\nidioma = fr\n")
    with pytest.raises(type(error), match=str(error)):
        conf.conf()
    assert calls == ["fr"]
    assert capsys.readouterr().out == ""


def test_english_that_cannot_be_installed_escapes(monkeypatch):
    def idioma(code):
        raise RuntimeError(f"cannot install {code}")

    monkeypatch.setattr(conf, "idioma", idioma)
    monkeypatch.setattr(conf, "libzamtoconfig", RecordingCompanion([], SETTINGS))
    with pytest.raises(RuntimeError, match="cannot install en"):
        conf.conf()


def test_a_code_without_catalogue_stays_the_code(calls, monkeypatch, capsys):
    real_idioma = conf.idioma

    def idioma(code):
        calls.append(code)
        real_idioma(code)

    monkeypatch.setattr(conf, "idioma", idioma)
    monkeypatch.setattr(conf, "libzamtoconfig", RecordingCompanion([], SETTINGS))
    write_settings("[windows]\nidioma = XX\n")

    conf.conf()

    assert calls == ["xx"]
    assert "'xx'" in capsys.readouterr().out


@pytest.mark.parametrize(
    "api_key, private_key, opens",
    [(None, None, True), ("", "", True), ("k", "", True), ("", "p", True), ("k", "p", False)],
    ids=["no file", "both empty", "private key empty", "api key empty", "both filled"],
)
def test_main_window_opens_exactly_when_a_credential_is_empty(
    api_key, private_key, opens, calls, languages, window
):
    if api_key is not None:
        write_settings(f"[api]\napi_key = {api_key}\nprivate_key = {private_key}\n")

    obj = conf.conf()

    assert (("inicioconfig",) in calls) is opens
    if opens:
        assert obj.crm_api is None
        # The object is complete when the window opens.
        assert window == [{"crm_api": None, "lcorrectoini": True, "cvariables": obj.cvariables}]
        assert type(window[0]["cvariables"]["autocierre_tiempo"]) is int
    else:
        assert "crm_api" not in vars(obj)


@pytest.mark.parametrize(
    "encoding, lang",
    [("utf-8", "es_ES.UTF-8"), ("cp1252", "es_ES.CP1252"), ("utf-8", "es_ES.CP1252")],
)
def test_non_ascii_settings_survive_construction_byte_for_byte(encoding, lang, languages, monkeypatch):
    monkeypatch.setenv("LANG", lang)
    lines = ["[empresa]", "nombre = Compañía Ñandú €", "", "[api]", "api_key = clave€ñ", "private_key = p"]
    write_settings("\n".join(lines) + "\n", encoding)

    first = conf.conf()  # completes the file, so it is rewritten
    written = Path("config.ini").read_bytes()
    for line in lines:
        assert line.encode(encoding) in written
    assert written.decode(encoding)  # still in the encoding it was found in
    assert first.cvariables["api_key"] == "clave€ñ"
    assert first.configparser["empresa"]["nombre"] == "Compañía Ñandú €"

    for _ in range(5):
        conf.conf()
    assert Path("config.ini").read_bytes() == written
