"""The settings object of crm_api and the config.ini reader/writer it uses."""
import configparser
import os
import stat

import pytest

import crm_api

FINAL_ADDRESS = "https://www.telvoro.es/"


@pytest.mark.parametrize(
    "before, after, api_key, private_key",
    [
        pytest.param(None, "[api]\napi_key = \nprivate_key = \n\n", "", "", id="no file"),
        pytest.param(
            "[windows]\nidioma = es\n",
            "[windows]\nidioma = es\n\n[api]\napi_key = \nprivate_key = \n\n",
            "",
            "",
            id="other section, api appended last",
        ),
        # nothing added: the file stays as it is, comment and all
        pytest.param(
            "# keys of the shop\n[api]\napi_key =   k1  \nprivate_key: p1\n",
            "# keys of the shop\n[api]\napi_key =   k1  \nprivate_key: p1\n",
            "k1",
            "p1",
            id="blanks stripped, comment kept",
        ),
        pytest.param(
            "[api]\nAPI_KEY = x\nPrivate_Key = y\n",
            "[api]\nAPI_KEY = x\nPrivate_Key = y\n",
            "x",
            "y",
            id="keys in any case",
        ),
        pytest.param(
            "# dropped by the rewrite\n[windows]\nIDIOMA = es\n",
            "[windows]\nidioma = es\n\n[api]\napi_key = \nprivate_key = \n\n",
            "",
            "",
            id="api added: rewritten normalised",
        ),
    ],
)
def test_construction_completes_the_file_and_rewrites_it_only_then(workdir, before, after, api_key, private_key):
    path = workdir / "config.ini"
    if before is not None:
        path.write_text(before, encoding="utf-8")
    settings = crm_api.conf()
    assert path.read_text(encoding="utf-8") == after
    assert settings.cvariables == {"api_key": api_key, "private_key": private_key, "urlfinal": FINAL_ADDRESS}
    assert list(settings.cvariables) == ["api_key", "private_key", "urlfinal"]
    assert list(vars(settings)) == ["cvariables"]


def test_settings_class_is_plain():
    assert crm_api.conf.__bases__ == (object,)
    settings = crm_api.conf.__new__(crm_api.conf)
    settings.anything = 1  # instances take attributes freely
    assert vars(settings) == {"anything": 1}


@pytest.mark.posix_only("file modes")
def test_new_file_is_private_and_existing_mode_is_kept(workdir):
    crm_api.conf()
    assert stat.S_IMODE(os.stat("config.ini").st_mode) == 0o600
    os.chmod("config.ini", 0o640)
    crm_api.conf()
    assert stat.S_IMODE(os.stat("config.ini").st_mode) == 0o640


@pytest.mark.parametrize("before, line_end", [
    (b"[windows]\nidioma = es\n", b"\n"),
    (b"[windows]\r\nidioma = es\r\n", b"\r\n"),
    (None, os.linesep.encode()),
], ids=["LF kept", "CRLF kept", "a new file: the platform's"])
def test_a_rewrite_keeps_the_line_ends_the_file_had(workdir, before, line_end):
    path = workdir / "config.ini"
    if before is not None:
        path.write_bytes(before)
    crm_api.conf()  # adds [api]: the file is rewritten
    written = path.read_bytes()
    assert written.count(line_end) == written.count(b"\n") > 0
    assert written.replace(line_end, b"\n").endswith(b"[api]\napi_key = \nprivate_key = \n\n")


@pytest.mark.skipif(os.name != "nt", reason="access lists are Windows'; POSIX has the mode test above")
@pytest.mark.not_under_wine("access lists: Wine answers with one made from the POSIX mode bits")
def test_new_file_is_private_to_the_user_and_a_rewrite_keeps_its_access_list(workdir):
    from conftest import assert_private
    from windows_access import access_list, make_readable_by_everyone

    crm_api.conf()
    assert_private("config.ini")
    private = access_list("config.ini")
    (workdir / "config.ini").write_text("[windows]\nidioma = es\n", encoding="utf-8")  # keeps the file's list
    crm_api.conf()
    assert access_list("config.ini") == private
    make_readable_by_everyone("config.ini")
    shared = access_list("config.ini")
    (workdir / "config.ini").write_text("[windows]\nidioma = en\n", encoding="utf-8")
    crm_api.conf()
    assert access_list("config.ini") == shared != private


NON_ASCII_FILE = "[empresa]\nnombre = Compañía Ñandú\n\n[api]\napi_key = k\nprivate_key = p\n\n"


@pytest.mark.parametrize("encoding", ["cp1252", "utf-8", "utf-8-sig"])
def test_non_ascii_values_survive_many_constructions_byte_for_byte(workdir, encoding):
    path = workdir / "config.ini"
    original = NON_ASCII_FILE.encode(encoding)
    path.write_bytes(original)
    for _ in range(50):
        crm_api.conf()
    assert path.read_bytes() == original


