"""Border pixmaps over the real server, read back with GetImage of the window
(which reaches its border): tiles of several sizes, the ones GDI takes as a
pattern brush and the ones it does not, given at CreateWindow, by
ChangeWindowAttributes and by CopyFromParent; the tile lines up with the
background's origin, the parent's when the background is ParentRelative,
and changing the background to or from ParentRelative repaints the border.
A sibling over the border keeps its pixels. Each on the shipped drawing
settings, in the exact drawing mode, and on an 8-bit palette display."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer  # noqa: E402

from Xlib import X, display  # noqa: E402

SIZES = [(7, 7), (5, 3), (16, 16), (20, 9), (8, 8), (4, 2)]
BW = 5
W, H = 31, 17


class Screen:
    def __init__(self, d):
        self.d = d
        self.s = d.screen()
        self.root = self.s.root
        self.depth = self.s.root_depth
        info = d.display.info
        fmt = [f for f in info.pixmap_formats if f.depth == self.depth][0]
        self.bpp, self.pad = fmt.bits_per_pixel, fmt.scanline_pad
        self.order = "big" if info.image_byte_order == X.MSBFirst else "little"
        self.mask = (1 << self.depth) - 1

    def stride(self, w):
        return ((w * self.bpp + self.pad - 1) // self.pad) * self.pad // 8

    def value(self, x, y):
        """A tile pixel that tells the positions of a tile apart."""
        if self.depth >= 24:
            return ((x * 29 + 7) & 0xFF) << 16 | ((y * 31 + 11) & 0xFF) << 8 | ((x * 3 + y * 5) & 0xFF)
        return (x * 17 + y * 5 + 1) & self.mask

    def tile(self, tw, th):
        p = self.root.create_pixmap(tw, th, self.depth)
        step = self.bpp // 8
        row = self.stride(tw)
        data = bytearray(row * th)
        for y in range(th):
            for x in range(tw):
                data[y * row + x * step:y * row + (x + 1) * step] = self.value(x, y).to_bytes(step, self.order)
        gc = p.create_gc()
        p.put_image(gc, 0, 0, tw, th, X.ZPixmap, self.depth, 0, bytes(data))
        gc.free()
        return p

    def image(self, drawable, x, y, w, h):
        img = drawable.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        step, row = self.bpp // 8, self.stride(w)

        def at(u, v):
            o = (v - y) * row + (u - x) * step
            return int.from_bytes(img.data[o:o + step], self.order) & self.mask
        return at

    def ring_faults(self, win, tw, th, ox, oy, w=W, h=H, bw=BW):
        """Border pixels of `win` that differ from the tile placed with its
        origin at (ox, oy) of the window's inside."""
        self.d.sync()
        at = self.image(win, -bw, -bw, w + 2 * bw, h + 2 * bw)
        bad = []
        for v in range(-bw, h + bw):
            for u in range(-bw, w + bw):
                if 0 <= u < w and 0 <= v < h:
                    continue
                want = self.value((u - ox) % tw, (v - oy) % th)
                got = at(u, v)
                if got != want:
                    bad.append((u, v, hex(got), hex(want)))
        return bad


def run(label, profile=None, env=None):
    with XtServer(profile=profile, env=env) as srv:
        d = display.Display(srv.display_name)
        sc = Screen(d)
        root = sc.root
        bg = sc.value(1, 1) ^ 0x5A & sc.mask
        root.change_attributes(background_pixel=0)
        root.clear_area(0, 0, 0, 0)
        faults = []

        def check(what, win, tw, th, ox=0, oy=0, w=W, h=H):
            bad = sc.ring_faults(win, tw, th, ox, oy, w, h)
            if bad:
                faults.append((label, what, (tw, th), len(bad), bad[:4]))

        def window(parent, x, y, **attrs):
            return parent.create_window(x, y, W, H, BW, X.CopyFromParent, **attrs)

        for tw, th in SIZES:
            tile = sc.tile(tw, th)
            # CreateWindow.
            a = window(root, 13, 21, background_pixel=bg, border_pixmap=tile)
            a.map()
            check("create", a, tw, th)
            # ChangeWindowAttributes on a mapped window.
            b = window(root, 83, 19, background_pixel=bg, border_pixel=bg)
            b.map()
            d.sync()
            b.change_attributes(border_pixmap=tile)
            check("change", b, tw, th)
            # CopyFromParent takes the parent's tile; a ParentRelative
            # background puts the tile's origin at the parent's.
            p = root.create_window(151, 11, 200, 120, BW, X.CopyFromParent, background_pixel=bg,
                                   border_pixmap=tile)
            c = window(p, 7, 9, background_pixel=bg)
            r = window(p, 61, 13, background_pixmap=X.ParentRelative, border_pixmap=tile)
            t = window(p, 101, 51, background_pixel=bg, border_pixmap=tile)
            p.map_sub_windows()
            p.map()
            check("parent", p, tw, th, w=200, h=120)
            check("copy from parent", c, tw, th)
            check("parent relative", r, tw, th, -(61 + BW), -(13 + BW))
            check("own background", t, tw, th)
            t.change_attributes(background_pixmap=X.ParentRelative)
            check("changed to parent relative", t, tw, th, -(101 + BW), -(51 + BW))
            t.change_attributes(background_pixel=bg)
            check("changed back to a pixel", t, tw, th)
            # A sibling over the border: a new border leaves it alone, and
            # what it uncovers is painted.
            e = window(root, 401, 31, background_pixel=bg, border_pixel=bg)
            cover = root.create_window(390, 20, 20, 20, 0, X.CopyFromParent, background_pixel=sc.mask & 0x123456)
            e.map()
            cover.map()
            d.sync()
            e.change_attributes(border_pixmap=tile)
            d.sync()
            over = sc.image(root, 390, 20, 20, 20)
            kept = [(x, y) for y in range(20, 40) for x in range(390, 410) if over(x, y) != sc.mask & 0x123456]
            if kept:
                faults.append((label, "sibling overpainted", (tw, th), kept[:4]))
            cover.unmap()
            check("uncovered", e, tw, th)
            for win in (a, b, p, e, cover):
                win.destroy()
            tile.free()
            d.sync()
        assert srv.alive()
        d.close()
        return faults


faults = run("shipped settings")
faults += run("exact drawing", profile={"DrawingOperation9": "0"})
faults += run("8-bit display", env={"XT_DISPLAY_DEPTH": "8"})
for f in faults:
    print(f)
assert not faults, "%d cases paint the border wrongly" % len(faults)
print("border pixmaps ok")
