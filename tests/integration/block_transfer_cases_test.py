"""Every way the device serves CopyArea, CopyPlane and PutImage, one row of a
table each, against a model of the pixels: copies within a window (in place
as one box, under a plane mask, through a covered window's clip region),
between windows, pixmaps and bitmaps and onto themselves, planes of bitmaps
and of deep pixmaps, sources with their inferiors, clip rectangles, sources
partly outside (GraphicsExpose where there is none, the window's background
painted there), unmapped destinations (NoExpose, nothing drawn) and runs of
copies sent in one go (batched where the CopyBatch option is on); images
drawn as one DIB in place or converted, put into a whole pixmap's bits,
through a scratch pixmap copied by CopyArea or CopyPlane, XY planes combined,
onto a backing-store window and under no planes at all. The table runs in
the image formats whose paths differ (32-bit pixels in either byte order,
24-bit pixels), with the copy batch, and with XT_GENERAL_PATH, which must
give the same pixels."""
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from Xlib import X, display  # noqa: E402

from xtharness import XtServer, copy_events  # noqa: E402

W, H = 72, 40
ALL = 0xFFFFFF
XYB, XYP, Z = X.XYBitmap, X.XYPixmap, X.ZPixmap
# The covered window's sibling hides its columns from 50 and rows from 25.
COVER_X, COVER_Y = 50, 25
# Where the windows lie on the root.
PLACES = {"win": (300, 200), "alone": (300, 260), "kept": (400, 200), "parent": (400, 260)}
CHILD = (20, 10, 24, 16)  # the parent's child: x, y, width, height

FUNCTIONS = {
    X.GXcopy: lambda s, d: s,
    X.GXxor: lambda s, d: s ^ d,
    X.GXand: lambda s, d: s & d,
    X.GXor: lambda s, d: s | d,
    X.GXcopyInverted: lambda s, d: ~s,
    X.GXorInverted: lambda s, d: ~s | d,
}

CLIP = [(0, 0, 30, H), (40, 10, 20, 20)]

