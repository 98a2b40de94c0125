"""What the fuzz targets share. Run by `scripts/sanitize --fuzz`, which builds
the modules with clang's coverage hooks, ASan and UBSan and preloads atheris's
runtime; each target is `python fuzz/<name>_target.py CORPUS... [libFuzzer options]`.

A target returns normally for every outcome its functions document; anything
else (another exception, a crash, a sanitizer report, a hang) stops libFuzzer
with the input that caused it.
"""
import codecs
import os
import sys
import tempfile

import atheris

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The scripted toolkit stand-in of the tests.
sys.path.insert(0, os.path.join(REPO, "tests"))


def _lone_surrogate(error):
    """UTF-8's bytes of a surrogate (ED A0 80) as that surrogate; any other
    byte that is no UTF-8 as the low surrogate os.fsdecode makes of it."""
    start = error.start
    try:
        return error.object[start:start + 3].decode("utf-8", "surrogatepass"), start + 3
    except UnicodeDecodeError:
        return chr(0xDC00 + error.object[start]), start + 1


codecs.register_error("telvoro-fuzz-lone-surrogate", _lone_surrogate)


def text(data):
    """The input as any text a Python caller can hand over, lone surrogates
    included (os.fsdecode's escapes, JSON's "\\ud800"): each byte that is no
    UTF-8 becomes one."""
    return data.decode("utf-8", "telvoro-fuzz-lone-surrogate")


def fuzz(test_one_input):
    """Runs libFuzzer on test_one_input in a scratch folder of its own (config.ini is written there)."""
    arguments = [sys.argv[0]] + [argument if argument.startswith("-") else os.path.abspath(argument)
                                 for argument in sys.argv[1:]]
    os.chdir(tempfile.mkdtemp(prefix="telvoro-fuzz-"))
    atheris.Setup(arguments, test_one_input)
    atheris.Fuzz()
