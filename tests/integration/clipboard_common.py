"""Helpers of the clipboard tests: a server with the control channel, an X
client that converts selections or owns one, and waits."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, Xatom, display  # noqa: E402
from Xlib.protocol import event as xevent  # noqa: E402

from host_control import Control, start_server  # noqa: E402


def sjis(text):
    return text.encode("cp932")


def euc(text):
    return text.encode("euc-jp")


class Bridge:
    """A server (in single-window mode unless the profile says otherwise),
    its control channel, a client window and a foreign window that takes
    the activation away from the server."""

    def __init__(self, profile=None, env=None, shipped=False):
        p = {"DisplayWidth": "640", "DisplayHeight": "480"}
        p.update(profile or {})
        # The shipped profile is in multi-window mode.
        self.multi = p.get("DisplayMode", "1" if shipped else "0") != "0"
        self.srv = start_server(profile=p, env=env, shipped=shipped).start()
        self.ctl = Control(self.srv.control_path)
        self.main = self.ctl.main_window()["hwnd"]
        self.cover = self.ctl("cover 900 700 40 40")
        self.tmp = tempfile.mkdtemp(prefix="xt-clip-")
        self.connect()

    def connect(self):
        """A client of the server (again, after a reset) and its window."""
        self.d = display.Display(self.srv.display_name)
        self.win = self.d.screen().root.create_window(0, 0, 10, 10, 0, X.CopyFromParent,
                                                      event_mask=X.PropertyChangeMask)
        self.d.sync()
        self.frame = None

    def atom(self, name):
        return self.d.intern_atom(name)

    def name(self, atom):
        return self.d.get_atom_name(atom) if atom else None

    # ---- the Windows side ----
    def put_text(self, text):
        self.ctl("clipput text " + text.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r"))

    def put_unicode(self, text):
        """The text as another program's CF_UNICODETEXT alone (Windows line
        ends are the caller's)."""
        path = os.path.join(self.tmp, "put.bin")
        with open(path, "wb") as f:
            f.write(text.encode("utf-16-le") + b"\0\0")
        self.ctl("clipput file 13 " + path)

    def clip_unicode(self):
        """CF_UNICODETEXT as text (None when there is none)."""
        path = os.path.join(self.tmp, "get.bin")
        if not self.raw("clipget file 13 " + path).startswith("ok"):
            return None
        with open(path, "rb") as f:
            data = f.read()
        n = 0
        while n + 2 <= len(data) and data[n:n + 2] != b"\0\0":
            n += 2
        return data[:n].decode("utf-16-le", errors="replace")

    def clip_text(self):
        """CF_TEXT as text (None when there is none)."""
        self.d.sync()
        self.ctl.f.write("clipget text\n")
        self.ctl.f.flush()
        reply = self.ctl.f.readline().rstrip("\n")
        if not reply.startswith("ok text "):
            return None
        s = reply[8:]
        out, i = "", 0
        while i < len(s):
            if s[i] == "\\" and i + 1 < len(s):
                c = s[i + 1]
                if c == "x":
                    out += chr(int(s[i + 2:i + 4], 16))
                    i += 4
                    continue
                out += {"n": "\n", "r": "\r", "t": "\t"}.get(c, c)
                i += 2
                continue
            out += s[i]
            i += 1
        return out

    def raw(self, line):
        """The control channel's reply to a line, "ok ..." or "error ..."."""
        self.d.sync()
        self.ctl.f.write(line + "\n")
        self.ctl.f.flush()
        return self.ctl.f.readline().rstrip("\n")

    def deactivate(self):
        self.ctl("activate " + self.cover)

    def activate(self):
        """Activates the server: its main window, or in multi-window mode
        the frame of a top-level window of ours."""
        if not self.multi:
            self.ctl("activate " + self.main)
            return
        if self.frame is None:
            s = self.d.screen()
            top = s.root.create_window(20, 20, 60, 40, 0, s.root_depth, background_pixel=s.white_pixel)
            top.set_wm_name("xt-clip-frame")
            top.map()
            self.d.sync()
            self.frame = wait_for(lambda: next((w["hwnd"] for w in self.ctl.windows()
                                                if w["title"] == "xt-clip-frame"), None))
            assert self.frame, "no frame"
        self.ctl("activate " + self.frame)

    # ---- the X side ----
    def events(self, kind, timeout=3.0):
        out = []
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.d.sync()
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == kind:
                    out.append(e)
            if out:
                return out
            time.sleep(0.01)
        return out

    def convert(self, target, selection=Xatom.PRIMARY, prop="XT_RESULT", timeout=3.0, delete=True):
        """(type name, format, value) of a conversion, or None when refused;
        raises when no SelectionNotify came."""
        t = self.atom(target) if isinstance(target, str) else target
        p = self.atom(prop) if prop else X.NONE
        self.win.convert_selection(selection, t, p, X.CurrentTime)
        got = self.events(X.SelectionNotify, timeout)
        assert got, "no SelectionNotify for %s" % target
        e = got[0]
        assert e.target == t and e.selection == selection
        if e.property == X.NONE:
            return None
        r = self.win.get_full_property(e.property, X.AnyPropertyType, sizehint=1 << 20)
        if delete:
            self.win.delete_property(e.property)
        if r is None:
            return None
        value = bytes(r.value) if r.format == 8 else list(r.value)
        return self.name(r.property_type), r.format, value

    def own(self, selection=Xatom.PRIMARY):
        self.win.set_selection_owner(selection, X.CurrentTime)
        self.d.sync()
        assert self.d.get_selection_owner(selection) == self.win

    def answer(self, e, type_name, fmt, value, prop=None):
        """Answers a SelectionRequest by storing the value and notifying."""
        p = e.property if prop is None else prop
        if type_name is not None:
            e.requestor.change_property(p, self.atom(type_name), fmt, value)
        n = xevent.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection, target=e.target,
                                   property=p if type_name is not None else X.NONE)
        e.requestor.send_event(n)
        self.d.sync()

    def request(self, timeout=3.0):
        got = self.events(X.SelectionRequest, timeout)
        return got[0] if got else None

    def alive(self):
        self.ctl("ping")
        self.d.get_selection_owner(Xatom.PRIMARY)
        return self.srv.alive()

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass
        self.ctl.close()
        self.srv.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def wait_for(what, timeout=3.0, step=0.02):
    deadline = time.time() + timeout
    while True:
        v = what()
        if v or time.time() > deadline:
            return v
        time.sleep(step)
