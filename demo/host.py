"""What the switchboard does with these modules, against local sandboxes.

Starts a ForceManager-like server on 127.0.0.1, works in a scratch folder
with its own config.ini, and runs the host's main job: log in, list the
accounts with their web links, find the account of a calling number, list
the account extra fields, create a product and read it back; then look a
company up in a directory web site served on 127.0.0.1 too, build the
configuration object from the same config.ini and, on a display, open the
configuration window with the sandbox CRM's free fields.
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from directory_site import DirectorySite  # noqa: E402
from fm_server import ForceManagerServer  # noqa: E402
from sample_company import serve_sample_company, store_with_free_fields  # noqa: E402

PROFILE = [
    ("Razón Social", "TALLERES GARCIA SL"),
    ("CIF", "B28123456"),
    ("Domicilio Social", "España CL MAYOR 1, MADRID"),
    ("Localidad", "Madrid"),
    ("Provincia", "Madrid"),
    ("Código postal", "28013"),
]


def show(title, value):
    print("== " + title)
    print(value if isinstance(value, str) else repr(value))


def crm_session(server):
    import crm_api

    client = crm_api.apicrmforce()
    show("logged in", "token in use: %s" % ("yes" if client.fm_token else "no"))
    for account in client.Lista("accounts"):
        show("account", "%s  %s" % (account["name"], account["web_url"]))
    calling = "912345678"
    found = client.Lista("accounts", where=client.filtro(calling))
    show("account of the calling number %s" % calling, [a["name"] for a in found])
    show("account extra fields", [f["description"] for f in client.listalibres("accounts")])
    created = client.CreateProduct("Centralita X1", price=99)
    show("product created and read back", client.RetrieveProduct(created["id"]))


def directory_lookup(site):
    import fichaweb

    site.search("TALLERES-GARCIA", [("/empresa/talleres-garcia.html", "TALLERES GARCIA SL")])
    site.profile("/empresa/talleres-garcia.html", PROFILE)
    os.environ["TELVORO_DIRECTORY_URL"] = site.search_base
    record = fichaweb.fichaweb("talleres garcia")
    for key in ("Razón Social", "Cif", "Direccion", "Poblacion", "Codpost", "Pais"):
        show("directory: " + key, record[key])


def configuration(site):
    import conf
    import crm_api

    settings = conf.conf()  # credentials present: no window opens
    show("configuration: language, auto-close, Android app",
         (settings.cvariables["idioma"], settings.cvariables["autocierre_tiempo"], settings.cvariables["appandroid"]))
    show("configuration: a translated text", _("Vincular nuevos campos"))  # noqa: F821 (installed by conf)
    if not os.environ.get("DISPLAY"):
        show("configuration window", "not opened: there is no display (try: xvfb-run ./run-demo, or a desktop)")
        return
    serve_sample_company(site)
    settings.crm_api = crm_api.apicrmforce()
    show("configuration window", "open; link a free field, then Ok saves to config.ini, Cerrar leaves")
    settings.inicioconfig()
    with open("config.ini", encoding="utf-8") as saved:
        show("config.ini after the window", saved.read())


def main():
    with ForceManagerServer(store=store_with_free_fields()) as server, DirectorySite() as site, tempfile.TemporaryDirectory() as folder:
        server.welcome_clients_in(folder)
        crm_session(server)
        show("requests the sandbox CRM received", len(server.requests))
        directory_lookup(site)
        configuration(site)
    return 0


if __name__ == "__main__":
    sys.exit(main())
