"""Text drawn from the string's mask straight into the drawable gives the
pixels of a fill: PolyText8 of 8x13 and 6x13 (and items that switch between
them) against a rectangle filled through a stipple that holds the text's
ink (drawn with GXcopy into a bitmap, which the device tests hold to the
glyph by glyph path), and ImageText8 against its background box filled and
the stippled fill over it; every GC function, a partial plane mask,
unclipped, cut by one box on every side and by several boxes, into a mapped
window partly covered by another and into pixmaps of the screen's depth and
of depth 1."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.display
import Xlib.X as X

W, H = 240, 48
FG, BG = 0xC02060, 0x30A057


def clips():
    return (None, [(13, 9, 190, 17)], [(0, 0, 90, 16), (95, 0, 40, 30), (140, 14, 100, 34), (3, 30, 60, 10)])


class Client:
    def __init__(self, srv):
        self.d = Xlib.display.Display(srv.display_name)
        s = self.d.screen()
        self.root = s.root
        self.depth = s.root_depth
        self.win = self.root.create_window(20, 20, W, H, 0, self.depth, background_pixel=s.white_pixel)
        self.win.map()
        # A window over part of the text window: its drawing is clipped there.
        self.cover = self.root.create_window(20 + 150, 20 + 20, 60, 50, 0, self.depth, background_pixel=0x123456)
        self.cover.map()
        self.pix = self.root.create_pixmap(W, H, self.depth)
        self.bitmap = self.root.create_pixmap(W, H, 1)
        self.fonts = [self.d.open_font(n) for n in ("8x13", "6x13")]
        self.d.sync()

    def glyph_mask(self, draw):
        # The text's ink as a bitmap (GXcopy, foreground 1 on 0), for a fill
        # stippled with it: the reference that takes no text path but this.
        m = self.root.create_pixmap(W, H, 1)
        m.fill_rectangle(m.create_gc(foreground=0), 0, 0, W, H)
        draw(m, m.create_gc(foreground=1, background=0, font=self.fonts[0]))
        return m

    def paint(self, target, depth, case, reference):
        all_bits = (1 << depth) - 1 if depth < 32 else 0xFFFFFFFF
        base = target.create_gc(foreground=0x808080 & all_bits)
        target.fill_rectangle(base, 0, 0, W, H)
        for k in range(0, W, 6):
            target.fill_rectangle(target.create_gc(foreground=(k * 0x10307 + 0x55) & all_bits), k, 0, 3, H)
        function, plane_mask, clip, kind = case
        fg, bg = FG & all_bits, BG & all_bits
        f8, f6 = self.fonts
        line = bytes(32 + (i * 11) % 95 for i in range(34))

        def image(t, g):
            t.image_text(g, 5, 20, line)

        def poly(t, g):
            # One line in 8x13 from a byte and one off it, then items that
            # switch to 6x13 and back with deltas between them (the lines and
            # the items do not overlap, so one mask holds them all).
            t.poly_text(g, 8, 14, [line])
            t.poly_text(g, 3, 28, [line[:20], f6.id, (3, line[5:25]), f8.id, (2, line[:6])])
            t.poly_text(g, -5, 42, [f6.id, line, f8.id, (1, line[:9])])

        if reference:
            mask = self.glyph_mask(poly if kind == "poly" else
                                   lambda t, g: t.poly_text(g, 5, 20, [line]))
            if kind == "image":
                # The box in the background, then the glyphs in the foreground.
                box = target.create_gc(foreground=bg, plane_mask=plane_mask)
                if clip:
                    box.set_clip_rectangles(0, 0, clip, X.Unsorted)
                ext = f8.query_text_extents(line)
                target.fill_rectangle(box, 5, 20 - ext.font_ascent, ext.overall_width,
                                      ext.font_ascent + ext.font_descent)
                function = X.GXcopy
            g = target.create_gc(foreground=fg, function=function, plane_mask=plane_mask,
                                 fill_style=X.FillStippled, stipple=mask)
            if clip:
                g.set_clip_rectangles(0, 0, clip, X.Unsorted)
            target.fill_rectangle(g, 0, 0, W, H)
            mask.free()
        else:
            g = target.create_gc(foreground=fg, background=bg, function=function, plane_mask=plane_mask, font=f8)
            if clip:
                g.set_clip_rectangles(0, 0, clip, X.Unsorted)
            (poly if kind == "poly" else image)(target, g)
        img = target.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF)
        return bytes(img.data)


def main():
    with XtServer() as srv:
        c = Client(srv)
        checked = 0
        for name, target, depth in (("window", c.win, c.depth), ("pixmap", c.pix, c.depth),
                                    ("bitmap", c.bitmap, 1)):
            full = (1 << depth) - 1 if depth < 32 else 0xFFFFFFFF
            masks = (full, 0x00F0F00F & full) if depth > 1 else (1, 0)
            for kind in ("poly", "image"):
                functions = range(16) if kind == "poly" else (X.GXcopy,)
                for function in functions:
                    for plane_mask in masks:
                        for clip in clips():
                            case = (function, plane_mask, clip, kind)
                            got, want = c.paint(target, depth, case, False), c.paint(target, depth, case, True)
                            if got != want:
                                bpp = max(1, len(got) // (W * H))
                                first = next(k for k in range(len(got)) if got[k] != want[k]) // bpp
                                raise AssertionError("%s %s function %d plane mask %#x clip %s: the text differs from "
                                                     "the general path's, first near %s" % (
                                                         name, kind, function, plane_mask, clip,
                                                         divmod(first, W)[::-1] if depth > 1 else first))
                            checked += 1
        assert checked == 3 * (16 * 2 * 3 + 2 * 3), checked
    print("text direct: 1 passed, 0 failed")


main()