# (what it shows, request, source, destination, (sx, sy, w, h, dx, dy),
#  function, plane mask, other GC values; a plane copy's plane is "plane").
#  A copy asks for GraphicsExpose: the boxes must be the pixels without a
#  source (or NoExpose). A "run" is sent in one go without exposures: the
#  copy batch may take it.
COPIES = [
    ("a scroll within a window, one box in place", "area", "alone", "alone", (5, 5, 40, 20, 9, 3), X.GXcopy, ALL, {}),
    ("a scroll upwards and left", "area", "alone", "alone", (9, 8, 50, 25, 2, 1), X.GXcopy, ALL, {}),
    ("a scroll under a plane mask", "area", "alone", "alone", (9, 3, 40, 20, 5, 5), X.GXcopy, 0x0F33F0, {}),
    ("a scroll with a function", "area", "alone", "alone", (3, 2, 40, 20, 6, 8), X.GXxor, ALL, {}),
    ("a covered window onto itself: a clip region", "area", "win", "win", (10, 5, 50, 30, 2, 2), X.GXxor, ALL, {}),
    ("a window onto another", "area", "alone", "win", (0, 0, 60, 35, 4, 3), X.GXcopy, ALL, {}),
    ("a window onto a pixmap", "area", "alone", "pix", (2, 3, 50, 30, 10, 4), X.GXcopy, ALL, {}),
    ("a covered window onto a pixmap", "area", "win", "pix", (30, 10, 40, 30, 0, 0), X.GXcopy, ALL, {}),
    ("a pixmap onto a window", "area", "pix", "alone", (4, 4, 50, 30, 1, 2), X.GXand, ALL, {}),
    ("a pixmap onto a covered window", "area", "pix", "win", (0, 0, W, H, 0, 0), X.GXcopy, 0xF0F0F0, {}),
    ("a pixmap onto another", "area", "pix2", "pix", (3, 1, 60, 30, 7, 6), X.GXcopy, ALL, {}),
    ("a pixmap onto another under a plane mask", "area", "pix2", "pix", (0, 0, W, H, 0, 0), X.GXorInverted,
     0xFF00FF, {}),
    ("a pixmap onto itself", "area", "pix", "pix", (10, 8, 40, 25, 4, 3), X.GXcopy, ALL, {}),
    ("a bitmap onto another", "area", "bm2", "bm", (5, 2, 50, 30, 3, 6), X.GXxor, 1, {}),
    ("a bitmap onto itself", "area", "bm", "bm", (2, 3, 50, 30, 7, 1), X.GXcopy, 1, {}),
    ("a bitmap with a zero plane mask", "area", "bm2", "bm", (0, 0, W, H, 0, 0), X.GXcopy, 0, {}),
    ("clip rectangles", "area", "pix2", "alone", (0, 0, W, H, 0, 0), X.GXcopy, ALL, {"clip": CLIP}),
    ("clip rectangles between pixmaps", "area", "pix2", "pix", (2, 2, 60, 30, 5, 5), X.GXcopyInverted, ALL,
     {"clip": CLIP}),
    ("a window's inferiors into a pixmap", "area", "parent", "pix", (10, 5, 50, 30, 2, 3), X.GXcopy, ALL,
     {"subwindow_mode": X.IncludeInferiors}),
    ("the root's inferiors into a pixmap", "area", "root", "pix", (305, 263, 60, 30, 1, 2), X.GXcopy, ALL,
     {"subwindow_mode": X.IncludeInferiors}),
    ("a source partly outside: exposures", "area", "alone", "alone", (-6, -4, 30, 20, 10, 10), X.GXcopy, ALL, {}),
    ("a source partly under a sibling: exposures", "area", "win", "pix", (40, 15, 30, 20, 2, 2), X.GXcopy, ALL, {}),
    ("an unmapped destination draws nothing", "area", "pix", "hidden", (0, 0, 20, 20, 0, 0), X.GXcopy, ALL, {}),
    ("a run of copies from a pixmap onto a window", "area", "pix", "alone", None, X.GXcopy, ALL,
     {"run": [((i * 7) % 40, (i * 5) % 20, 20, 15, (i * 11) % 50, (i * 3) % 25) for i in range(12)]}),
    ("a run of copies from a window onto a pixmap", "area", "alone", "pix", None, X.GXcopy, ALL,
     {"run": [((i * 5) % 50, (i * 3) % 25, 16, 12, (i * 9) % 50, (i * 7) % 25) for i in range(12)]}),
    ("a run of scrolls within a window", "area", "alone", "alone", None, X.GXcopy, ALL,
     {"run": [(0, 4 * (i + 1), W, 4, 0, 4 * i) for i in range(8)]}),
    ("a run of bitmap planes onto a window", "plane", "bm", "alone", None, X.GXcopy, ALL,
     {"plane": 1, "run": [((i * 7) % 40, (i * 5) % 20, 20, 15, (i * 11) % 50, (i * 3) % 25) for i in range(12)]}),
    ("a bitmap's plane onto a window", "plane", "bm", "alone", (3, 2, 60, 30, 4, 5), X.GXcopy, ALL, {"plane": 1}),
    ("a bitmap's plane onto a pixmap with a function", "plane", "bm", "pix", (0, 0, W, H, 0, 0), X.GXxor, ALL,
     {"plane": 1}),
    ("a bitmap's plane onto a bitmap as it is", "plane", "bm2", "bm", (1, 1, 60, 30, 2, 3), X.GXcopy, 1,
     {"plane": 1, "foreground": 1, "background": 0}),
    ("a bitmap's plane onto a bitmap inverted", "plane", "bm2", "bm", (1, 1, 60, 30, 2, 3), X.GXcopy, 1,
     {"plane": 1, "foreground": 0, "background": 1}),
    ("a bitmap's plane onto a bitmap in one colour", "plane", "bm2", "bm", (0, 0, 60, 30, 4, 4), X.GXxor, 1,
     {"plane": 1, "foreground": 1, "background": 1}),
    ("a deep pixmap's plane onto a window", "plane", "pix", "alone", (2, 2, 60, 30, 3, 4), X.GXcopy, ALL,
     {"plane": 0x100}),
    ("a deep pixmap's plane onto a bitmap", "plane", "pix", "bm", (0, 0, W, H, 0, 0), X.GXcopy, 1,
     {"plane": 0x800000, "foreground": 1, "background": 0}),
    ("a window's plane onto a pixmap", "plane", "alone", "pix", (5, 5, 40, 20, 1, 1), X.GXcopy, ALL,
     {"plane": 0x10}),
]

