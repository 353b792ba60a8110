#!/usr/bin/python3
"""Checks that C++ sources keep the layout of .clang-format.

Every C++ file of the repository must come out of clang-format unchanged,
except those listed in scripts/format-exempt.txt: the files that did not
conform when the check began. A file leaves the list when it is formatted
as a whole (a change of its own, not mixed with other work); new files are
never exempt. The check also fails on a listed file that now conforms or no
longer exists, so that the list stays exact and only shrinks.

  check_format.py            check (what CTest runs)
  check_format.py --update   rewrite the list with today's nonconforming files
  check_format.py --fix F..  format the named files in place

The layout is that of clang-format 14 (Debian 12's); another version breaks
lines differently, so the check skips under one (exit 77).
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXEMPT = os.path.join(ROOT, "scripts", "format-exempt.txt")
TOPS = ("platform", "core", "mi", "fonts", "gdi", "host", "wm", "ext", "glx", "im", "tests", "bench")
SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc")
VERSION = 14
SKIP = 77

HEAD = """\
# C++ files that do not yet keep the layout of .clang-format; every other
# file, and every new one, must (scripts/check_format.py). Format a file as a
# change of its own and remove its line; never add one.
"""


def sources():
    out = subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--others", "--exclude-standard", "--"] +
                         list(TOPS), check=True, capture_output=True, text=True).stdout
    return sorted(p for p in set(out.splitlines())
                  if p.endswith(SUFFIXES) and os.path.exists(os.path.join(ROOT, p)))


def conforms(path):
    full = os.path.join(ROOT, path)
    with open(full, "rb") as f:
        text = f.read()
    formatted = subprocess.run(["clang-format", "--style=file", f"--assume-filename={full}"], input=text,
                               check=True, capture_output=True).stdout
    return path, formatted == text


def read_exempt():
    if not os.path.exists(EXEMPT):
        return set()
    with open(EXEMPT, encoding="utf-8") as f:
        return {l.strip() for l in f if l.strip() and not l.startswith("#")}


def clang_format_major():
    try:
        text = subprocess.run(["clang-format", "--version"], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    m = re.search(r"version (\d+)", text)
    return int(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--update", action="store_true", help="rewrite the exempt list")
    ap.add_argument("--fix", nargs="+", metavar="FILE", help="format these files in place")
    args = ap.parse_args()
    major = clang_format_major()
    if major != VERSION:
        print(f"check_format: clang-format {VERSION} needed, found {major}: skipped")
        return SKIP
    if args.fix:
        subprocess.run(["clang-format", "-i", "--style=file"] + args.fix, check=True)
        return 0
    files = sources()
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        results = dict(pool.map(conforms, files))
    failing = {p for p, ok in results.items() if not ok}
    if args.update:
        with open(EXEMPT, "w", encoding="utf-8") as f:
            f.write(HEAD)
            for p in sorted(failing):
                f.write(p + "\n")
        print(f"check_format: {len(failing)} of {len(files)} files listed as exempt")
        return 0
    exempt = read_exempt()
    new = sorted(failing - exempt)
    mended = sorted(p for p in exempt if results.get(p) is True)
    gone = sorted(p for p in exempt if p not in results)
    for p in new:
        print(f"NOT FORMATTED: {p}   (scripts/check_format.py --fix {p})")
    for p in mended:
        print(f"CONFORMS NOW, remove it from {os.path.relpath(EXEMPT, ROOT)}: {p}")
    for p in gone:
        print(f"NO SUCH FILE, remove it from {os.path.relpath(EXEMPT, ROOT)}: {p}")
    print(f"check_format: {len(files) - len(failing)} of {len(files)} files conform, "
          f"{len(exempt & failing)} exempt; {len(new)} unformatted, {len(mended) + len(gone)} stale list lines")
    return 1 if new or mended or gone else 0


if __name__ == "__main__":
    sys.exit(main())
