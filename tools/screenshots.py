"""Saves a screenshot of each configuration window into docs/.

    .venv/bin/python tools/screenshots.py        (after ./run-tests has built .venv)

Starts a virtual display of its own (Xvfb), a ForceManager-like server and a
directory site on 127.0.0.1, and opens the windows with the real toolkit in a
scratch folder: the main window in Spanish and in English, the free-field
mapping window with one link made, the theme window, the directory's
choice window and the choice among the callers of one number
(crm_api.eligecuenta, as telvoro call opens it), in Spanish and in English,
as it opens: the first row selected.
Nothing is opened in a browser.
"""
import os
import subprocess
import sys
import tempfile
import types

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests"))

from telvoro.sandbox.directory_site import DirectorySite  # noqa: E402
from driven_toolkit import DrivenToolkit, close_by_window_manager, press, select, then  # noqa: E402
from telvoro.sandbox.fm_server import ForceManagerServer  # noqa: E402
from telvoro.sandbox.sample_data import serve_sample_company, store_with_free_fields  # noqa: E402

DOCS = os.path.join(REPO, "docs")
# buscallamante's entries for a number two accounts hold, one of them through its contact.
SAME_NUMBER = [
    {"cuenta": {"id": 101, "name": "Talleres García SL", "phone": "912 34 56 78"},
     "contacto": {"id": 7, "firstName": "Ramón", "lastName": "García Ortega", "phone1": "912 34 56 78"},
     "web_url": "https://fmapp.example/#/companies/101"},
    {"cuenta": {"id": 990, "name": "Talleres García (antiguo)", "phone": "", "phone2": "91 234 56 78"},
     "contacto": None, "web_url": "https://fmapp.example/#/companies/990"}]
CHOICE_HITS = ["TALLERES GARCIA SL", "TALLERES GARCIA E HIJOS SA", "GARCIA TALLERES MECANICOS SL"]


def choose_among_callers(language):
    """crm_api.eligecuenta with config.ini's [windows] idioma set to `language`, which its texts follow."""
    import configparser

    import crm_api

    settings = configparser.ConfigParser()
    settings.read("config.ini", encoding="utf-8")
    if not settings.has_section("windows"):
        settings.add_section("windows")
    settings.set("windows", "idioma", language)
    with open("config.ini", "w", encoding="utf-8") as file:
        settings.write(file)
    return crm_api.eligecuenta(SAME_NUMBER, "912345678")


def start_display():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if not number:
        server.kill()
        raise SystemExit("Xvfb did not start (scripts/setup installs it)")
    os.environ["DISPLAY"] = ":" + number
    return server


def snapshot(name, then):
    """Saves the window as docs/<name>.png once it is drawn, then does `then`."""
    from PIL import ImageGrab

    def action(window):
        window.TKroot.update()
        root = window.TKroot
        left, top = root.winfo_rootx(), root.winfo_rooty()
        if root["menu"]:  # the menu bar sits above the client area
            top -= root.nametowidget(root["menu"]).winfo_reqheight()
        box = (left, top, left + root.winfo_width(), root.winfo_rooty() + root.winfo_height())
        path = os.path.join(DOCS, name + ".png")
        ImageGrab.grab(bbox=box, xdisplay=os.environ["DISPLAY"]).save(path)
        print("saved", os.path.relpath(path, REPO))
        then(window)
    action.__name__ = "snapshot(%r)" % name
    return action


def main():
    os.makedirs(DOCS, exist_ok=True)
    display = start_display()
    try:
        with ForceManagerServer(store=store_with_free_fields()) as crm, DirectorySite() as site, \
                tempfile.TemporaryDirectory() as folder:
            crm.welcome_clients_in(folder)
            os.environ["LANG"] = "es_ES.UTF-8"
            os.environ["TELVORO_DIRECTORY_URL"] = site.search_base
            serve_sample_company(site)
            site.search("TALLERES-GARCIA", [("/empresa/%d.html" % i, name) for i, name in enumerate(CHOICE_HITS)])

            import conf
            import crm_api
            import fichaweb

            conf.webbrowser = types.SimpleNamespace(open=lambda *a, **k: True, open_new=lambda *a, **k: True)
            settings = conf.conf()
            settings.crm_api = crm_api.apicrmforce()
            settings.cvariables["camposlibres"] = ' "CIF|text|Cif",  "Población|text|Poblacion",  '

            windows = [
                ("main window, Spanish then English", "es",
                 lambda: settings.inicioconfig(),
                 [snapshot("main-window-es", press("en-I-")), snapshot("main-window-en", close_by_window_manager)]),
                ("mapping window", "es",
                 lambda: settings.inicioconfig(),
                 [press("-CAMPOS-"), then(select("-LIBRETEAM-", [0]), select("-EI-", [1]), press("-UNIR-")),
                  snapshot("mapping-window", press("-EXIT-")),
                  close_by_window_manager]),
                ("theme window", "es", lambda: settings.tema(), [snapshot("theme-window", press("-S-"))]),
                ("choice window", "es", lambda: fichaweb.fichaweb("talleres garcia"),
                 [snapshot("choice-window", close_by_window_manager)]),
            ] + [("account choice window", language, lambda language=language: choose_among_callers(language),
                  [snapshot("account-choice-window-" + language, close_by_window_manager)])
                 for language in ("es", "en")]
            for description, language, open_window, actions in windows:
                conf.idioma(language)
                toolkit = DrivenToolkit(actions)
                conf.sg = fichaweb.sg = crm_api.sg = toolkit
                open_window()
                if toolkit.actions:
                    raise SystemExit("the %s did not take every action" % description)
    finally:
        display.terminate()
        display.wait(timeout=10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
