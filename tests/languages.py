"""The interface languages, as the build lists them (CMakeLists.txt)."""
import re
from pathlib import Path

_BUILD = (Path(__file__).resolve().parent.parent / "CMakeLists.txt").read_text(encoding="utf-8")
CODES = re.search(r"^set\(TELVORO_LANGUAGES ([a-z ]+)\)$", _BUILD, re.MULTILINE).group(1).split()
