"""Two processes saving config.ini at once keep every change of both."""
import configparser
import os
import subprocess
import sys
from pathlib import Path

KEYS_EACH = 300

# Each process saves KEYS_EACH keys of its own, each through a configuration
# object of its own (read, one key set, saved by the theme window's "OK" on
# the scripted toolkit); each says when it is ready, and both are told to
# start at the same moment.
CHILD = """
import sys
sys.path.insert(0, sys.argv[3])
import conf
from fake_sg import FakeToolkit

conf.sg = FakeToolkit()
print("ready", flush=True)
sys.stdin.readline()
writer = sys.argv[1]
for number in range(int(sys.argv[2])):
    obj = conf.conf()
    obj.configparser.set("windows", "%s_%d" % (writer, number), str(number))
    # "OK" saves only a theme other than the one read, which the other process may have set.
    conf.sg.script(("-ok-", {"-LIST-": ["Dark" if obj.cvariables["tema"] == "Reddit" else "Reddit"]}))
    obj.tema()
"""


def test_two_processes_saving_at_once_lose_no_key(workdir, monkeypatch):
    monkeypatch.setenv("LANG", "es_ES.UTF-8")
    Path("config.ini").write_text("[api]\napi_key = k\nprivate_key = p\ncamposlibres = \n\n"
                                  "[windows]\nidioma = es\nautocierre_tiempo = 6\ntema = DarkBlue16\n"
                                  "appandroid = No\n\n", encoding="utf-8")
    tests = os.path.dirname(__file__)
    writers = [subprocess.Popen([sys.executable, "-c", CHILD, name, str(KEYS_EACH), tests], cwd=workdir,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for name in ("first", "second")]
    for writer in writers:
        assert writer.stdout.readline() == "ready\n", writer.stderr.read()
    for writer in writers:
        writer.stdin.write("go\n")
        writer.stdin.flush()
    for writer in writers:
        assert writer.wait(timeout=240) == 0, writer.stderr.read()

    parser = configparser.ConfigParser()
    parser.read("config.ini", encoding="utf-8")
    kept = {name: sum(parser.has_option("windows", "%s_%d" % (name, number)) for number in range(KEYS_EACH))
            for name in ("first", "second")}
    assert kept == {"first": KEYS_EACH, "second": KEYS_EACH}
    assert (parser["api"]["private_key"], parser["windows"]["idioma"]) == ("p", "es")
    assert os.listdir(".") == ["config.ini"]  # no lock or temporary file left
