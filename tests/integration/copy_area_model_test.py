"""CopyArea against a model of its pixels and events: within a window, within
a pixmap and between the two, overlapping in every direction, partly outside
the source, from and onto a part a sibling covers and with no sibling, with clips, functions and
plane masks. Every visible destination pixel is what the model gives, and the
GraphicsExpose boxes (or NoExpose) name exactly the pixels without a source
(which a window destination paints with its background)."""
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from Xlib import X, display  # noqa: E402

from xtharness import XtServer, copy_events  # noqa: E402

W, H = 72, 40
# The sibling covers the window's columns from 50 and rows from 25.
COVER_X, COVER_Y = 50, 25

FUNCTIONS = {
    X.GXcopy: lambda s, d: s,
    X.GXxor: lambda s, d: s ^ d,
    X.GXand: lambda s, d: s & d,
    X.GXorInverted: lambda s, d: (~s | d) & 0xFFFFFF,
    X.GXcopyInverted: lambda s, d: ~s & 0xFFFFFF,
}


def noise(rng):
    return [rng.getrandbits(24) for _ in range(W * H)]


# The server's image byte order and bytes per pixel at depth 24 (rows of
# W pixels need no padding at 3 or 4 bytes).
ORDER = ["little", 4]


def to_bytes(px):
    return b"".join(p.to_bytes(ORDER[1], ORDER[0]) for p in px)


def from_bytes(data):
    n = ORDER[1]
    return [int.from_bytes(data[i:i + n], ORDER[0]) & 0xFFFFFF for i in range(0, W * H * n, n)]


COVERED = [True]  # whether the sibling is mapped


def visible(kind, x, y):
    if not (0 <= x < W and 0 <= y < H):
        return False
    return kind == "pixmap" or not COVERED[0] or not (x >= COVER_X and y >= COVER_Y)


def in_clip(clip, x, y):
    return clip is None or any(cx <= x < cx + cw and cy <= y < cy + ch for cx, cy, cw, ch in clip)


def model(src_kind, dst_kind, src_px, dst_px, copy, fn, pm, clip):
    sx, sy, w, h, dx, dy = copy
    out = list(dst_px)
    exposed = set()
    for y in range(dy, dy + h):
        for x in range(dx, dx + w):
            if not visible(dst_kind, x, y):
                continue
            u, v = x - dx + sx, y - dy + sy
            if not visible(src_kind, u, v):
                # A window paints its background (0) where there is no source:
                # all of it in a copy within the window, else within the clip.
                exposed.add((x, y))
                if dst_kind == "window" and (src_kind == "window" or in_clip(clip, x, y)):
                    out[y * W + x] = 0
                continue
            if not in_clip(clip, x, y):
                continue
            s, dv = src_px[v * W + u], dst_px[y * W + x]
            out[y * W + x] = (FUNCTIONS[fn](s, dv) & pm) | (dv & ~pm & 0xFFFFFF)
    return out, exposed


COPIES = [
    # (sx, sy, w, h, dx, dy): overlaps in every direction within one drawable,
    # whole copies, copies partly outside the source and from and onto the
    # covered corner.
    (5, 5, 30, 20, 8, 0), (8, 5, 30, 20, 5, 0), (5, 8, 30, 20, 5, 4), (5, 4, 30, 20, 5, 8),
    (6, 6, 30, 20, 9, 10), (9, 10, 30, 20, 6, 6), (10, 3, 25, 25, 3, 9), (3, 9, 25, 25, 10, 3),
    (0, 0, W, H, 0, 1), (0, 1, W, H, 0, 0), (0, 0, W, H, 1, 0), (0, 0, 20, 15, 0, 0),
    (-6, -4, 30, 20, 10, 10), (60, 30, 20, 15, 2, 2), (40, 20, 30, 20, 10, 5), (10, 5, 30, 20, 45, 22),
]

CLIPS = [None, [(0, 0, 30, H), (40, 10, 20, 20)]]


