"""PutImage of an XYBitmap draws its 1 bits with the GC's foreground and its
0 bits with the background, each truncated to the drawable's depth, combined
by the GC's function: on bitmaps (where a foreground or background above 1
is still a single bit) and on deep windows, with left pads, whole-bitmap
writes and partial ones."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from Xlib import X, display  # noqa: E402

from xtharness import XtServer  # noqa: E402

FUNCTIONS = {
    X.GXclear: lambda s, d: 0, X.GXand: lambda s, d: s & d, X.GXandReverse: lambda s, d: s & ~d,
    X.GXcopy: lambda s, d: s, X.GXandInverted: lambda s, d: ~s & d, X.GXnoop: lambda s, d: d,
    X.GXxor: lambda s, d: s ^ d, X.GXor: lambda s, d: s | d, X.GXnor: lambda s, d: ~(s | d),
    X.GXequiv: lambda s, d: ~(s ^ d), X.GXinvert: lambda s, d: ~d, X.GXorReverse: lambda s, d: s | ~d,
    X.GXcopyInverted: lambda s, d: ~s, X.GXorInverted: lambda s, d: ~s | d, X.GXnand: lambda s, d: ~(s & d),
    X.GXset: lambda s, d: ~0,
}


def bitmap_rows(bits, width, height, left_pad):
    """XYBitmap bytes: rows padded to 16 bits, pixel x at bit x + left_pad."""
    row = ((width + left_pad + 15) // 16) * 2
    out = bytearray(row * height)
    for y in range(height):
        for x in range(width):
            if bits[y][x]:
                i = x + left_pad
                out[y * row + i // 8] |= 0x80 >> (i % 8)
    # Junk in the left pad and past the last pixel must not show.
    for y in range(height):
        for i in list(range(left_pad)) + list(range(width + left_pad, row * 8)):
            if random.random() < 0.5:
                out[y * row + i // 8] |= 0x80 >> (i % 8)
    return bytes(out)


def read_pixels(d, drawable, width, height, depth):
    img = drawable.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF)
    if depth == 1:
        row = ((width + 15) // 16) * 2
        return [[(img.data[y * row + x // 8] >> (7 - x % 8)) & 1 for x in range(width)] for y in range(height)]
    f = [f for f in d.display.info.pixmap_formats if f.depth == depth][0]
    bpp = f.bits_per_pixel // 8
    row = ((width * f.bits_per_pixel + f.scanline_pad - 1) // f.scanline_pad) * f.scanline_pad // 8
    return [[int.from_bytes(img.data[y * row + x * bpp:y * row + x * bpp + bpp], "big") & 0xFFFFFF
             for x in range(width)] for y in range(height)]


def write_pixels(drawable, gc, pixels, width, height, depth, d):
    if depth == 1:
        row = ((width + 15) // 16) * 2
        data = bytearray(row * height)
        for y in range(height):
            for x in range(width):
                if pixels[y][x]:
                    data[y * row + x // 8] |= 0x80 >> (x % 8)
    else:
        f = [f for f in d.display.info.pixmap_formats if f.depth == depth][0]
        bpp = f.bits_per_pixel // 8
        row = ((width * f.bits_per_pixel + f.scanline_pad - 1) // f.scanline_pad) * f.scanline_pad // 8
        data = bytearray(row * height)
        for y in range(height):
            for x in range(width):
                data[y * row + x * bpp:y * row + x * bpp + bpp] = pixels[y][x].to_bytes(bpp, "big")
    gc.change(function=X.GXcopy, plane_mask=0xFFFFFFFF)
    drawable.put_image(gc, 0, 0, width, height, X.ZPixmap, depth, 0, bytes(data))


with XtServer() as srv:
    d = display.Display(srv.display_name)
    s = d.screen()
    random.seed(26)
    deep = s.root_depth
    win = s.root.create_window(0, 0, 64, 16, 0, deep, background_pixel=0)
    win.map()
    d.sync()
    W, H = 40, 6
    targets = [("bitmap", 1), ("window", deep)]
    colours = [(0, 1), (1, 0), (2, 3), (3, 2), (2, 0), (0xFFFFFFFE, 0xFFFFFFFF), (5, 4),
               (0x01FF0000, 0x0200FF00), (0xFFFFFFFF, 0x00123456)]
    failures = []
    for name, depth in targets:
        drawable = win if depth == deep else s.root.create_pixmap(W, H, 1)
        gc = drawable.create_gc()
        mask = (1 << depth) - 1
        for fg, bg in colours:
            for func, model in FUNCTIONS.items():
                # (x, y, width, left pad): a part, a left pad, and the whole bitmap from (0, 0).
                for px, py, w, pad in ((3, 1, 29, 0), (5, 2, 17, 7), (0, 0, W, 0)):
                    before = [[random.getrandbits(depth) & mask for _ in range(W)] for _ in range(H)]
                    write_pixels(drawable, gc, before, W, H, depth, d)
                    h = H - py
                    bits = [[random.getrandbits(1) for _ in range(w)] for _ in range(h)]
                    gc.change(function=func, foreground=fg, background=bg)
                    drawable.put_image(gc, px, py, w, h, X.XYBitmap, 1, pad, bitmap_rows(bits, w, h, pad))
                    got = read_pixels(d, drawable, W, H, depth)
                    want = [row[:] for row in before]
                    for y in range(h):
                        for x in range(w):
                            src = (fg if bits[y][x] else bg) & mask
                            want[py + y][px + x] = model(src, before[py + y][px + x]) & mask
                    if got != want:
                        failures.append((name, hex(fg), hex(bg), func, px, w, pad))
    assert not failures, "%d cases differ, first %s, targets %s" % (len(failures), failures[:5], sorted(set(f[0] for f in failures)))
    d.close()
