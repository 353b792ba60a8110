#!/usr/bin/python3
"""Resident memory of the server (the shipped profile) before, at the peak
of, and after a mix of real programs: Xt tools (xterm, xclock, xeyes, xlogo,
xcalc, xedit), Emacs, GTK2 and GTK3 and Qt5 programs, feh and ImageMagick
showing a picture, glxgears and glxinfo through indirect GLX, LibreOffice
Writer, xlsfonts -l over every font, and a client that puts large images,
fills large pixmaps and draws text in many fonts. Programs run a group at a
time; each group is closed before the next starts. After the last group
the server is left alone for a while and measured again: what it then holds
beyond the start is what its clients left behind (caches, the arena's
pages, fonts, GL state).

Each figure is split, as soak_memory.py does, into the server's own memory
(heap, arena, other anonymous mappings) and the pages of the files it maps
(libraries, fonts).

Usage: clients_memory.py [build-dir] [--rounds N] [--settle S] [--short] [--detail]
A program that is not installed is skipped with a note.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "harness"))
sys.path.insert(0, here)

import Xlib.X as X  # noqa: E402
import Xlib.display  # noqa: E402
import Xlib.error  # noqa: E402

from soak_memory import mapped_kb, status_kb  # noqa: E402
from xtharness import XtServer  # noqa: E402

PY = "/usr/bin/python3"

GTK = r"""
import sys, gi
gi.require_version("Gtk", sys.argv[1])
from gi.repository import Gtk, GLib
two = sys.argv[1] == "2.0"
w = Gtk.Window(title="mem-gtk" + sys.argv[1][0])
w.set_default_size(500, 400)
box = Gtk.VBox() if two else Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
store = Gtk.ListStore(str, int, str)
for i in range(3000):
    store.append(["row %d" % i, i * 7, "text " * (i % 9)])
view = Gtk.TreeView(model=store)
for n, title in enumerate(("Name", "Number", "Words")):
    view.append_column(Gtk.TreeViewColumn(title, Gtk.CellRendererText(), text=n))
scroll = Gtk.ScrolledWindow()
scroll.add(view)
box.pack_start(scroll, True, True, 0)
text = Gtk.TextView()
text.get_buffer().set_text("The quick brown fox jumps over the lazy dog. " * 200)
text.set_wrap_mode(Gtk.WrapMode.WORD)
box.pack_start(text, True, True, 0)
for label in ("OK", "Cancel", "Apply"):
    box.pack_start(Gtk.Button(label=label), False, False, 0)
w.add(box)
w.connect("destroy", Gtk.main_quit)
w.show_all()
adj = scroll.get_vadjustment()
def step():
    adj.set_value((adj.get_value() + 60) % max(1, adj.get_upper() - adj.get_page_size()))
    return True
GLib.timeout_add(50, step)
Gtk.main()
"""

QT5 = r"""
import sys
from PyQt5.QtWidgets import (QApplication, QWidget, QVBoxLayout, QTableWidget, QTableWidgetItem, QTextEdit,
                             QPushButton)
from PyQt5.QtCore import QTimer
app = QApplication(sys.argv)
w = QWidget()
w.setWindowTitle("mem-qt5")
w.resize(500, 400)
lay = QVBoxLayout(w)
table = QTableWidget(2000, 4)
for r in range(2000):
    for c in range(4):
        table.setItem(r, c, QTableWidgetItem("cell %d.%d" % (r, c)))
