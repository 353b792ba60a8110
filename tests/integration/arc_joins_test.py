"""Wide arcs of one PolyArc that meet end to start are joined like the corner
of a polyline. Two flat arcs (lines as arcs) turning in each of the eight
ways, drawn with each join style, touch exactly the pixels of the same
corner drawn with PolyLine; the outside of the corner is filled. A curved
arc meeting a flat one at a corner fills the outside of the corner too."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer  # noqa: E402

from Xlib import X, display  # noqa: E402

LW = 12
SIZE = 120
JOINS = {X.JoinMiter: "miter", X.JoinRound: "round", X.JoinBevel: "bevel"}


def flat_arc(p, q):
    """A line from p to q as an arc of zero width or height."""
    (x0, y0), (x1, y1) = p, q
    if y0 == y1:
        # 180 degrees is the left end, 0 the right one.
        a1 = 180 if x0 < x1 else 0
        return (min(x0, x1), y0, abs(x1 - x0), 0, a1 * 64, -180 * 64 if x0 < x1 else 180 * 64)
    # 90 degrees is the top, 270 the bottom.
    a1 = 270 if y0 > y1 else 90
    return (x0, min(y0, y1), 0, abs(y1 - y0), a1 * 64, 180 * 64)


with XtServer() as srv:
    d = display.Display(srv.display_name)
    s = d.screen()
    depth = s.root_depth
    pix = s.root.create_pixmap(SIZE, SIZE, depth)
    clear = pix.create_gc(foreground=0)

    def drawn(draw, join, function=X.GXcopy):
        pix.fill_rectangle(clear, 0, 0, SIZE, SIZE)
        gc = pix.create_gc(foreground=0xFFFFFF if function == X.GXcopy else 0xFFFFFF, line_width=LW,
                           cap_style=X.CapButt, join_style=join, function=function)
        draw(gc)
        gc.free()
        img = pix.get_image(0, 0, SIZE, SIZE, X.ZPixmap, 0xFFFFFFFF)
        step = len(img.data) // (SIZE * SIZE)
        row = len(img.data) // SIZE
        return {(x, y) for y in range(SIZE) for x in range(SIZE)
                if any(img.data[y * row + x * step:y * row + (x + 1) * step])}

    faults = []
    c = SIZE // 2
    # The corner at the middle; the first line comes in from one side, the
    # second leaves at a right angle to either hand.
    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        for turn in (1, -1):
            p = (c - 40 * dx, c - 40 * dy)
            r = (c + 35 * turn * dy, c - 35 * turn * dx)
            arcs = [flat_arc(p, (c, c)), flat_arc((c, c), r)]
            for join, name in JOINS.items():
                for function in (X.GXcopy, X.GXxor):
                    as_arcs = drawn(lambda gc: pix.poly_arc(gc, arcs), join, function)
                    as_line = drawn(lambda gc: pix.poly_line(gc, X.CoordModeOrigin, [p, (c, c), r]), join,
                                    function)
                    if as_arcs != as_line:
                        faults.append((name, function, p, r, "arcs only", sorted(as_arcs - as_line)[:6],
                                       "line only", sorted(as_line - as_arcs)[:6]))

    # A quarter circle that ends going down, followed by a line going left:
    # the outside of the corner (down and to the right of it) is filled by
    # every join style, the miter reaching its corner.
    quarter = (c - 50, c - 90, 100, 100, 90 * 64, -90 * 64)  # from the top to the right end at (c + 50, c - 40)
    line = flat_arc((c + 50, c - 40), (c - 30, c - 40))
    for join, name in JOINS.items():
        got = drawn(lambda gc: pix.poly_arc(gc, [quarter, line]), join)
        outside = [(c + 50 + 2, c - 40 + 2), (c + 50 + 3, c - 40 + 1), (c + 50 + 1, c - 40 + 3)]
        if join == X.JoinMiter:
            outside.append((c + 50 + LW // 2 - 1, c - 40 + LW // 2 - 1))
        missing = [q for q in outside if q not in got]
        if missing:
            faults.append((name, "curved corner", "missing", missing))
    for f in faults:
        print(f)
    assert not faults, "%d corners differ" % len(faults)
    assert srv.alive()
    print("arc joins ok")
