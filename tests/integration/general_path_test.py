"""With XT_GENERAL_PATH=1 the server draws every request through its general
procedures (no image rows moved in place, no direct GetImage or PutImage,
no glyph masks drawn straight, no shortcuts when windows are marked and
exposed). The pixels must be those of the default server: a table of
drawing requests (fills, lines, arcs, polygons, text, images, copies, window
changes that expose) is drawn into a window partly covered by another, into
a window with backing store and into a pixmap on both servers, and every
result read back with GetImage is compared byte for byte."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.display
import Xlib.X as X

W, H = 160, 96
# Least significant byte first and 32-bit pixels: the orders in which the
# image shortcuts apply.
PROFILE = {"Pixel32": "1", "ImageByteOrder": "0"}


def lines(t, gc):
    t.poly_line(gc, X.CoordModeOrigin, [(3, 4), (150, 20), (40, 90), (120, 60), (3, 4)])
    t.poly_segment(gc, [(0, 95, 159, 0), (10, 10, 10, 80), (20, 50, 140, 50)])


def arcs(t, gc):
    t.poly_arc(gc, [(10, 8, 70, 50, 0, 360 * 64), (60, 30, 90, 60, 30 * 64, 250 * 64)])


def fill_arcs(t, gc):
    t.poly_fill_arc(gc, [(5, 5, 80, 60, 0, 300 * 64), (70, 20, 80, 70, 45 * 64, 200 * 64)])


def polygon(t, gc):
    t.fill_poly(gc, X.Complex, X.CoordModeOrigin, [(5, 5), (150, 30), (20, 90), (140, 85), (80, 2)])


def fill_rects(t, gc):
    t.poly_fill_rectangle(gc, [(2, 3, 50, 40), (30, 20, 100, 60), (140, 0, 30, 30), (0, 80, 160, 5)])


def rects(t, gc):
    t.poly_rectangle(gc, [(4, 4, 60, 40), (50, 30, 100, 60)])


def points(t, gc):
    t.poly_point(gc, X.CoordModeOrigin, [(i * 7 % W, i * 13 % H) for i in range(200)])


def text(t, gc):
    t.poly_text(gc, 4, 20, [b"General path: the quick", (3, b"brown fox")])
    t.image_text(gc, 2, 50, b"ImageText8 over its own box 0123456789")
    t.poly_text_16(gc, 10, 80, [(0, [0x41, 0x42, 0x43, 0x2A, 0x78, 0x79])])


def put_image(t, gc, depth):
    if depth == 1:
        rows = bytes((y * 37 + x * 11) & 0xFF for y in range(40) for x in range(12))
        t.put_image(gc, 7, 9, 96, 40, X.XYBitmap, 1, 0, rows)
    else:
        rows = bytes(((x * 5 + y * 3) ^ (x * y)) & 0xFF for y in range(50) for x in range(4 * 120))
        t.put_image(gc, 5, 6, 120, 50, X.ZPixmap, depth, 0, rows)


def copies(t, gc, depth, c):
    t.copy_area(gc, t, 0, 0, 100, 60, 30, 25)  # overlapping scroll
    t.copy_area(gc, t, 40, 30, 80, 50, 2, 1)
    if depth != 1:
        c.src.fill_rectangle(c.src.create_gc(foreground=0), 0, 0, 40, 30)
        c.src.fill_rectangle(c.src.create_gc(foreground=1), 5, 5, 20, 14)
        t.copy_plane(gc, c.src, 0, 0, 40, 30, 100, 60, 1)


# (name, GC attributes at depth > 1, drawing)
CASES = [
    ("thin lines", {}, lines),
    ("wide lines", {"line_width": 7, "cap_style": X.CapRound, "join_style": X.JoinMiter}, lines),
    ("dashed lines", {"line_style": X.LineDoubleDash, "dashes": 5}, lines),
    ("wide dashed lines", {"line_width": 5, "line_style": X.LineOnOffDash, "dashes": 9}, lines),
    ("masked lines", {"line_width": 3, "plane_mask": 0x00FF00F0, "function": X.GXxor}, lines),
    ("thin arcs", {}, arcs),
    ("wide arcs", {"line_width": 6}, arcs),
    ("arc fills", {"arc_mode": X.ArcChord}, fill_arcs),
    ("polygon", {"fill_rule": X.WindingRule}, polygon),
    ("rectangles", {"line_width": 4, "join_style": X.JoinBevel}, rects),
    ("points", {"function": X.GXinvert}, points),
    ("solid fill", {}, fill_rects),
    ("xor fill", {"function": X.GXxor}, fill_rects),
    ("masked fill", {"plane_mask": 0x0F0F0F, "function": X.GXor}, fill_rects),
    ("tiled fill", {"fill_style": X.FillTiled, "tile": "tile"}, fill_rects),
    ("stippled fill", {"fill_style": X.FillStippled, "stipple": "stipple"}, fill_rects),
    ("opaque stippled fill", {"fill_style": X.FillOpaqueStippled, "stipple": "stipple"}, fill_rects),
    ("text", {"font": "font"}, text),
    ("masked text", {"font": "font", "plane_mask": 0xF0F0F0}, text),
    ("images", {}, "put_image"),
    ("masked images", {"plane_mask": 0xFFFF00, "function": X.GXand}, "put_image"),
    ("copies", {}, "copies"),
]


class Client:
    def __init__(self, srv):
        self.d = Xlib.display.Display(srv.display_name)
        s = self.d.screen()
        self.root, self.depth = s.root, s.root_depth
        self.win = self.root.create_window(10, 10, W, H, 0, self.depth, background_pixel=0x204060)
        self.kept = self.root.create_window(200, 10, W, H, 0, self.depth, background_pixel=0x604020,
                                            backing_store=X.Always)
        for w in (self.win, self.kept):
            w.map()
        self.cover = self.root.create_window(10 + 120, 10 + 50, 70, 70, 0, self.depth, background_pixel=0x777777)
        self.cover.map()
        self.pix = self.root.create_pixmap(W, H, self.depth)
        self.bitmap = self.root.create_pixmap(W, H, 1)
        self.src = self.root.create_pixmap(40, 30, 1)
        self.font = self.d.open_font("8x13")
        self.tile = self.root.create_pixmap(7, 5, self.depth)
        for k in range(7):
            self.tile.fill_rectangle(self.tile.create_gc(foreground=k * 0x2345F1 & 0xFFFFFF), k, 0, 1, 5)
        self.stipple = self.root.create_pixmap(9, 6, 1)
        self.stipple.fill_rectangle(self.stipple.create_gc(foreground=0), 0, 0, 9, 6)
        sg = self.stipple.create_gc(foreground=1)
        self.stipple.poly_point(sg, X.CoordModeOrigin, [(x, y) for y in range(6) for x in range(9) if (x + 2 * y) % 4 == 0])
        self.d.sync()

    def background(self, t, depth):
        # Stripes under every case, so that functions other than GXcopy show.
        all_bits = (1 << depth) - 1
        t.fill_rectangle(t.create_gc(foreground=0x808080 & all_bits), 0, 0, W, H)
        for k in range(0, W, 5):
            t.fill_rectangle(t.create_gc(foreground=(k * 0x10307 + 0x55) & all_bits), k, 0, 2, H)

    def draw(self, t, depth, attrs, op):
        all_bits = (1 << depth) - 1
        self.background(t, depth)
        a = dict(foreground=0xC52A63 & all_bits, background=0x30A056 & all_bits)
        for k, v in attrs.items():
            if depth == 1 and k in ("plane_mask", "tile"):
                continue
            a[k] = getattr(self, v) if isinstance(v, str) else v
        gc = t.create_gc(**a)
        if op == "put_image":
            put_image(t, gc, depth)
        elif op == "copies":
            fill_rects(t, t.create_gc(foreground=0x11EE44 & all_bits))
            copies(t, gc, depth, self)
        else:
            op(t, gc)
        gc.free()

    def read(self, t, depth):
        r = t.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF if depth > 1 else 1)
        return bytes(r.data)

    def targets(self):
        return [("window", self.win, self.depth), ("backed window", self.kept, self.depth),
                ("pixmap", self.pix, self.depth), ("bitmap", self.bitmap, 1)]

    def run(self):
        out = {}
        for name, attrs, op in CASES:
            for tname, t, depth in self.targets():
                if depth == 1 and op == "copies":
                    continue
                self.draw(t, depth, attrs, op)
                out[(name, tname)] = self.read(t, depth)
        # Window changes that mark, validate and expose: what the window
        # shows after is its background and its children's.
        child = self.win.create_window(20, 15, 60, 40, 2, self.depth, background_pixel=0x00AA55, border_pixel=0x990000)
        child.map()
        self.cover.configure(x=40, y=30, stack_mode=X.Above)
        child.configure(x=70, y=35, width=70, height=45)
        self.cover.unmap()
        self.win.configure(x=30, y=20)
        self.cover.map()
        out[("window changes", "window")] = self.read(self.win, self.depth)
        out[("window changes", "root")] = self.read(self.root, self.depth)[: 4 * W * H]
        return out


def results(env):
    with XtServer(profile=PROFILE, env=env) as srv:
        c = Client(srv)
        blank = {}
        for tname, t, depth in c.targets():
            c.background(t, depth)
            blank[tname] = c.read(t, depth)
        got = c.run()
        c.d.close()
        log = srv.log_text()
    return got, blank, log


def main():
    plain, blank, log = results({"XT_GENERAL_PATH": "0"})
    assert "general path" not in log, log[-2000:]
    general, _, log = results({"XT_GENERAL_PATH": "1"})
    assert "Drawing takes the general path everywhere" in log, log[-2000:]
    failures = []
    for key, pixels in plain.items():
        if key[1] in blank and pixels == blank[key[1]]:
            failures.append("%s into %s: nothing drawn" % key)
        if general[key] != pixels:
            first = next(i for i, (p, q) in enumerate(zip(pixels, general[key])) if p != q) if len(
                pixels) == len(general[key]) else -1
            failures.append("%s into %s: pixels differ (first byte %d of %d)" % (key + (first, len(pixels))))
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("ok: %d results the same with and without the general path" % len(plain))


if __name__ == "__main__":
    main()
