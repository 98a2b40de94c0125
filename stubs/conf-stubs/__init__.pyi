# Types of the conf extension module, for type checkers and editors.
import ast as ast
import configparser as configparser
import gettext as gettext
import locale as locale
import os as os
import sys as sys
import webbrowser as webbrowser
from typing import Any

import fichaweb as fichaweb
import libzamtoconfig as libzamtoconfig

# The toolkit: the host's PySimpleGUI when already imported, else FreeSimpleGUI.
sg: Any

def foldimg(cdir: str) -> str: ...
def idioma(cidioma: str) -> None: ...

class conf:
    ficheroini: str
    configparser: configparser.ConfigParser
    modelo: list[dict[str, dict[str, str]]]
    lnuevo: bool
    cvariables: dict[str, Any]
    lcorrectoini: bool
    crm_api: Any
    app: Any
    # set by inicioconfig, read by unircamposlibre
    presentacioncamposlibre: str
    listalibre: list[str]
    libreForcemanager: dict[str, list[Any]]
    jsoneinforma: dict[str, Any]
    def __init__(self) -> None: ...
    def inicioconfig(self) -> None: ...
    def unircamposlibre(self) -> str: ...
    def tema(self) -> str: ...

def Acercade() -> None: ...
