"""Font substitution over the real server: a missing font is replaced after
the user's choice in the substitution dialog (played through the control
channel) or by itself in automatic mode; the choice is learned for the
session or appended to the global alias file and used next time without a
dialog; Cancel and substitution off give BadName; hostile names are
answered without harm."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display, error  # noqa: E402
from Xlib.protocol import request  # noqa: E402
from xtharness import install_dir  # noqa: E402

from host_control import Control, read_png, start_server  # noqa: E402

TITLE = "フォントの代用"
SDL = {"XT_DISPLAY": "sdl", "SDL_VIDEODRIVER": "offscreen"}
MISC = os.path.join(install_dir(), "fonts", "misc")


class Client:
    def __init__(self, srv):
        self.d = display.Display(srv.display_name)
        self.errors = []
        self.d.set_error_handler(lambda e, r: self.errors.append(e))

    def open(self, name):
        # Display.open_font waits for the answer; the request alone does not.
        fid = self.d.display.allocate_resource_id()
        request.OpenFont(display=self.d.display, onerror=None, fid=fid, name=name)
        self.d.flush()
        return self.d.create_resource_object("font", fid)

    def close(self):
        self.d.close()


def dialogs(ctl, visible_only=True):
    return [w for w in ctl.windows() if w["title"] == TITLE and (not visible_only or "visible" in w["flags"])]


def wait_dialog(ctl, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = dialogs(ctl)
        if found:
            return found[0]["hwnd"]
        time.sleep(0.05)
    raise AssertionError("no substitution dialog: %r" % ctl.windows())


def wait_gone(ctl, hwnd, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not any(w["hwnd"] == hwnd for w in ctl.windows()):
            return
        time.sleep(0.05)
    raise AssertionError("the dialog stayed")


def press(ctl, hwnd, ident):
    """Clicks a button that ends the dialog. A click made while the last
    move (a preview) is still being carried out is kept for after it."""
    ctl("dlgclick %s %d" % (hwnd, ident))
    wait_gone(ctl, hwnd)


from host_control import dialog_items as items  # noqa: E402


def entries(ctl, hwnd, ident):
    return [line.split("\t")[2] for line in ctl("dlglist %s %d" % (hwnd, ident))]


def ascent(font):
    return font.query().font_ascent


def profile(tmp_alias, mode):
    return {"SubstitutionMode": str(mode), "FontPath": MISC + ",Global aliases", "GlobalAliasFile": tmp_alias,
            "DebugOptions": "1"}


def test_dialog_choice_learned_and_cancel():
    alias_dir = os.path.realpath(os.environ.get("TMPDIR", "/tmp"))
    alias_file = os.path.join(alias_dir, "xt-subst-%d.ali" % os.getpid())
    open(alias_file, "w").close()
    # The dialog is there for someone who sees the desktop: SDL's.
    srv = start_server(profile=profile(alias_file, 1), env=SDL).start()
    ctl = Control(srv.control_path)
    try:
        # A full XLFD name whose family exists in other weights.
        missing = "-misc-fixed-heavy-r-normal--13-120-75-75-c-70-iso8859-1"
        c = Client(srv)
        f = c.open(missing)
        hwnd = wait_dialog(ctl)
        it = items(ctl, hwnd)
        assert it[1333]["text"] == missing, it[1333]
        assert "disabled" not in it[1]["flags"], it[1]  # a first suggestion is ready
        sugg = entries(ctl, hwnd, 1334)
        assert sugg and all("fixed" in s for s in sugg[:5]), sugg
        # The user clicks through to another suggestion, which is previewed
        # and becomes the substitute.
        pick = 1 if len(sugg) > 1 else 0
        ctl("dlgselect %s 1334 %d" % (hwnd, pick))
        deadline = time.time() + 5
        while items(ctl, hwnd)[1331]["text"] != sugg[pick] and time.time() < deadline:
            time.sleep(0.05)
        assert items(ctl, hwnd)[1331]["text"] == sugg[pick]
        # The preview shows the sample text in the chosen font: black text
        # on white inside the owner-drawn button.
        preview = [w for w in ctl.windows() if w["parent"] == hwnd and w["cls"] == "BUTTON"
                   and w["client"][2:] == [396, 60]]
        assert preview, ctl.windows()
        x, y, pw, ph = preview[0]["client"]
        shot = os.path.join(srv.tmp, "preview.png")
        deadline = time.time() + 5
        while True:
            ctl("screenshot " + shot)
            _, _, rows = read_png(shot)
            area = [rows[y + j][x + i] for j in range(4, ph - 4) for i in range(4, pw - 4)]
            black = sum(1 for p in area if p == (0, 0, 0))
            white = sum(1 for p in area if p == (255, 255, 255))
            if black > 50 or time.time() > deadline:
                break
            time.sleep(0.1)
        assert black > 50 and white > len(area) // 2, (black, white, len(area))
        # The scope stays "this session" (the starting one); OK.
        assert items(ctl, hwnd)[1335]["text"] == "このセッションの全てのリクエストに対して有効"
        press(ctl, hwnd, 1)
        got = ascent(f)
        ref = Client(srv)
        assert got == ascent(ref.open(sugg[pick])), "the client has another font than the one chosen"
        assert not c.errors, c.errors
        # Learned: the next open of the name is served at once, no dialog.
        f2 = ref.open(missing)
        assert ascent(f2) == got and not ref.errors
        assert not dialogs(ctl, visible_only=False)
        assert open(alias_file).read() == "", "a session choice went to the alias file"

        # Permanent, for a name that is no XLFD and holds characters the
        # alias file must escape.
        odd = 'no"such\\font'
        f3 = c.open(odd)
        hwnd = wait_dialog(ctl)
        sugg = entries(ctl, hwnd, 1334)
        assert sugg == ["fixed"], sugg  # "*name*" finds nothing; the default font name does
        ctl("dlgselect %s 1335 2" % hwnd)
        press(ctl, hwnd, 1)
        assert ascent(f3) > 0 and not c.errors, c.errors
        lines = open(alias_file).read().splitlines()
        assert len(lines) == 1, lines
        # A new font path reads the file again: the alias is found as written.
        n = Client(srv)
        n.d.set_font_path([MISC, "Global aliases"])
        assert ascent(n.open(odd)) == ascent(f3) and not n.errors, n.errors
        assert not dialogs(ctl, visible_only=False)

        # Cancel: the error of the failed open, logged as well.
        gone = "-nobody-nothing-medium-r-normal--99-990-75-75-p-0-iso10646-1"
        c.open(gone)
        hwnd = wait_dialog(ctl)
        press(ctl, hwnd, 2)
        c.d.sync()
        assert any(isinstance(e, error.BadName) for e in c.errors), c.errors
        assert "フォント %sが見つかりません" % gone in srv.log_text()
        # OK on the missing name itself fails the same way.
        c.errors.clear()
        c.open(gone)
        hwnd = wait_dialog(ctl)
        ctl("dlgtext %s 1331 %s" % (hwnd, gone))
        press(ctl, hwnd, 1)
        c.d.sync()
        assert any(isinstance(e, error.BadName) for e in c.errors), c.errors
        # A client that went while its dialog was open: its end is seen at
        # once, asleep as it is, the dialog goes with it, and the server
        # goes on.
        lost = Client(srv)
        lost.open(gone)
        hwnd = wait_dialog(ctl)
        lost.close()
        wait_gone(ctl, hwnd)
        assert c.d.intern_atom("XT_SUBST_ALIVE") > 68
        for x in (c, ref, n):
            x.close()
    finally:
        ctl.close()
        srv.stop()
        os.unlink(alias_file)


def test_automatic_off_and_hostile_names():
    alias_file = os.path.join("/tmp", "xt-subst-auto-%d.ali" % os.getpid())
    open(alias_file, "w").close()
    srv = start_server(profile=profile(alias_file, 2)).start()
    ctl = Control(srv.control_path)
    try:
        c = Client(srv)
        missing = "-misc-fixed-heavy-r-normal--20-200-75-75-c-100-iso8859-1"
        f = c.open(missing)
        assert ascent(f) > 0 and not c.errors, c.errors
        assert not dialogs(ctl), "automatic mode showed the dialog"
        # Learned for the session.
        assert ascent(c.open(missing)) == ascent(f)
        hostile = ["a" * 4000, "*-*-**-*-*-" * 150, "-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*", "*",
                   "fixed\u00e9\u65e5\u672c".encode("utf-8").decode("latin-1"), "\u00e9\u00e8".encode("utf-8").decode("latin-1"),
                   "-" * 300, "?" * 50]
        for name in hostile:
            c.errors.clear()
            font = c.open(name)
            try:
                font.query()
            except error.BadFont:
                pass
            c.d.sync()
            assert all(isinstance(e, (error.BadName, error.BadFont)) for e in c.errors), (name[:40], c.errors)
        assert not dialogs(ctl)
        assert c.d.intern_atom("XT_SUBST_ALIVE") > 68
        c.close()
    finally:
        ctl.close()
        srv.stop()
        os.unlink(alias_file)

    srv = start_server(profile=profile(alias_file, 0)).start()
    ctl = Control(srv.control_path)
    try:
        c = Client(srv)
        c.open("-misc-fixed-heavy-r-normal--13-120-75-75-c-70-iso8859-1")
        c.d.sync()
        assert any(isinstance(e, error.BadName) for e in c.errors), c.errors
        assert not dialogs(ctl, visible_only=False)
        c.close()
    finally:
        ctl.close()
        srv.stop()


def test_nobody_to_ask():
    """Headless nobody sees a dialog, whatever plays the user on the control
    channel: an unknown font gets its BadName at once, and the error hints
    of the client that then closes are logged instead of opening over the
    windows in the middle of the desktop."""
    import threading
    srv = start_server(profile={"SubstitutionMode": "1", "DebugOptions": "33"}).start()
    ctl = Control(srv.control_path)
    try:
        a = display.Display(srv.display_name)
        s = a.screen()
        red = s.default_colormap.alloc_color(65535, 0, 0).pixel
        w, h = 400, 300
        win = s.root.create_window((s.width_in_pixels - w) // 2, (s.height_in_pixels - h) // 2, w, h, 0,
                                   s.root_depth, background_pixel=red)
        win.map()
        a.sync()
        c = Client(srv)
        c.open("-misc-fixed-heavy-r-normal--13-120-75-75-c-70-iso8859-1")
        done = threading.Thread(target=c.d.sync, daemon=True)
        done.start()
        done.join(10)
        assert not done.is_alive(), "OpenFont waits for a dialog nobody sees"
        assert any(isinstance(e, error.BadName) for e in c.errors), c.errors
        assert not dialogs(ctl, visible_only=False), ctl.windows()
        c.close()  # within 5 s of a BadName of OpenFont: the hints
        deadline = time.time() + 10
        while "Error hints:" not in open(srv.log_path, encoding="utf-8", errors="replace").read():
            assert time.time() < deadline, "no hint in the log"
            time.sleep(0.05)
        a.sync()
        assert not [x for x in ctl.windows() if x["title"] == "XTavrin HINTS"], ctl.windows()
        # The window under where the dialog would be shows its own pixels.
        img = win.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF)
        bpp = len(img.data) // (w * h)
        first = img.data[:bpp]
        assert img.data == first * (w * h), "the window reads back other pixels than its own"
        main = ctl.main_window()
        cx = main["client"][0] + s.width_in_pixels // 2
        cy = main["client"][1] + s.height_in_pixels // 2
        assert ctl("pixel %d %d" % (cx, cy)) == "#FF0000"
        a.close()
    finally:
        ctl.close()
        srv.stop()


test_dialog_choice_learned_and_cancel()
test_automatic_off_and_hostile_names()
test_nobody_to_ask()
print("font substitution: ok")
