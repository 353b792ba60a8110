"""Multi-window mode, the window manager's rules seen from clients:
synthetic UnmapNotify withdrawal, transients of an iconic owner, border
widths of decorated windows, the two forms of WM_NORMAL_HINTS positions,
cascade placement, closing a client that announces only WM_SAVE_YOURSELF,
and colormap windows on a palette display."""
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event as xevent

from wm_common import WM_OPTIONS, events_of, frame_titled, frames, new_window, root_position, wait_for, wm_server, \
    wm_state

SC_RESTORE = 0xF120
SC_MINIMIZE = 0xF020
SC_SIZE, SC_MAXIMIZE = 0xF000, 0xF030
REDIRECT = X.SubstructureRedirectMask | X.SubstructureNotifyMask


def part_rules():
    srv, ctl = wm_server()
    try:
        d = display.Display(srv.display_name)
        root = d.screen().root

        # With Motif support the root offers the icon sizes, with increments
        # that clients may divide by.
        sizes = root.get_full_property(Xatom.WM_ICON_SIZE, Xatom.WM_ICON_SIZE)
        assert sizes and list(sizes.value) == [32, 32, 32, 32, 1, 1], sizes

        # A synthetic UnmapNotify from a configure is ignored; one without
        # the flag withdraws the window (the ICCCM's withdrawal).
        w = new_window(d, 100, 100, 120, 80, name="withdrawn")
        w.map()
        d.sync()
        assert wait_for(lambda: wm_state(d, w) == 1)
        root.send_event(xevent.UnmapNotify(window=w, event=root, from_configure=True), event_mask=REDIRECT)
        d.sync()
        time.sleep(0.3)
        assert wm_state(d, w) == 1
        assert "visible" in frame_titled(ctl, "withdrawn")["flags"]
        root.send_event(xevent.UnmapNotify(window=w, event=root, from_configure=False), event_mask=REDIRECT)
        d.sync()
        assert wait_for(lambda: wm_state(d, w) == 0)
        assert wait_for(lambda: "visible" not in frame_titled(ctl, "withdrawn")["flags"])

        # A transient mapped while its owner is iconic waits, iconic and
        # unmapped, until the owner is restored.
        owner = new_window(d, 300, 100, 150, 100, name="owner")
        owner.set_wm_hints(flags=2, initial_state=3)
        owner.map()
        d.sync()
        assert wait_for(lambda: wm_state(d, owner) == 3)
        t = new_window(d, 320, 140, 100, 60, name="dialog")
        t.change_property(Xatom.WM_TRANSIENT_FOR, Xatom.WINDOW, 32, [owner.id])
        t.map()
        d.sync()
        assert wait_for(lambda: wm_state(d, t) == 3), wm_state(d, t)
        assert t.get_attributes().map_state == X.IsUnmapped
        fo = frame_titled(ctl, "owner")
        ctl("sysmenu %s %d" % (fo["hwnd"], SC_RESTORE))
        assert wait_for(lambda: wm_state(d, owner) == 1)
        assert wait_for(lambda: wm_state(d, t) == 1), wm_state(d, t)
        assert wait_for(lambda: t.get_attributes().map_state == X.IsViewable)
        ft = frame_titled(ctl, "dialog")
        assert ft and "visible" in ft["flags"], ft

        # A decorated window keeps border width 0, whatever it asks.
        b = new_window(d, 500, 100, 100, 60, name="bordered")
        b.configure(border_width=7)
        b.map()
        d.sync()
        assert frame_titled(ctl, "bordered")
        assert wait_for(lambda: b.get_geometry().border_width == 0), b.get_geometry()
        b.configure(border_width=5)
        d.sync()
        time.sleep(0.2)
        assert b.get_geometry().border_width == 0, b.get_geometry()

        # WM_NORMAL_HINTS: the old 15-word form gives the frame's position,
        # the 18-word form's position words are ignored.
        old = new_window(d, 40, 600, 100, 60, name="fifteen")
        old.change_property(Xatom.WM_NORMAL_HINTS, Xatom.WM_SIZE_HINTS, 32, [0, 250, 350] + [0] * 12)
        old.map()
        new = new_window(d, 40, 600, 100, 60, name="eighteen")
        new.change_property(Xatom.WM_NORMAL_HINTS, Xatom.WM_SIZE_HINTS, 32, [0, 250, 350] + [0] * 15)
        new.map()
        d.sync()
        f15, f18 = frame_titled(ctl, "fifteen"), frame_titled(ctl, "eighteen")
        assert f15 and (f15["rect"][0], f15["rect"][1]) == (250, 350), f15
        assert f18 and (f18["rect"][0], f18["rect"][1]) == (40, 600), f18

        # Minimised from Windows: Iconic, unmapped, the frame titled by the
        # icon name; restored: the title again.
        named = new_window(d, 700, 100, 120, 70, name="named")
        named.set_wm_icon_name("tiny")
        named.map()
        d.sync()
        fn = frame_titled(ctl, "named")
        assert fn
        ctl("sysmenu %s %d" % (fn["hwnd"], SC_MINIMIZE))
        assert wait_for(lambda: wm_state(d, named) == 3)
        assert wait_for(lambda: frame_titled(ctl, "tiny", timeout=0.1)), frames(ctl)
        assert wait_for(lambda: named.get_attributes().map_state == X.IsUnmapped)
        ctl("sysmenu %s %d" % (fn["hwnd"], SC_RESTORE))
        assert wait_for(lambda: wm_state(d, named) == 1)
        assert frame_titled(ctl, "named")
        assert wait_for(lambda: named.get_attributes().map_state == X.IsViewable)

        # The X focus given to a client activates its frame.
        assert wait_for(lambda: "active" in frame_titled(ctl, "named")["flags"])
        d.set_input_focus(b, X.RevertToNone, X.CurrentTime)
        d.sync()
        assert wait_for(lambda: "active" in frame_titled(ctl, "bordered")["flags"]), frames(ctl)

        # Modality by _MOTIF_WM_HINTS: an application-modal transient
        # disables its leader's frame, a system-modal window every other one;
        # both end when the window goes.
        mh = d.intern_atom("_MOTIF_WM_HINTS")
        am = new_window(d, 720, 140, 80, 50, name="app modal")
        am.change_property(Xatom.WM_TRANSIENT_FOR, Xatom.WINDOW, 32, [named.id])
        am.change_property(mh, mh, 32, [0x4, 0, 0, 1, 0])
        am.map()
        d.sync()
        assert wait_for(lambda: "disabled" in frame_titled(ctl, "named")["flags"]), frames(ctl)
        assert "disabled" not in frame_titled(ctl, "bordered")["flags"]
        am.unmap()
        d.sync()
        assert wait_for(lambda: "disabled" not in frame_titled(ctl, "named")["flags"]), frames(ctl)
        sm = new_window(d, 900, 300, 80, 50, name="sys modal")
        sm.change_property(mh, mh, 32, [0x4, 0, 0, 2, 0])
        sm.map()
        d.sync()
        assert wait_for(lambda: all("disabled" in frame_titled(ctl, t)["flags"] for t in ("named", "bordered"))), \
            frames(ctl)
        assert "disabled" not in frame_titled(ctl, "sys modal")["flags"]
        sm.destroy()
        d.sync()
        assert wait_for(lambda: not any("disabled" in frame_titled(ctl, t)["flags"] for t in ("named", "bordered"))), \
            frames(ctl)

        # The system menu offers what the Motif functions allow: move and
        # close only, here (minimising was offered to the window above).
        def has_item(f, command):
            try:
                ctl("sysmenu %s %d" % (f["hwnd"], command))
                return True
            except AssertionError:
                return False

        limited = new_window(d, 900, 500, 120, 80, name="limited")
        limited.change_property(mh, mh, 32, [0x1, 0x4 | 0x20, 0, 0, 0])
        limited.map()
        d.sync()
        fl = frame_titled(ctl, "limited")
        assert fl
        assert [has_item(fl, c) for c in (SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE)] == [False, False, False]

        # The user cannot size a frame past the client's maximum size.
        capped = new_window(d, 100, 700, 150, 100, name="capped")
        capped.set_wm_normal_hints(flags=0x20, max_width=200, max_height=140)
        capped.map()
        d.sync()
        fc = frame_titled(ctl, "capped")
        assert fc
        ctl("drag %s 300 300 size" % fc["hwnd"])
        time.sleep(0.3)
        assert wait_for(lambda: frame_titled(ctl, "capped")["client"][2:] == [200, 140]), frame_titled(ctl, "capped")
        assert wait_for(lambda: (capped.get_geometry().width, capped.get_geometry().height) == (200, 140))

        # WM_TAKE_FOCUS without the input hint: activating the frame asks
        # the client and leaves the X focus alone.
        tf = d.intern_atom("WM_TAKE_FOCUS")
        shy = new_window(d, 400, 700, 120, 80, name="shy")
        shy.set_wm_protocols([tf])
        shy.set_wm_hints(flags=1, input=0)
        shy.map()
        d.sync()
        fs = frame_titled(ctl, "shy")
        assert fs
        d.set_input_focus(b, X.RevertToNone, X.CurrentTime)
        d.sync()
        assert wait_for(lambda: "active" in frame_titled(ctl, "bordered")["flags"])
        events_of(d, X.ClientMessage, timeout=0.2)
        ctl("move %d %d" % (fs["rect"][0] + 30, fs["rect"][1] + 8))
        ctl("button left down")
        ctl("button left up")
        assert wait_for(lambda: "active" in frame_titled(ctl, "shy")["flags"]), frames(ctl)
        assert events_of(d, X.ClientMessage, match=lambda e: e.window.id == shy.id and e.data[1][0] == tf)
        assert d.get_input_focus().focus.id != shy.id

        # Keys typed into an active frame reach its client.
        typed = new_window(d, 600, 800, 120, 80, name="typed", mask=X.KeyPressMask | X.KeyReleaseMask)
        typed.map()
        d.sync()
        assert wait_for(lambda: "active" in frame_titled(ctl, "typed")["flags"])
        assert wait_for(lambda: d.get_input_focus().focus.id == typed.id)
        events_of(d, X.KeyPress, timeout=0.2)
        ctl("key %d down" % ord("A"))
        ctl("key %d up" % ord("A"))
        keys = events_of(d, X.KeyPress, match=lambda e: e.window.id == typed.id)
        assert keys and d.keycode_to_keysym(keys[0].detail, 0) == ord("a"), keys
        assert srv.alive()
        d.close()
    finally:
        if not srv.alive():
            print(srv.log_text()[:4000])
        srv.close()


