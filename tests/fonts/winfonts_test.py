"""The "Windows fonts" element in the running server: a face the registry
names is listed by xlsfonts under its synthesised names, and a size of it
opens and draws its text within the extents it reports."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, HERE)

from Xlib import display  # noqa: E402

from pixels import render  # noqa: E402
from xtharness import XtServer, install_dir  # noqa: E402

SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
if not os.path.exists(SANS):
    print("skipped: no DejaVu Sans on this machine")
    sys.exit(0)

reg = tempfile.mkdtemp(prefix="xt-reg-")
with open(os.path.join(reg, "HKLM.reg"), "w") as f:
    f.write('[SOFTWARE\\ORV\\XTavrin\\Settings\\Font]\n"Name1"="DejaVu Sans,sans,0;"\n')

MISC = os.path.join(install_dir(), "fonts", "misc")
with XtServer(profile={"FontPath": MISC + ",Windows fonts", "FontsOptions": "1"},
              env={"XT_REGISTRY_DIR": reg}) as srv:
    out = subprocess.run(["xlsfonts", "-display", srv.display_name, "-fn", "-microsoft windows-*"],
                         capture_output=True, text=True, timeout=60).stdout.splitlines()
    styles = {n.split("-")[3] + "-" + n.split("-")[4] for n in out}
    assert styles == {"normal-r", "normal-i", "bold-r", "bold-i"}, out
    assert all(n.startswith("-microsoft windows-sans-") and n.endswith("-p-0-iso8859-0") for n in out), out

    d = display.Display(srv.display_name)
    assert "Windows fonts" in d.get_font_path()
    font = d.open_font("-microsoft windows-sans-normal-r-normal--24-*-*-*-p-*-iso8859-0")
    q = font.query()
    props = {d.get_atom_name(p.name): p.value for p in q.properties}
    assert d.get_atom_name(props["FONT"]).startswith("-microsoft windows-sans-normal-r-normal--24-"), props
    assert q.font_ascent + q.font_descent >= 20, (q.font_ascent, q.font_descent)
    text = b"Hill"
    ext = font.query_text_extents(text)
    x, y = 4, 30
    lit = render(d, font, text, width=200, height=44, x=x, y=y)
    assert lit, "nothing drawn"
    xs = [p[0] for p in lit]
    ys = [p[1] for p in lit]
    assert min(xs) >= x and max(xs) < x + ext.overall_width + 1, (min(xs), max(xs), ext.overall_width)
    assert min(ys) >= y - q.font_ascent and max(ys) < y + q.font_descent, (min(ys), max(ys))
    # Different text, different pixels; the same text, the same.
    assert render(d, font, b"Hill", width=200, height=44, x=x, y=y) == lit
    assert render(d, font, b"lliH", width=200, height=44, x=x, y=y) != lit
    d.close()
print("ok")
