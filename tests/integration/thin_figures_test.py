"""Thin figures touch the same pixels whatever their fill style, function and
plane mask, so an erase with a tiled GC leaves no debris: over a table of
random thin lines, segments, outlines, arcs (every quadrant and direction,
whole ellipses and circles) and filled arcs, drawn solid into a mapped
window and into a pixmap with the shipped drawing choices, then drawn again
with a GC tiled in the background colour, nothing is left. The same figures
drawn by a server whose every drawing choice is exact give the same pixels,
and thin dashed lines and segments (odd dash lists, offsets, CapNotLast) are
erased by a tiled GC too."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.display
import Xlib.X as X

W, H = 160, 120


def figures(seed):
    rnd = random.Random(seed)
    out = []
    for _ in range(150):
        pts = [(rnd.randint(-20, W + 20), rnd.randint(-20, H + 20)) for _ in range(rnd.randint(2, 4))]
        if rnd.random() < 0.2:
            pts.append(pts[0])
        out.append(("line", pts))
    for _ in range(20):
        out.append(("segs", [tuple(rnd.randint(-10, W + 10) for _ in range(4)) for _ in range(3)]))
    for _ in range(60):
        w = rnd.randint(0, 90)
        h = w if rnd.random() < 0.3 else rnd.randint(0, 90)
        a2 = 360 * 64 if rnd.random() < 0.4 else rnd.randint(-400 * 64, 400 * 64)
        out.append(("arc", [(rnd.randint(-20, W - 20), rnd.randint(-20, H - 20), w, h,
                             rnd.randint(-360 * 64, 360 * 64), max(-32768, min(32767, a2)))]))
    for _ in range(10):
        out.append(("rect", [(rnd.randint(-5, W - 20), rnd.randint(-5, H - 20), rnd.randint(0, 60),
                              rnd.randint(0, 50))]))
    return out


def draw(drawable, gc, kind, data):
    if kind == "line":
        drawable.poly_line(gc, X.CoordModeOrigin, data)
    elif kind == "segs":
        drawable.poly_segment(gc, data)
    elif kind == "arc":
        drawable.poly_arc(gc, data)
    elif kind == "fill":
        drawable.poly_fill_arc(gc, data)
    else:
        drawable.poly_rectangle(gc, data)


def pixels(drawable):
    img = drawable.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF)
    raw = img.data
    bpl = len(raw) // H
    bpp = bpl // W
    return [raw[y * bpl + x * bpp:y * bpl + x * bpp + bpp] for y in range(H) for x in range(W)]


class Client:
    def __init__(self, srv):
        self.d = Xlib.display.Display(srv.display_name)
        s = self.d.screen()
        self.root = s.root
        self.depth = s.root_depth
        self.black, self.white = s.black_pixel, s.white_pixel
        self.win = self.root.create_window(20, 20, W, H, 0, self.depth, background_pixel=self.white)
        self.win.map()
        self.pix = self.root.create_pixmap(W, H, self.depth)
        self.tile = self.root.create_pixmap(3, 5, self.depth)
        self.tile.fill_rectangle(self.tile.create_gc(foreground=self.white), 0, 0, 3, 5)
        self.d.sync()

    def clear(self, target):
        target.fill_rectangle(target.create_gc(foreground=self.white), 0, 0, W, H)

    def solid_gc(self, target, **kw):
        return target.create_gc(foreground=self.black, line_width=0, **kw)

    def eraser(self, target, **kw):
        return target.create_gc(foreground=self.black, line_width=0, fill_style=X.FillTiled, tile=self.tile, **kw)


def left_over(c, target, items, make_solid, make_eraser):
    c.clear(target)
    g = make_solid(target)
    for kind, data in items:
        draw(target, g, kind, data)
    drawn = pixels(target)
    e = make_eraser(target)
    for kind, data in items:
        draw(target, e, kind, data)
    after = pixels(target)
    white = pixels_white(c)
    return sum(1 for v in drawn if v != white), [i for i, v in enumerate(after) if v != white]


_white = {}


def pixels_white(c):
    if c.depth not in _white:
        c.clear(c.pix)
        _white[c.depth] = pixels(c.pix)[0]
    return _white[c.depth]


def main():
    items = figures(25)
    fills = [("fill", data) for kind, data in items if kind == "arc"]
    with XtServer() as shipped, XtServer(profile={"GraphicsMode": "0"}) as exact:
        c = Client(shipped)
        x = Client(exact)
        for target_name in ("window", "pixmap"):
            for name, subset in (("lines", [i for i in items if i[0] in ("line", "segs", "rect")]),
                                 ("arcs", [i for i in items if i[0] == "arc"]), ("fills", fills)):
                target = getattr(c, "win" if target_name == "window" else "pix")
                drawn, debris = left_over(c, target, subset, c.solid_gc, c.eraser)
                assert drawn > 0, (target_name, name)
                assert not debris, "%s %s: %d pixels left by the tiled erase, first at %s" % (
                    target_name, name, len(debris), divmod(debris[0], W)[::-1])
                # The exact server draws the same figures the same.
                xt = getattr(x, "win" if target_name == "window" else "pix")
                for cl, tg in ((c, target), (x, xt)):
                    cl.clear(tg)
                    g = cl.solid_gc(tg, function=X.GXxor)
                    for kind, data in subset:
                        draw(tg, g, kind, data)
                a, b = pixels(target), pixels(xt)
                diff = [i for i in range(W * H) if a[i] != b[i]]
                assert not diff, "%s %s: %d pixels differ from the exact drawing, first at %s" % (
                    target_name, name, len(diff), divmod(diff[0], W)[::-1])
        # Dashed: the shipped choices draw the dash records' pixels whatever
        # the fill; a tiled erase takes them all.
        rnd = random.Random(7)
        for round_ in range(12):
            dashes = [rnd.randint(1, 9) for _ in range(rnd.randint(1, 4))]
            offset = rnd.randint(0, 30)
            style = X.LineOnOffDash if round_ % 2 else X.LineDoubleDash
            cap = X.CapNotLast if round_ % 4 < 2 else X.CapButt
            subset = [i for i in items if i[0] in ("line", "segs")][round_ * 10:round_ * 10 + 10]

            def dashed(maker):
                def make(target):
                    g = maker(target, line_style=style, cap_style=cap, background=c.black)
                    g.set_dashes(offset, dashes)
                    return g
                return make

            drawn, debris = left_over(c, c.win, subset, dashed(c.solid_gc), dashed(c.eraser))
            assert drawn > 0
            assert not debris, "dashes %s offset %d style %d cap %d: %d pixels left" % (
                dashes, offset, style, cap, len(debris))
    print("thin figures: 1 passed, 0 failed")


main()
