# Types of the fichaweb extension module, for type checkers and editors.
import configparser as configparser
import webbrowser as webbrowser
from datetime import datetime as datetime, timedelta as timedelta
from typing import Any

# Third-party names the lookup calls through, replaceable by a host.
requests: Any
BeautifulSoup: Any
requests_html: Any
sg: Any

__test__: dict[str, Any]

def get_request(url: str, render: bool = False) -> Any: ...
def fichaweb(que: str) -> dict[str, str | None]: ...
