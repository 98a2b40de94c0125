"""Local stand-ins for the services the modules talk to, on 127.0.0.1 only.

ForceManagerServer answers the CRM's REST API and DirectorySite serves a
company directory; both listen on a free port of 127.0.0.1 and stop when
their `with` block ends. Sandbox runs both with the demo's data and points
the modules at them:

    with Sandbox() as sandbox:
        sandbox.welcome_in(folder)   # the address variables, config.ini, chdir
        ...

    Sandbox(faults=("down", "503", "drop", "store-timeout"))   # the first four POST calls fail so
    Sandbox(cuentas=30000, contactos=10000)                    # the demo CRM grown, for figures
"""
import os

from .directory_site import DirectorySite
from .fm_server import ForceManagerServer
from .sample_data import DEMO_SETTINGS, demo_store, serve_demo_directory, sized_store

# What each fault of Sandbox(faults=...) tells a client that waits for it.
FAULT_RETRY_AFTER = 60

# The variables through which the modules find their services.
ADDRESS_VARIABLES = ("TELVORO_FM_API_URL", "TELVORO_FM_WEB_URL", "TELVORO_DIRECTORY_URL")


class Sandbox:
    """The demo's CRM and directory; the address variables and the current
    folder as they were once the block ends.

    `faults`: fault kinds (see ForceManagerServer.fault: "down", "503",
    "drop", "store-timeout", "hang"), each met in turn by one `POST /calls`
    (the first such request meets the first kind, the second the second...;
    "503" with `Retry-After: 60`); after them the CRM is healthy.
    `cuentas`, `contactos`: the CRM's size, as sample_data.sized_store makes it.
    """

    def __init__(self, faults=None, cuentas=None, contactos=None):
        if isinstance(faults, str):
            raise TypeError("faults is a sequence of fault kinds, such as (%r,)" % faults)
        store = demo_store() if cuentas is None and contactos is None else sized_store(cuentas, contactos)
        self.crm = ForceManagerServer(store=store)
        for kind in faults or ():
            self.crm.fault(kind, times=1, method="POST", path="/calls",
                           retry_after=FAULT_RETRY_AFTER if kind == "503" else None)
        self.directory = DirectorySite()
        self._saved_variables = None
        self._saved_folder = None

    def __enter__(self):
        self.crm.start()
        try:
            self.directory.start()
            serve_demo_directory(self.directory)
        except BaseException:
            self.crm.stop()
            raise
        self._saved_variables = {name: os.environ.get(name) for name in ADDRESS_VARIABLES}
        self._saved_folder = os.getcwd()
        return self

    def __exit__(self, *exc_info):
        try:
            os.chdir(self._saved_folder)
            for name, value in self._saved_variables.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
        finally:
            try:
                self.directory.stop()
            finally:
                self.crm.stop()

    def welcome_in(self, folder):
        """Points the modules at the sandbox and makes `folder`, with a
        config.ini holding the sandbox CRM's credentials, its switchboard user
        and links of its extra fields, the current one."""
        self.crm.welcome_clients_in(folder, DEMO_SETTINGS)
        os.environ["TELVORO_DIRECTORY_URL"] = self.directory.search_base


__all__ = ["ADDRESS_VARIABLES", "DirectorySite", "ForceManagerServer", "Sandbox"]
