"""What importing the modules does, and where the package puts them."""
import importlib
import os
import subprocess
import sys

import pytest


def run_python(code, cwd):
    result = subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


@pytest.mark.parametrize("module", ["crm_api", "conf"])
def test_import_binds_the_toolkit_and_touches_nothing(tmp_path, module):
    out = run_python(
        "import os, %s as m, FreeSimpleGUI\n"
        "print(m.sg is FreeSimpleGUI, os.listdir('.'))" % module,
        tmp_path,
    )
    assert out == "True []"


@pytest.mark.parametrize("module", ["crm_api", "conf"])
def test_host_toolkit_already_imported_is_shared(tmp_path, module):
    out = run_python(
        "import sys, types\n"
        "host = types.ModuleType('PySimpleGUI')\n"
        "sys.modules['PySimpleGUI'] = host\n"
        "import %s as m\n"
        "print(m.sg is host)" % module,
        tmp_path,
    )
    assert out == "True"


def test_crm_api_namespace():
    import crm_api

    public = [name for name in vars(crm_api) if not name.startswith("__")]
    assert public == ["requests", "json", "configparser", "sg", "sys", "conf", "apicrmforce"]


MODULES = ["crm_api", "fichaweb", "conf", "libzamtoconfig"]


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
