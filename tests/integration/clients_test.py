"""Everyday X clients against one server, as a user would run them: the
information and settings tools answer without protocol errors, the root
shows its default tile again after "xsetroot -def", a listed scaled font
opens (xclock -digital needs one for its font set) and still does after
"xset fp rehash", xev sees XTEST keys and buttons, xterm takes typing, hands
its selection to another client and follows a resize, a Tk window's button
and entry work, and a broad run of x11perf tests leaves the server up."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, XK, Xatom, display  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

from host_control import start_server  # noqa: E402

# Words on stderr that only a server fault would make a correct client print.
FAULTS = ("BadImplementation", "BadLength", "BadAlloc", "X Error", "X protocol error", "fatal IO error",
          "Missing charsets", "Unable to load any usable fontset")

JIS_PATTERN = "-*-*-*-R-*-*-*-120-*-*-*-*-JISX0208.1983-0"

# Client, arguments, texts its output must hold.
INFO_CLIENTS = [
    ("xdpyinfo", [], ["keycode range:    minimum 8, maximum 254", "XTEST", "depth of root window:    24 planes"]),
    ("xwininfo", ["-root", "-tree"], ["(the root window)"]),
    ("xprop", ["-root", "-len", "20"], ["RESOURCE_MANAGER"]),
    ("xlsatoms", ["-range", "1-68"], ["WM_TRANSIENT_FOR"]),
    ("xlsclients", ["-l"], ["Instance/Class:  qa/QA"]),
    ("xlsfonts", ["-fn", "*-iso8859-1"], ["-misc-fixed-medium-r-semicondensed--13-120-75-75-c-60-iso8859-1"]),
    ("xmodmap", ["-pm"], ["shift       Shift_L (0x32),  Shift_R (0x3e)"]),
    ("xset", ["q"], ["bell percent:  50    bell pitch:  400    bell duration:  100",
                     "acceleration:  3/1    threshold:  5", "timeout:  300    cycle:  60",
                     "auto repeating keys:  ffffffffbfffffff"]),
    ("xrdb", ["-query"], ["Qa.colour:\tnavy"]),
]

# Settings made before the table runs; xset's state shows in "xset q".
SETTINGS = [
    ["xset", "b", "50", "400", "100"],
    ["xset", "m", "3/1", "5"],
    ["xset", "s", "300", "60"],
    ["xset", "-r", "38"],
    ["xmodmap", "-e", "keycode 38 = a A"],
]

PERF_TESTS = ["-dot", "-rect10", "-srect10", "-osrect10", "-tilerect10", "-oddtilerect10", "-eschertilerect10",
              "-seg100", "-dseg100", "-ddseg100", "-line100", "-wline10", "-dline100", "-orect10", "-worect10",
              "-circle100", "-wcircle100", "-dcircle100", "-pcircle100", "-fcircle100",
              "-ellipse100", "-fellipse100", "-triangle10", "-trap10", "-strap10", "-complex10", "-64poly10complex",
              "-ftext", "-f14text16", "-fitext", "-f24itext16", "-scroll100", "-copywinwin10", "-copypixwin10",
              "-copywinpix10", "-copypixpix10", "-copyplane10", "-deepcopyplane10", "-putimage10", "-putimagexy10",
              "-getimage10", "-getimagexy10", "-noop", "-pointer", "-prop", "-gc", "-create", "-map", "-popup",
              "-move", "-resize", "-circulate"]


def run(env, *cmd, timeout=20, input_text=None):
    p = subprocess.run(list(cmd), env=env, capture_output=True, text=True, timeout=timeout, input=input_text)
    return p.returncode, p.stdout, p.stderr


def no_fault(what, err):
    for word in FAULTS:
        assert word not in err, (what, err)


def wait_for(pred, timeout=10, what=""):
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def top_window(d, instance):
    for w in d.screen().root.query_tree().children:
        cls = w.get_wm_class()
        if (cls and cls[0] == instance) or w.get_wm_name() == instance:
            return w
    return None


class Input:
    """XTEST keys and buttons from a client of our own."""

    def __init__(self, d):
        self.d = d

    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()

    def click(self, button=1, times=1):
        for _ in range(times):
            xtest.fake_input(self.d, X.ButtonPress, button)
            xtest.fake_input(self.d, X.ButtonRelease, button)
        self.d.sync()

    def type(self, text):
        shift = self.d.keysym_to_keycode(XK.XK_Shift_L)
        for ch in text:
            ks = XK.XK_Return if ch == "\n" else ord(ch)
            code = self.d.keysym_to_keycode(ks)
            assert code, ch
            up = self.d.keycode_to_keysym(code, 0) != ks
            if up:
                xtest.fake_input(self.d, X.KeyPress, shift)
            xtest.fake_input(self.d, X.KeyPress, code)
            xtest.fake_input(self.d, X.KeyRelease, code)
            if up:
                xtest.fake_input(self.d, X.KeyRelease, shift)
        self.d.sync()


def root_rows(d, x, y, w, h):
    root = d.screen().root
    raw = root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data
    stride = (w * 3 + 3) // 4 * 4
    return [[raw[r * stride + 3 * c:r * stride + 3 * c + 3] for c in range(w)] for r in range(h)]


def check_root_tile(d, env):
    # A solid colour first, then back to the default: white dots on black,
    # one a row in a 4 x 4 cell, the same cell everywhere.
    rc, _, err = run(env, "xsetroot", "-solid", "red")
    assert rc == 0, err
    assert all(p == b"\x00\x00\xff" for row in root_rows(d, 300, 400, 8, 4) for p in row)
    rc, _, err = run(env, "xsetroot", "-def")
    assert rc == 0, err
    rows = root_rows(d, 300, 400, 8, 8)
    for r, row in enumerate(rows):
        white = [c for c, p in enumerate(row) if p == b"\xff\xff\xff"]
        assert len(white) == 2 and white[1] - white[0] == 4, (r, row)
        assert all(p in (b"\xff\xff\xff", b"\x00\x00\x00") for p in row), row
        assert row == rows[r % 4]
    assert len({tuple(rows[r]) for r in range(4)}) == 4


def check_scaled_fonts(env):
    rc, out, err = run(env, "xlsfonts", "-fn", JIS_PATTERN)
    names = out.split()
    assert rc == 0 and names, (out, err)
    for name in names:
        assert "--0-" not in name, name
    for step in ("before", "after"):
        rc, out, err = run(env, "xlsfonts", "-l", "-fn", names[0])
        assert rc == 0 and names[0] in out and "unmatched" not in err, (step, out, err)
        rc, out, err = run(env, "xlsfonts", "-l", "-fn", "-misc-fixed-medium-r-normal--26-*-*-*-*-*-iso8859-1")
        assert rc == 0 and "--26-" in out, (step, out, err)
        run(env, "xset", "fp", "rehash")


def check_xev(d, env, inp, procs):
    out = tempfile.NamedTemporaryFile("w+", prefix="xt-xev-", delete=False)
    p = subprocess.Popen(["xev", "-geometry", "120x120+600+40", "-name", "qa-xev"], env=env, stdout=out,
                         stderr=subprocess.PIPE, text=True)
    procs.append(p)
    wait_for(lambda: top_window(d, "qa-xev"), what="xev")
    time.sleep(0.3)
    inp.move(660, 100)
    inp.click(1)
    inp.type("aB")
    time.sleep(0.3)
    inp.move(900, 500)
    text = wait_for(lambda: (lambda t: t if "LeaveNotify" in t.split("ButtonRelease")[-1] else "")(
        open(out.name).read()), what="xev output")
    p.terminate()
    p.wait(5)
    no_fault("xev", p.stderr.read())
    assert "button 1" in text and "ButtonRelease" in text
    assert "keysym 0x61, a)" in text and "keysym 0x42, B)" in text and "state 0x1, keycode 56" in text
    os.unlink(out.name)


def primary(d):
    w = d.screen().root.create_window(0, 0, 1, 1, 0, d.screen().root_depth)
    prop = d.intern_atom("QA_SELECTION")
    w.convert_selection(Xatom.PRIMARY, Xatom.STRING, prop, X.CurrentTime)
    d.flush()
    deadline = time.time() + 5
    while time.time() < deadline:
        while d.pending_events():
            e = d.next_event()
            if e.type == X.SelectionNotify:
                if e.property == X.NONE:
                    return None
                return w.get_full_property(prop, X.AnyPropertyType).value
        time.sleep(0.02)
    raise AssertionError("no SelectionNotify")


def check_xterm(d, env, inp, procs, tmp):
    p = subprocess.Popen(["xterm", "-name", "qa-xterm", "-fn", "9x15", "-geometry", "40x8+10+10", "-e", "sh"],
                         env=dict(env, PS1="$ "), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    procs.append(p)
    w = wait_for(lambda: top_window(d, "qa-xterm"), what="xterm")
    time.sleep(0.5)
    inp.move(100, 60)
    inp.type("echo pickme42\n")
    time.sleep(0.5)
    # Row 2 (the echo's output) under a double click selects the word.
    inp.move(40, 11 + 2 + 15 + 7)
    inp.click(1, times=2)
    wait_for(lambda: primary(d) == b"pickme42", what="xterm's selection")
    # A resize reaches the terminal's size.
    w.configure(width=9 * 50 + 4, height=15 * 12 + 4)
    d.sync()
    time.sleep(0.5)
    size_file = os.path.join(tmp, "size")
    inp.move(100, 60)
    inp.type("stty size > %s\n" % size_file)
    wait_for(lambda: os.path.exists(size_file) and open(size_file).read().strip(), what="stty size")
    assert open(size_file).read().split() == ["12", "50"]
    p.terminate()
    p.wait(5)
    no_fault("xterm", p.stderr.read())


TK_SCRIPT = r'''
import sys, tkinter as tk
root = tk.Tk(className="QaTk")
root.geometry("+500+300")
t = tk.Text(root, width=20, height=3); t.pack()
b = tk.Button(root, text="Press", command=lambda: t.insert("end", "pressed\n")); b.pack()
e = tk.Entry(root); e.pack()
c = tk.Canvas(root, width=60, height=30, bg="yellow"); c.pack()
c.create_oval(2, 2, 28, 28, fill="red")
def report():
    print("button", b.winfo_rootx() + b.winfo_width() // 2, b.winfo_rooty() + b.winfo_height() // 2)
    print("entry", e.winfo_rootx() + 10, e.winfo_rooty() + e.winfo_height() // 2, flush=True)
root.after(300, report)
def done(ev=None):
    print("text=%r entry=%r" % (t.get("1.0", "end"), e.get()), flush=True); root.destroy()
root.bind_all("<Control-q>", done)
root.after(15000, done)
root.mainloop()
'''


def check_tk(d, env, inp, procs):
    p = subprocess.Popen(["/usr/bin/python3", "-c", TK_SCRIPT], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    procs.append(p)
    button = p.stdout.readline().split()
    entry = p.stdout.readline().split()
    assert button and entry, p.stderr.read()
    inp.move(int(button[1]), int(button[2]))
    inp.click(1)
    time.sleep(0.2)
    inp.click(1)
    inp.move(int(entry[1]), int(entry[2]))
    inp.click(1)
    inp.type("Hello Tk")
    ctrl = d.keysym_to_keycode(XK.XK_Control_L)
    q = d.keysym_to_keycode(ord("q"))
    for kind, code in ((X.KeyPress, ctrl), (X.KeyPress, q), (X.KeyRelease, q), (X.KeyRelease, ctrl)):
        xtest.fake_input(d, kind, code)
    d.sync()
    out, err = p.communicate(timeout=15)
    no_fault("tk", err)
    assert "text='pressed\\npressed\\n\\n' entry='Hello Tk'" in out, (out, err)


def check_x11perf(env, srv):
    for test in PERF_TESTS:
        rc, out, err = run(env, "x11perf", "-repeat", "1", "-reps", "20", test, timeout=30)
        assert rc == 0, (test, out, err)
        no_fault(test, err)
        assert srv.alive(), test


def main():
    srv = start_server(profile={"DisplayWidth": "1024", "DisplayHeight": "768", "Extensions": "1499",
                                "DebugOptions": "0"}).start()
    env = dict(os.environ, DISPLAY=srv.display_name)
    tmp = tempfile.mkdtemp(prefix="xt-clients-")
    procs = []
    try:
        # This connection stays open for the whole run, so that the server does
        # not reset each time the last client leaves.
        d = display.Display(srv.display_name)
        holder = d.screen().root.create_window(0, 0, 1, 1, 0, d.screen().root_depth)
        holder.set_wm_class("qa", "QA")
        holder.change_property(Xatom.WM_COMMAND, Xatom.STRING, 8, b"qa\0")
        d.sync()
        inp = Input(d)

        for cmd in SETTINGS:
            rc, _, err = run(env, *cmd)
            assert rc == 0, (cmd, err)
        rc, _, err = run(env, "xrdb", "-merge", input_text="Qa.colour: navy\n")
        assert rc == 0, err
        for prog, args, wants in INFO_CLIENTS:
            rc, out, err = run(env, prog, *args)
            assert rc == 0, (prog, err)
            no_fault(prog, err)
            for want in wants:
                assert want in out, (prog, want, out[:2000])

        check_root_tile(d, env)
        check_scaled_fonts(env)
        clock = subprocess.Popen(["xclock", "-digital", "-geometry", "+700+600"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        procs.append(clock)
        check_xev(d, env, inp, procs)
        check_xterm(d, env, inp, procs, tmp)
        check_tk(d, env, inp, procs)
        assert clock.poll() is None, clock.stderr.read()
        clock.terminate()
        clock.wait(5)
        no_fault("xclock -digital", clock.stderr.read())
        check_x11perf(env, srv)
        assert srv.alive()
        d.close()
    except BaseException:
        print(srv.log_text())
        raise
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait(5)
        srv.close()
        shutil.rmtree(tmp, ignore_errors=True)


main()
