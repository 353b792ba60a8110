"""xlsfonts lists the font directory and its aliases, matches XLFD wildcards
and shows a font's metrics."""
import fnmatch
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer, install_dir


def xlsfonts(srv, *args):
    out = subprocess.run(["xlsfonts", "-display", srv.display_name] + list(args),
                         capture_output=True, text=True, timeout=60)
    # Until the input requests exist, the closing GetInputFocus of the
    # library is the one request the server does not know.
    if out.returncode != 0:
        assert "X_GetInputFocus" in out.stderr, out.stderr
    return out.stdout.splitlines()


def directory_names():
    d = os.path.join(install_dir(), "fonts", "misc")
    with open(os.path.join(d, "fonts.dir")) as f:
        fonts = [l.split(" ", 1)[1].strip().lower() for l in f.readlines()[1:] if l.strip()]
    with open(os.path.join(d, "fonts.ali")) as f:
        pairs = [l.split(None, 1) for l in f if l.strip() and not l.startswith("!")]
    # An alias is listed when its target exists.
    aliases = [a.lower() for a, t in pairs if t.strip().lower() in fonts]
    return fonts, aliases


with XtServer() as srv:
    fonts, aliases = directory_names()
    listed = set(xlsfonts(srv))
    for name in fonts + aliases:
        if "-0-0-" in name:
            continue  # scalable names are listed with their sizes filled in
        assert name in listed, name
    assert "fixed" in listed and "cursor" in listed

    pattern = "*-fixed-*-13-*"
    matched = xlsfonts(srv, "-fn", pattern)
    want = {n for n in listed if fnmatch.fnmatchcase(n, pattern)}
    assert matched and set(matched) == want, (sorted(set(matched) ^ want))[:10]

    long = xlsfonts(srv, "-l", "-fn", "fixed")
    assert long[0].split() == ["DIR", "MIN", "MAX", "EXIST", "DFLT", "PROP", "ASC", "DESC", "NAME"], long
    fields = long[1].split()
    assert fields[0] == "-->" and fields[1:3] == ["0", "255"] and fields[-3:] == ["11", "2", "fixed"], fields
print("ok")
