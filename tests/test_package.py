"""What importing the modules does, and where the package puts them."""
import importlib
import os
import subprocess
import sys

import pytest

MODULES = ["crm_api", "fichaweb", "conf", "libzamtoconfig"]

# Imports the module with no display, with every connection and every open()
# refused, in an empty folder; prints whether its `sg` is the expected
# toolkit, whether it installed `_`, and the folder's contents.
IMPORT_PROBE = """
import builtins, os, socket, sys, types
os.environ.pop("DISPLAY", None)
if {host_toolkit}:
    sys.modules["PySimpleGUI"] = types.ModuleType("PySimpleGUI")
import ast, configparser, datetime, gettext, json, locale, webbrowser
import FreeSimpleGUI, requests, requests_html, bs4
expected_toolkit = sys.modules.get("PySimpleGUI") or FreeSimpleGUI
def refuse(*args, **kwargs):
    raise AssertionError("importing touched %r" % (args[:1],))
socket.socket.connect = refuse
builtins.open = refuse
import {module} as m
print(getattr(m, "sg", expected_toolkit) is expected_toolkit, hasattr(builtins, "_"), os.listdir("."))
"""


@pytest.mark.parametrize("module, host_toolkit", [
    ("crm_api", False), ("crm_api", True),
    ("fichaweb", False), ("fichaweb", True),
    ("conf", False), ("conf", True),
    ("libzamtoconfig", False),
])
def test_import_binds_the_toolkit_and_touches_nothing(tmp_path, module, host_toolkit):
    # A host imports the modules before any display or network is there, and
    # may have imported PySimpleGUI itself: then host and windows share it.
    probe = IMPORT_PROBE.format(module=module, host_toolkit=host_toolkit)
    result = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True False []\n"


def test_crm_api_namespace():
    import crm_api

    public = [name for name in vars(crm_api) if not name.startswith("__")]
    assert public == ["requests", "json", "configparser", "sg", "sys", "time", "warnings", "mensajerespuesta",
                      "LoginRechazado", "RespuestaDeError", "SinPantalla", "Referencia", "Cuenta", "Contacto", "Llamante",
                      "Pendiente", "Llamada", "Usuario", "Omitido", "Alta", "EstadoIndice", "UsuarioDeExtension",
                      "ExtensionSinUsuario", "Olvido", "conf", "credenciales",
                      "apicrmforce", "guardausuario", "guardallamada", "comprueballamada", "pendientes",
                      "asignallamada", "llamadaapartada", "guardanota", "olvidanumero", "clavecampolibre", "campostelefono", "eligecuenta", "textosllamadas",
                      "textosusuarios", "buscaenindice", "eleccion", "guardaeleccion", "olvidaeleccion", "estadoindice",
                      "cierraalmacen", "clasefallo"]


def installed_folder():
    import crm_api

    return os.path.dirname(os.path.abspath(crm_api.__file__))


def test_modules_live_in_one_folder_of_their_own():
    folder = installed_folder()
    assert {"img", "locale"} <= set(os.listdir(folder))
    for module in MODULES:
        assert os.path.dirname(os.path.abspath(importlib.import_module(module).__file__)) == folder
    assert not os.path.exists(os.path.join(os.path.dirname(folder), "img"))


@pytest.mark.parametrize("module", MODULES)
def test_each_module_loads_once_under_its_own_name(module):
    # A second copy under a package name would not see a host's replacement
    # of the first copy's globals (crm_api.requests, ...).
    folder = installed_folder()
    first = importlib.import_module(module)
    for entry in sys.path:
        relative = os.path.relpath(folder, os.path.abspath(entry or "."))
        if relative.startswith("."):  # the folder itself, outside, or below .venv: no name reaches it
            continue
        package = relative.replace(os.sep, ".")
        with pytest.raises(ModuleNotFoundError):
            importlib.import_module(package + "." + module)
    assert [name for name, loaded in list(sys.modules.items()) if loaded is first] == [module]


def test_the_readme_sandbox_example_runs_as_shown(tmp_path):
    import re

    readme = open(os.path.join(os.path.dirname(__file__), "..", "README.md"), encoding="utf-8").read()
    section = readme.split("### Try it on the sandbox", 1)[1]
    code = re.search(r"```python\n(.*?)```", section, re.DOTALL).group(1)
    assert len(code.splitlines()) == 5
    shown = re.findall(r"# (\S.*)$", code, re.MULTILINE)[1:]  # the printed values, as the comments give them
    env = {name: value for name, value in os.environ.items() if not name.startswith("TELVORO_")}
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                            timeout=120, env=env)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines() == shown
    assert os.listdir(tmp_path) == []
