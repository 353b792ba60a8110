"""Another program's window covering the server's main window: windows with
backing store keep what it covers once the main window has lost the
activation, windows without are exposed; what a client draws meanwhile is
kept too; a window that gets backing store while covered is saved; after the
main window is active again for the covered-save delay, the saved parts are
given back and no longer held."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402
from xtharness import drain  # noqa: E402

# The desktop answers in RGB, X pixels here are COLORREF-ordered: symmetric
# values read the same either way.
BACK, MARK, INK = 0x00C000, 0xE000E0, 0x20D020


def area(boxes):
    return {(bx + i, by + j) for bx, by, bw, bh in boxes for i in range(bw) for j in range(bh)}


def exposed(evs, w):
    return area([(e.x, e.y, e.width, e.height) for e in evs if e.type == X.Expose and e.window.id == w.id])


srv = start_server(profile={"BackingStore": "1", "ServerOptions": "21", "FastBackingStoreDelay": "1",
                            "DisplayWidth": "640", "DisplayHeight": "480", "Extensions": "0"},
                   env={"XT_DESKTOP_SIZE": "1024x768"}).start()
ctl = Control(srv.control_path)
try:
    ox, oy = ctl.main_window()["client"][:2]
    d = display.Display(srv.display_name)
    s = d.screen()

    def window(x, **kw):
        w = s.root.create_window(x, 100, 120, 80, 0, s.root_depth, background_pixel=BACK, event_mask=X.ExposureMask,
                                 **kw)
        w.map()
        return w

    def fill(w, pixel, x, y, width, height):
        gc = w.create_gc(foreground=pixel)
        w.fill_rectangle(gc, x, y, width, height)
        gc.free()

    def shown(x, y):
        return int(ctl("pixel %d %d" % (ox + x, oy + y))[1:], 16)

    def click(x, y):
        ctl("move %d %d" % (x, y))
        ctl("button 1 down")
        ctl("button 1 up")
        time.sleep(0.2)

    def active():
        return [w["title"] for w in ctl.windows() if w["parent"] == "0x0" and "active" in w["flags"]]

    kept = window(100, backing_store=X.Always)
    lost = window(300)
    drain(d)
    for w in (kept, lost):
        fill(w, MARK, 0, 0, 120, 80)
    drain(d)
    # Another program's window away from the main window takes the
    # activation; the main window's first activation while serving makes
    # its windows live.
    other = ctl("cover 800 600 20 20")
    click(805, 605)
    click(ox + 5, oy + 5)
    time.sleep(3.0)
    click(805, 605)
    assert active() == ["cover"], active()
    drain(d)

    cover = ctl("cover %d %d 300 40" % (ox + 140, oy + 120))
    time.sleep(0.2)
    assert shown(150, 130) != MARK
    fill(kept, INK, 50, 25, 10, 10)  # under the cover
    # Backing store turned on while covered saves what the window shows.
    lost.change_attributes(backing_store=X.Always)
    time.sleep(1.5)
    evs = drain(d)
    assert exposed(evs, lost) == set(), "nothing was hidden from the server's point of view"
    ctl("close " + cover)
    time.sleep(0.3)
    evs = drain(d)
    assert exposed(evs, kept) == set(), sorted(exposed(evs, kept))[:4]
    assert shown(200, 130) == MARK
    assert shown(155, 130) == INK
    # Saved after the cover came: what it hid is lost, the rest is kept.
    assert exposed(evs, lost) == area([(0, 20, 120, 40)]), sorted(exposed(evs, lost))[:4]
    fill(lost, MARK, 0, 0, 120, 80)
    drain(d)

    # A second cover while still inactive: both are kept now.
    cover = ctl("cover %d %d 300 40" % (ox + 140, oy + 150))
    time.sleep(0.2)
    ctl("close " + cover)
    time.sleep(0.3)
    evs = drain(d)
    assert exposed(evs, kept) == set() and exposed(evs, lost) == set()
    assert shown(150, 160) == MARK and shown(350, 160) == MARK

    # Active again for the delay: the saved parts are given back and
    # released, so a cover that comes while active is exposed as usual.
    click(ox + 5, oy + 5)
    assert active() != ["cover"]
    time.sleep(3.0)
    drain(d)
    cover = ctl("cover %d %d 300 40" % (ox + 140, oy + 120))
    time.sleep(0.2)
    ctl("close " + cover)
    time.sleep(0.3)
    evs = drain(d)
    assert exposed(evs, kept) == area([(40, 20, 80, 40)]), sorted(exposed(evs, kept))[:4]
    ctl("close " + other)
    d.close()
    assert srv.alive()
finally:
    ctl.close()
    srv.close()
print("host covered: ok")
