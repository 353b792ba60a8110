"""Multi-window mode: a top-level's exposures are sent once, however many
host windows take part. A newly mapped window, managed or override-redirect,
with or without backing store, gets one Expose for the whole window (none
when backing store kept it while unmapped); so does a window that another
X window's frame uncovers, a window mapped below an iconic one, and a
window that another program's window uncovers."""
from wm_common import X, display, frame_titled, new_window, wait_for, wm_server

from xtharness import drain

W, H = 190, 70  # wider than the narrowest frame, so that nothing resizes it


def exposures(evs, w):
    return [(e.x, e.y, e.width, e.height, e.count) for e in evs if e.type == X.Expose and e.window.id == w.id]


def exposed_twice(boxes):
    seen, twice = set(), set()
    for x, y, w, h, _ in boxes:
        for p in ((x + i, y + j) for i in range(w) for j in range(h)):
            (twice if p in seen else seen).add(p)
    return twice


srv, ctl = wm_server(profile={"BackingStore": "1"})
try:
    d = display.Display(srv.display_name)
    mask = X.ExposureMask | X.StructureNotifyMask
    whole = [(0, 0, W, H, 0)]

    # (override-redirect, backing store, Expose on the first map, on a map
    # after an unmap)
    cases = [
        (False, X.NotUseful, [whole], [whole]),
        (True, X.NotUseful, [whole], [whole]),
        (False, X.Always, [whole, []], [[]]),
        (True, X.Always, [whole, []], [[]]),
    ]
    for override, bs, first, again in cases:
        w = new_window(d, 200, 150, W, H, name="mapped", mask=mask, override_redirect=override, backing_store=bs)
        drain(d)
        for round, want in (("first", first), ("again", again)):
            w.map()
            got = exposures(drain(d), w)
            assert got in want, (override, bs, round, got)
            w.unmap()
            drain(d)
        w.destroy()
    drain(d)

    # Uncovered by another X window's frame that goes away.
    w = new_window(d, 300, 200, W, H, name="under", mask=mask)
    w.map()
    d.sync()
    f = frame_titled(ctl, "under")
    assert f
    ox, oy = f["client"][:2]
    drain(d)
    other = new_window(d, ox - 20, oy - 20, 100, 100, name="over")
    other.map()
    d.sync()
    assert frame_titled(ctl, "over")
    drain(d)
    other.destroy()
    got = exposures(drain(d), w)
    assert len(got) == 1 and not exposed_twice(got), got

    # Uncovered by another program's window: no part twice.
    cover = ctl("cover %d %d 60 40" % (ox + 30, oy + 10))
    drain(d, 0.4)
    ctl("close " + cover)
    got = exposures(drain(d), w)
    assert got and not exposed_twice(got), got
    w.destroy()

    # Mapped below an iconic window: the host windows after the iconic one
    # in the tree are painted with the map's exposures, not after them.
    popup = new_window(d, 200, 150, W, H, name="popup", mask=mask, override_redirect=True)
    icon = new_window(d, 50, 50, W, H, name="iconic")
    icon.set_wm_hints(flags=2, initial_state=3)  # StateHint, IconicState
    icon.map()
    d.sync()
    assert wait_for(lambda: "minimized" in (frame_titled(ctl, "iconic") or {}).get("flags", []))
    drain(d)
    popup.map()
    got = exposures(drain(d), popup)
    assert got == whole, got

    assert srv.alive()
    d.close()
    print("wm expose ok")
finally:
    if not srv.alive():
        print(srv.log_text()[:4000])
    srv.close()
