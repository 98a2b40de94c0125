"""What importing conf binds."""
import ast
import configparser
import gettext
import locale
import os
import sys
import webbrowser

import conf
import fichaweb
import libzamtoconfig


def test_namespace_holds_exactly_these_names_in_this_order():
    names = [name for name in vars(conf) if not (name.startswith("__") and name.endswith("__"))]
    assert names == [
        "configparser", "gettext", "os", "locale", "webbrowser", "sg", "sys", "ast",
        "fichaweb", "libzamtoconfig", "foldimg", "idioma", "conf", "Acercade",
    ]
    modules = (configparser, gettext, os, locale, webbrowser, sys, ast, fichaweb, libzamtoconfig)
    for module in modules:
        assert getattr(conf, module.__name__) is module
    toolkit = sys.modules.get("PySimpleGUI") or sys.modules["FreeSimpleGUI"]
    assert conf.sg is toolkit


def test_conf_is_a_plain_class_with_its_methods_in_order():
    assert conf.conf.__bases__ == (object,)
    methods = [name for name, value in vars(conf.conf).items()
               if (not name.startswith("__") or name == "__init__") and callable(value)]  # no hidden slot
    assert methods == ["__init__", "inicioconfig", "unircamposlibre", "tema"]
