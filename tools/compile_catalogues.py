"""Compiles the translation sources <code>.po into gettext catalogues.

Usage: python tools/compile_catalogues.py SOURCE_DIR OUTPUT_DIR

Each SOURCE_DIR/<code>.po becomes OUTPUT_DIR/<code>/LC_MESSAGES/<code>.mo: the
language code is both the gettext domain and the language, which is where
conf.idioma looks for it. Runs at build time with Babel (a build requirement),
so no system msgfmt is needed. A source that does not parse stops the build;
untranslated or fuzzy entries are reported (they would show in Spanish).
"""
import glob
import os
import sys

from babel.messages.mofile import write_mo
from babel.messages.pofile import PoFileError, read_po


def compile_one(source, output_dir):
    code = os.path.splitext(os.path.basename(source))[0]
    with open(source, "rb") as po:
        try:
            catalogue = read_po(po, domain=code, abort_invalid=True)
        except PoFileError as error:
            raise SystemExit("{}: {}".format(source, error))
    problems = []
    for message in catalogue:
        if not message.id:
            continue
        if message.fuzzy:
            problems.append("fuzzy entry {!r}".format(message.id))
        elif not message.string:
            problems.append("untranslated entry {!r}".format(message.id))
        for error in message.check(catalogue):
            problems.append("{!r}: {}".format(message.id, error))
    for problem in problems:
        print("{}: warning: {}".format(source, problem), file=sys.stderr)

    target_dir = os.path.join(output_dir, code, "LC_MESSAGES")
    os.makedirs(target_dir, exist_ok=True)
    target = os.path.join(target_dir, code + ".mo")
    partial = target + ".part"
    with open(partial, "wb") as mo:
        write_mo(mo, catalogue)
    os.replace(partial, target)
    return target


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    source_dir, output_dir = argv[1], argv[2]
    sources = sorted(glob.glob(os.path.join(source_dir, "*.po")))
    if not sources:
        raise SystemExit("no .po files in {}".format(source_dir))
    for source in sources:
        compile_one(source, output_dir)


if __name__ == "__main__":
    main(sys.argv)
