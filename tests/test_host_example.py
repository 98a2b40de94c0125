"""The README's complete host, as a host developer copies it: run against the
sandbox, and checked by mypy --strict with the installed stubs only."""
import os
import re
import subprocess
import sys

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INTRODUCTION = "A complete host, from the ring to the hang-up and the note after it"


@pytest.fixture(scope="module")
def host_code():
    with open(os.path.join(REPO, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    after = text[text.index(INTRODUCTION):]
    return re.search(r"```python\n(.*?)```", after, re.DOTALL).group(1)


def test_the_host_logs_a_ring_against_the_sandbox(sandbox, workdir, host_code):
    (workdir / "host.py").write_text(host_code, encoding="utf-8")
    result = subprocess.run([sys.executable, "host.py"], cwd=workdir, capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, ""), result
    import crm_api

    (call,) = sandbox.crm.store.calls
    assert (call["phone"], call["accountId"], call["contactId"], call["type"]) == ("+34 912 345 678", 101, 7, 0)
    assert call["salesRepId"] == 3  # the user at extension 100
    lines = ["Calling: Ramón García Ortega, Talleres García SL  %scompanies/101" % sandbox.crm.web_url,
             "Logged as call %d" % call["id"], "Noted in the CRM's call"]
    assert result.stdout.splitlines() == lines
    note = crm_api.textosllamadas()["volver a llamar"] + ": Pide presupuesto: llamarle el lunes"
    assert call["description"] == note
    (task,) = sandbox.crm.store.calendar
    assert (task["task"], task["extId"], task["accountId"], task["contactId"]) == (True, "pbx-1767365160.17", 101, 7)
    # The same call again (its clave) is the same call, nothing posted; its second note adds to the first.
    again = subprocess.run([sys.executable, "host.py"], cwd=workdir, capture_output=True, text=True, timeout=120)
    assert again.returncode == 0 and len(sandbox.crm.store.calls) == 1 and len(sandbox.crm.store.calendar) == 1
    assert again.stdout.splitlines() == lines
    assert sandbox.crm.store.calls[0]["description"] == note + "\n" + note


def test_the_host_passes_mypy_strict(tmp_path, host_code):
    (tmp_path / "host.py").write_text(host_code, encoding="utf-8")
    environment = {name: value for name, value in os.environ.items() if not name.startswith("MYPY")}
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "host.py"], cwd=tmp_path, env=environment,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


def test_no_public_signature_of_crm_api_holds_any(tmp_path):
    """The stubs as mypy reads them: every public function and method, its
    parameters and result, revealed without Any."""
    probe = "\n".join(["import crm_api"] + ["reveal_type(crm_api.%s)" % name for name in PUBLIC_FUNCTIONS]
                      + ["reveal_type(crm_api.apicrmforce.%s)" % name for name in CLIENT_METHODS]) + "\n"
    (tmp_path / "probe.py").write_text(probe, encoding="utf-8")
    environment = {name: value for name, value in os.environ.items() if not name.startswith("MYPY")}
    result = subprocess.run([sys.executable, "-m", "mypy", "probe.py"], cwd=tmp_path, env=environment,
                            capture_output=True, text=True, timeout=300)
    revealed = [line for line in result.stdout.splitlines() if "Revealed type" in line]
    assert len(revealed) == len(PUBLIC_FUNCTIONS) + len(CLIENT_METHODS), result.stdout
    assert [line for line in revealed if "Any" in line] == []


PUBLIC_FUNCTIONS = ["mensajerespuesta", "textosllamadas", "textosusuarios", "clavecampolibre", "credenciales",
                    "guardausuario",
                    "guardallamada", "comprueballamada", "pendientes", "asignallamada", "guardanota",
                    "olvidanumero", "eligecuenta",
                    "buscaenindice", "eleccion", "guardaeleccion", "olvidaeleccion", "estadoindice"]
CLIENT_METHODS = ["login", "request", "Lista", "Listacompleta", "info", "update", "nuevo", "filtro", "listalibres",
                  "ListWebHooks", "CreateWebHook", "ListSales", "RetrieveSale", "ListProducts", "RetrieveProduct",
                  "CreateProduct", "buscatelefono", "buscallamante", "llenaindice", "refrescaindice",
                  "registrallamada", "usuario", "usuarioextension", "usuariosvivos",
                  "extensionessinusuario", "anotallamada", "entregapendientes", "altadesdeficha"]
