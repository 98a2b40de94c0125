# Types of the crm_api extension module, for type checkers and editors.
import configparser as configparser
import datetime
import json as json
import sys as sys
import time as time
import warnings as warnings
from typing import Any, Callable, Iterable, Literal, Mapping, TypeAlias, TypedDict, overload

# Third-party modules the client calls through, replaceable by a host.
requests: Any
sg: Any

# A decoded JSON answer of the CRM (its lists' and objects' own values left as
# object: mypy before 0.990 reads no recursive alias).
_JSON: TypeAlias = None | bool | int | float | str | list[object] | dict[str, object]
# A record of any entity, as the CRM lists it (with web_url added).
_Registro: TypeAlias = dict[str, _JSON]
_Tipo: TypeAlias = Literal["entrante", "saliente", "perdida"]
# A kind as given: the word, or the service's code of it.
_TipoDado: TypeAlias = Literal["entrante", "saliente", "perdida", 0, 1, 2]
_Estado: TypeAlias = Literal["esperando", "apartada", "rechazada", "entregada"]
_Resultado: TypeAlias = Literal["atendida", "sin respuesta", "ocupado", "buzon", "volver a llamar", "no interesado"]

class Referencia(TypedDict):
    id: int
    value: str | None

class Cuenta(TypedDict, total=False):
    id: int
    name: str
    phone: str | None
    phone2: str | None
    phone3: str | None
    email: str | None
    address1: str | None
    city: str | None
    postcode: str | None
    comment: str | None
    branchId: Referencia | None
    salesRepId1: Referencia | None
    dateCreated: str | None
    dateUpdated: str | None
    deleted: bool
    web_url: str

class Contacto(TypedDict, total=False):
    id: int
    firstName: str | None
    lastName: str | None
    phone1: str | None
    phone2: str | None
    email: str | None
    accountId: Referencia | None
    salesRepId: Referencia | None
    dateCreated: str | None
    dateUpdated: str | None
    deleted: bool

class Llamante(TypedDict):
    cuenta: Cuenta
    contacto: Contacto | None
    web_url: str

class Pendiente(TypedDict):
    clave: str
    ntlf: str
    tipo: _Tipo
    inicio: datetime.datetime
    fin: datetime.datetime
    duracion: int
    cuenta: int | str | None
    estado: _Estado
    motivo: str | None
    intentos: int
    id: int | None
    extension: str | None
    usuario: str | None
    tarea: int | None
    nota: str | None
    resultado: _Resultado | None

class Olvido(TypedDict):
    llamadas: list[str]
    esperando: list[str]
    fichas: int
    eleccion: bool

class Llamada(TypedDict):
    clave: str
    ntlf: str
    tipo: _Tipo
    inicio: datetime.datetime
    fin: datetime.datetime
    duracion: int

class Usuario(TypedDict):
    id: int | str
    branchId: int | str
    email: str

class UsuarioDeExtension(TypedDict):
    id: int | str
    branchId: int | str | None
    email: str
    origen: Literal["crm", "extensiones", "usuario"]

class ExtensionSinUsuario(TypedDict):
    extension: str
    email: str

class Omitido(TypedDict):
    campo: str
    motivo: str

class Alta(TypedDict):
    id: int
    web_url: str
    omitidos: list[Omitido]
    existente: bool

class EstadoIndice(TypedDict):
    cuentas: int
    contactos: int
    numeros: int
    elecciones: int
    llenado: float
    refrescado: float

class _Llenado(TypedDict):
    cuentas: int
    contactos: int
    paginas: int

class LoginRechazado(KeyError):
    status: int
    mensaje: str

class RespuestaDeError(ValueError):
    status: int
    mensaje: str

class SinPantalla(RuntimeError): ...

