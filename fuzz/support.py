"""What the fuzz targets share. Run by `scripts/sanitize --fuzz`, which builds
the modules with clang's coverage hooks, ASan and UBSan and preloads atheris's
runtime; each target is `python fuzz/<name>_target.py CORPUS... [libFuzzer options]`.

A target returns normally for every outcome its functions document; anything
else (another exception, a crash, a sanitizer report, a hang) stops libFuzzer
with the input that caused it.
"""
import os
import sys
import tempfile

import atheris

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The scripted toolkit stand-in of the tests.
sys.path.insert(0, os.path.join(REPO, "tests"))


def text(data):
    """The input as the text a file or a user would hand over (no lone surrogates)."""
    return data.decode("utf-8", "replace")


def fuzz(test_one_input):
    """Runs libFuzzer on test_one_input in a scratch folder of its own (config.ini is written there)."""
    arguments = [sys.argv[0]] + [argument if argument.startswith("-") else os.path.abspath(argument)
                                 for argument in sys.argv[1:]]
    os.chdir(tempfile.mkdtemp(prefix="telvoro-fuzz-"))
    atheris.Setup(arguments, test_one_input)
    atheris.Fuzz()
