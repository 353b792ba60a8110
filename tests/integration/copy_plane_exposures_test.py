"""CopyPlane from a deep window reports the parts of the source that a
sibling hides with GraphicsExpose, as CopyArea does, and its bits come from
the chosen plane."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from Xlib import X, display  # noqa: E402

from xtharness import XtServer  # noqa: E402


def copy_events(d, timeout=2.0):
    deadline = time.time() + timeout
    d.sync()
    while time.time() < deadline:
        while d.pending_events():
            e = d.next_event()
            if e.type in (X.GraphicsExpose, X.NoExpose):
                yield e
                if e.type == X.NoExpose or e.count == 0:
                    return
        time.sleep(0.01)


with XtServer() as srv:
    d = display.Display(srv.display_name)
    s = d.screen()
    src = s.root.create_window(10, 10, 200, 100, 0, s.root_depth, background_pixel=0x000001)
    cover = s.root.create_window(160, 10, 100, 100, 0, s.root_depth, background_pixel=0xFF0000)
    src.map()
    cover.map()
    d.sync()
    time.sleep(0.3)
    dst = s.root.create_pixmap(200, 100, s.root_depth)
    gc = dst.create_gc(foreground=0xFFFFFF, background=0x000000, graphics_exposures=True)
    cases = [
        # (what, copy, expected exposed columns)
        ("CopyArea", lambda: dst.copy_area(gc, src, 0, 0, 200, 100, 0, 0), (150, 200)),
        ("CopyPlane", lambda: dst.copy_plane(gc, src, 0, 0, 200, 100, 0, 0, 1), (150, 200)),
        ("CopyPlane of a visible part", lambda: dst.copy_plane(gc, src, 0, 0, 100, 100, 0, 0, 1), None),
    ]
    for what, copy, cols in cases:
        copy()
        evs = list(copy_events(d))
        if cols is None:
            assert [e.type for e in evs] == [X.NoExpose], (what, evs)
            continue
        boxes = [(e.x, e.y, e.width, e.height) for e in evs if e.type == X.GraphicsExpose]
        assert boxes, (what, evs)
        xs = (min(b[0] for b in boxes), max(b[0] + b[2] for b in boxes))
        ys = (min(b[1] for b in boxes), max(b[1] + b[3] for b in boxes))
        assert xs == cols and ys == (0, 100), (what, boxes)
    # The copied plane: the source's pixel 1 has bit 0 set, so the visible
    # part takes the foreground.
    dst.copy_plane(gc, src, 0, 0, 100, 100, 0, 0, 1)
    img = dst.get_image(10, 10, 1, 1, X.ZPixmap, 0xFFFFFF)
    assert img.data[:3] == b"\xff\xff\xff", img.data
    d.close()
