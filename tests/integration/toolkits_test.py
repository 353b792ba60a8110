"""Programs of the common toolkits render right with the shipped profile:
each opens a small window of known colours (Qt5, GTK2 and GTK3 with
labels whose anti-aliased text the toolkit composites by reading the window
back, Emacs, feh and ImageMagick's display showing a picture, a Java Swing
frame), and the screenshot of the desktop shows those colours and nothing
else: no boxes of swapped or lost channels behind text or images. SDL2's
sprite test draws with its default renderer, OpenGL through indirect GLX,
and keeps drawing for seconds. A toolkit that is not installed is skipped
with a message."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from host_control import Control, read_png, start_server  # noqa: E402

PY = "/usr/bin/python3"
RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
QUADS = (RED, GREEN, BLUE, WHITE)  # top left, top right, bottom left, bottom right
# Text colours of the toolkits' default themes, and black.
DARK = ((0, 0, 0), (0x2E, 0x34, 0x36), (0x33, 0x33, 0x33))

QT5 = """
import sys
from PyQt5.QtWidgets import QApplication, QWidget
from PyQt5.QtGui import QPainter, QColor
class W(QWidget):
    def paintEvent(self, e):
        p = QPainter(self)
        w, h = self.width(), self.height()
        for i, c in enumerate(((255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255))):
            x0, y0 = (i % 2) * (w // 2), (i // 2) * (h // 2)
            p.fillRect(x0, y0, w - w // 2 if i % 2 else w // 2, h - h // 2 if i // 2 else h // 2, QColor(*c))
app = QApplication(sys.argv)
w = W()
w.setWindowTitle("xt-qt5")
w.setFixedSize(120, 80)
w.show()
app.exec_()
"""

GTK = """
import sys, gi
gi.require_version("Gtk", sys.argv[1])
from gi.repository import Gtk, Gdk
two = sys.argv[1] == "2.0"
w = Gtk.Window(title="xt-gtk" + sys.argv[1][0])
grid = Gtk.Table(2, 2, True) if two else Gtk.Grid()
for i, col in enumerate(("#ff0000", "#00ff00", "#0000ff", "#ffffff")):
    ev = Gtk.EventBox()
    ev.set_size_request(80, 50)
    if two:
        ev.modify_bg(Gtk.StateType.NORMAL, Gdk.color_parse(col))
        grid.attach(ev, i % 2, i % 2 + 1, i // 2, i // 2 + 1)
    else:
        ev.override_background_color(Gtk.StateFlags.NORMAL,
                                     Gdk.RGBA(*[int(col[k:k + 2], 16) / 255 for k in (1, 3, 5)], 1))
        grid.attach(ev, i % 2, i // 2, 1, 1)
    ev.add(Gtk.Label(label="Ab"))
w.add(grid)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
"""


JAVA = """
import java.awt.*;
import javax.swing.*;
public class XtJava {
    public static void main(String[] args) {
        SwingUtilities.invokeLater(() -> {
            JFrame f = new JFrame("xt-java");
            JPanel p = new JPanel() {
                protected void paintComponent(Graphics g) {
                    int w = getWidth(), h = getHeight();
                    Color[] c = {Color.RED, Color.GREEN, Color.BLUE, Color.WHITE};
                    for (int i = 0; i < 4; i++) {
                        g.setColor(c[i]);
                        g.fillRect((i % 2) * (w / 2), (i / 2) * (h / 2), i % 2 == 1 ? w - w / 2 : w / 2,
                                   i / 2 == 1 ? h - h / 2 : h / 2);
                    }
                }
            };
            p.setPreferredSize(new Dimension(120, 80));
            f.setContentPane(p);
            f.setResizable(false);
            f.pack();
            f.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
            f.setVisible(true);
        });
    }
}
"""


def has_module(code):
    if not os.path.exists(PY):
        return False
    return subprocess.run([PY, "-c", code], capture_output=True, timeout=60).returncode == 0


def write_picture(path, w=120, h=80):
    """A PPM of the four quadrants."""
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            rows += bytes(QUADS[(1 if x >= w // 2 else 0) + (2 if y >= h // 2 else 0)])
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rows))


def near_segment(p, a, b, tol):
    """Whether colour p lies within tol of the blend line from a to b."""
    d = [b[i] - a[i] for i in range(3)]
    n = sum(v * v for v in d)
    t = 0.0 if n == 0 else max(0.0, min(1.0, sum((p[i] - a[i]) * d[i] for i in range(3)) / n))
    return sum((p[i] - a[i] - t * d[i]) ** 2 for i in range(3)) <= tol * tol


def check_quadrants(rows, box, text):
    """Each quadrant of the box shows its colour at its middle, and every
    pixel in it is that colour or (with text) a blend toward a text colour.
    Returns a complaint or None."""
    x0, y0, w, h = box
    for i, q in enumerate(QUADS):
        qx, qy = x0 + (i % 2) * (w // 2), y0 + (i // 2) * (h // 2)
        qw, qh = (w - w // 2) if i % 2 else w // 2, (h - h // 2) if i // 2 else h // 2
        # The middle of a label is text; a corner is the quadrant's own.
        corner = rows[qy + 3][qx + 3] if i % 2 == 0 else rows[qy + 3][qx + qw - 4]
        if tuple(corner) != q:
            return "quadrant %d shows %r, not %r" % (i, corner, q)
        for y in range(qy + 1, qy + qh - 1):
            for x in range(qx + 1, qx + qw - 1):
                p = rows[y][x]
                if tuple(p) == q:
                    continue
                if not text or not any(near_segment(p, q, t, 36) for t in DARK):
                    return "quadrant %d has %r at %d,%d" % (i, p, x - x0, y - y0)
    return None


def check_emacs(rows, box, text):
    """A blue frame with yellow text: blue, yellow and their blends, and the
    mode line's greys; never a colour with one channel lost."""
    x0, y0, w, h = box
    blue = 0
    for y in range(y0 + 2, y0 + h - 2):
        for x in range(x0 + 2, x0 + w - 2):
            p = rows[y][x]
            grey = max(p) - min(p) <= 30
            if not (grey or near_segment(p, BLUE, (255, 255, 0), 40)):
                return "%r at %d,%d" % (p, x - x0, y - y0)
            blue += tuple(p) == BLUE
    if blue < w * h // 3:
        return "mostly not blue (%d of %d)" % (blue, w * h)
    return None


SDL_TESTS = "/usr/libexec/installed-tests/SDL2"
SDL_GREY, SDL_YELLOW = (0xA0, 0xA0, 0xA0), (255, 255, 0)


def check_sprites(rows, box, text):
    """testsprite2's frame: its grey background with yellow sprites on it,
    drawn from textures that SDL uploaded in its own pixel format."""
    x0, y0, w, h = box
    grey = yellow = 0
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            p = tuple(rows[y][x])
            grey += p == SDL_GREY
            yellow += p == SDL_YELLOW
    if grey < w * h // 2 or yellow < w * h // 100:
        return "%d grey and %d yellow pixels of %d" % (grey, yellow, w * h)
    return None


def find_frame(ctl, title):
    for w in ctl.windows():
        if w["title"] == title and "visible" in w["flags"]:
            return w
    return None


def run_case(srv, ctl, tmp, name, argv, title, check, text=False, inset=(0, 0, 0, 0), env=None, cwd=None,
             lasts=0):
    """Runs a program until its window passes the check; with `lasts`, the
    program must still be running and its window still pass that many
    seconds later."""
    env = dict(os.environ, DISPLAY=srv.display_name, LIBGL_ALWAYS_SOFTWARE="1", QT_X11_NO_MITSHM="1",
               XDG_RUNTIME_DIR=tmp, HOME=tmp, NO_AT_BRIDGE="1", **(env or {}))
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=cwd or tmp)
    shot = os.path.join(tmp, name + ".png")
    complaint = "no window titled %r" % title
    try:
        deadline = time.time() + 30
        while time.time() < deadline:
            time.sleep(0.3)
            frame = find_frame(ctl, title)
            if not frame:
                continue
            cx, cy, cw, ch = frame["client"]
            box = (cx + inset[0], cy + inset[1], cw - inset[0] - inset[2], ch - inset[1] - inset[3])
            ctl("screenshot " + shot)
            _, _, rows = read_png(shot)
            complaint = check(rows, box, text)
            if complaint is None and lasts:
                time.sleep(lasts)
                ctl("screenshot " + shot)
                _, _, rows = read_png(shot)
                complaint = check(rows, box, text) if p.poll() is None else "exited with %d" % p.returncode
                if complaint:
                    break
            if complaint is None:
                return
    finally:
        p.kill()
        out = p.communicate()[0].decode(errors="replace")
    keep = os.path.join(tempfile.gettempdir(), "xt-toolkit-%s.png" % name)
    if os.path.exists(shot):
        shutil.copy(shot, keep)
    raise AssertionError("%s: %s (screenshot %s)\n%s" % (name, complaint, keep, out[-2000:]))


def main():
    tmp = tempfile.mkdtemp(prefix="xt-toolkits-")
    picture = os.path.join(tmp, "quadrants.ppm")
    write_picture(picture)
    cases = []
    skipped = []
    if has_module("import PyQt5.QtWidgets"):
        cases.append(("qt5", [PY, "-c", QT5], "xt-qt5", check_quadrants, False, (0, 0, 0, 0)))
    else:
        skipped.append("Qt5 (python3-pyqt5)")
    for version, pkg in (("3.0", "gir1.2-gtk-3.0"), ("2.0", "gir1.2-gtk-2.0")):
        if has_module("import gi; gi.require_version('Gtk', '%s'); from gi.repository import Gtk" % version):
            cases.append(("gtk" + version[0], [PY, "-c", GTK, version], "xt-gtk" + version[0], check_quadrants,
                          True, (0, 0, 0, 0)))
        else:
            skipped.append("GTK%s (%s)" % (version[0], pkg))
    emacs = shutil.which("emacs")
    if emacs:
        lisp = ("(progn (setq frame-title-format \"xt-emacs\") (tool-bar-mode -1) (menu-bar-mode -1) "
                "(scroll-bar-mode -1) (switch-to-buffer \"xt\") (insert \"Yellow on blue\") (message nil))")
        cases.append(("emacs", [emacs, "-Q", "-g", "30x6", "-bg", "#0000ff", "-fg", "#ffff00", "--eval", lisp],
                      "xt-emacs", check_emacs, True, (0, 0, 0, 0)))
    else:
        skipped.append("Emacs (emacs-gtk)")
    if shutil.which("feh"):
        cases.append(("feh", ["feh", "-g", "120x80", "--title", "xt-feh", picture], "xt-feh", check_quadrants,
                      False, (0, 0, 0, 0)))
    else:
        skipped.append("feh")
    if shutil.which("display") and os.path.realpath(shutil.which("display")).find("magick") >= 0 or \
            os.path.exists("/usr/bin/display-im6.q16"):
        cases.append(("imagemagick", ["display", "-title", "xt-display", picture], "xt-display", check_quadrants,
                      False, (0, 0, 0, 0)))
    else:
        skipped.append("ImageMagick (imagemagick)")
    sprites = os.path.join(SDL_TESTS, "testsprite2")
    if os.path.exists(sprites):
        cases.append(("sdl2", [sprites], sprites, check_sprites, False, (0, 0, 0, 0),
                      dict(env={"LIBGL_ALWAYS_INDIRECT": "1"}, cwd=SDL_TESTS, lasts=3)))
    else:
        skipped.append("SDL2 (libsdl2-tests)")
    # The launcher compiles a single source file itself: the runtime is
    # enough, with its X11 toolkit (not in a headless runtime).
    java = shutil.which("java")
    if java and os.path.exists(os.path.join(os.path.dirname(os.path.realpath(java)), "..", "lib", "libawt_xawt.so")):
        source = os.path.join(tmp, "XtJava.java")
        with open(source, "w") as f:
            f.write(JAVA)
        cases.append(("java", ["java", source], "xt-java", check_quadrants, False, (0, 0, 0, 0)))
    else:
        skipped.append("Java (default-jre)")
    for s in skipped:
        print("toolkits: %s not installed, skipped" % s)
    if not cases:
        return
    srv = start_server(shipped=True).start()
    ctl = Control(srv.control_path)
    try:
        for name, argv, title, check, text, inset, *more in cases:
            run_case(srv, ctl, tmp, name, argv, title, check, text, inset, **(more[0] if more else {}))
            print("toolkits: %s renders right" % name)
        assert srv.alive()
    finally:
        ctl.close()
        srv.stop()
        shutil.rmtree(tmp, ignore_errors=True)


main()
print("toolkits: ok")
