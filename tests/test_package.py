"""What importing the modules does, and where the package puts them."""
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


def test_modules_live_in_one_folder_of_their_own():
    import crm_api

    folder = os.path.dirname(crm_api.__file__)
    assert os.path.basename(folder) == "telvoro_crm"
    assert not os.path.exists(os.path.join(os.path.dirname(folder), "img"))