# (what it shows, destination, format, (w, h, x, y), left pad, function,
#  plane mask, foreground, background, clip)
FG, BG = 0xC52A63, 0x30A056
PUTS = [
    ("a Z image drawn as it lies", "alone", Z, (16, 10, 3, 4), 0, X.GXcopy, ALL, 0, 0, None),
    ("a Z image of odd width, converted", "alone", Z, (13, 7, 5, 6), 0, X.GXxor, ALL, 0, 0, None),
    ("a Z image onto a covered window", "win", Z, (40, 30, 30, 10), 0, X.GXcopy, ALL, 0, 0, None),
    ("a Z image partly outside", "pix", Z, (40, 30, -10, 20), 0, X.GXcopy, ALL, 0, 0, None),
    ("a Z image under a plane mask: a scratch copy", "alone", Z, (20, 11, 2, 3), 0, X.GXcopy, 0x00FF0F, 0, 0,
     None),
    ("a Z image onto a whole pixmap", "pix", Z, (W, H, 0, 0), 0, X.GXcopy, ALL, 0, 0, None),
    ("a Z image with clip rectangles", "pix", Z, (60, 30, 4, 4), 0, X.GXcopy, ALL, 0, 0, CLIP),
    ("a Z image onto a backing-store window", "kept", Z, (30, 20, 8, 9), 0, X.GXcopy, ALL, 0, 0, None),
    ("a Z image onto a backing-store window, masked", "kept", Z, (30, 20, 8, 9), 0, X.GXor, 0x3F3F3F, 0, 0,
     None),
    ("no planes draw nothing", "alone", Z, (30, 20, 2, 2), 0, X.GXcopy, 0, 0, 0, None),
    ("XY planes combined into one DIB", "alone", XYP, (21, 9, 4, 5), 0, X.GXcopy, ALL, 0, 0, None),
    ("XY planes with a function", "pix", XYP, (33, 17, 6, 3), 0, X.GXor, ALL, 0, 0, None),
    ("XY planes into a whole pixmap's bits", "pix", XYP, (W, H, 0, 0), 0, X.GXcopy, ALL, 0, 0, None),
    ("XY planes onto a whole pixmap with a function", "pix", XYP, (W, H, 0, 0), 0, X.GXxor, ALL, 0, 0, None),
    ("XY planes onto a whole pixmap with a clip", "pix", XYP, (W, H, 0, 0), 0, X.GXcopy, ALL, 0, 0, CLIP),
    ("XY planes with a left pad: a scratch copy", "alone", XYP, (19, 8, 1, 2), 5, X.GXcopy, ALL, 0, 0, None),
    ("XY planes under a plane mask", "pix", XYP, (25, 12, 3, 3), 0, X.GXcopy, 0xFF0000, 0, 0, None),
    ("a bitmap's Z image into its bits", "bm", Z, (W, H, 0, 0), 0, X.GXcopy, 1, 0, 0, None),
    ("a bitmap's Z image at an offset: a scratch copy", "bm", Z, (30, 20, 3, 5), 0, X.GXxor, 1, 0, 0, None),
    ("a bitmap's XY image into its bits", "bm", XYP, (W, H, 0, 0), 0, X.GXcopy, 1, 0, 0, None),
    ("a 1/0 XY bitmap into a bitmap's bits", "bm", XYB, (W, H, 0, 0), 0, X.GXcopy, 1, 1, 0, None),
    ("a 0/1 XY bitmap onto a bitmap: a plane copy", "bm", XYB, (W, H, 0, 0), 0, X.GXcopy, 1, 0, 1, None),
    ("a 1/1 XY bitmap onto a bitmap", "bm", XYB, (40, 20, 9, 9), 0, X.GXxor, 1, 1, 1, None),
    ("an XY bitmap of 1 and 0 onto a window: a plane copy", "alone", XYB, (30, 20, 5, 5), 0, X.GXcopy, ALL, 1, 0,
     None),
    ("an XY bitmap of colours onto a window: a scratch copy", "alone", XYB, (30, 20, 5, 5), 0, X.GXcopy, ALL, FG,
     BG, None),
    ("an XY bitmap onto a whole pixmap", "pix", XYB, (W, H, 0, 0), 0, X.GXcopy, ALL, FG, BG, None),
    ("an XY bitmap with a left pad and a function", "pix", XYB, (27, 14, 2, 7), 7, X.GXxor, ALL, FG, BG, None),
    ("an XY bitmap under a plane mask with a clip", "win", XYB, (50, 30, 10, 5), 3, X.GXcopy, 0x00FFFF, FG, BG,
     CLIP),
]


