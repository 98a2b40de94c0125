"""Checks the DLL imports of each .pyd in a Windows wheel.

Only the interpreter (python311.dll), the Universal C Runtime
(api-ms-win-crt-*.dll) and two parts of Windows itself (KERNEL32.dll, and
ADVAPI32.dll for the access lists of the files private to the user) may be
imported: those are on every Windows that runs CPython 3.11, so nothing needs
shipping beside the modules, and the C runtime is the interpreter's own. Prints each module's imports; exits 1
when one imports anything else (msvcrt.dll, a MinGW runtime, libc++...).
"""

import sys
import zipfile

import pefile


def allowed(dll):
    name = dll.lower()
    return name in ("python311.dll", "kernel32.dll", "advapi32.dll") or name.startswith("api-ms-win-crt-")


def imports_of(data):
    image = pefile.PE(data=data, fast_load=True)
    image.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return sorted(entry.dll.decode("ascii") for entry in getattr(image, "DIRECTORY_ENTRY_IMPORT", []))


def main(wheel_path):
    with zipfile.ZipFile(wheel_path) as wheel:
        modules = [name for name in wheel.namelist() if name.endswith(".pyd")]
        if len(modules) != 4:
            print(f"windows_imports: expected the four modules' .pyd in {wheel_path}, found {modules}", file=sys.stderr)
            return 1
        failed = False
        for name in modules:
            dlls = imports_of(wheel.read(name))
            print(f"{name}: {', '.join(dlls)}")
            foreign = [dll for dll in dlls if not allowed(dll)]
            if foreign:
                print(f"windows_imports: {name} imports {', '.join(foreign)}", file=sys.stderr)
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
