"""What importing fichaweb gives."""
import subprocess
import sys
import textwrap

import fichaweb


def test_the_namespace_is_bound_in_order():
    names = [name for name in vars(fichaweb) if not (name.startswith("__") and name != "__test__")]
    assert names == ["requests", "configparser", "datetime", "timedelta", "BeautifulSoup",
                     "requests_html", "sg", "webbrowser", "get_request", "fichaweb", "__test__"]
    import bs4
    import configparser
    import datetime
    import requests
    import requests_html
    import webbrowser
    assert (fichaweb.requests, fichaweb.configparser, fichaweb.requests_html, fichaweb.webbrowser) == (
        requests, configparser, requests_html, webbrowser)
    assert (fichaweb.datetime, fichaweb.timedelta) == (datetime.datetime, datetime.timedelta)
    assert fichaweb.BeautifulSoup is bs4.BeautifulSoup
    assert fichaweb.sg.__name__ in ("FreeSimpleGUI", "PySimpleGUI")
    assert fichaweb.__test__ == {}


def test_the_lookup_docstring():
    assert fichaweb.fichaweb.__doc__ == "\n\n    :param que: lo que busco\n    :return: {} diccionario\n"


def test_importing_opens_no_connection_window_or_file():
    # a host imports the module before any display or network is there
    probe = textwrap.dedent("""
        import builtins, os, socket, sys
        os.environ.pop("DISPLAY", None)
        import FreeSimpleGUI, requests, requests_html, bs4
        def refuse(*args, **kwargs):
            raise AssertionError("importing fichaweb touched %r" % (args[:1],))
        socket.socket.connect = refuse
        builtins.open = refuse
        import fichaweb
        print("imported", fichaweb.sg.__name__)
    """)
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "imported FreeSimpleGUI"


def test_the_host_toolkit_is_used_when_already_imported():
    probe = textwrap.dedent("""
        import sys, types
        host_toolkit = types.ModuleType("PySimpleGUI")
        sys.modules["PySimpleGUI"] = host_toolkit
        import fichaweb
        print(fichaweb.sg is host_toolkit)
    """)
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
    assert result.stdout.strip() == "True", result.stderr
