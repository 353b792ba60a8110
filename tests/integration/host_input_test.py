"""Keys, pointer and wheel injected through the control channel reach an X
client as the keymap (QNUS.MAP) and the three-button emulation say."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402

MASK = (X.KeyPressMask | X.KeyReleaseMask | X.ButtonPressMask | X.ButtonReleaseMask | X.PointerMotionMask)

VK_SHIFT, VK_CONTROL, VK_MENU, VK_NUMLOCK = 0x10, 0x11, 0x12, 0x90
VK_HOME, VK_DOWN, VK_NUMPAD7, VK_F1, VK_F12 = 0x24, 0x28, 0x67, 0x70, 0x7B


def events(d, want, timeout=5):
    """Waits until `want` events came (or the time is up); the events."""
    got = []
    deadline = time.time() + timeout
    while len(got) < want and time.time() < deadline:
        d.sync()
        while d.pending_events():
            e = d.next_event()
            if e.type in (X.KeyPress, X.KeyRelease, X.ButtonPress, X.ButtonRelease, X.MotionNotify):
                got.append(e)
        if len(got) < want:
            time.sleep(0.02)
    time.sleep(0.1)
    d.sync()
    while d.pending_events():
        e = d.next_event()
        if e.type in (X.KeyPress, X.KeyRelease, X.ButtonPress, X.ButtonRelease, X.MotionNotify):
            got.append(e)
    return got


def keys(got):
    return [(e.type, e.detail, e.state) for e in got]


class Desk:
    """A server, a client window at (100, 100) of the root and the pointer in it."""

    def __init__(self, profile):
        p = {"DisplayWidth": "1024", "DisplayHeight": "768"}
        p.update(profile)
        self.srv = start_server(profile=p).start()
        self.ctl = Control(self.srv.control_path)
        self.d = display.Display(self.srv.display_name)
        s = self.d.screen()
        self.w = s.root.create_window(100, 100, 300, 200, 0, s.root_depth, background_pixel=s.white_pixel,
                                      event_mask=MASK)
        self.w.map()
        self.d.sync()
        c = self.ctl.main_window()["client"]
        self.ox, self.oy = c[0], c[1]
        self.move(150, 150)  # into the window: crossing, no motion
        self.move(151, 150)
        events(self.d, 1, timeout=2)

    def move(self, x, y):
        self.ctl("move %d %d" % (self.ox + x, self.oy + y))

    def key(self, vk, down, *extra):
        self.ctl("key %d %s %s" % (vk, "down" if down else "up", " ".join(extra)))

    def tap(self, vk, *extra):
        self.key(vk, True, *extra)
        self.key(vk, False, *extra)

    def close(self):
        self.d.close()
        self.ctl.close()
        self.srv.stop()


# ---- keys: the keycodes and state QNUS.MAP gives ----
desk = Desk({"LocalNumLockMode": "0", "MiddleButtonSpeed": "1500"})
try:
    d = desk.d
    cases = [
        ("letter", lambda: desk.tap(ord("A")), [(2, 38, 0), (3, 38, 0)]),
        ("digit", lambda: desk.tap(ord("1")), [(2, 10, 0), (3, 10, 0)]),
        ("punctuation", lambda: desk.tap(0xBD), [(2, 20, 0), (3, 20, 0)]),
        ("function keys", lambda: (desk.tap(VK_F1), desk.tap(VK_F12)), [(2, 67, 0), (3, 67, 0), (2, 96, 0), (3, 96, 0)]),
        ("shifted letter", lambda: (desk.key(VK_SHIFT, True), desk.tap(ord("A")), desk.key(VK_SHIFT, False)),
         [(2, 50, 0), (2, 38, 1), (3, 38, 1), (3, 50, 1)]),
        ("right shift by its scan code", lambda: desk.tap(VK_SHIFT, "scan=54"), [(2, 62, 0), (3, 62, 1)]),
        ("controls", lambda: (desk.tap(VK_CONTROL), desk.tap(VK_CONTROL, "ext")),
         [(2, 37, 0), (3, 37, 4), (2, 105, 0), (3, 105, 4)]),
        ("alt", lambda: desk.tap(VK_MENU), [(2, 64, 0), (3, 64, 8)]),
        # Num Lock follows the Windows toggle: down in X while it is on.
        ("keypad, Num Lock on", lambda: (desk.tap(VK_NUMLOCK), desk.tap(VK_NUMPAD7)),
         [(2, 77, 0), (2, 79, 0x10), (3, 79, 0x10)]),
        ("keypad, Num Lock off", lambda: (desk.tap(VK_NUMLOCK), desk.tap(VK_HOME, "scan=71")),
         [(3, 77, 0x10), (2, 79, 0), (3, 79, 0)]),
        ("the cursor block's Home", lambda: desk.tap(VK_HOME, "ext"), [(2, 110, 0), (3, 110, 0)]),
        # AltGr comes as Control and an extended Alt: only the AltGr keycode.
        ("AltGr", lambda: (desk.ctl.batch(["key 17 down", "key 18 down ext"]),
                           desk.ctl.batch(["key 17 up", "key 18 up ext"])),
         [(2, 108, 0), (3, 108, 8)]),
    ]
    for name, act, want in cases:
        act()
        got = keys(events(d, len(want)))
        assert got == want, (name, got, want)
    # Key events carry the root and window positions of the pointer.
    desk.tap(ord("B"))
    got = events(d, 2)
    assert [(e.root_x, e.root_y, e.event_x, e.event_y) for e in got] == [(151, 150, 51, 50)] * 2, got

    # ---- the pointer ----
    desk.move(160, 170)
    got = events(d, 1)
    assert [(e.type, e.root_x, e.root_y, e.event_x, e.event_y) for e in got] == [(6, 160, 170, 60, 70)], got
    desk.move(160, 170)  # the same place: nothing
    assert events(d, 1, timeout=0.5) == []
    # A quick left click: the held press comes just before the release.
    desk.ctl("button left down")
    desk.ctl("button left up")
    got = events(d, 2)
    assert [(e.type, e.detail, e.event_x, e.event_y) for e in got] == [(4, 1, 60, 70), (5, 1, 60, 70)], got
    desk.ctl("button right down")
    desk.ctl("button right up")
    assert [(e.type, e.detail) for e in events(d, 2)] == [(4, 3), (5, 3)]
    # Left and right within the time-out: one middle press and release.
    for line in ("button left down", "button right down", "button left up", "button right up"):
        desk.ctl(line)
    assert [(e.type, e.detail) for e in events(d, 2)] == [(4, 2), (5, 2)]
    desk.ctl("button middle down")
    desk.ctl("button middle up")
    assert [(e.type, e.detail) for e in events(d, 2)] == [(4, 2), (5, 2)]
    # A press held past the time-out comes alone, then the right press.
    desk.ctl("button left down")
    time.sleep(2.0)
    desk.ctl("button right down")
    got = [(e.type, e.detail) for e in events(d, 2)]
    desk.ctl("button right up")
    desk.ctl("button left up")
    got += [(e.type, e.detail) for e in events(d, 2)]
    assert got == [(4, 1), (4, 3), (5, 3), (5, 1)], got
finally:
    desk.close()

# ---- the wheel: whole notches of 3 lines of the forward line key ----
desk = Desk({"WheelEnabled": "1", "WheelLineForward": str(VK_DOWN), "WheelLineBackward": "0x26"})
try:
    desk.ctl("wheel 60")
    assert events(desk.d, 1, timeout=0.7) == []
    desk.ctl("wheel 60")
    got = keys(events(desk.d, 6))
    # VK_DOWN comes without the extended bit: the keypad's keycode.
    assert got == [(2, 88, 0), (3, 88, 0)] * 3, got
finally:
    desk.close()

desk = Desk({"WheelEnabled": "0", "WheelLineForward": str(VK_DOWN)})
try:
    desk.ctl("wheel 120")
    desk.ctl("wheel 120")
    assert events(desk.d, 1, timeout=0.7) == []
    # With the local Num Lock mode (the default) Num Lock sends nothing.
    desk.tap(VK_NUMLOCK)
    assert events(desk.d, 1, timeout=0.7) == []
finally:
    desk.close()
print("host input: ok")
