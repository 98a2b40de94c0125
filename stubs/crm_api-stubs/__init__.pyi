# Types of the crm_api extension module, for type checkers and editors.
import configparser as configparser
import datetime
import json as json
import sys as sys
import time as time
import warnings as warnings
from typing import Any, Callable, Iterable, overload

# Third-party modules the client calls through, replaceable by a host.
requests: Any
sg: Any

class LoginRechazado(KeyError):
    status: int
    mensaje: str

class RespuestaDeError(ValueError):
    status: int
    mensaje: str

def mensajerespuesta(answer: object) -> str: ...
def clavecampolibre(fieldName: str) -> str: ...

campostelefono: tuple[str, ...]

class conf:
    cvariables: dict[str, str]
    def __init__(self) -> None: ...

def credenciales() -> tuple[str, str] | None: ...

class apicrmforce:
    variable: conf
    headers: dict[str, str]
    fm_token: str
    base_url: str
    logged_in: bool
    estado: bool
    web: str
    listabbdd: str
    ultimoestado: int | None
    def __init__(self) -> None: ...
    def login(self, username: str | None = None, password: str | None = None) -> bool: ...
    def request(
        self,
        entity: str,
        method: str,
        entityId: object = None,
        params: dict[str, Any] | None = None,
        data: Any = None,
    ) -> Any: ...
    def Lista(
        self, cual: str | None = None, page: object = None, where: str | None = None, order: object = None
    ) -> list[dict[str, Any]]: ...
    @overload
    def Listacompleta(
        self,
        cual: str | None = None,
        where: str | None = None,
        *,
        avance: Callable[[int], object] | None = None,
        porpagina: None = None,
    ) -> list[dict[str, Any]]: ...
    @overload
    def Listacompleta(
        self,
        cual: str | None = None,
        where: str | None = None,
        *,
        avance: Callable[[int], object] | None = None,
        porpagina: Callable[[list[dict[str, Any]]], object],
    ) -> int: ...
    def info(self, cual: str | None = None, id: object = None) -> Any: ...
    def update(self, cual: str | None = None, account_id: object = None, data: Any = None) -> Any: ...
    def nuevo(self, cual: str | None = None, data: Any = None) -> Any: ...
    def filtro(self, ntlf: object) -> str: ...
    def listalibres(self, resource: str) -> Any: ...
    def ListWebHooks(self, page: object = None) -> Any: ...
    def CreateWebHook(self, action: str, entity: str, name: str, url: str, **kwargs: Any) -> Any: ...
    def ListSales(self, page: object = None, where: str | None = None, order: str | None = None) -> Any: ...
    def RetrieveSale(self, sale_id: object) -> Any: ...
    def ListProducts(self, page: object = None, where: str | None = None, order: str | None = None) -> Any: ...
    def RetrieveProduct(self, product_id: object) -> Any: ...
    def CreateProduct(self, model: str, **kwargs: Any) -> Any: ...
    def buscatelefono(self, ntlf: object) -> list[dict[str, Any]]: ...
    def buscallamante(self, ntlf: object) -> list[dict[str, Any]]: ...
    def llenaindice(self, *, avance: Callable[[str, int], object] | None = None) -> dict[str, int]: ...
    def refrescaindice(self) -> int: ...
    def registrallamada(
        self,
        ntlf: object,
        tipo: str = "entrante",
        inicio: datetime.datetime | None = None,
        fin: datetime.datetime | None = None,
        duracion: float | None = None,
        cuenta: int | str | None = None,
        contacto: int | str | None = None,
        descripcion: str | None = None,
        *,
        clave: str | None = None,
    ) -> Any: ...
    def usuario(self) -> dict[str, Any]: ...
    def entregapendientes(self, *, ahora: bool = False, avance: Callable[[int], object] | None = None) -> int: ...
    def altadesdeficha(self, ficha: dict[str, Any], ntlf: object = None) -> dict[str, Any]: ...

def guardausuario(email: str) -> None: ...
def guardallamada(
    ntlf: object,
    tipo: str = "entrante",
    inicio: datetime.datetime | None = None,
    fin: datetime.datetime | None = None,
    duracion: float | None = None,
    cuenta: int | str | None = None,
    contacto: int | str | None = None,
    descripcion: str | None = None,
    *,
    clave: str | None = None,
) -> str: ...
def comprueballamada(
    ntlf: object,
    tipo: str = "entrante",
    inicio: datetime.datetime | None = None,
    fin: datetime.datetime | None = None,
    duracion: float | None = None,
    cuenta: int | str | None = None,
    contacto: int | str | None = None,
    descripcion: str | None = None,
    *,
    clave: str | None = None,
) -> dict[str, Any]: ...
def pendientes(*, todas: bool = False) -> list[dict[str, Any]]: ...
def asignallamada(clave: str, cuenta: int | str) -> None: ...
def eligecuenta(cuentas: Iterable[dict[str, Any]], ntlf: object) -> dict[str, Any] | None: ...
def buscaenindice(ntlf: object, *, personas: bool = False) -> list[dict[str, Any]]: ...
def eleccion(ntlf: object) -> int | str | None: ...
def guardaeleccion(ntlf: object, cuenta: int | str) -> None: ...
def olvidaeleccion(ntlf: object) -> bool: ...
def estadoindice() -> dict[str, Any] | None: ...
def cierraalmacen() -> None: ...