class Images:
    """The server's image formats."""

    def __init__(self, d):
        info = d.display.info
        self.lsb = info.image_byte_order == X.LSBFirst
        self.bit_msb = info.bitmap_format_bit_order == X.MSBFirst
        self.bitmap_pad = info.bitmap_format_scanline_pad
        self.formats = {f.depth: (f.bits_per_pixel, f.scanline_pad) for f in info.pixmap_formats}

    def bit(self, x):
        return x >> 3, (7 - (x & 7)) if self.bit_msb else (x & 7)

    def z_row(self, depth, w):
        bpp, pad = self.formats[depth]
        return (w * bpp + pad - 1) // pad * pad // 8

    def bits(self, w, h, left_pad, values, plane):
        row = (w + left_pad + self.bitmap_pad - 1) // self.bitmap_pad * self.bitmap_pad // 8
        out = bytearray(row * h)
        for y in range(h):
            for x in range(w):
                if (values[y * w + x] >> plane) & 1:
                    byte, bit = self.bit(x + left_pad)
                    out[y * row + byte] |= 1 << bit
        return out

    def encode(self, fmt, depth, w, h, left_pad, px):
        if fmt != Z:
            planes = 1 if fmt == XYB else depth
            return bytes(b"".join(self.bits(w, h, left_pad, px, p) for p in range(planes - 1, -1, -1)))
        if depth == 1:
            return bytes(self.bits(w, h, 0, px, 0))
        bpp = self.formats[depth][0]
        n, row = bpp // 8, self.z_row(depth, w)
        out = bytearray(row * h)
        for y in range(h):
            for x in range(w):
                out[y * row + x * n:y * row + x * n + n] = px[y * w + x].to_bytes(n, "little" if self.lsb else "big")
        return bytes(out)

    def decode(self, depth, w, h, data):
        if depth == 1:
            row = (w + self.bitmap_pad - 1) // self.bitmap_pad * self.bitmap_pad // 8
            out = []
            for y in range(h):
                for x in range(w):
                    byte, bit = self.bit(x)
                    out.append((data[y * row + byte] >> bit) & 1)
            return out
        n, row = self.formats[depth][0] // 8, self.z_row(depth, w)
        order = "little" if self.lsb else "big"
        return [int.from_bytes(data[y * row + x * n:y * row + x * n + n], order) & 0xFFFFFF
                for y in range(h) for x in range(w)]


