"""LibreOffice Writer with the shipped profile: its main window (static
win_gravity, placed and then configured by Writer itself) opens with its
caption and client area on the desktop, both on a first start (as large as
the screen) and where its profile remembers a place near the top left
corner. Skipped when Writer is not installed."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from host_control import Control, start_server  # noqa: E402

DESKTOP = (1024, 768)
# Writer's remembered place and size of its window (x, y, width, height;
# state 1, shown normally).
REMEMBERED = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" \
xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value>\
</prop></item>
<item oor:path="/org.openoffice.Setup/Office/Factories/org.openoffice.Setup:Factory['com.sun.star.text.\
TextDocument']"><prop oor:name="ooSetupFactoryWindowAttributes" oor:op="fuse"><value>3,22,800,600;1;3,22,800,600;\
</value></prop></item>
</oor:items>
"""


def writer_frame(ctl):
    for w in ctl.windows():
        if w["cls"].startswith("XTavrinSW") and "visible" in w["flags"] and "LibreOffice Writer" in w["title"]:
            return w
    return None


def settled_frame(ctl, timeout=60):
    """Writer's frame once it has stopped moving itself."""
    deadline = time.time() + timeout
    last, since = None, time.time()
    while time.time() < deadline:
        f = writer_frame(ctl)
        place = f and (f["rect"], f["client"])
        if place != last:
            last, since = place, time.time()
        elif f and time.time() - since > 2:
            return f
        time.sleep(0.2)
    return None


def run_writer(srv, ctl, home):
    env = dict(os.environ, DISPLAY=srv.display_name, HOME=home, SAL_USE_VCLPLUGIN="gen")
    p = subprocess.Popen(["lowriter", "--norestore", "--nologo"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, cwd=home, start_new_session=True)
    try:
        f = settled_frame(ctl)
    finally:
        os.killpg(p.pid, signal.SIGKILL)
        out = p.communicate()[0].decode(errors="replace")
    assert f, "no Writer window\n" + out[-2000:]
    return f


def on_desktop(f):
    fx, fy, fw, fh = f["rect"]
    cx, cy, cw, ch = f["client"]
    assert fy >= 0 and fw <= DESKTOP[0] and fh <= DESKTOP[1], f
    assert cx >= 0 and cy >= 0 and cx + cw <= DESKTOP[0] and cy + ch <= DESKTOP[1], f


def main():
    if not shutil.which("lowriter"):
        print("libreoffice: Writer (libreoffice-writer) not installed, skipped")
        return
    tmp = tempfile.mkdtemp(prefix="xt-writer-")
    srv = start_server(shipped=True).start()
    ctl = Control(srv.control_path)
    try:
        # A first start: Writer asks for the whole screen.
        first = os.path.join(tmp, "first")
        os.mkdir(first)
        on_desktop(run_writer(srv, ctl, first))
        # A remembered place: the client lands where Writer asked (its
        # caption kept on the desktop), not moved down by the caption.
        user = os.path.join(tmp, "again", ".config", "libreoffice", "4", "user")
        os.makedirs(user)
        with open(os.path.join(user, "registrymodifications.xcu"), "w") as f:
            f.write(REMEMBERED)
        f = run_writer(srv, ctl, os.path.join(tmp, "again"))
        on_desktop(f)
        cx, cy, cw, ch = f["client"]
        assert abs(cx - 3) <= 1 and abs(cy - 22) <= 1 and (cw, ch) == (800, 600), f
        assert srv.alive()
    finally:
        ctl.close()
        srv.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    print("libreoffice: ok")


main()
