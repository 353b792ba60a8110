"""Bitmaps between the Windows clipboard and X pixmaps, both ways."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X  # noqa: E402

from clipboard_common import Bridge, wait_for  # noqa: E402

TMP = tempfile.mkdtemp(prefix="xt-clipbmp-")

COLOURS = [[(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (10, 20, 30)],
           [(0, 0, 0), (128, 64, 32), (1, 2, 3), (250, 128, 0), (0, 128, 255)],
           [(9, 9, 9), (200, 100, 50), (60, 70, 80), (255, 0, 255), (0, 255, 255)]]
# 10 x 3 at one bit a pixel, PBM rows (MSB first), 1 = set.
MONO = [[1, 0, 1, 1, 0, 0, 0, 1, 1, 0], [0, 1, 0, 0, 1, 1, 1, 0, 0, 1], [1, 1, 1, 1, 1, 0, 0, 0, 0, 0]]


def write_ppm(path, rows):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (len(rows[0]), len(rows)))
        for r in rows:
            for p in r:
                f.write(bytes(p))


def write_pbm(path, rows):
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (len(rows[0]), len(rows)))
        for r in rows:
            bits = r + [0] * (-len(r) % 8)
            f.write(bytes(sum(b << (7 - i) for i, b in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8)))


def read_picture(path):
    data = open(path, "rb").read()
    parts = data.split(b"\n", 3 if data.startswith(b"P6") else 2)
    w, h = map(int, parts[1].split())
    body = parts[-1]
    if data.startswith(b"P6"):
        return [[tuple(body[3 * (y * w + x):3 * (y * w + x) + 3]) for x in range(w)] for y in range(h)]
    row = (w + 7) // 8
    return [[(body[y * row + x // 8] >> (7 - x % 8)) & 1 for x in range(w)] for y in range(h)]


def image_pixels(b, drawable, w, h, depth):
    """The drawable's pixels: (r, g, b) for the root depth, bits for depth 1."""
    info = b.d.display.info
    img = drawable.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF)
    data = img.data if isinstance(img.data, bytes) else img.data.encode("latin-1")
    out = []
    if depth == 1:
        pad = info.bitmap_format_scanline_pad
        stride = (w + pad - 1) // pad * pad // 8
        lsb = info.bitmap_format_bit_order == X.LSBFirst
        for y in range(h):
            row = []
            for x in range(w):
                byte = data[y * stride + x // 8]
                row.append((byte >> (x % 8 if lsb else 7 - x % 8)) & 1)
            out.append(row)
        return out
    fmt = next(f for f in info.pixmap_formats if f.depth == depth)
    bpp = fmt.bits_per_pixel // 8
    stride = (w * fmt.bits_per_pixel + fmt.scanline_pad - 1) // fmt.scanline_pad * fmt.scanline_pad // 8
    order = "little" if info.image_byte_order == X.LSBFirst else "big"
    for y in range(h):
        row = []
        for x in range(w):
            v = int.from_bytes(data[y * stride + bpp * x:y * stride + bpp * x + bpp], order)
            row.append((v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF))
        out.append(row)
    return out


def pixmap_of(b, target):
    got = b.convert(target, delete=False)
    assert got is not None, target
    kind, fmt, value = got
    assert (kind, fmt, len(value)) == (target, 32, 1), got
    return b.d.create_resource_object("pixmap", value[0])


# ---- Windows to X ----
b = Bridge()
try:
    root_depth = b.d.screen().root_depth
    ppm = os.path.join(TMP, "colour.ppm")
    write_ppm(ppm, COLOURS)
    b.ctl("clipput bitmap " + ppm)
    kind, fmt, atoms = b.convert("TARGETS")
    assert [b.name(a) for a in atoms][:3] == ["DRAWABLE", "PIXMAP", "TIMESTAMP"], [b.name(a) for a in atoms]
    for target in ("PIXMAP", "DRAWABLE"):
        pix = pixmap_of(b, target)
        g = pix.get_geometry()
        assert (g.width, g.height, g.depth) == (5, 3, root_depth), g
        got = image_pixels(b, pix, 5, 3, root_depth)
        assert got == COLOURS, got
    # BITMAP is for one-bit bitmaps only.
    assert b.convert("BITMAP") is None
    # The pixmap outlives the property for a while (30 s), not the other way.
    pix = pixmap_of(b, "PIXMAP")
    b.win.delete_property(b.atom("XT_RESULT"))
    b.d.sync()
    assert pix.get_geometry().width == 5
    # A DIB alone is offered as a bitmap too.
    b.ctl("clipput dib " + ppm)
    pix = pixmap_of(b, "PIXMAP")
    assert image_pixels(b, pix, 5, 3, root_depth) == COLOURS
    # One bit a pixel: BITMAP too, and the bits as they are.
    pbm = os.path.join(TMP, "mono.pbm")
    write_pbm(pbm, MONO)
    b.ctl("clipput bitmap " + pbm)
    kind, fmt, atoms = b.convert("TARGETS")
    assert [b.name(a) for a in atoms][:4] == ["DRAWABLE", "BITMAP", "PIXMAP", "TIMESTAMP"]
    for target in ("BITMAP", "PIXMAP"):
        pix = pixmap_of(b, target)
        g = pix.get_geometry()
        assert (g.width, g.height, g.depth) == (10, 3, 1), g
        assert image_pixels(b, pix, 10, 3, 1) == MONO
    # LENGTH of a bitmap is its one pixmap id, and makes no pixmap.
    assert b.convert("LENGTH") == ("INTEGER", 32, [1])
    # Many requests that never give their pixmaps back stop at a limit
    # instead of filling the server.
    refused = 0
    for i in range(40):
        if b.convert("PIXMAP", prop="XT_KEEP%d" % i, delete=False) is None:
            refused += 1
    assert refused >= 8, refused
    assert b.alive()
finally:
    b.close()

# ---- X to Windows: the owner hands over a pixmap ----
b = Bridge({"ClipboardTarget": "PIXMAP"})
try:
    s = b.d.screen()
    pix = b.win.create_pixmap(5, 3, s.root_depth)
    gc = pix.create_gc()
    for y, row in enumerate(COLOURS):
        for x, (r, g, bl) in enumerate(row):
            gc.change(foreground=r | (g << 8) | (bl << 16))
            pix.fill_rectangle(gc, x, y, 1, 1)
    b.own()
    b.deactivate()
    e = b.request()
    assert b.name(e.target) == "PIXMAP"
    b.answer(e, "PIXMAP", 32, [pix.id])
    out = os.path.join(TMP, "out.ppm")
    assert wait_for(lambda: b.raw("clipget bitmap " + out).startswith("ok 5 3 "))
    assert read_picture(out) == COLOURS
    # An answer naming no pixmap leaves the clipboard as it was.
    b.activate()
    b.own()
    b.deactivate()
    e = b.request()
    b.answer(e, "PIXMAP", 32, [0x1234567])
    b.d.sync()
    assert b.alive()
    assert b.raw("clipget bitmap " + out).startswith("ok 5 3 ")
finally:
    b.close()

b = Bridge({"ClipboardTarget": "BITMAP"})
try:
    bm = b.win.create_pixmap(10, 3, 1)
    gc = bm.create_gc(foreground=0)
    bm.fill_rectangle(gc, 0, 0, 10, 3)
    gc.change(foreground=1)
    for y, row in enumerate(MONO):
        for x, v in enumerate(row):
            if v:
                bm.fill_rectangle(gc, x, y, 1, 1)
    b.own()
    b.deactivate()
    e = b.request()
    assert b.name(e.target) == "BITMAP"
    b.answer(e, "BITMAP", 32, [bm.id])
    out = os.path.join(TMP, "out.pbm")
    assert wait_for(lambda: b.raw("clipget bitmap " + out) == "ok 10 3 1")
    assert read_picture(out) == MONO
finally:
    b.close()
print("clipboard bitmaps: ok")

# ---- multi-window mode: the window manager's client is the same X side;
# a managed requestor gets its pixmap, and leaving a frame for another
# program brings an X owner's text over ----
b = Bridge({"DisplayMode": "1", "Extensions": "0", "WindowManagementOptions": str(0x40 | 0x800 | 0x1000)})
try:
    s = b.d.screen()
    top = s.root.create_window(50, 50, 100, 80, 0, s.root_depth, background_pixel=s.white_pixel,
                               event_mask=X.PropertyChangeMask)
    top.set_wm_name("clip owner")
    top.map()
    b.d.sync()
    frame = wait_for(lambda: next((w for w in b.ctl.windows() if w["title"] == "clip owner"), None))
    assert frame, b.ctl.windows()
    ppm = os.path.join(TMP, "colour.ppm")
    b.ctl("clipput bitmap " + ppm)
    top.convert_selection(1, 20, b.atom("XT_MW"), X.CurrentTime)  # PRIMARY, PIXMAP
    got = b.events(X.SelectionNotify)
    assert got and got[0].property == b.atom("XT_MW")
    pid = top.get_full_property(b.atom("XT_MW"), X.AnyPropertyType).value[0]
    pix = b.d.create_resource_object("pixmap", pid)
    assert image_pixels(b, pix, 5, 3, s.root_depth) == COLOURS
    top.set_selection_owner(1, X.CurrentTime)
    b.d.sync()
    b.ctl("activate " + frame["hwnd"])
    b.deactivate()
    e = b.request()
    assert e is not None and b.name(e.target) == "TARGETS"
    b.answer(e, "ATOM", 32, [b.atom("TARGETS"), b.atom("COMPOUND_TEXT")])
    e = b.request()
    assert e is not None and b.name(e.target) == "COMPOUND_TEXT"
    b.answer(e, "COMPOUND_TEXT", 8, b"managed owner")
    assert wait_for(lambda: b.clip_text() == "managed owner"), b.clip_text()
finally:
    b.close()
print("clipboard bitmaps (multi-window): ok")

# ---- a palette display: COLORMAP brings the colormap's colours over as
# a Windows palette ----
b = Bridge({"ClipboardTarget": "COLORMAP"}, env={"XT_DISPLAY_DEPTH": "8"})
try:
    s = b.d.screen()
    assert s.root_depth == 8
    b.own()
    b.deactivate()
    e = b.request()
    assert b.name(e.target) == "COLORMAP"
    b.answer(e, "COLORMAP", 32, [s.default_colormap.id])
    assert wait_for(lambda: "9" in b.ctl("clipformats")), b.ctl("clipformats")
    # A colormap that is not there changes nothing.
    b.put_text("kept")
    b.activate()
    b.own()
    b.deactivate()
    e = b.request()
    b.answer(e, "COLORMAP", 32, [0x5A5A5A])
    b.d.sync()
    assert b.alive() and b.clip_text() == "kept"
finally:
    b.close()
print("clipboard colormaps: ok")
