"""Solid segments and polylines give the pixels of the general path: over a
table of random short and long segments and polylines (partly outside the
drawable, zero-length ones among them), widths 0 to 20, every cap and join
style, functions that write and that read the destination, a partial plane
mask, unclipped and clipped to one or two rectangles, into a mapped window
and into a pixmap, a solid GC draws what the same GC tiled with a tile of
its foreground draws (the tiled figures take the general code; the solid
copies take the in-place segment walk and the span fills written into the
rows), and what a server whose every drawing choice is exact draws."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.display
import Xlib.X as X

W, H = 160, 120
FG = 0xA5C3E1


def segments(rnd, n, short):
    out = []
    for _ in range(n):
        x, y = rnd.randint(-15, W + 15), rnd.randint(-15, H + 15)
        if short:
            out.append((x, y, x + rnd.randint(-12, 12), y + rnd.randint(-12, 12)))
        else:
            out.append((x, y, rnd.randint(-15, W + 15), rnd.randint(-15, H + 15)))
    return out


def polyline(rnd, short):
    pts = [(rnd.randint(-10, W + 10), rnd.randint(-10, H + 10))]
    for _ in range(rnd.randint(1, 12)):
        if short:
            x, y = pts[-1]
            pts.append((x + rnd.randint(-14, 14), y + rnd.randint(-14, 14)))
        else:
            pts.append((rnd.randint(-10, W + 10), rnd.randint(-10, H + 10)))
    if len(pts) > 2 and rnd.random() < 0.2:
        pts.append(pts[0])
    return pts


def cases():
    rnd = random.Random(41)
    out = []
    for i in range(48):
        width = (0, 0, 0, 1, 1, 2, 3, 5, 10, 20)[i % 10] if i < 40 else rnd.randint(0, 20)
        function = (X.GXcopy, X.GXcopy, X.GXxor, X.GXand, X.GXcopyInverted, X.GXor)[i % 6]
        clip = (None, None, [(5, 4, 120, 90)], [(0, 0, 70, 50), (60, 55, 100, 60)])[i % 4]
        short = i % 3 != 2
        out.append({
            "width": width,
            "cap": (X.CapNotLast, X.CapButt, X.CapRound, X.CapProjecting)[rnd.randint(0, 3)],
            "join": (X.JoinMiter, X.JoinRound, X.JoinBevel)[rnd.randint(0, 2)],
            "function": function,
            "plane_mask": 0xFFFFFFFF if i % 5 else 0x00F0F0F3,
            "clip": clip,
            "segs": segments(rnd, rnd.randint(1, 60), short),
            "lines": [polyline(rnd, short) for _ in range(rnd.randint(1, 4))],
        })
    return out


def pixels(drawable):
    img = drawable.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF)
    return bytes(img.data)


class Client:
    def __init__(self, srv):
        self.d = Xlib.display.Display(srv.display_name)
        s = self.d.screen()
        self.root = s.root
        self.depth = s.root_depth
        self.win = self.root.create_window(20, 20, W, H, 0, self.depth, background_pixel=s.white_pixel)
        self.win.map()
        self.pix = self.root.create_pixmap(W, H, self.depth)
        # A tile of the foreground: tiled figures draw the solid ones' pixels.
        self.tile = self.root.create_pixmap(5, 3, self.depth)
        self.tile.fill_rectangle(self.tile.create_gc(foreground=FG), 0, 0, 5, 3)
        self.d.sync()

    def paint(self, target, c, fill):
        # A noisy start, so that functions reading the destination show.
        base = target.create_gc(foreground=0x808080)
        target.fill_rectangle(base, 0, 0, W, H)
        for k in range(0, W, 8):
            target.fill_rectangle(target.create_gc(foreground=(k * 0x10307) & 0xFFFFFF), k, 0, 4, H)
        g = target.create_gc(foreground=FG, background=0x3C1F07, line_width=c["width"], cap_style=c["cap"],
                             join_style=c["join"], function=c["function"], plane_mask=c["plane_mask"],
                             fill_style=fill, tile=self.tile, ts_x_origin=-3, ts_y_origin=5)
        if c["clip"]:
            g.set_clip_rectangles(0, 0, c["clip"], X.Unsorted)
        target.poly_segment(g, c["segs"])
        for pts in c["lines"]:
            target.poly_line(g, X.CoordModeOrigin, pts)
        return pixels(target)


def main():
    with XtServer() as shipped, XtServer(profile={"GraphicsMode": "0"}) as exact:
        a, b = Client(shipped), Client(exact)
        checked = 0
        for target in ("win", "pix"):
            for i, c in enumerate(cases()):
                solid = a.paint(getattr(a, target), c, X.FillSolid)
                for name, other in (("tiled", a.paint(getattr(a, target), c, X.FillTiled)),
                                    ("exact server", b.paint(getattr(b, target), c, X.FillSolid))):
                    if solid == other:
                        continue
                    bpp = len(solid) // (W * H)
                    first = next(k for k in range(len(solid)) if solid[k] != other[k]) // bpp
                    raise AssertionError("%s case %d (width %d cap %d join %d function %d clip %s): the solid "
                                         "drawing differs from the %s one, first at %s" % (
                                             target, i, c["width"], c["cap"], c["join"], c["function"], c["clip"],
                                             name, divmod(first, W)[::-1]))
                checked += 1
        assert checked == 96
    print("line shapes: 1 passed, 0 failed")


main()
