# Types of the libzamtoconfig extension module, for type checkers and editors.
import locale as locale
import os as os
from typing import Any

def manejoini(obj: Any) -> bool: ...
def actualizar_variables(obj: Any) -> dict[str, str]: ...