def part_cascade_and_save_yourself():
    # Cascade placement (0x200), and a close delay of three seconds (the
    # host's one-second tick counts it, so it ends after two to three).
    srv, ctl = wm_server(options=WM_OPTIONS | 0x200, profile={"QuitTimeout": "3"})
    try:
        d = display.Display(srv.display_name)
        first = new_window(d, 200, 150, 160, 100, name="first")
        first.map()
        d.sync()
        f1 = frame_titled(ctl, "first")
        assert f1 and (f1["rect"][0], f1["rect"][1]) == (200, 150), f1  # the first keeps its place
        top = f1["client"][1] - f1["rect"][1]
        second = new_window(d, 10, 10, 160, 100, name="second")
        second.map()
        d.sync()
        f2 = frame_titled(ctl, "second")
        assert f2 and f2["client"][:2] == [f1["client"][0] + top, f1["client"][1] + top], (f1, f2)
        # At the right edge the next one starts again at x 0.
        wide = new_window(d, 10, 10, 1200, 100, name="wide")
        wide.map()
        d.sync()
        fw = frame_titled(ctl, "wide")
        assert fw and fw["rect"][0] == 0, fw
        assert fw["client"][1] == f2["client"][1] + top, (f2, fw)

        # Only WM_SAVE_YOURSELF: closing the frame asks the client to save
        # and shuts it down after the delay ...
        c = display.Display(srv.display_name)
        sy = c.intern_atom("WM_SAVE_YOURSELF")
        cw = new_window(c, 600, 400, 100, 60, name="saver")
        cw.set_wm_protocols([sy])
        cw.map()
        c.sync()
        fs = frame_titled(ctl, "saver")
        closed = time.time()
        ctl("close %s" % fs["hwnd"])
        got = events_of(c, X.ClientMessage, match=lambda e: e.window.id == cw.id and e.data[1][0] == sy)
        assert got, "no WM_SAVE_YOURSELF"

        def gone(conn):
            try:
                conn.get_input_focus()
                return False
            except Exception:
                return True

        time.sleep(1.0)
        assert not gone(c), "shut down before the delay"
        assert wait_for(lambda: gone(c), timeout=8)
        assert time.time() - closed >= 1.9

        # ... or at once when it rewrites WM_COMMAND.
        c2 = display.Display(srv.display_name)
        sy2 = c2.intern_atom("WM_SAVE_YOURSELF")
        cw2 = new_window(c2, 600, 400, 100, 60, name="quick saver")
        cw2.set_wm_protocols([sy2])
        cw2.map()
        c2.sync()
        fq = frame_titled(ctl, "quick saver")
        ctl("close %s" % fq["hwnd"])
        assert events_of(c2, X.ClientMessage, match=lambda e: e.window.id == cw2.id and e.data[1][0] == sy2)
        saved = time.time()
        cw2.change_property(Xatom.WM_COMMAND, Xatom.STRING, 8, b"saver\0")
        c2.flush()
        assert wait_for(lambda: gone(c2), timeout=1.5)
        assert time.time() - saved < 1.5
        assert srv.alive()
        d.close()
    finally:
        if not srv.alive():
            print(srv.log_text()[:4000])
        srv.close()