def test_utf8_values_are_read_as_written(workdir):
    (workdir / "config.ini").write_text("[api]\napi_key = clé-ñ\nprivate_key = p\n", encoding="utf-8")
    assert crm_api.conf().cvariables["api_key"] == "clé-ñ"


WINE_HAS_NO_SYMBOLIC_LINKS = pytest.mark.not_under_wine("symbolic links: os.symlink makes none that Wine reads back")


@WINE_HAS_NO_SYMBOLIC_LINKS
def test_symbolic_link_is_written_through(workdir):
    target = workdir / "real.ini"
    target.write_text("[windows]\ntema = Dark\n", encoding="utf-8")
    os.symlink("real.ini", workdir / "config.ini")
    crm_api.conf()
    assert os.path.islink(workdir / "config.ini")
    assert target.read_text(encoding="utf-8").endswith("[api]\napi_key = \nprivate_key = \n\n")


class FailingParser(configparser.ConfigParser):
    """Writes the first section, then the disk is full."""

    def write(self, fp, space_around_delimiters=True):
        fp.write("[api]\n")
        raise OSError(28, "No space left on device")


class FailingConfigparser:
    ConfigParser = FailingParser


def test_failed_write_leaves_the_former_file_whole(workdir, monkeypatch):
    path = workdir / "config.ini"
    original = "[empresa]\nnombre = Compañía Ñandú\n\n".encode("cp1252")  # [api] to be added
    path.write_bytes(original)
    monkeypatch.setattr(crm_api, "configparser", FailingConfigparser)
    with pytest.raises(OSError, match="No space left"):
        crm_api.conf()
    assert path.read_bytes() == original
    assert sorted(os.listdir(workdir)) == ["config.ini"]  # no temporary left behind


@pytest.mark.parametrize(
    "content, error",
    [
        pytest.param(b"[api]\napi_key = \x81\nprivate_key = p\n", UnicodeDecodeError, id="undecodable"),
        pytest.param(b"api_key = k\n[api]\n", configparser.MissingSectionHeaderError, id="no section header"),
        pytest.param(b"[api]\napi_key = a\n[api]\n", configparser.DuplicateSectionError, id="duplicate section"),
        pytest.param(b"[api]\napi_key = a\napi_key = b\n", configparser.DuplicateOptionError, id="duplicate key"),
    ],
)
def test_unreadable_content_leaves_the_file_as_it_was(workdir, content, error):
    path = workdir / "config.ini"
    path.write_bytes(content)
    with pytest.raises(error):
        crm_api.conf()
    assert path.read_bytes() == content


@pytest.mark.parametrize("content, error, text", [
    ("# mine\n[api]\napi_key=k\n", KeyError, "config.ini: [api] has no private_key"),
    ("[windows]\nx = 1\n[api]\napi_key = 100%Secret\nprivate_key = p\n", configparser.InterpolationSyntaxError,
     "config.ini: the value of api_key in [api] has a % that is not doubled"),
    ("[api]\napi_key = %(nada)sSecret\nprivate_key = p\n", configparser.InterpolationMissingOptionError,
     "config.ini: the value of api_key in [api] refers with %(name)s to a key that is missing"),
], ids=["a key missing", "a lone %", "a reference to nothing"])
def test_a_construction_that_fails_names_the_file_and_writes_nothing(workdir, content, error, text):
    path = workdir / "config.ini"
    path.write_text(content, encoding="utf-8")
    with pytest.raises(error) as raised:
        crm_api.conf()
    assert text in str(raised.value) and "Secret" not in str(raised.value)
    assert path.read_text(encoding="utf-8") == content


def test_folder_named_like_the_file_is_an_error_naming_it(workdir):
    (workdir / "config.ini").mkdir()
    with pytest.raises(IsADirectoryError) as raised:
        crm_api.conf()
    assert raised.value.filename == "config.ini"
    assert (workdir / "config.ini").is_dir()


@pytest.mark.posix_only("file modes")
def test_read_only_file_is_not_replaced(workdir):
    path = workdir / "config.ini"
    path.write_text("[windows]\nidioma = es\n", encoding="utf-8")
    os.chmod(path, 0o444)
    with pytest.raises(PermissionError) as raised:
        crm_api.conf()
    assert "config.ini" in str(raised.value)
    assert path.read_text(encoding="utf-8") == "[windows]\nidioma = es\n"
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o444


