"""Multi-window mode, acting as the Windows user: closing frames (with
WM_DELETE_WINDOW, with the confirmation box, without protocols), focus and
WM_TAKE_FOCUS, stacking in both directions, iconic starts, iconify by
WM_CHANGE_STATE and restore, Motif decorations and _MOTIF_WM_MENU items run
from the system menu, xterm and xprop, and a clean shutdown with frames."""
import signal
import subprocess
import time

from wm_common import WM_OPTIONS, X, Xatom, display, events_of, frame_titled, frames, new_window, wait_for, \
    wm_server, wm_state

SC_RESTORE = 0xF120

# With the confirmation before closing a frame (0x4).
srv, ctl = wm_server(options=WM_OPTIONS | 0x4)
procs = []
try:
    d = display.Display(srv.display_name)
    root = d.screen().root
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    take_focus = d.intern_atom("WM_TAKE_FOCUS")

    # WM_DELETE_WINDOW: closing the frame asks the client; Cancel keeps it.
    a = new_window(d, 50, 50, 200, 120, name="alpha")
    a.set_wm_protocols([delete, take_focus])
    a.set_wm_hints(flags=1, input=1)
    a.map()
    d.sync()
    fa = frame_titled(ctl, "alpha")
    assert fa
    ctl("close %s" % fa["hwnd"])  # the box answers Cancel
    assert not events_of(d, X.ClientMessage, timeout=0.5, match=lambda e: e.window.id == a.id and e.data[1][0] == delete)
    ctl("msgbox 1")
    ctl("close %s" % fa["hwnd"])
    msgs = events_of(d, X.ClientMessage, match=lambda e: e.window.id == a.id and e.data[1][0] == delete)
    assert msgs and msgs[0].client_type == protocols, msgs
    assert frame_titled(ctl, "alpha")  # the client decides

    # Focus: a new frame is active and its client has the X focus.
    b = new_window(d, 150, 60, 200, 120, name="beta")
    b.map()
    d.sync()
    fb = frame_titled(ctl, "beta")
    assert "active" in fb["flags"], fb
    assert wait_for(lambda: d.get_input_focus().focus.id == b.id), d.get_input_focus()

    # Activating alpha in Windows (a click on its caption) gives it the X
    # focus, sends WM_TAKE_FOCUS and raises its frame window in X.
    events_of(d, X.ClientMessage, timeout=0.3)
    fa = frame_titled(ctl, "alpha")
    ctl("move %d %d" % (fa["rect"][0] + 40, fa["rect"][1] + 8))
    ctl("button left down")
    ctl("button left up")
    assert wait_for(lambda: "active" in frame_titled(ctl, "alpha")["flags"]), frames(ctl)
    assert events_of(d, X.ClientMessage, match=lambda e: e.window.id == a.id and e.data[1][0] == take_focus)
    assert wait_for(lambda: d.get_input_focus().focus.id == a.id), d.get_input_focus()

    def x_order():
        kids = [c.id for c in root.query_tree().children]
        pa, pb = a.query_tree().parent.id, b.query_tree().parent.id
        return kids.index(pa) > kids.index(pb)  # alpha above beta (children go bottom to top)

    assert wait_for(x_order), "alpha's frame not raised in X"

    # Raising beta in X puts its frame on top in Windows.
    b.configure(stack_mode=X.Above)
    d.sync()

    def windows_order():
        names = [w["title"] for w in frames(ctl)]
        return names.index("beta") < names.index("alpha")

    assert wait_for(windows_order), frames(ctl)
    assert wait_for(lambda: not x_order())

    # CirculateRequest on the root: the lowest mapped window comes up.
    root.circulate(X.RaiseLowest)
    d.sync()
    assert wait_for(x_order), "circulate did not raise alpha"

    # A client without protocols is shut down when its frame closes.
    c = display.Display(srv.display_name)
    cw = new_window(c, 700, 300, 120, 80, name="gamma")
    cw.map()
    c.sync()
    fc = frame_titled(ctl, "gamma")
    ctl("msgbox 1")
    ctl("close %s" % fc["hwnd"])
    assert wait_for(lambda: not frame_titled(ctl, "gamma", timeout=0.1)), frames(ctl)

    def gone():
        try:
            c.sync()
            return False
        except Exception:
            return True

    assert wait_for(gone), "gamma's client still connected"

    # An iconic start: WM_STATE 3, the frame minimised, the client unmapped;
    # the user restores it from the system menu.
    ic = new_window(d, 100, 400, 150, 90, name="sleepy")
    ic.set_wm_hints(flags=2, initial_state=3)
    ic.map()
    d.sync()
    assert wait_for(lambda: wm_state(d, ic) == 3)
    fi = frame_titled(ctl, "sleepy")
    assert fi and "minimized" in fi["flags"], fi
    assert ic.get_attributes().map_state == X.IsUnmapped
    ctl("sysmenu %s %d" % (fi["hwnd"], SC_RESTORE))
    assert wait_for(lambda: wm_state(d, ic) == 1)
    assert wait_for(lambda: ic.get_attributes().map_state == X.IsViewable)
    assert "minimized" not in frame_titled(ctl, "sleepy")["flags"]

    # WM_CHANGE_STATE iconifies; mapping again restores.
    from Xlib.protocol import event as xevent
    ev = xevent.ClientMessage(window=ic, client_type=d.intern_atom("WM_CHANGE_STATE"), data=(32, [3, 0, 0, 0, 0]))
    root.send_event(ev, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    d.sync()
    assert wait_for(lambda: wm_state(d, ic) == 3)
    assert wait_for(lambda: "minimized" in frame_titled(ctl, "sleepy")["flags"])
    ic.map()
    d.sync()
    assert wait_for(lambda: wm_state(d, ic) == 1)
    assert wait_for(lambda: "minimized" not in frame_titled(ctl, "sleepy")["flags"]), frame_titled(ctl, "sleepy")

    # Motif: no decorations gives a frame without caption or border; the
    # _MOTIF_WM_MENU items run their f.* functions from the system menu.
    mh = d.intern_atom("_MOTIF_WM_HINTS")
    bare = new_window(d, 300, 600, 100, 70, name="bare")
    bare.change_property(mh, mh, 32, [2, 0, 0, 0, 0])
    bare.map()
    d.sync()
    # (Windows' smallest frame width may widen it.)
    fbare = wait_for(lambda: next((w for w in frames(ctl) if w["client"][:2] == [300, 600]), None))
    assert fbare and fbare["rect"] == fbare["client"], fbare

    mm = d.intern_atom("_MOTIF_WM_MENU")
    msgs_atom = d.intern_atom("_MOTIF_WM_MESSAGES")
    menu = new_window(d, 600, 500, 160, 100, name="menued")
    menu.change_property(mm, Xatom.STRING, 8, b"Lower _L f.lower\nSay f.send_msg %d\n" % delete)
    menu.set_wm_protocols([msgs_atom])
    menu.change_property(msgs_atom, Xatom.ATOM, 32, [delete])
    menu.map()
    d.sync()
    fm = frame_titled(ctl, "menued")
    assert fm
    kids = lambda: [ch.id for ch in root.query_tree().children]
    frame_m = menu.query_tree().parent.id
    ctl("sysmenu %s %d" % (fm["hwnd"], 0x4007))  # f.lower
    d.sync()
    mapped_frames = lambda: [k for k in kids() if k in (frame_m, a.query_tree().parent.id, b.query_tree().parent.id)]
    assert wait_for(lambda: mapped_frames()[0] == frame_m), mapped_frames()
    ctl("sysmenu %s %d" % (fm["hwnd"], 0x401F))  # f.send_msg WM_DELETE_WINDOW
    got = events_of(d, X.ClientMessage, match=lambda e: e.window.id == menu.id and e.client_type == msgs_atom)
    assert got and got[0].data[1][0] == delete, got

    # xterm, as xprop sees it: WM_STATE Normal and its frame titled.
    procs.append(subprocess.Popen(["xterm", "-display", srv.display_name, "-T", "term one", "-geometry", "40x10+500+500"]))
    assert frame_titled(ctl, "term one", timeout=10), frames(ctl)

    def xprop_state():
        ids = [ch.id for ch in root.query_tree().children]
        for fid in ids:
            for ch in d.create_resource_object("window", fid).query_tree().children:
                n = ch.get_wm_name()
                if n == "term one":
                    out = subprocess.run(["xprop", "-display", srv.display_name, "-id", str(ch.id), "WM_STATE"],
                                         capture_output=True, text=True, timeout=10).stdout
                    return "Normal" in out
        return False

    assert wait_for(xprop_state, timeout=10)

    # The server shuts down cleanly with frames on the desktop.
    assert srv.alive()
    d.close()
    srv.proc.send_signal(signal.SIGTERM)
    rc = srv.proc.wait(10)
    assert rc == 0, rc
    print("wm protocols ok")
finally:
    for p in procs:
        p.terminate()
        try:
            p.wait(5)
        except subprocess.TimeoutExpired:
            p.kill()
    if srv.proc and srv.proc.poll() not in (None, 0):
        print(srv.log_text()[:4000])
    srv.close()
