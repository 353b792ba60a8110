"""Multi-window mode: every mapped top-level gets a Windows frame whose title
is the converted WM_NAME; WM_STATE; the X frame window; size hints and the
placement; the frame moved and sized from the Windows side reaching the
client as synthetic ConfigureNotify; the client's own ConfigureRequests;
override-redirect windows; the manager selection and _MOTIF_WM_INFO."""
import subprocess

from wm_common import X, Xatom, display, events_of, frame_titled, frames, new_window, root_position, wait_for, \
    wm_server, wm_state

srv, ctl = wm_server()
procs = []
try:
    d = display.Display(srv.display_name)
    root = d.screen().root

    # The window manager's selection and _MOTIF_WM_INFO.
    assert d.get_selection_owner(d.intern_atom("WM_S0")).id == root.id
    info_atom = d.intern_atom("_MOTIF_WM_INFO")
    info = root.get_full_property(info_atom, info_atom)
    assert info and info.value[0] == 1 and info.value[1] != 0, info
    again = root.get_full_property(info_atom, info_atom)
    assert again.value[1] == info.value[1]  # the worker window is made once

    # A real client: xlogo, titled by its WM_NAME (STRING).
    procs.append(subprocess.Popen(["xlogo", "-display", srv.display_name, "-geometry", "180x120+300+200"]))
    f = frame_titled(ctl, "xlogo")
    assert f, frames(ctl)
    cx, cy, cw, ch = f["client"]
    assert (cw, ch) == (180, 120), f
    assert (f["rect"][0], f["rect"][1]) == (300, 200), f  # the frame's corner where the client asked

    # Titles from COMPOUND_TEXT and UTF8_STRING; WM_STATE Normal; the X frame.
    ct = d.intern_atom("COMPOUND_TEXT")
    w1 = new_window(d, 40, 60, 160, 90)
    w1.change_property(Xatom.WM_NAME, ct, 8, b"\x1b$)B\xc6\xfc\xcb\xdc win")
    w1.map()
    w2 = new_window(d, 500, 60, 150, 100)
    w2.change_property(Xatom.WM_NAME, d.intern_atom("UTF8_STRING"), 8, "窓 two".encode())
    w2.map()
    d.sync()
    f1 = frame_titled(ctl, "日本 win")
    f2 = frame_titled(ctl, "窓 two")
    assert f1 and f2, frames(ctl)
    assert wait_for(lambda: wm_state(d, w1) == 1), wm_state(d, w1)
    parent = w1.query_tree().parent
    assert parent.id != root.id and parent.query_tree().parent.id == root.id
    assert root_position(d, w1) == tuple(f1["client"][:2]), (root_position(d, w1), f1)

    # The title follows WM_NAME.
    w1.set_wm_name("renamed")
    d.sync()
    assert frame_titled(ctl, "renamed"), frames(ctl)

    # Size hints: the minimum and the increments constrain requests.
    w3 = new_window(d, 700, 400, 120, 100, name="hinted")
    w3.set_wm_normal_hints(flags=0x10 | 0x40 | 0x100, min_width=120, min_height=80, width_inc=7, height_inc=5,
                           base_width=10, base_height=10)
    w3.map()
    d.sync()
    assert frame_titled(ctl, "hinted")
    events_of(d, X.ConfigureNotify, timeout=0.5)
    w3.configure(width=30, height=30)
    d.sync()
    assert wait_for(lambda: (w3.get_geometry().width, w3.get_geometry().height) == (122, 80)), w3.get_geometry()
    w3.configure(width=150, height=121)
    d.sync()
    assert wait_for(lambda: (w3.get_geometry().width, w3.get_geometry().height) == (150, 120)), w3.get_geometry()
    fh = frame_titled(ctl, "hinted")
    assert fh["client"][2:] == [150, 120], fh

    # A move asked by the client moves its frame there.
    w3.configure(x=600, y=300)
    d.sync()
    assert wait_for(lambda: (frame_titled(ctl, "hinted")["rect"][0], frame_titled(ctl, "hinted")["rect"][1]) == (600, 300)), \
        frame_titled(ctl, "hinted")

    # The user drags the frame: the client hears of its new place by a
    # synthetic ConfigureNotify in root coordinates.
    events_of(d, X.ConfigureNotify, timeout=0.3)
    fh = frame_titled(ctl, "hinted")
    ctl("drag %s 40 25" % fh["hwnd"])
    evs = events_of(d, X.ConfigureNotify, match=lambda e: e.window.id == w3.id and e.send_event)
    assert evs, "no synthetic ConfigureNotify"
    moved = frame_titled(ctl, "hinted")
    assert (evs[-1].x, evs[-1].y) == tuple(moved["client"][:2]), (evs[-1].x, evs[-1].y, moved)
    assert moved["rect"][0] == fh["rect"][0] + 40 and moved["rect"][1] == fh["rect"][1] + 25, (fh, moved)
    assert root_position(d, w3) == tuple(moved["client"][:2])

    # Sizing the frame sizes the client, by the increments.
    ctl("drag %s 23 16 size" % moved["hwnd"])
    assert wait_for(lambda: w3.get_geometry().width == 171 and w3.get_geometry().height == 135), w3.get_geometry()
    assert wait_for(lambda: frame_titled(ctl, "hinted")["client"][2:] == [171, 135]), frame_titled(ctl, "hinted")

    # An old-style 15-word WM_NORMAL_HINTS position places a new frame.
    w4 = new_window(d, 0, 0, 100, 100, name="oldstyle")
    w4.change_property(Xatom.WM_NORMAL_HINTS, Xatom.WM_SIZE_HINTS, 32, [0, 250, 350] + [0] * 12)
    w4.map()
    d.sync()
    f4 = frame_titled(ctl, "oldstyle")
    assert f4 and (f4["rect"][0], f4["rect"][1]) == (250, 350), f4

    # Client-supplied lengths: short and oversized hints are taken within
    # their length and never break the window manager.
    w5 = new_window(d, 10, 500, 90, 90, name="short hints")
    w5.change_property(Xatom.WM_NORMAL_HINTS, Xatom.WM_SIZE_HINTS, 32, [0x130])
    w5.change_property(Xatom.WM_HINTS, Xatom.WM_HINTS, 32, [0xFF])
    w5.change_property(d.intern_atom("_MOTIF_WM_HINTS"), d.intern_atom("_MOTIF_WM_HINTS"), 32, [3])
    w5.change_property(d.intern_atom("WM_TRANSIENT_FOR"), Xatom.WINDOW, 32, [w5.id])
    w5.change_property(d.intern_atom("WM_COLORMAP_WINDOWS"), Xatom.WINDOW, 32, [w5.id, 0x12345] * 600)
    w5.change_property(d.intern_atom("_MOTIF_WM_MENU"), Xatom.STRING, 8, b"\"x" * 5000)
    w5.change_property(Xatom.WM_NAME, ct, 8, b"\x1b$(B\x30" + b"\xff" * 9000)
    w5.map()
    d.sync()
    assert wait_for(lambda: wm_state(d, w5) == 1)
    assert srv.alive()

    # An override-redirect window: a Windows window of its own, no X frame,
    # no WM_STATE.
    ow = new_window(d, 900, 700, 60, 40, name="popup", override_redirect=True)
    ow.map()
    d.sync()
    assert wait_for(lambda: any(w["client"] == [900, 700, 60, 40] for w in frames(ctl))), frames(ctl)
    assert ow.query_tree().parent.id == root.id
    assert wm_state(d, ow) is None
    ow.configure(x=910, y=710)
    d.sync()
    assert wait_for(lambda: any(w["client"] == [910, 710, 60, 40] for w in frames(ctl))), frames(ctl)

    # Unmapping withdraws: WM_STATE 0 and the frame hidden; a new map
    # brings it back.
    w2.unmap()
    d.sync()
    assert wait_for(lambda: wm_state(d, w2) == 0)
    assert wait_for(lambda: "visible" not in frame_titled(ctl, "窓 two")["flags"])
    w2.map()
    d.sync()
    assert wait_for(lambda: wm_state(d, w2) == 1)
    assert wait_for(lambda: "visible" in frame_titled(ctl, "窓 two")["flags"])
    assert wait_for(lambda: w2.query_tree().parent.id != root.id)

    # A destroyed window takes its frame with it.
    w4.destroy()
    d.sync()
    assert wait_for(lambda: not frame_titled(ctl, "oldstyle", timeout=0.1)), frames(ctl)
    assert srv.alive()

    # WM_COLORMAP_WINDOWS and f.next_cmap from the system menu: the walk
    # through the list (which colormaps a TrueColor display shows installed
    # is the device's business and not looked at here).
    s = d.screen()
    cm = new_window(d, 800, 100, 200, 150, name="cmaps")
    c2 = s.root.create_colormap(s.root_visual, X.AllocNone)
    sub = cm.create_window(10, 10, 50, 50, 0, s.root_depth, colormap=c2, event_mask=X.ColormapChangeMask)
    sub.map()
    cm.change_property(d.intern_atom("_MOTIF_WM_MENU"), Xatom.STRING, 8, b"Next f.next_cmap\n")
    cm.change_property(d.intern_atom("WM_COLORMAP_WINDOWS"), Xatom.WINDOW, 32, [sub.id, cm.id])
    cm.map()
    d.sync()
    fcm = frame_titled(ctl, "cmaps")
    assert fcm and "active" in fcm["flags"], fcm
    assert wait_for(lambda: d.get_input_focus().focus.id == cm.id), (d.get_input_focus(), hex(cm.id))
    for _ in range(3):
        ctl("sysmenu %s %d" % (fcm["hwnd"], 0x400C))
    sub.destroy()
    ctl("sysmenu %s %d" % (fcm["hwnd"], 0x400C))
    d.sync()
    assert srv.alive()
    d.close()
    print("wm frames ok")
finally:
    for p in procs:
        p.terminate()
        p.wait()
    if not srv.alive():
        print(srv.log_text()[:4000])
    srv.close()
