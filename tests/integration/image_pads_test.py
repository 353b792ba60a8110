"""GetImage replies carry no stale bytes: every pad byte of a row, and the
pad bits of a bitmap row, are 0, for odd widths at depths 1, 8 (the palette
display) and 24, in both image formats, from windows and pixmaps, after the
server's memory has held other images."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from Xlib import X, display  # noqa: E402

from xtharness import XtServer  # noqa: E402


def row_layout(d, depth, fmt, width):
    """(row bytes, bits of pixel data in a row) for an image of this depth."""
    if fmt == X.XYPixmap or depth == 1:
        unit = d.display.info.bitmap_format_scanline_pad
        bits = width
    else:
        f = [f for f in d.display.info.pixmap_formats if f.depth == depth][0]
        unit = f.scanline_pad
        bits = width * f.bits_per_pixel
    return ((bits + unit - 1) // unit) * unit // 8, bits


def check_pads(d, what, data, depth, fmt, width, height, planes):
    row, bits = row_layout(d, depth, fmt, width)
    assert len(data) == row * height * planes, (what, len(data), row, height, planes)
    for r in range(height * planes):
        line = data[r * row:(r + 1) * row]
        full, rest = divmod(bits, 8)
        pad = line[full + (1 if rest else 0):]
        assert pad == b"\0" * len(pad), (what, "row", r, "pad bytes", pad.hex())
        if rest:
            assert line[full] & (0xFF >> rest) == 0, (what, "row", r, "pad bits", hex(line[full]))


def run(env):
    with XtServer(env=env) as srv:
        d = display.Display(srv.display_name)
        s = d.screen()
        depth = s.root_depth
        win = s.root.create_window(20, 20, 300, 200, 0, depth, background_pixel=s.white_pixel)
        win.map()
        d.sync()
        deep = win.create_pixmap(64, 48, depth)
        bitmap = win.create_pixmap(64, 48, 1)
        gcs = {depth: deep.create_gc(foreground=s.white_pixel), 1: bitmap.create_gc(foreground=1)}
        deep.fill_rectangle(gcs[depth], 0, 0, 64, 48)
        bitmap.fill_rectangle(gcs[1], 0, 0, 64, 48)
        # Memory the server has used for other images, full of set bits.
        junk = b"\xa5\x5a\xff\x8e" * (300 * 200)
        gc = win.create_gc(foreground=s.black_pixel)
        cases = [("window", win, depth), ("pixmap", deep, depth), ("bitmap", bitmap, 1)]
        for width in (1, 2, 3, 5, 7, 13, 17, 31):
            for what, drawable, dd in cases:
                for fmt in (X.ZPixmap, X.XYPixmap):
                    win.get_image(0, 0, 300, 200, X.ZPixmap, 0xFFFFFFFF)
                    win.put_image(gc, 0, 0, 100, 40, X.ZPixmap, depth, 0, junk[:row_layout(d, depth, X.ZPixmap, 100)[0] * 40])
                    win.fill_rectangle(s.root.create_gc(foreground=s.white_pixel), 0, 0, 300, 200)
                    img = drawable.get_image(0, 0, width, 40, fmt, 0xFFFFFFFF)
                    planes = dd if fmt == X.XYPixmap and dd > 1 else 1
                    check_pads(d, (env, what, width, fmt), img.data, dd, fmt, width, 40, planes)
        # A bitmap written whole with every bit set, pad bits too: reading it
        # shows its pixels, not what the writer put past them.
        for width in (5, 13, 21):
            odd = win.create_pixmap(width, 8, 1)
            ones = b"\xff" * (row_layout(d, 1, X.ZPixmap, width)[0] * 8)
            odd.put_image(odd.create_gc(foreground=1, background=0), 0, 0, width, 8, X.ZPixmap, 1, 0, ones)
            img = odd.get_image(0, 0, width, 8, X.ZPixmap, 1)
            check_pads(d, (env, "written bitmap", width), img.data, 1, X.ZPixmap, width, 8, 1)
            odd.free()
        d.close()


run({})
run({"XT_DISPLAY_DEPTH": "8"})