class Screen:
    def __init__(self, srv):
        self.d = display.Display(srv.display_name)
        s = self.d.screen()
        assert s.root_depth == 24, s.root_depth
        self.root = s.root
        self.img = Images(self.d)
        self.rng = random.Random(43)
        mk = lambda name, **kw: self.root.create_window(*PLACES[name], W, H, 0, 24, background_pixel=0,
                                                        override_redirect=True, **kw)
        self.drawables = {"win": mk("win"), "alone": mk("alone"), "kept": mk("kept", backing_store=X.Always),
                          "parent": mk("parent"), "pix": self.root.create_pixmap(W, H, 24),
                          "pix2": self.root.create_pixmap(W, H, 24), "bm": self.root.create_pixmap(W, H, 1),
                          "bm2": self.root.create_pixmap(W, H, 1), "root": self.root}
        self.drawables["hidden"] = self.root.create_window(0, 0, W, H, 0, 24, override_redirect=True)
        self.child = self.drawables["parent"].create_window(*CHILD, 0, 24, background_pixel=0x445566)
        self.cover = self.root.create_window(PLACES["win"][0] + COVER_X, PLACES["win"][1] + COVER_Y, 40, 30, 0, 24,
                                             background_pixel=0xFF0000, override_redirect=True)
        self.root.warp_pointer(5, 5)
        for name in ("win", "alone", "kept", "parent"):
            self.drawables[name].map()
        self.child.map()
        self.cover.map()
        self.d.sync()
        time.sleep(0.3)
        self.fills = {24: self.drawables["pix"].create_gc(graphics_exposures=False),
                      1: self.drawables["bm"].create_gc(graphics_exposures=False)}

    def depth(self, name):
        return 1 if name.startswith("bm") else 24

    def visible(self, name, x, y):
        if not (0 <= x < W and 0 <= y < H):
            return False
        return name != "win" or not (x >= COVER_X and y >= COVER_Y)

    def noise(self, name):
        """Fresh pixels in the drawable; what it holds then."""
        depth, dr = self.depth(name), self.drawables[name]
        px = [self.rng.getrandbits(depth) for _ in range(W * H)]
        dr.put_image(self.fills[depth], 0, 0, W, H, Z, depth, 0, self.img.encode(Z, depth, W, H, 0, px))
        if name == "parent":
            self.child.put_image(self.fills[24], 0, 0, CHILD[2], CHILD[3], Z, 24, 0,
                                 self.img.encode(Z, 24, CHILD[2], CHILD[3], 0, px[:CHILD[2] * CHILD[3]]))
        return self.read(name)

    def read(self, name, at=(0, 0)):
        depth = self.depth(name)
        r = self.drawables[name].get_image(at[0], at[1], W, H, Z, 0xFFFFFFFF if depth > 1 else 1)
        return self.img.decode(depth, W, H, r.data)

    def gc(self, dst, fn, pm, values, clip, exposures):
        depth = self.depth(dst) if dst != "hidden" else 24
        a = {"function": fn, "plane_mask": pm, "graphics_exposures": exposures,
             "foreground": values.get("foreground", FG & ((1 << depth) - 1)),
             "background": values.get("background", BG & ((1 << depth) - 1))}
        if "subwindow_mode" in values:
            a["subwindow_mode"] = values["subwindow_mode"]
        gc = self.drawables["pix" if depth > 1 else "bm"].create_gc(**a)
        if clip:
            gc.set_clip_rectangles(0, 0, [dict(x=x, y=y, width=w, height=h) for x, y, w, h in clip], X.Unsorted)
        return gc


def in_clip(clip, x, y):
    return clip is None or any(cx <= x < cx + cw and cy <= y < cy + ch for cx, cy, cw, ch in clip)


def combine(fn, pm, s, d, mask):
    return ((FUNCTIONS[fn](s, d) & pm) | (d & ~pm)) & mask


def model_copy(sc, req, src, dst, copy, fn, pm, values, before):
    """The destination's pixels after one copy, and the pixels without a
    source."""
    sx, sy, w, h, dx, dy = copy
    clip = values.get("clip")
    mask = (1 << sc.depth(dst)) - 1
    want, exposed = list(before[dst]), set()
    for y in range(dy, dy + h):
        for x in range(dx, dx + w):
            if not sc.visible(dst, x, y):
                continue
            u, v = x - dx + sx, y - dy + sy
            if not sc.visible(src, u, v):
                exposed.add((x, y))
                # A window paints its background where there is no source:
                # all of it in a copy within the window, else within the clip.
                if dst in PLACES and (src == dst or in_clip(clip, x, y)):
                    want[y * W + x] = 0
                continue
            if not in_clip(clip, x, y):
                continue
            s = before[src][v * W + u]
            if req == "plane":
                s = values.get("foreground", FG) if s & values["plane"] else values.get("background", BG)
            want[y * W + x] = combine(fn, pm, s, before[dst][y * W + x], mask)
    return want, exposed