def part_colormap_windows():
    # A palette display, colormaps following the pointer.
    srv, ctl = wm_server(profile={"ColormapPolicy": "1"}, env={"XT_DISPLAY_DEPTH": "8"})
    try:
        d = display.Display(srv.display_name)
        s = d.screen()
        root = s.root
        assert s.root_depth == 8
        maps = {}

        def installed():
            ids = [c.id for c in root.list_installed_colormaps()]
            return [n for n, c in maps.items() if c.id in ids]

        cw = new_window(d, 300, 300, 200, 120, name="cmaps")
        maps["client"] = root.create_colormap(s.root_visual, X.AllocNone)
        cw.change_attributes(colormap=maps["client"])
        subs = {}
        for n, x in (("A", 10), ("B", 110)):
            maps[n] = root.create_colormap(s.root_visual, X.AllocNone)
            subs[n] = cw.create_window(x, 10, 80, 80, 0, s.root_depth, colormap=maps[n])
            subs[n].map()
        cw.change_property(d.intern_atom("_MOTIF_WM_MENU"), Xatom.STRING, 8, b"Next f.next_cmap\nPrev f.prev_cmap\n")
        cw.change_property(d.intern_atom("WM_COLORMAP_WINDOWS"), Xatom.WINDOW, 32,
                           [subs["A"].id, subs["B"].id, cw.id])
        cw.map()
        d.sync()
        f = frame_titled(ctl, "cmaps")
        assert f and "active" in f["flags"], f
        assert wait_for(lambda: d.get_input_focus().focus.id == cw.id)
        assert wait_for(lambda: installed() == ["A"]), installed()  # the first entry
        walk = []
        for _ in range(3):
            ctl("sysmenu %s %d" % (f["hwnd"], 0x400C))
            d.sync()
            want = ["B", "client", "A"][len(walk)]
            assert wait_for(lambda: installed() == [want]), (walk, installed())
            walk.append(want)
        ctl("sysmenu %s %d" % (f["hwnd"], 0x4013))  # back from the first to the last entry
        assert wait_for(lambda: installed() == ["client"]), installed()
        # The pointer entering B installs B's colormap.
        bx, by = root_position(d, subs["B"])
        ctl("move %d %d" % (bx + 40, by + 40))
        assert wait_for(lambda: installed() == ["B"]), installed()
        ax, ay = root_position(d, subs["A"])
        ctl("move %d %d" % (ax + 40, ay + 40))
        assert wait_for(lambda: installed() == ["A"]), installed()
        assert srv.alive()
        d.close()
    finally:
        if not srv.alive():
            print(srv.log_text()[:4000])
        srv.close()


part_rules()
part_cascade_and_save_yourself()
part_colormap_windows()
print("wm rules ok")