def test_file_without_read_permission_is_an_error_and_stays(workdir, monkeypatch):
    # Root reads any file, so the refusal a user meets is played by open().
    path = workdir / "config.ini"
    path.write_text("[api]\napi_key = k\nprivate_key = p\n", encoding="utf-8")
    real_open = open

    def refusing_open(file, *args, **kwargs):
        if os.path.basename(str(file)) == "config.ini":
            raise PermissionError(13, "Permission denied", file)
        return real_open(file, *args, **kwargs)

    monkeypatch.setattr("builtins.open", refusing_open)
    with pytest.raises(PermissionError) as raised:
        crm_api.conf()
    monkeypatch.undo()
    assert raised.value.filename == "config.ini"
    assert path.read_text(encoding="utf-8") == "[api]\napi_key = k\nprivate_key = p\n"


def _fifo(path):
    os.mkfifo(path)


def _link(target):
    return lambda path: os.symlink(target, path)


def _loop(path):
    os.symlink(path.name + ".b", path)
    os.symlink(path.name, str(path) + ".b")


@pytest.mark.parametrize(
    "make, error",
    [
        pytest.param(_fifo, OSError, id="fifo", marks=pytest.mark.posix_only("os.mkfifo")),
        pytest.param(_link("/dev/zero"), OSError, id="link to a device", marks=pytest.mark.posix_only("/dev")),
        pytest.param(_link("/dev/null"), OSError, id="link to an empty device",
                     marks=pytest.mark.posix_only("/dev")),
        pytest.param(_loop, OSError, id="loop of links", marks=WINE_HAS_NO_SYMBOLIC_LINKS),
        pytest.param(_link("."), IsADirectoryError, id="link to a folder", marks=WINE_HAS_NO_SYMBOLIC_LINKS),
    ],
)
def test_a_settings_file_that_is_no_regular_file_is_an_error_at_once(workdir, make, error):
    import threading

    make(workdir / "config.ini")
    before = sorted(os.listdir(workdir))
    outcome = []

    def construct():
        try:
            crm_api.conf()
        except OSError as raised:
            outcome.append(raised)

    thread = threading.Thread(target=construct, daemon=True)
    thread.start()
    thread.join(3)
    if thread.is_alive() and stat.S_ISFIFO(os.lstat(workdir / "config.ini").st_mode):
        os.close(os.open(workdir / "config.ini", os.O_WRONLY | os.O_NONBLOCK))  # lets the reader go
        thread.join(3)
    assert not thread.is_alive()
    [raised] = outcome
    assert isinstance(raised, error) and raised.filename == "config.ini"
    assert sorted(os.listdir(workdir)) == before  # nothing written


NORMALISED = "[windows]\nidioma = es\n\n[api]\napi_key = k\nprivate_key = p\n\n"
WITHOUT_API = "# dropped by the rewrite that adds [api]\n[windows]\nidioma = es\n"


def test_a_rewrite_that_changes_nothing_writes_nothing(workdir):
    path = workdir / "config.ini"
    path.write_text(NORMALISED, encoding="utf-8")
    inode = os.stat(path).st_ino
    for _ in range(3):
        crm_api.conf()
    assert os.stat(path).st_ino == inode
    assert path.read_text(encoding="utf-8") == NORMALISED


class SavedMeanwhileParser(configparser.ConfigParser):
    """Another process saves config.ini right after this one has read it."""

    def read_file(self, f, source=None):
        super().read_file(f, source)
        with open("config.ini", "w", encoding="utf-8") as other:
            other.write("[windows]\nidioma = fr\ntema = Dark\n\n")


def test_a_save_made_meanwhile_by_another_process_is_not_undone(workdir, monkeypatch):
    (workdir / "config.ini").write_text("[windows]\nidioma = es\n\n", encoding="utf-8")
    monkeypatch.setattr(crm_api, "configparser", type("Module", (), {"ConfigParser": SavedMeanwhileParser}))
    crm_api.conf()
    # this one's change (the [api] it added) merged into the other's file
    assert (workdir / "config.ini").read_text(encoding="utf-8") == (
        "[windows]\nidioma = fr\ntema = Dark\n\n[api]\napi_key = \nprivate_key = \n\n")


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="giving a file away needs root")
def test_a_replaced_file_keeps_its_owner_and_group(workdir):
    path = workdir / "config.ini"
    path.write_text(WITHOUT_API, encoding="utf-8")
    os.chown(path, 12345, 23456)
    crm_api.conf()
    status = os.stat(path)
    assert (status.st_uid, status.st_gid) == (12345, 23456)
    assert path.read_text(encoding="utf-8") == "[windows]\nidioma = es\n\n[api]\napi_key = \nprivate_key = \n\n"


def run_in_child(code, folder, unprivileged=False):
    """Runs `code` in a fresh interpreter in `folder`; returns what it printed."""
    import subprocess
    import sys

    kwargs = {"user": 65534, "group": 65534} if unprivileged else {}
    result = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True, text=True,
                            timeout=60, **kwargs)
    assert result.returncode == 0, result.stderr
    return result.stdout


