"""Stippled, opaque-stippled and tiled drawing keeps exact pixels whatever
was drawn before it in the same server, with the GDI object budget at its
lowest level and held over it by brushes that many GCs use, so that the
cache trims between and inside requests: PolyText8,
filled rectangles, wide lines and points through all-ones and patterned
stipples and tiles (sizes that are brushes and sizes that are enlarged),
several functions, a partial plane mask, unclipped and cut by one and by
several boxes, at two pattern origins, into a pixmap and a window. Every
GC goes as soon as its draw is done (an enlarged stipple goes with it), and
a many-point PolyPoint in a new colour follows (after the pixels are read),
so that a new brush asks the cache for room before the next case. Each case is compared with the same sequence on a
server whose drawing takes the exact paths only, and a fill through an
all-ones stipple with the same figure drawn solid."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.display
import Xlib.X as X

W, H = 240, 48
FG, BG = 0xC02060, 0x30A057
LINE = bytes(32 + (i * 11) % 95 for i in range(34))


def pattern(kind):
    return {
        "ones16": (16, 16, lambda x, y: 1),
        "ones5x3": (5, 3, lambda x, y: 1),
        "ones240": (W, H, lambda x, y: 1),
        "check8": (8, 8, lambda x, y: (x + y) & 1),
        "p16": (16, 16, lambda x, y: (x ^ y) & 4 == 0 or x == 13),
        "odd37x21": (37, 21, lambda x, y: (x * x + 3 * y) % 7 < 3),
    }[kind]


class Client:
    def __init__(self, srv, hold):
        self.d = Xlib.display.Display(srv.display_name)
        s = self.d.screen()
        self.root = s.root
        self.depth = s.root_depth
        self.win = self.root.create_window(20, 20, W, H, 0, self.depth, background_pixel=s.white_pixel)
        self.win.map()
        self.pix = self.root.create_pixmap(W, H, self.depth)
        self.font = self.d.open_font("8x13")
        self.colour = 0
        # Brushes the cache can never release (a hundred GCs and more use
        # each) keep it over the budget: every new object makes it trim.
        self.held = []
        for i in range(4000 if hold else 0):
            for t in (self.win, self.pix):
                g = t.create_gc(foreground=((i % 40) * 6 * 0x10307 + 0x55) & 0xFFFFFF)
                t.fill_rectangle(g, 0, 0, 1, 1)
                self.held.append(g)
        self.d.sync()

    def pattern_pixmap(self, kind, depth):
        w, h, bit = pattern(kind)
        p = self.root.create_pixmap(w, h, depth)
        off = p.create_gc(foreground=0 if depth == 1 else 0x3070A0)
        on = p.create_gc(foreground=1 if depth == 1 else 0xE0C010)
        p.fill_rectangle(off, 0, 0, w, h)
        pts = [(x, y) for y in range(h) for x in range(w) if bit(x, y)]
        for i in range(0, len(pts), 500):
            p.poly_point(on, X.CoordModeOrigin, pts[i:i + 500])
        off.free()
        on.free()
        return p

    def points(self, target):
        # Many points (drawn through a bitmap of them) in a colour not used
        # before, with a function that needs the brush form: a new brush.
        self.colour += 1
        g = target.create_gc(foreground=(self.colour * 0x2F1B07) & 0xFFFFFF, function=X.GXnor)
        target.poly_point(g, X.CoordModeOrigin, [(3 + (k * 7) % 230, 1 + (k * 5) % 45) for k in range(150)])
        g.free()

    def paint(self, target, case):
        op, fill, kind, function, plane_mask, clip, origin = case
        base = target.create_gc(foreground=0x808080)
        target.fill_rectangle(base, 0, 0, W, H)
        for k in range(0, W, 6):
            base.change(foreground=(k * 0x10307 + 0x55) & 0xFFFFFF)
            target.fill_rectangle(base, k, 0, 3, H)
        base.free()
        values = dict(foreground=FG, background=BG, function=function, plane_mask=plane_mask, font=self.font,
                      ts_x_origin=origin[0], ts_y_origin=origin[1])
        pat = None
        if fill == "tiled":
            pat = self.pattern_pixmap(kind, self.depth)
            values.update(fill_style=X.FillTiled, tile=pat)
        elif fill != "solid":
            pat = self.pattern_pixmap(kind, 1)
            values.update(fill_style=X.FillStippled if fill == "stippled" else X.FillOpaqueStippled, stipple=pat)
        g = target.create_gc(**values)
        if clip:
            g.set_clip_rectangles(0, 0, clip, X.Unsorted)
        if pat:
            pat.free()
        if op == "text":
            target.poly_text(g, 8, 14, [LINE])
            target.poly_text(g, -5, 42, [LINE])
        elif op == "rects":
            target.poly_fill_rectangle(g, [(3, 2, 50, 40), (40, 10, 100, 30), (150, 0, 90, 48)])
        elif op == "wide":
            g.change(line_width=5)
            target.poly_line(g, X.CoordModeOrigin, [(5, 40), (100, 3), (200, 45), (230, 10)])
        g.free()
        img = bytes(target.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF).data)
        self.points(target)
        return img


def cases():
    clips = (None, [(13, 9, 190, 17)], [(0, 0, 90, 16), (95, 0, 40, 30), (140, 14, 100, 34), (3, 30, 60, 10)])
    for op in ("text", "rects", "wide"):
        for fill, kinds in (("stippled", ("ones16", "ones5x3", "ones240", "p16", "odd37x21")),
                            ("opaque", ("ones16", "check8", "p16", "odd37x21")),
                            ("tiled", ("p16", "odd37x21"))):
            for kind in kinds:
                for function in (X.GXcopy, X.GXnor, X.GXxor, X.GXandInverted, X.GXnand):
                    for plane_mask in (0xFFFFFF, 0xF0F00F):
                        for clip in clips:
                            for origin in ((0, 0), (3, 5)):
                                yield op, fill, kind, function, plane_mask, clip, origin


def main():
    checked = 0
    # Level 0 trims every object as soon as nothing holds it; level 1, held
    # over its budget, trims inside the drawings too.
    for level, hold in (("0", False), ("1", True)):
        small = {"ResourceUsage": level}
        with XtServer(profile=small) as srv, XtServer(profile=dict(small, GraphicsMode="0")) as ref:
            a, b = Client(srv, hold), Client(ref, hold)
            for case in cases():
                for name in ("pix", "win"):
                    got, want = a.paint(getattr(a, name), case), b.paint(getattr(b, name), case)
                    if got != want:
                        first = next(k for k in range(len(got)) if got[k] != want[k]) // 4
                        raise AssertionError("level %s %s %s: differs from the exact paths' drawing, first near %s" % (
                            level, name, case, divmod(first, W)[::-1]))
                    op, fill, kind, function, plane_mask, clip, origin = case
                    if fill == "stippled" and kind.startswith("ones"):
                        solid = a.paint(getattr(a, name), (op, "solid", kind, function, plane_mask, clip, origin))
                        if got != solid:
                            raise AssertionError("level %s %s %s: an all-ones stipple differs from the solid fill" % (
                                level, name, case))
                    checked += 1
    assert checked == 2 * 2 * 3 * (5 + 4 + 2) * 5 * 2 * 3 * 2, checked
    print("pattern history: 1 passed, 0 failed")

main()