def copy_case(sc, row):
    what, req, src, dst, copy, fn, pm, values = row
    before = {n: sc.noise(n) for n in {src, dst} if n not in ("root", "hidden")}
    if src == "root":
        # The root there shows the window at PLACES["alone"].
        before["root"] = sc.noise("alone")
    # A run of copies sent in one go (which may be batched) asks for no
    # exposures; a single copy does.
    run = values.get("run", [copy])
    gc = sc.gc(dst, fn, pm, values, values.get("clip"), "run" not in values)
    src_d, dst_d = sc.drawables[src], sc.drawables[dst]
    for sx, sy, w, h, dx, dy in run:
        if req == "area":
            dst_d.copy_area(gc, src_d, sx, sy, w, h, dx, dy)
        else:
            dst_d.copy_plane(gc, src_d, sx, sy, w, h, dx, dy, values["plane"])
    evs = copy_events(sc.d) if "run" not in values else []
    failures = []
    if dst == "hidden":
        if [e.type for e in evs] != [X.NoExpose]:
            failures.append((what, "events", [e.type for e in evs]))
        gc.free()
        return failures
    got = sc.read(dst)
    gc.free()
    state = dict(before)
    for sx, sy, w, h, dx, dy in run:
        if src == "root":
            sx, sy = sx - PLACES["alone"][0], sy - PLACES["alone"][1]
        state[dst], exposed = model_copy(sc, req, src, dst, (sx, sy, w, h, dx, dy), fn, pm, values, state)
    want = state[dst]
    bad = [(x, y) for y in range(H) for x in range(W) if sc.visible(dst, x, y) and got[y * W + x] != want[y * W + x]]
    if bad:
        failures.append((what, "pixels", len(bad), bad[:4]))
    if "run" in values:
        return failures
    if not evs or (evs[-1].type == X.NoExpose) != (not exposed):
        failures.append((what, "events", [e.type for e in evs], len(exposed)))
    elif values.get("clip") is None:
        boxes = set()
        for e in evs:
            if e.type == X.GraphicsExpose:
                boxes |= {(x, y) for y in range(e.y, e.y + e.height) for x in range(e.x, e.x + e.width)}
        if boxes != exposed:
            failures.append((what, "exposures", len(boxes ^ exposed), sorted(boxes ^ exposed)[:4]))
    return failures


def put_case(sc, row):
    what, dst, fmt, (w, h, x0, y0), left_pad, fn, pm, fg, bg, clip = row
    depth = sc.depth(dst)
    mask = (1 << depth) - 1
    before = sc.noise(dst)
    bits = 1 if fmt == XYB else depth
    src = [sc.rng.getrandbits(bits) for _ in range(w * h)]
    gc = sc.gc(dst, fn, pm, {"foreground": fg, "background": bg}, clip, False)
    sc.drawables[dst].put_image(gc, x0, y0, w, h, fmt, 1 if fmt == XYB else depth, left_pad,
                                sc.img.encode(fmt, depth, w, h, left_pad, src))
    got = sc.read(dst)
    gc.free()
    want = list(before)
    for j in range(h):
        for i in range(w):
            x, y = x0 + i, y0 + j
            if not sc.visible(dst, x, y) or not in_clip(clip, x, y):
                continue
            s = src[j * w + i]
            if fmt == XYB:
                s = fg if s & 1 else bg
            want[y * W + x] = combine(fn, pm, s, before[y * W + x], mask)
    bad = [(x, y) for y in range(H) for x in range(W) if sc.visible(dst, x, y) and got[y * W + x] != want[y * W + x]]
    return [(what, "pixels", len(bad), bad[:4])] if bad else []


CONFIGS = [
    # 32-bit pixels least significant byte first (the rows' own order),
    # most significant first, and 24-bit pixels.
    {"Pixel32": "1", "ImageByteOrder": "0"},
    {"Pixel32": "1", "ImageByteOrder": "1"},
    {"Pixel32": "0", "ImageByteOrder": "1"},
    # Runs of copies batched.
    {"Pixel32": "1", "ImageByteOrder": "0", "CopyBatch": "1"},
]

failures = []
runs = 0
for profile in CONFIGS:
    for general in ("0", "1"):
        with XtServer(profile=profile, env={"XT_GENERAL_PATH": general}) as srv:
            sc = Screen(srv)
            for row in COPIES:
                failures += [(profile, general) + f for f in copy_case(sc, row)]
            for row in PUTS:
                failures += [(profile, general) + f for f in put_case(sc, row)]
            runs += len(COPIES) + len(PUTS)
            sc.d.close()
assert not failures, "%d of %d cases differ:\n%s" % (len(failures), runs, "\n".join(map(repr, failures[:12])))
print("ok: %d cases" % runs)
