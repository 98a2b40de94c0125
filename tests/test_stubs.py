"""The type stubs shipped beside the modules, and the docstrings help() shows."""
import inspect
import os
import pydoc
import re
import subprocess
import sys

import pytest

import conf
import crm_api
import fichaweb
import libzamtoconfig

MODULES = ["crm_api", "fichaweb", "conf", "libzamtoconfig"]


def run_mypy(module, *arguments, cwd):
    """mypy of this interpreter as a host developer runs it: no configuration, no search path."""
    environment = {name: value for name, value in os.environ.items() if not name.startswith("MYPY")}
    return subprocess.run([sys.executable, "-m", module, *arguments], cwd=cwd, env=environment,
                          capture_output=True, text=True, timeout=300)


def test_the_installed_stub_packages_match_the_built_modules(tmp_path):
    result = run_mypy("mypy.stubtest", "--mypy-config-file", os.devnull, *MODULES, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


HOST_CODE = """\
import conf, crm_api, fichaweb, libzamtoconfig
from telvoro.sandbox import Sandbox

settings = conf.conf()
client = crm_api.apicrmforce()
accounts: list = client.Lista("accounts", where="name='Bar Pepe SL'")
record: dict = fichaweb.fichaweb("talleres garcia")
variables = libzamtoconfig.actualizar_variables(settings)
settings.crm_api = client
"""


@pytest.mark.parametrize("extra_line, expected_error", [
    ("", None),
    ("client.Lista('accounts', 1, 2, 3, 4)", 'Too many arguments for "Lista" of "apicrmforce"'),
    ("fichaweb.fichaweb(que=1, render=True)", 'Unexpected keyword argument "render" for "fichaweb"'),
    ("conf.nonesuch()", 'Module has no attribute "nonesuch"'),
], ids=["host code", "too many arguments", "unknown keyword", "unknown name"])
def test_plain_mypy_finds_the_stubs_on_host_code(tmp_path, extra_line, expected_error):
    (tmp_path / "host.py").write_text(HOST_CODE + extra_line + "\n", encoding="utf-8")
    result = run_mypy("mypy", "host.py", cwd=tmp_path)
    if expected_error is None:
        assert result.returncode == 0, result.stdout + result.stderr
    else:
        assert result.returncode == 1, result.stdout + result.stderr
        assert "host.py:%d: error: %s" % (HOST_CODE.count("\n") + 1, expected_error) in result.stdout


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


def accepted_parameters(function):
    """The parameters pybind11 takes, "name" or "name=default", as its answer to a call it refuses."""
    with pytest.raises(TypeError) as refused:
        function(telvoro_no_such_parameter=1)
    [signature] = re.findall(r"^    1\. \((.*)\) -> ", str(refused.value), re.MULTILINE)
    parameters = re.split(r", (?=\*{0,2}\w+(?:: |$|,)|\*(?:,|$))", signature)
    return [re.sub(r": .*? = ", "=", re.sub(r": [^=]*$", "", parameter)) for parameter in parameters if parameter]


@pytest.mark.parametrize("name, value", [(name, value) for name, value in documented_objects()
                                         if callable(value) and not inspect.isclass(value)],
                         ids=[name for name, value in documented_objects() if callable(value) and not inspect.isclass(value)])
def test_the_signature_shown_is_the_one_a_call_is_bound_to(name, value):
    shown = []
    for parameter in inspect.signature(value).parameters.values():
        if parameter.kind is inspect.Parameter.KEYWORD_ONLY and "*" not in shown:
            shown.append("*")  # as pybind11 writes the start of keyword-only ones
        shown.append(str(parameter))
    assert shown == accepted_parameters(value)
