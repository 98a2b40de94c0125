"""Prints pip constraints that pin each direct dependency to its floor.

Usage: python scripts/lowest_constraints.py > constraints.txt

The package's dependencies and its test extra, as pyproject.toml states
them: every `name>=floor` becomes `name==floor`, so that installing with
these constraints gives the lowest versions the floors allow (what uv calls
the lowest-direct resolution); their own dependencies resolve as usual.
"""
import os
import re
import sys
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FLOOR = re.compile(r"^\s*([A-Za-z0-9][A-Za-z0-9._-]*)\s*>=\s*([^,;\s]+)\s*$")


def main():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as file:
        project = tomllib.load(file)["project"]
    requirements = project["dependencies"] + project["optional-dependencies"]["test"]
    for requirement in requirements:
        match = FLOOR.match(requirement)
        if match is None:
            raise SystemExit("no plain floor in the requirement %r" % requirement)
        print("%s==%s" % match.groups())


if __name__ == "__main__":
    sys.exit(main())
