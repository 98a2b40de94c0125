"""What importing fichaweb gives."""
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