lay.addWidget(table)
edit = QTextEdit()
edit.setPlainText("The quick brown fox jumps over the lazy dog. " * 200)
lay.addWidget(edit)
lay.addWidget(QPushButton("OK"))
w.show()
bar = table.verticalScrollBar()
t = QTimer()
t.timeout.connect(lambda: bar.setValue((bar.value() + 20) % max(1, bar.maximum())))
t.start(50)
app.exec_()
"""

EMACS_LISP = ("(progn (setq frame-title-format \"mem-emacs\") (find-file \"%s\") "
              "(run-with-timer 0.2 0.05 (lambda () (condition-case nil (scroll-up 3) "
              "(error (goto-char (point-min)))))))")


def write_picture(path, w, h):
    """A PPM of colour bands and gradients: something to show."""
    row = bytearray()
    for x in range(w):
        row += bytes(((x * 255) // w, (x * 7) & 255, 255 - (x * 255) // w))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        for y in range(h):
            f.write(bytes((v + y) & 255 for v in row) if y % 16 == 0 else row)


def put_image_client(display, seconds, fonts):
    """What a drawing program does: large images put in bands, large pixmaps
    filled and copied, images read back, text in many fonts."""
    d = Xlib.display.Display(display)
    d.set_error_handler(lambda *a: None)
    s = d.screen()
    depth = s.root_depth
    w, h = 1000, 700
    win = s.root.create_window(10, 10, w, h, 0, depth, background_pixel=s.white_pixel,
                               event_mask=X.ExposureMask)
    win.set_wm_name("mem-putimage")
    win.map()
    gc = win.create_gc(foreground=s.black_pixel, background=s.white_pixel)
    band = 60
    data = bytes(((i * 31) & 255) for i in range(w * band * 4))
    deadline = time.time() + seconds
    n = 0
    while time.time() < deadline:
        for y in range(0, h, band):
            win.put_image(gc, 0, y, w, min(band, h - y), X.ZPixmap, depth, 0, data[: w * min(band, h - y) * 4])
        pixmaps = [win.create_pixmap(1024, 768, depth) for _ in range(6)]
        for i, p in enumerate(pixmaps):
            gc.change(foreground=(i * 0x203040) & 0xFFFFFF)
            p.fill_rectangle(gc, 0, 0, 1024, 768)
            p.put_image(gc, 0, 0, w, band, X.ZPixmap, depth, 0, data)
            win.copy_area(gc, p, 0, 0, w, h, 0, 0)
        win.get_image(0, 0, 500, 100, X.ZPixmap, 0xFFFFFFFF)
        for p in pixmaps:
            p.free()
        for name in fonts[n * 40:(n + 1) * 40] or fonts[:40]:
            try:
                f = d.open_font(name)
                gc.change(font=f, foreground=s.black_pixel)
                win.image_text(gc, 10, 20 + (n % 30) * 20, name[:60])
                f.close()
            except Xlib.error.XError:
                pass
        d.sync()
        n += 1
    gc.free()
    win.destroy()
    d.close()


class Program:
    def __init__(self, name, argv, title=None, hold=4.0, wait=30.0, env=None, needs=None, short=False):
        self.name, self.argv, self.title, self.hold, self.wait = name, argv, title, hold, wait
        self.env = env or {}
        self.needs = needs if needs is not None else (argv[0] if argv else None)
        self.short = short

    def installed(self):
        if self.needs is None:
            return True
        if callable(self.needs):
            return self.needs()
        return shutil.which(self.needs) is not None


def has_module(code):
    return os.path.exists(PY) and subprocess.run([PY, "-c", code], capture_output=True,
                                                 timeout=120).returncode == 0


def programs(tmp, picture, text_file):
    gtk = "import gi; gi.require_version('Gtk', '%s'); from gi.repository import Gtk"
    gl = {"LIBGL_ALWAYS_INDIRECT": "1"}
    groups = [
        [
            Program("xterm", ["xterm", "-title", "mem-xterm", "-geometry", "100x40", "-e", "sh", "-c",
                              "ls -lR /usr/share/doc | head -4000; sleep 30"], "mem-xterm", short=True),
            Program("xclock", ["xclock", "-title", "mem-xclock", "-update", "1"], "mem-xclock", short=True),
            Program("xeyes", ["xeyes", "-title", "mem-xeyes"], "mem-xeyes"),
            Program("xlogo", ["xlogo", "-title", "mem-xlogo", "-render"], "mem-xlogo", short=True),
            Program("xcalc", ["xcalc", "-title", "mem-xcalc"], "mem-xcalc"),
            Program("xedit", ["xedit", "-title", "mem-xedit", text_file], "mem-xedit"),
        ],
        [
            Program("emacs", ["emacs", "-Q", "-g", "100x40", "--eval", EMACS_LISP % text_file], "mem-emacs",
                    hold=6, wait=60),
            Program("gtk2", [PY, "-c", GTK, "2.0"], "mem-gtk2", hold=5,
                    needs=lambda: has_module(gtk % "2.0")),
            Program("gtk3", [PY, "-c", GTK, "3.0"], "mem-gtk3", hold=5,
                    needs=lambda: has_module(gtk % "3.0")),
            Program("qt5", [PY, "-c", QT5], "mem-qt5", hold=5,
                    env={"QT_X11_NO_MITSHM": "1"}, needs=lambda: has_module("import PyQt5.QtWidgets")),
        ],
        [
            Program("feh", ["feh", "--title", "mem-feh", picture], "mem-feh"),
            Program("display", ["display", "-title", "mem-display", picture], "mem-display"),
            Program("glxgears", ["glxgears"], "glxgears", hold=5, env=gl),
            Program("glxinfo", ["glxinfo"], None, env=gl, short=True),
            Program("xlsfonts", ["xlsfonts", "-l"], None, short=True),
            Program("putimage", None, "mem-putimage", needs=None, short=True),
        ],
        [
            Program("writer", ["lowriter", "--norestore", "--nologo", text_file], "LibreOffice Writer",
                    hold=6, wait=120, env={"SAL_USE_VCLPLUGIN": "gen"}),
        ],
    ]
    return groups


def titles(d):
    """The WM_NAMEs of every window down to frames' children."""
    out = set()
    stack = [(d.screen().root, 0)]
    while stack:
        w, depth = stack.pop()
        try:
            name = w.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode("latin-1")
            if name:
                out.add(name)
            if depth < 3:
                stack.extend((c, depth + 1) for c in w.query_tree().children)
        except Xlib.error.XError:
            pass
    return out


