"""The type stubs shipped beside the modules, and the docstrings help() shows."""
import inspect
import os
import pydoc
import shutil
import subprocess
import sys

import pytest

import conf
import crm_api
import fichaweb
import libzamtoconfig

MODULES = ["crm_api", "fichaweb", "conf", "libzamtoconfig"]


def test_the_shipped_stubs_match_the_built_modules(tmp_path):
    folder = os.path.dirname(os.path.abspath(crm_api.__file__))
    # mypy refuses a search path inside site-packages: check copies of the shipped files.
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    for module in MODULES:
        shutil.copy(os.path.join(folder, module + ".pyi"), stubs)
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", os.devnull, *MODULES],
        cwd=tmp_path, env=dict(os.environ, MYPYPATH=str(stubs)),
        capture_output=True, text=True, timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def documented_objects():
    for module in (crm_api, fichaweb, conf, libzamtoconfig):
        yield module.__name__, module
        for name, value in vars(module).items():
            if getattr(value, "__module__", None) != module.__name__ or name.startswith("_"):
                continue
            yield "%s.%s" % (module.__name__, name), value
            if inspect.isclass(value):
                for method_name, method in vars(value).items():
                    if callable(method) and (method_name == "__init__" or not method_name.startswith("_")):
                        yield "%s.%s.%s" % (module.__name__, name, method_name), method


@pytest.mark.parametrize("name, value", list(documented_objects()),
                         ids=[name for name, _ in documented_objects()])
def test_help_shows_a_docstring_and_the_parameters_without_pybind11_names(name, value):
    assert (value.__doc__ or "").strip(), name + " has no docstring"
    text = pydoc.render_doc(value, renderer=pydoc.plaintext)
    assert "pybind11" not in text
    if callable(value) and not inspect.isclass(value):
        assert str(inspect.signature(value)) in text