CHILD_REPORT = """
import json, os, crm_api
fds = len(os.listdir('/proc/self/fd'))
try:
    crm_api.conf()
    print(json.dumps(None))
except OSError as error:
    print(json.dumps([type(error).__name__, error.errno, error.filename, str(error),
                      len(os.listdir('/proc/self/fd')) - fds]))
"""


@pytest.mark.posix_only("a folder's write bit (os.chmod, os.geteuid)")
def test_a_folder_that_cannot_be_written_is_named_in_the_error(tmp_path):
    import json
    import tempfile

    root = os.geteuid() == 0
    folder = tempfile.mkdtemp(dir="/tmp" if root else tmp_path)
    try:
        path = os.path.join(folder, "config.ini")
        with open(path, "w", encoding="utf-8") as file:
            file.write(WITHOUT_API)
        os.chmod(path, 0o666)
        os.chmod(folder, 0o555)
        try:
            report = run_in_child(CHILD_REPORT, folder, unprivileged=root)
        except PermissionError:
            pytest.skip("root writes any folder, and no other user may run this interpreter")
        name, number, filename, text, leaked = json.loads(report)
        assert (name, filename, leaked) == ("PermissionError", folder, 0)
        assert ".tmp" not in text
        assert sorted(os.listdir(folder)) == ["config.ini"]
    finally:
        os.chmod(folder, 0o755)
        import shutil

        shutil.rmtree(folder)


@pytest.mark.posix_only("a file size limit (resource.setrlimit) and /proc/self/fd")
def test_a_write_that_fails_names_the_file_closes_the_temporary_and_removes_it(workdir):
    import errno
    import json

    (workdir / "config.ini").write_text(WITHOUT_API, encoding="utf-8")
    limited = ("import resource, signal\nsignal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
               "resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))\n")
    name, number, filename, text, leaked = json.loads(run_in_child(limited + CHILD_REPORT, workdir))
    assert (number, filename, leaked) == (errno.EFBIG, "config.ini", 0)
    assert sorted(os.listdir(workdir)) == ["config.ini"]
    assert (workdir / "config.ini").read_text(encoding="utf-8") == WITHOUT_API


def conf_object():
    import conf

    return conf.conf()


@pytest.mark.parametrize("construct, legacy", [(crm_api.conf, "cp1250"), (conf_object, "cp1252")],
                         ids=["crm_api.conf", "conf.conf"])
@pytest.mark.parametrize("content, utf8_only, offset", [
    (b"[api]\napi_key = \x81\nprivate_key = p\n", False, 16),
    # a byte-order mark says UTF-8: no other encoding is tried, the offset counts the mark
    (b"\xef\xbb\xbf[api]\napi_key = \xe9\nprivate_key = p\n", True, 19),
], ids=["neither encoding", "after a byte-order mark"])
def test_bytes_that_are_no_text_are_an_error_naming_the_file(workdir, monkeypatch, construct, legacy, content,
                                                             utf8_only, offset):
    monkeypatch.setenv("LANG", "es_ES.UTF-8")
    (workdir / "config.ini").write_bytes(content)
    with pytest.raises(UnicodeDecodeError) as raised:
        construct()
    error = raised.value
    assert (error.encoding, error.start, error.object) == ("utf-8" if utf8_only else legacy, offset, content)
    tried = "only UTF-8 was tried" if utf8_only else "tried utf-8, then " + legacy
    assert "config.ini" in str(error) and tried in str(error)
    assert (workdir / "config.ini").read_bytes() == content


@pytest.mark.parametrize("text, expected", [
    (None, None),
    ("# mine\n[windows]\nidioma = es\n", None),
    ("# mine\n[api]\napi_key = k\nprivate_key = \n", None),
    ("# mine\n[api]\nAPI_KEY = k\nprivate_key = p%%\n", ("k", "p%")),
    ("[api]\napi_key =  \n  \nprivate_key = p\n", None),
], ids=["no file", "no api section", "a credential empty", "both", "blanks stripped"])
def test_credenciales_reads_without_creating_or_changing_the_file(workdir, text, expected):
    path = workdir / "config.ini"
    if text is not None:
        path.write_text(text, encoding="utf-8")
    assert crm_api.credenciales() == expected
    assert (path.read_text(encoding="utf-8") if path.exists() else None) == text


def test_credenciales_of_an_api_section_without_a_key_is_the_key_error_of_conf(workdir):
    (workdir / "config.ini").write_text("[api]\napi_key = k\n", encoding="utf-8")
    with pytest.raises(KeyError, match=r"config\.ini: \[api\] has no private_key"):
        crm_api.credenciales()
