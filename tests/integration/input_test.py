"""Input over the protocol: xdpyinfo and xmodmap, MappingNotify, crossing
events of WarpPointer across nested windows, focus events, and pointer grabs
that end when their window stops being viewable."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

from Xlib import X, display


def run(srv, *cmd):
    out = subprocess.run(list(cmd) + ["-display", srv.display_name], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, (cmd, out.returncode, out.stderr)
    return out.stdout


def events(d, types, wait=2.0):
    """Events of the given types that arrive until the server is synced."""
    d.sync()
    got = []
    deadline = time.time() + wait
    while d.pending_events() or (not got and time.time() < deadline):
        if not d.pending_events():
            time.sleep(0.02)
            d.sync()
            continue
        e = d.next_event()
        if e.type in types:
            got.append(e)
    return got


def drain(d):
    d.sync()
    while d.pending_events():
        d.next_event()


with XtServer() as srv:
    # Clients that ask for the focus and the mappings at start.
    info = run(srv, "xdpyinfo")
    assert "focus:  PointerRoot" in info, info
    assert "keycode range:    minimum 8, maximum 254" in info, info
    run(srv, "xdpyinfo", "-queryExtensions")
    keys = run(srv, "xmodmap", "-pke")
    assert "keycode  38 = a A" in keys, keys
    mods = run(srv, "xmodmap", "-pm")
    assert "Shift_L (0x32)" in mods and "Control_L (0x25)" in mods, mods

    d = display.Display(srv.display_name)
    root = d.screen().root
    drain(d)

    # A change by another client reaches every client as MappingNotify.
    run(srv, "xmodmap", "-e", "keycode 200 = F13")
    notes = events(d, (X.MappingNotify,))
    assert [(n.request, n.first_keycode, n.count) for n in notes] == [(X.MappingKeyboard, 200, 1)], notes
    assert "keycode 200 = F13" in run(srv, "xmodmap", "-pke")
    run(srv, "xmodmap", "-e", "add mod3 = F13")
    notes = events(d, (X.MappingNotify,))
    assert notes and all(n.request == X.MappingModifier for n in notes), notes
    assert "F13 (0xc8)" in run(srv, "xmodmap", "-pm")

    # Controls set by xset while this client keeps the generation alive.
    run(srv, "xset", "m", "3/1", "6")
    run(srv, "xset", "r", "off")
    run(srv, "xset", "b", "30", "440", "120")
    run(srv, "xset", "c", "40")
    run(srv, "xset", "led", "3")
    pc = d.get_pointer_control()
    assert (pc.accel_num, pc.accel_denom, pc.threshold) == (3, 1, 6), pc
    kc = d.get_keyboard_control()
    assert kc.global_auto_repeat == X.AutoRepeatModeOff, kc
    assert (kc.bell_percent, kc.bell_pitch, kc.bell_duration, kc.key_click_percent) == (30, 440, 120, 40), kc
    assert kc.led_mask == 0x4, kc
    d.bell(50)
    run(srv, "xset", "r", "on")

    # root > a > b > c, and a sibling s of a.
    mask = X.EnterWindowMask | X.LeaveWindowMask | X.FocusChangeMask
    a = root.create_window(100, 100, 400, 400, 0, X.CopyFromParent, event_mask=mask)
    b = a.create_window(50, 50, 200, 200, 0, X.CopyFromParent, event_mask=mask)
    c = b.create_window(50, 50, 100, 100, 0, X.CopyFromParent, event_mask=mask)
    s = root.create_window(600, 100, 200, 200, 0, X.CopyFromParent, event_mask=mask)
    for w in (a, b, c, s):
        w.map()
    root.warp_pointer(110, 110)
    drain(d)

    name = {a.id: "a", b.id: "b", c.id: "c", s.id: "s", 0: "-"}
    crossings = [
        ((250, 250), [("leave", X.NotifyInferior, "a", "-"), ("enter", X.NotifyVirtual, "b", "c"),
                      ("enter", X.NotifyAncestor, "c", "-")]),
        ((700, 200), [("leave", X.NotifyNonlinear, "c", "-"), ("leave", X.NotifyNonlinearVirtual, "b", "c"),
                      ("leave", X.NotifyNonlinearVirtual, "a", "b"), ("enter", X.NotifyNonlinear, "s", "-")]),
        ((160, 160), [("leave", X.NotifyNonlinear, "s", "-"), ("enter", X.NotifyNonlinearVirtual, "a", "b"),
                      ("enter", X.NotifyNonlinear, "b", "-")]),
        ((120, 120), [("leave", X.NotifyAncestor, "b", "-"), ("enter", X.NotifyInferior, "a", "-")]),
    ]
    for (x, y), want in crossings:
        root.warp_pointer(x, y)
        got = [("enter" if e.type == X.EnterNotify else "leave", e.detail, name.get(e.window.id, "?"),
                name.get(e.child.id if e.child else 0, "?"))
               for e in events(d, (X.EnterNotify, X.LeaveNotify))]
        assert got == want, ((x, y), got)
    q = root.query_pointer()
    assert (q.root_x, q.root_y) == (120, 120) and q.child.id == a.id, q

    # Focus from PointerRoot to b with the pointer in a: b's ancestors get
    # NonlinearVirtual, and the pointer's window is not inside b.
    d.set_input_focus(b, X.RevertToParent, X.CurrentTime)
    got = [(e.type, e.detail, name.get(e.window.id, "root")) for e in events(d, (X.FocusIn, X.FocusOut))]
    assert got == [(X.FocusOut, X.NotifyPointer, "a"), (X.FocusIn, X.NotifyNonlinearVirtual, "a"),
                   (X.FocusIn, X.NotifyNonlinear, "b")], got
    f = d.get_input_focus()
    assert f.focus.id == b.id and f.revert_to == X.RevertToParent, f
    b.unmap()
    d.sync()
    assert d.get_input_focus().focus.id == a.id
    b.map()
    drain(d)

    # Windows mapped one at a time under a pointer at (120, 120), inside a:
    # only a map whose window (its border included) takes the point moves
    # the pointer into it; the others send no crossing at all.
    kids = {}
    for key, (x, y, w, h, bw) in (("p1", (0, 0, 10, 10, 0)), ("p2", (17, 17, 10, 10, 5)),
                                  ("p3", (15, 15, 10, 10, 0)), ("p4", (300, 300, 10, 10, 0)),
                                  ("p5", (21, 0, 10, 40, 0))):
        kids[key] = a.create_window(x, y, w, h, bw, X.CopyFromParent, event_mask=mask)
        name[kids[key].id] = key
    d.sync()
    steps = [("p1", [], "-"),
             ("p2", [("leave", X.NotifyInferior, "a", "-"), ("enter", X.NotifyAncestor, "p2", "-")], "p2"),
             ("p4", [], "p2"),
             ("p3", [("leave", X.NotifyNonlinear, "p2", "-"), ("enter", X.NotifyNonlinear, "p3", "-")], "p3"),
             ("p5", [], "p3")]
    for key, want, under in steps:
        kids[key].map()
        got = [("enter" if e.type == X.EnterNotify else "leave", e.detail, name.get(e.window.id, "?"),
                name.get(e.child.id if e.child else 0, "?"))
               for e in events(d, (X.EnterNotify, X.LeaveNotify), wait=0.3)]
        assert got == want, (key, got)
        q = a.query_pointer()
        assert name.get(q.child.id if q.child else 0) == under, (key, q.child)

    # Restacking them under the same pointer (stacking now p5 p3 p4 p2 p1):
    # only a restack of a window whose outer box takes the point can move
    # the pointer; raising or lowering the others sends no crossing.
    restacks = [("raise p1", lambda: kids["p1"].configure(stack_mode=X.Above), [], "p3"),
                ("circulate", lambda: a.circulate(X.RaiseLowest),
                 [("leave", X.NotifyNonlinear, "p3", "-"), ("enter", X.NotifyNonlinear, "p2", "-")], "p2"),
                ("raise p4", lambda: kids["p4"].configure(stack_mode=X.Above), [], "p2"),
                ("lower p5", lambda: kids["p5"].configure(stack_mode=X.Below), [], "p2"),
                ("lower p2", lambda: kids["p2"].configure(stack_mode=X.Below),
                 [("leave", X.NotifyNonlinear, "p2", "-"), ("enter", X.NotifyNonlinear, "p3", "-")], "p3"),
                ("p2 above p3", lambda: kids["p2"].configure(sibling=kids["p3"], stack_mode=X.Above),
                 [("leave", X.NotifyNonlinear, "p3", "-"), ("enter", X.NotifyNonlinear, "p2", "-")], "p2")]
    for key, change, want, under in restacks:
        change()
        got = [("enter" if e.type == X.EnterNotify else "leave", e.detail, name.get(e.window.id, "?"),
                name.get(e.child.id if e.child else 0, "?"))
               for e in events(d, (X.EnterNotify, X.LeaveNotify), wait=0.3)]
        assert got == want, (key, got)
        q = a.query_pointer()
        assert name.get(q.child.id if q.child else 0) == under, (key, q.child)
    for k in kids.values():
        k.destroy()
    drain(d)

    # Pointer grabs: another client's grab is AlreadyGrabbed until the grab
    # window stops being viewable.
    d2 = display.Display(srv.display_name)
    gm = X.ButtonPressMask | X.ButtonReleaseMask
    assert a.grab_pointer(False, gm, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE, X.CurrentTime) == X.GrabSuccess
    r2 = d2.screen().root
    assert r2.grab_pointer(False, gm, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE,
                           X.CurrentTime) == X.AlreadyGrabbed
    a.unmap()
    d.sync()
    assert r2.grab_pointer(False, gm, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE,
                           X.CurrentTime) == X.GrabSuccess
    d2.ungrab_pointer(X.CurrentTime)
    d2.sync()
    hidden = root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
    d.sync()
    assert hidden.grab_pointer(False, gm, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE,
                               X.CurrentTime) == X.GrabNotViewable
    d2.close()
    d.close()
    assert srv.alive()
print("ok")
