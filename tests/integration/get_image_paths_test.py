"""GetImage through the shortcuts (rows read straight into the reply in the
wire's order, bands reused from reply to reply) against the general path
(XT_GENERAL_PATH=1): a table of reads, whole and in part, at odd offsets and
widths, over a window's border, in replies of several bands, with plane
masks, in Z and XY format, from a window a sibling partly covers, a pixmap,
a bitmap and the root, on servers of each image format the shortcuts care
about (32 bits a pixel in both byte orders, 24 bits a pixel). Each reply is
compared byte for byte with the general path's, and every part read in Z
format is the matching part of the whole read."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.display
import Xlib.X as X

# Wide enough that a whole read of 32-bit pixels takes several bands.
W, H = 230, 120
BORDER = 3

PROFILES = [
    ("32 bits, LSB first", {"Pixel32": "1", "ImageByteOrder": "0"}),
    ("32 bits, MSB first", {"Pixel32": "1", "ImageByteOrder": "1"}),
    ("24 bits, LSB first", {"Pixel32": "0", "ImageByteOrder": "0"}),
]

# (name, x, y, width, height, format, plane mask); None for the whole target.
READS = [
    ("whole", None, None, None, None, X.ZPixmap, 0xFFFFFFFF),
    ("odd part", 3, 5, 77, 31, X.ZPixmap, 0xFFFFFFFF),
    ("one pixel", 7, 9, 1, 1, X.ZPixmap, 0xFFFFFFFF),
    ("one row", 0, 11, W, 1, X.ZPixmap, 0xFFFFFFFF),
    ("one column", 13, 0, 1, H, X.ZPixmap, 0xFFFFFFFF),
    ("right edge", W - 9, 40, 9, 50, X.ZPixmap, 0xFFFFFFFF),
    ("green planes", 2, 2, 101, 63, X.ZPixmap, 0x00FF00),
    ("scattered planes", 1, 0, 150, 100, X.ZPixmap, 0x813C05),
    ("no planes", 4, 4, 20, 20, X.ZPixmap, 0),
    ("XY whole", None, None, None, None, X.XYPixmap, 0xFFFFFFFF),
    ("XY odd part", 5, 3, 13, 29, X.XYPixmap, 0x810001),
    ("with border", -BORDER, -BORDER, W + 2 * BORDER, H + 2 * BORDER, X.ZPixmap, 0xFFFFFFFF),
]


def paint(d, t, depth, seed):
    # Colour cells of many sizes and a run of random pixels: every byte of a
    # pixel differs from its neighbours'.
    rng = random.Random(seed)
    all_bits = (1 << depth) - 1
    for y in range(0, H, 7):
        for x in range(0, W, 11):
            gc = t.create_gc(foreground=rng.getrandbits(24) & all_bits)
            t.fill_rectangle(gc, x, y, rng.randint(3, 17), rng.randint(2, 9))
            gc.free()
    gc = t.create_gc(foreground=rng.getrandbits(24) & all_bits, background=rng.getrandbits(24) & all_bits)
    rows = bytes(rng.getrandbits(8) for _ in range(((61 + 31) // 32) * 4 * 37))
    t.put_image(gc, 40, 50, 61, 37, X.XYBitmap, 1, 0, rows)
    gc.free()
    d.sync()


def z_layout(d, depth):
    for f in d.display.info.pixmap_formats:
        if f.depth == depth:
            return f.bits_per_pixel, f.scanline_pad
    raise AssertionError("no pixmap format for depth %d" % depth)


def z_crop(whole, width, bpp, pad, x, y, w, h):
    def row_bytes(n):
        return ((n * bpp + pad - 1) // pad) * pad // 8

    stride, out = row_bytes(width), bytearray()
    for r in range(y, y + h):
        part = whole[r * stride + x * bpp // 8: r * stride + (x + w) * bpp // 8]
        out += part + bytes(row_bytes(w) - len(part))
    return bytes(out)


def results(profile, env):
    out, failures = {}, []
    with XtServer(profile=profile, env=env) as srv:
        d = Xlib.display.Display(srv.display_name)
        s = d.screen()
        root, depth = s.root, s.root_depth
        win = root.create_window(20, 20, W, H, BORDER, depth, background_pixel=0x102030, border_pixel=0xA05010)
        win.map()
        cover = root.create_window(20 + 150, 20 + 70, 60, 60, 0, depth, background_pixel=0x777777)
        cover.map()
        pix = root.create_pixmap(W, H, depth)
        bitmap = root.create_pixmap(W, H, 1)
        d.sync()
        targets = [("window", win, depth), ("pixmap", pix, depth), ("bitmap", bitmap, 1), ("root", root, depth)]
        for k, (_, t, tdepth) in enumerate(targets[:3]):
            paint(d, t, tdepth, k)
        for tname, t, tdepth in targets:
            bpp, pad = z_layout(d, tdepth)
            whole = None
            for name, x, y, w, h, fmt, mask in READS:
                if name == "with border" and tname != "window":
                    continue
                if x is None:
                    x, y, w, h = 0, 0, W, H
                if tdepth == 1:
                    mask &= 1
                data = bytes(t.get_image(x, y, w, h, fmt, mask).data)
                out[(tname, name)] = data
                if name == "whole":
                    whole = data
                elif fmt == X.ZPixmap and mask == 0xFFFFFFFF and x >= 0 and y >= 0:
                    if data != z_crop(whole, W, bpp, pad, x, y, w, h):
                        failures.append("%s, %s: not the part of the whole read" % (tname, name))
        d.close()
    return out, failures


def main():
    failures = []
    for pname, profile in PROFILES:
        plain, bad = results(profile, {"XT_GENERAL_PATH": "0"})
        general, bad_general = results(profile, {"XT_GENERAL_PATH": "1"})
        failures += ["%s: %s" % (pname, f) for f in bad + bad_general]
        for key, data in plain.items():
            if general[key] != data:
                failures.append("%s: %s, %s: %d bytes, general path %d, first difference at %s" % (
                    pname, key[0], key[1], len(data), len(general[key]),
                    next((i for i, (p, q) in enumerate(zip(data, general[key])) if p != q), "the end")))
        if not any(any(b) for b in plain.values()):
            failures.append("%s: every reply is zeros" % pname)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("ok: %d reads the same through the shortcuts and the general path" % (len(plain) * len(PROFILES)))


if __name__ == "__main__":
    main()
