"""The desktop look in the running server: the root windows carry the
desktop's font names and scroll-bar sizes, and the desktop fonts element
joins a default path of one element and serves the desktop face."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))

from Xlib import Xatom, display  # noqa: E402

from xtharness import XtServer  # noqa: E402

if not os.path.exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"):
    print("skipped: no DejaVu Sans on this machine")
    sys.exit(0)

def display_font_encodings():
    """The encodings the names may end in: the display font's character set
    decides. It is the Shift-JIS System font of a Japanese Windows when the
    host has a Japanese face, else a Latin one."""
    try:
        japanese = subprocess.run(["fc-list", ":lang=ja", "family"], capture_output=True, text=True,
                                  timeout=60).stdout.strip()
    except OSError:
        return (["iso8859", "1"], ["microsoft windows", "fontspecific"])
    return (["microsoft windows", "fontspecific"],) if japanese else (["iso8859", "1"],)


with XtServer(profile={"ServerOptions": str(21 | 0x40)}) as srv:
    d = display.Display(srv.display_name)
    root = d.screen().root
    scheme = root.get_full_property(d.intern_atom("NBm_FONT_SCHEME_INFO"), Xatom.STRING)
    assert scheme is not None and scheme.format == 8, scheme
    value = scheme.value if isinstance(scheme.value, bytes) else scheme.value.encode("latin-1")
    menu, message = value.split(b"\0")
    for name in (menu, message):
        f = name.decode().split("-")
        # 9 points of the stand-in's desktop at 96 dpi, plus the display
        # font's internal leading and 2; the spacing is the display font's.
        assert f[1:6] == ["microsoft windows", "dejavu sans", "normal", "r", "normal"], name
        assert int(f[7]) >= 11 and f[8:11] == ["*", "*", "*"] and f[11] in ("p", "m"), name
        assert f[12] == "*" and f[13:] in display_font_encodings(), name

    size = d.intern_atom("NBm_SIZE_SCHEME_INFO")
    sizes = root.get_full_property(size, size)
    assert sizes is not None and list(sizes.value) == [16, 16], sizes

    path = d.get_font_path()
    assert len(path) == 2 and path[1] == "ORV QMX Fonts", path
    out = subprocess.run(["xlsfonts", "-display", srv.display_name, "-fn", "-microsoft windows-dejavu sans-*"],
                         capture_output=True, text=True, timeout=60).stdout.splitlines()
    assert any("-normal-r-normal--0-0-" in n for n in out), out[:5]
    assert len({n.split("-")[8] for n in out if "-normal-r-" in n}) > 3, out
    font = d.open_font("-microsoft windows-dejavu sans-normal-r-normal--16-*-*-*-p-*-iso8859-0")
    assert font is not None and font.query().font_ascent > 0
    d.close()
print("ok")

# On a palette display the 21 system colours become cells of the default
# colormap that hold them.
with XtServer(profile={"ServerOptions": str(21 | 0x40), "PaletteEmulation": "1"}) as srv:
    d = display.Display(srv.display_name)
    scr = d.screen()
    atom = d.intern_atom("NB_COLOR_PROPS")
    prop = scr.root.get_full_property(atom, atom)
    assert prop is not None and prop.format == 32 and len(prop.value) == 126, prop
    v = list(prop.value)
    records = [v[6 * i:6 * i + 6] for i in range(21)]
    assert [r[0] for r in records] == list(range(21)) and all(r[5] == 7 for r in records), records
    pixels = [r[1] for r in records]
    assert len(set(pixels)) == 21 and 0 not in pixels, pixels
    cmap = d.screen().default_colormap
    colors = cmap.query_colors(pixels)
    for r, c in zip(records, colors):
        assert all(x % 256 == 0 for x in r[2:5]), r
        assert (c.red >> 8, c.green >> 8, c.blue >> 8) == (r[2] >> 8, r[3] >> 8, r[4] >> 8), (r, c)
    d.close()
print("ok colours")
