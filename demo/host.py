"""What the switchboard does with these modules, against local sandboxes.

Starts a ForceManager-like server on 127.0.0.1, works in a scratch folder
with its own config.ini, and runs the host's main job: log in, list the
accounts with their web links, find the account of a calling number, list
the account extra fields, create a product and read it back.
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from fm_server import ForceManagerServer  # noqa: E402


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


def main():
    with ForceManagerServer() as server, tempfile.TemporaryDirectory() as folder:
        os.environ["TELVORO_FM_API_URL"] = server.api_url
        os.environ["TELVORO_FM_WEB_URL"] = server.web_url
        os.chdir(folder)
        with open("config.ini", "w", encoding="utf-8") as file:
            file.write("[api]\napi_key = %s\nprivate_key = %s\n" % (server.api_key, server.private_key))
        crm_session(server)
        show("requests the sandbox CRM received", len(server.requests))
    return 0


if __name__ == "__main__":
    sys.exit(main())
