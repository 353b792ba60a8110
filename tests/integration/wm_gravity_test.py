"""Multi-window mode: frames are placed by the client's win_gravity
(WM_NORMAL_HINTS), at map and when the client moves itself, for every
gravity, with and without a border the frame takes away; a withdrawn and
mapped-again window comes back to the same place; a client as large as the
desktop is made to fit it."""
from wm_common import X, Xatom, display, events_of, frame_titled, new_window, root_position, wait_for, wm_server, \
    wm_state

# Halves of the size difference that the reference point keeps, per axis
# (0 the left or top edge, 1 the middle, 2 the right or bottom edge).
GRAVITIES = {1: (0, 0), 2: (1, 0), 3: (2, 0), 4: (0, 1), 5: (1, 1), 6: (2, 1), 7: (0, 2), 8: (1, 2), 9: (2, 2),
             10: "static"}
W, H = 150, 100


def expected_frame(g, x, y, bw, frame):
    """The frame's corner for a client that asks for x, y with border bw."""
    fx, fy, fw, fh = frame["rect"]
    left, top = frame["client"][0] - fx, frame["client"][1] - fy
    if GRAVITIES[g] == "static":
        return x + bw - left, y + bw - top
    hx, hy = GRAVITIES[g]
    return x + (hx * (W + 2 * bw - fw)) // 2, y + (hy * (H + 2 * bw - fh)) // 2


def set_gravity(w, g):
    # The ICCCM's 18 words: flags PPosition | PWinGravity, the gravity last.
    w.change_property(Xatom.WM_NORMAL_HINTS, Xatom.WM_SIZE_HINTS, 32, [0x204] + [0] * 16 + [g])


srv, ctl = wm_server()
try:
    d = display.Display(srv.display_name)
    cases = []
    for g in GRAVITIES:
        for bw in (0, 5):
            name = "g%d b%d" % (g, bw)
            w = new_window(d, 400, 300, W, H, name=name, border=bw)
            set_gravity(w, g)
            w.map()
            cases.append((g, bw, name, w))
    d.sync()

    def corner(name):
        f = frame_titled(ctl, name)
        return f and tuple(f["rect"][:2])

    # Placed at map: the reference point stays where the client put it.
    for g, bw, name, w in cases:
        f = frame_titled(ctl, name)
        assert f, name
        want = expected_frame(g, 400, 300, bw, f)
        assert wait_for(lambda: corner(name) == want), (name, frame_titled(ctl, name), want)
        assert f["client"][2:] == [W, H], f
        assert w.get_geometry().border_width == 0

    # Moved by the client after the map: placed the same way, and told in a
    # synthetic ConfigureNotify where it is, with the border it asked for.
    events_of(d, X.ConfigureNotify, timeout=0.3)
    for g, bw, name, w in cases:
        w.configure(x=500, y=350)
    d.sync()
    for g, bw, name, w in cases:
        want = expected_frame(g, 500, 350, bw, frame_titled(ctl, name))
        assert wait_for(lambda: corner(name) == want), (name, frame_titled(ctl, name), want)
    told = {}
    for e in events_of(d, X.ConfigureNotify, timeout=0.5, match=lambda e: e.send_event):
        told[e.window.id] = (e.x, e.y, e.border_width)
    for g, bw, name, w in cases:
        cx, cy = frame_titled(ctl, name)["client"][:2]
        assert root_position(d, w) == (cx, cy), (name, root_position(d, w), cx, cy)
        assert told.get(w.id) == (cx - bw, cy - bw, bw), (name, told.get(w.id), cx, cy)
        if GRAVITIES[g] == "static":
            assert told[w.id][:2] == (500, 350), (name, told[w.id])

    # Withdrawn and mapped again: the frame comes back where it was.
    before = {name: corner(name) for g, bw, name, w in cases}
    for g, bw, name, w in cases:
        w.unmap()
    d.sync()
    for g, bw, name, w in cases:
        assert wait_for(lambda: wm_state(d, w) == 0 and w.query_tree().parent.id == d.screen().root.id), name
    for g, bw, name, w in cases:
        w.map()
    d.sync()
    for g, bw, name, w in cases:
        assert wait_for(lambda: wm_state(d, w) == 1 and corner(name) == before[name]), \
            (name, frame_titled(ctl, name), before[name])

    # A client as large as the desktop (1280x1024) is placed and sized so
    # that its whole frame is on the desktop; when it then asks for the
    # whole screen itself, its caption and client area stay on the desktop.
    def on_desktop(name, w, whole):
        f = frame_titled(ctl, name)
        fx, fy, fw, fh = f["rect"]
        cx, cy, cw, ch = f["client"]
        assert fy >= 0 and fw <= 1280 and fh <= 1024 and cx >= 0 and cx + cw <= 1280 and cy + ch <= 1024, f
        assert not whole or (fx >= 0 and fx + fw <= 1280 and fy + fh <= 1024), f
        assert cw >= 1280 - 8 and ch >= 1024 - 27, f
        assert wait_for(lambda: (w.get_geometry().width, w.get_geometry().height) == (cw, ch)), (w.get_geometry(), f)
        assert root_position(d, w) == (cx, cy), (root_position(d, w), f)

    for g in (1, 10):
        name = "full g%d" % g
        # The window's own gravity the same: it must not move the client
        # inside its frame as the frame is placed and sized.
        w = new_window(d, 0, 0, 1280, 1024, name=name, win_gravity=X.StaticGravity if g == 10 else g)
        set_gravity(w, g)
        w.map()
        d.sync()
        assert frame_titled(ctl, name), name
        on_desktop(name, w, True)
        events_of(d, X.ConfigureNotify, timeout=0.3)
        w.configure(x=0, y=0, width=1280, height=1024)
        assert events_of(d, X.ConfigureNotify, match=lambda e: e.window.id == w.id), name
        on_desktop(name, w, False)
    assert srv.alive()
    d.close()
    print("wm gravity ok")
finally:
    if not srv.alive():
        print(srv.log_text()[:4000])
    srv.close()
