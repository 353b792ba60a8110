"""Helpers of the window-manager tests: a server in multi-window mode with
the control channel, and waits on X and on the Windows side."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, Xatom, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402

# Motif hints on, cascade off, activation rule and new frames activated;
# no confirmation before closing a frame.
WM_OPTIONS = 0x40 | 0x800 | 0x1000


def wm_server(options=WM_OPTIONS, profile=None, env=None):
    prof = {"DisplayMode": "1", "Extensions": "0", "WindowManagementOptions": str(options)}
    prof.update(profile or {})
    e = {"XT_DESKTOP_SIZE": "1280x1024"}
    e.update(env or {})
    srv = start_server(profile=prof, env=e).start()
    return srv, Control(srv.control_path)


def wait_for(what, timeout=5.0, step=0.05):
    deadline = time.time() + timeout
    while True:
        v = what()
        if v or time.time() > deadline:
            return v
        time.sleep(step)


def frames(ctl):
    return [w for w in ctl.windows() if w["cls"].startswith("XTavrinSW")]


def frame_titled(ctl, title, timeout=5.0):
    return wait_for(lambda: next((w for w in frames(ctl) if w["title"] == title), None), timeout)


def wm_state(d, w):
    atom = d.intern_atom("WM_STATE")
    p = w.get_full_property(atom, atom)
    return p.value[0] if p else None


def events_of(d, kind, timeout=3.0, match=lambda e: True):
    out = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        d.sync()
        while d.pending_events():
            e = d.next_event()
            if e.type == kind and match(e):
                out.append(e)
        if out:
            return out
        time.sleep(0.03)
    return out


def new_window(d, x, y, w, h, name="test", mask=X.StructureNotifyMask, border=0, **kw):
    s = d.screen()
    win = s.root.create_window(x, y, w, h, border, s.root_depth, background_pixel=s.white_pixel, event_mask=mask,
                               **kw)
    win.set_wm_name(name)
    return win


def root_position(d, w):
    t = w.translate_coords(d.screen().root, 0, 0)
    return -t.x, -t.y