def mensajerespuesta(answer: object) -> str: ...
def textosllamadas() -> dict[str, str]: ...
def textosusuarios() -> dict[str, str]: ...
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
        params: Mapping[str, object] | None = None,
        data: object = None,
    ) -> _JSON: ...
    def Lista(
        self, cual: str | None = None, page: object = None, where: str | None = None, order: object = None
    ) -> list[_Registro]: ...
    @overload
    def Listacompleta(
        self,
        cual: str | None = None,
        where: str | None = None,
        *,
        avance: Callable[[int], object] | None = None,
        porpagina: None = None,
    ) -> list[_Registro]: ...
    @overload
    def Listacompleta(
        self,
        cual: str | None = None,
        where: str | None = None,
        *,
        avance: Callable[[int], object] | None = None,
        porpagina: Callable[[list[_Registro]], object],
    ) -> int: ...
    def info(self, cual: str | None = None, id: object = None) -> _JSON: ...
    def update(self, cual: str | None = None, account_id: object = None, data: object = None) -> _JSON: ...
    def nuevo(self, cual: str | None = None, data: object = None) -> _JSON: ...
    def filtro(self, ntlf: object) -> str: ...
    def listalibres(self, resource: str) -> _JSON: ...
    def ListWebHooks(self, page: object = None) -> _JSON: ...
    def CreateWebHook(self, action: str, entity: str, name: str, url: str, **kwargs: object) -> _JSON: ...
    def ListSales(self, page: object = None, where: str | None = None, order: str | None = None) -> _JSON: ...
    def RetrieveSale(self, sale_id: object) -> _JSON: ...
    def ListProducts(self, page: object = None, where: str | None = None, order: str | None = None) -> _JSON: ...
    def RetrieveProduct(self, product_id: object) -> _JSON: ...
    def CreateProduct(self, model: str, **kwargs: object) -> _JSON: ...
    def buscatelefono(self, ntlf: object) -> list[Cuenta]: ...
    def buscallamante(self, ntlf: object) -> list[Llamante]: ...
    def llenaindice(self, *, avance: Callable[[str, int], object] | None = None) -> _Llenado: ...
    def refrescaindice(self) -> int: ...
    def registrallamada(
        self,
        ntlf: object,
        tipo: _TipoDado = "entrante",
        inicio: datetime.datetime | None = None,
        fin: datetime.datetime | None = None,
        duracion: float | None = None,
        cuenta: int | str | None = None,
        contacto: int | str | None = None,
        descripcion: str | None = None,
        *,
        clave: str | None = None,
        apartada: bool = False,
        extension: str | int | None = None,
    ) -> int | None: ...
    def usuario(self) -> Usuario: ...
    def usuarioextension(self, extension: str | int | None = None) -> UsuarioDeExtension: ...
    def usuariosvivos(self) -> list[_Registro]: ...
    def extensionessinusuario(self) -> list[ExtensionSinUsuario]: ...
    def anotallamada(self, clave: str, nota: str | None = None, resultado: _Resultado | None = None) -> bool: ...
    def entregapendientes(self, *, ahora: bool = False, avance: Callable[[int], object] | None = None) -> int: ...
    def altadesdeficha(self, ficha: Mapping[str, object], ntlf: object = None) -> Alta: ...

def guardausuario(email: str) -> None: ...
def guardallamada(
    ntlf: object,
    tipo: _TipoDado = "entrante",
    inicio: datetime.datetime | None = None,
    fin: datetime.datetime | None = None,
    duracion: float | None = None,
    cuenta: int | str | None = None,
    contacto: int | str | None = None,
    descripcion: str | None = None,
    *,
    clave: str | None = None,
    apartada: bool = False,
    extension: str | int | None = None,
) -> str: ...
def comprueballamada(
    ntlf: object,
    tipo: _TipoDado = "entrante",
    inicio: datetime.datetime | None = None,
    fin: datetime.datetime | None = None,
    duracion: float | None = None,
    cuenta: int | str | None = None,
    contacto: int | str | None = None,
    descripcion: str | None = None,
    *,
    clave: str | None = None,
    extension: str | int | None = None,
) -> Llamada: ...
def pendientes(*, todas: bool = False) -> list[Pendiente]: ...
def asignallamada(clave: str, cuenta: int | str) -> None: ...
def llamadaapartada(
    ntlf: object, tipo: _TipoDado = "entrante", inicio: datetime.datetime | None = None
) -> Pendiente | None: ...
def guardanota(clave: str, nota: str | None = None, resultado: _Resultado | None = None) -> None: ...
def olvidanumero(ntlf: object) -> Olvido: ...
@overload
def eligecuenta(cuentas: Iterable[Llamante], ntlf: object) -> Llamante | None: ...
@overload
def eligecuenta(cuentas: Iterable[Cuenta], ntlf: object) -> Cuenta | None: ...
@overload
def buscaenindice(ntlf: object, *, personas: Literal[False] = False) -> list[Cuenta]: ...
@overload
def buscaenindice(ntlf: object, *, personas: Literal[True]) -> list[Llamante]: ...
def eleccion(ntlf: object) -> int | str | None: ...
def guardaeleccion(ntlf: object, cuenta: int | str) -> None: ...
def olvidaeleccion(ntlf: object) -> bool: ...
def estadoindice() -> EstadoIndice | None: ...
def cierraalmacen() -> None: ...
def clasefallo(error: BaseException) -> Literal["esperando", "rechazada", "apartada"] | None: ...
