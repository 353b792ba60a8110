"""Debian's own font directories hold gzipped PCF files: `xset fp+` of one
works and its fonts open. The shipped profile's font path has the 75 and
100 dpi families beside misc, the one of the screen's resolution first, so
the symbol font of xcalc opens with its radical and pi in the size the
screen shows 12 points at (17 pixels at 96 dpi, 12 at 75), and a user's
one-line profile keeps that path."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from Xlib import display  # noqa: E402
from xtharness import XtServer, install_dir  # noqa: E402

DEBIAN_75 = "/usr/share/fonts/X11/75dpi"
SYMBOL = "-adobe-symbol-medium-r-normal--*-120-*-*-p-*-adobe-fontspecific"


def glyph_width(font, code):
    info = font.query()
    first = info.min_char_or_byte2
    i = code - first
    return info.char_infos[i].character_width if 0 <= i < len(info.char_infos) else 0


if os.path.exists(os.path.join(DEBIAN_75, "fonts.dir")):
    with XtServer() as srv:
        # Connected throughout: the font path lasts while a client does.
        d = display.Display(srv.display_name)
        env = dict(os.environ, DISPLAY=srv.display_name)
        r = subprocess.run(["xset", "fp+", DEBIAN_75], env=env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        assert DEBIAN_75.rstrip("/") in [p.rstrip("/\\") for p in d.get_font_path()], d.get_font_path()
        names = d.list_fonts("-adobe-helvetica-bold-r-normal--12-*", 100)
        assert names, "no helvetica from the gzipped files"
        f = d.open_font(names[0])
        assert glyph_width(f, ord("W")) > 0
        d.close()
        assert srv.alive()
else:
    print("font directories: %s missing, xset fp+ not tried (install xfonts-75dpi)" % DEBIAN_75)


def font_name(d, font):
    atom = d.intern_atom("FONT")
    for p in font.query().properties:
        if p.name == atom:
            return d.get_atom_name(p.value)
    return ""


# The shipped profile, and a user's profile of one line over it, on the
# 96-dpi screen; and on a 75-dpi one. `xset fp default` puts the same back.
for profile, args, families, pixels in (({}, [], ("misc", "100dpi", "75dpi"), 17),
                                        ({"Extensions": "2047"}, [], ("misc", "100dpi", "75dpi"), 17),
                                        ({}, ["-dpi", "75"], ("misc", "75dpi", "100dpi"), 12)):
    with XtServer(shipped=True, profile=profile, args=args) as srv:
        d = display.Display(srv.display_name)
        path = d.get_font_path()
        want = [os.path.join(install_dir(), "fonts", family) for family in families]
        assert path == want, (path, want)
        f = d.open_font(SYMBOL)
        assert glyph_width(f, 0xD6) > 0 and glyph_width(f, 0x70) > 0, "no radical or pi"
        assert "-%d-120-" % pixels in font_name(d, f), font_name(d, f)
        env = dict(os.environ, DISPLAY=srv.display_name)
        subprocess.run(["xset", "fp", want[0]], env=env, capture_output=True, timeout=60)
        assert d.get_font_path() == want[:1], d.get_font_path()
        r = subprocess.run(["xset", "fp", "default"], env=env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0 and d.get_font_path() == want, (r.stderr, d.get_font_path())
        assert d.list_fonts("-adobe-courier-medium-r-normal--*-100-100-100-*", 10), "no 100 dpi courier"
        # ImageMagick's display asks for Arial first: Helvetica answers.
        arial = d.open_font("-*-arial-medium-r-normal--12-*-*-*-*-*-iso8859-1")
        assert glyph_width(arial, ord("W")) > 0
        if profile:
            assert "LBX" in d.list_extensions(), d.list_extensions()
        d.close()
print("font directories: ok")
