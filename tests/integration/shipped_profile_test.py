"""The shipped profile gives a user what an X server is expected to do:
multi-window mode with the window manager's frames, the usual extensions,
32-bit pixels in the client's byte order, wheel notches as buttons 4 and 5,
and presses that go out at once on a pointer with a middle button."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402

EXPECTED = ["SHAPE", "XTEST", "BIG-REQUESTS", "XC-MISC", "SYNC", "DOUBLE-BUFFER", "SECURITY", "GLX"]


def events(d, kind, timeout=3.0):
    out = []
    deadline = time.time() + timeout
    while time.time() < deadline and not out:
        d.sync()
        while d.pending_events():
            e = d.next_event()
            if e.type == kind:
                out.append(e)
        if not out:
            time.sleep(0.02)
    return out


# A press held for emulation would wait a minute: it must not wait at all.
srv = start_server(shipped=True, profile={"MiddleButtonSpeed": "60000"}).start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    names = d.list_extensions()
    for name in EXPECTED:
        assert name in names, (name, names)
    formats = {f.depth: f.bits_per_pixel for f in d.display.info.pixmap_formats}
    assert formats.get(24) == 32 and d.display.info.image_byte_order == X.LSBFirst, d.display.info
    assert len(d.get_pointer_mapping()) == 5

    s = d.screen()
    w = s.root.create_window(50, 60, 160, 100, 0, s.root_depth, background_pixel=s.white_pixel,
                             event_mask=X.ButtonPressMask | X.ButtonReleaseMask)
    w.set_wm_name("xt-shipped")
    w.map()
    d.sync()
    frame = None
    deadline = time.time() + 10
    while not frame and time.time() < deadline:
        frame = [f for f in ctl.windows() if f["title"] == "xt-shipped" and "visible" in f["flags"]]
        time.sleep(0.05)
    assert frame, "no frame of its own in multi-window mode: %r" % ctl.windows()
    cx, cy, cw, ch = frame[0]["client"]
    ctl("activate " + frame[0]["hwnd"])
    ctl("move %d %d" % (cx + cw // 2, cy + ch // 2))

    # The press comes before its release is even made.
    ctl("button left down")
    got = events(d, X.ButtonPress)
    assert got and got[0].detail == 1, got
    ctl("button left up")
    assert events(d, X.ButtonRelease)

    for delta, button in ((120, 4), (-120, 5), (240, 4)):
        ctl("wheel %d" % delta)
        presses, releases = [], []
        deadline = time.time() + 3
        while time.time() < deadline and len(releases) < abs(delta) // 120:
            d.sync()
            while d.pending_events():
                e = d.next_event()
                (presses if e.type == X.ButtonPress else releases if e.type == X.ButtonRelease else []).append(e)
            time.sleep(0.02)
        want = abs(delta) // 120
        assert [e.detail for e in presses] == [button] * want, (delta, presses)
        assert [e.detail for e in releases] == [button] * want, (delta, releases)
    d.close()
finally:
    ctl.close()
    srv.stop()
print("shipped profile: ok")