with XtServer() as srv:
    d = display.Display(srv.display_name)
    s = d.screen()
    assert s.root_depth == 24, s.root_depth
    ORDER[0] = "little" if d.display.info.image_byte_order == X.LSBFirst else "big"
    ORDER[1] = [f.bits_per_pixel for f in d.display.info.pixmap_formats if f.depth == 24][0] // 8
    win = s.root.create_window(300, 200, W, H, 0, 24, background_pixel=0, override_redirect=True)
    cover = s.root.create_window(300 + COVER_X, 200 + COVER_Y, 40, 30, 0, 24, background_pixel=0xFF0000,
                                   override_redirect=True)
    s.root.warp_pointer(20, 20)
    win.map()
    cover.map()
    d.sync()
    time.sleep(0.3)
    pix = s.root.create_pixmap(W, H, 24)
    fill = pix.create_gc(graphics_exposures=False)
    drawables = {"window": win, "pixmap": pix}
    rng = random.Random(7)
    failures = []
    cases = 0
    kinds = [(True, "window", "window"), (True, "pixmap", "pixmap"), (True, "pixmap", "window"),
             (True, "window", "pixmap"), (False, "window", "window"), (False, "pixmap", "window"),
             (False, "window", "pixmap")]
    for covered, src_kind, dst_kind in kinds:
        if covered != COVERED[0]:
            # The window alone: its clip is one rectangle.
            cover.unmap()
            d.sync()
            time.sleep(0.2)
            COVERED[0] = covered
        for i, copy in enumerate(COPIES):
            for fn, pm in ((X.GXcopy, 0xFFFFFF), (X.GXcopy, 0x0F33F0), (X.GXxor, 0xFFFFFF),
                           ((X.GXand, X.GXorInverted, X.GXcopyInverted)[i % 3], 0xFFFFFF ^ (i << 4))):
                for clip in CLIPS:
                    if clip and (fn != X.GXcopy or i % 2):
                        continue
                    cases += 1
                    px = {"window": noise(rng), "pixmap": noise(rng)}
                    for kind, dr in drawables.items():
                        dr.put_image(fill, 0, 0, W, H, X.ZPixmap, 24, 0, to_bytes(px[kind]))
                    # Read the window back: the covered corner holds what it holds.
                    px["window"] = from_bytes(win.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF).data)
                    gc = drawables[dst_kind].create_gc(function=fn, plane_mask=pm, graphics_exposures=True)
                    if clip:
                        gc.set_clip_rectangles(0, 0, [dict(x=a, y=b, width=c, height=e) for a, b, c, e in clip],
                                               X.Unsorted)
                    sx, sy, w, h, dx, dy = copy
                    drawables[dst_kind].copy_area(gc, drawables[src_kind], sx, sy, w, h, dx, dy)
                    evs = copy_events(d)
                    got = from_bytes(drawables[dst_kind].get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF).data)
                    gc.free()
                    want, exposed = model(src_kind, dst_kind, px[src_kind], px[dst_kind], copy, fn, pm, clip)
                    what = ("covered" if covered else "alone", src_kind, dst_kind, copy, fn, hex(pm), clip)
                    bad = [(x, y) for y in range(H) for x in range(W)
                           if visible(dst_kind, x, y) and got[y * W + x] != want[y * W + x]]
                    if bad:
                        failures.append((what, "pixels", len(bad), bad[:4]))
                    boxes = set()
                    for e in evs:
                        if e.type == X.GraphicsExpose:
                            boxes |= {(x, y) for y in range(e.y, e.y + e.height) for x in range(e.x, e.x + e.width)}
                    if not evs or (evs[-1].type == X.NoExpose) != (not exposed):
                        failures.append((what, "events", [e.type for e in evs], len(exposed)))
                    elif clip is None and boxes != exposed:
                        failures.append((what, "exposed", len(boxes ^ exposed), sorted(boxes ^ exposed)[:4]))
    assert cases > 500, cases
    assert not failures, "%d of %d cases differ: %r" % (len(failures), cases, failures[:6])
    d.close()
print("ok")