class Sampler:
    """Resident memory every half second, keeping the largest."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = (0, 0, 0)
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def sample(self):
        rss = status_kb(self.pid, "VmRSS")
        own, files = mapped_kb(self.pid)
        return rss, own, files

    def run(self):
        while not self.stop:
            try:
                s = self.sample()
            except OSError:
                return
            self.peak = tuple(max(a, b) for a, b in zip(self.peak, s))
            time.sleep(0.5)


def run_group(srv, group, tmp, fonts, notes):
    env = dict(os.environ, DISPLAY=srv.display_name, HOME=tmp, XDG_RUNTIME_DIR=tmp, NO_AT_BRIDGE="1",
               LIBGL_ALWAYS_SOFTWARE="1")
    procs = []
    for prog in group:
        if prog.argv is None:
            t = threading.Thread(target=put_image_client, args=(srv.display_name, prog.hold + 2, fonts))
            t.start()
            procs.append((prog, t))
            continue
        p = subprocess.Popen(prog.argv, env=dict(env, **prog.env), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, cwd=tmp, start_new_session=True)
        procs.append((prog, p))
    # Each windowed program is held open for a while once its window is there.
    d = Xlib.display.Display(srv.display_name)
    start = time.time()
    waiting = {prog.name: prog for prog, _ in procs if prog.title}
    shown = {}
    while waiting and time.time() - start < max(p.wait for p in waiting.values()):
        names = titles(d)
        for name, prog in list(waiting.items()):
            if any(prog.title in t for t in names):
                shown[name] = time.time()
                del waiting[name]
            elif time.time() - start > prog.wait:
                notes.append("%s showed no window in %.0f s" % (name, prog.wait))
                del waiting[name]
        time.sleep(0.3)
    d.close()
    hold_until = max([shown[p.name] + p.hold for p, _ in procs if p.name in shown] + [time.time()])
    while time.time() < hold_until:
        time.sleep(0.2)
    for prog, p in procs:
        if isinstance(p, threading.Thread):
            p.join(60)
            continue
        # Programs without a window end by themselves; the others are told.
        if prog.title is not None or not waited(p, 60):
            signal_group(p, signal.SIGTERM)
    for prog, p in procs:
        if not isinstance(p, threading.Thread):
            waited(p, 10)
            signal_group(p, signal.SIGKILL)
            p.wait()


def waited(p, seconds):
    try:
        p.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def signal_group(p, sig):
    """The program and what it started (LibreOffice's own process)."""
    try:
        os.killpg(p.pid, sig)
    except ProcessLookupError:
        pass


def detail(pid):
    """The mappings holding the most, anonymous ones named by what they are."""
    rows = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and len(head) >= 5 and not line.startswith(("Rss", "Size")):
                lo, hi = (int(v, 16) for v in head[0].split("-"))
                name = head[5] if len(head) >= 6 else "[anonymous %d MB]" % ((hi - lo) >> 20)
            elif line.startswith("Rss:"):
                rows[name] = rows.get(name, 0) + int(head[1])
    for n, kb in sorted(rows.items(), key=lambda r: -r[1])[:12]:
        if kb >= 256:
            print("    %8d kB  %s" % (kb, n))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
    ap.add_argument("--rounds", type=int, default=2, help="times the whole mix is run")
    ap.add_argument("--settle", type=float, default=20, help="seconds left alone before the last figure")
    ap.add_argument("--short", action="store_true", help="a quick run: one round of a few programs")
    ap.add_argument("--detail", action="store_true", help="the largest mappings at each figure")
    ap.add_argument("--profile", action="append", default=[], help="KEY=VALUE over the shipped profile")
    args = ap.parse_args()
    if args.short:
        args.rounds, args.settle = 1, 8
    os.environ.setdefault("XT_INSTALL_DIR", os.path.join(os.path.abspath(args.build), "xtavrin-root"))
    tmp = tempfile.mkdtemp(prefix="xt-clients-memory-")
    picture = os.path.join(tmp, "picture.ppm")
    write_picture(picture, 1280, 960)
    text_file = os.path.join(tmp, "text.txt")
    with open(text_file, "w") as f:
        for i in range(3000):
            f.write("%5d The quick brown fox jumps over the lazy dog; 0123456789 ()[]{}<>\n" % i)
    groups = programs(tmp, picture, text_file)
    notes = []
    for g in groups:
        for prog in g:
            if not prog.installed():
                notes.append("%s is not installed, skipped" % prog.name)
    groups = [[p for p in g if p.installed() and (p.short or not args.short)] for g in groups]
    groups = [g for g in groups if g]
    profile = dict(p.split("=", 1) for p in args.profile)
    figures = []

    def figure(label, sampler):
        rss, own, files = sampler.sample()
        figures.append((label, rss, own, files))
        print("%-26s resident %7d kB: its own %7d kB, mapped files %7d kB" % (label, rss, own, files), flush=True)
        if args.detail:
            detail(sampler.pid)

    try:
        with XtServer(shipped=True, profile=profile) as srv:
            pid = srv.proc.pid
            time.sleep(1)
            if not srv.alive():
                print("the server died at start\n" + srv.log_text())
                return 1
            sampler = Sampler(pid)
            figure("before", sampler)
            d = Xlib.display.Display(srv.display_name)
            fonts = [f for f in d.list_fonts("*", 2000) if "-0-0-" not in f]
            d.close()
            ran = 0
            for r in range(args.rounds):
                for g in groups:
                    run_group(srv, g, tmp, fonts, notes)
                    ran += len(g)
                    if not srv.alive():
                        print("the server died")
                        return 1
                time.sleep(2)
                figure("after round %d (%d programs)" % (r + 1, ran), sampler)
            time.sleep(args.settle)
            sampler.stop = True
            sampler.thread.join()
            rss, own, files = sampler.peak
            figures.append(("peak", rss, own, files))
            print("%-26s resident %7d kB: its own %7d kB, mapped files %7d kB (VmHWM %d kB)"
                  % ("peak", rss, own, files, status_kb(pid, "VmHWM")))
            figure("after %.0f s alone" % args.settle, sampler)
            if not srv.alive():
                print("the server died")
                return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for n in sorted(set(notes)):
        print("note: " + n)
    before, after = figures[0], figures[-1]
    print("before %d MB, peak %d MB, after %d MB: %+d kB kept (its own %+d kB, mapped files %+d kB)"
          % (before[1] >> 10, sampler.peak[0] >> 10, after[1] >> 10, after[1] - before[1], after[2] - before[2],
             after[3] - before[3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
