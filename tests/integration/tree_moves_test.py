"""A window with a tree of children moved over the real server: alone in
the clear, under a covering sibling and out again, partly off the screen
and back, with a child of its own moved inside it; then all its children
unmapped, mapped again and destroyed. After each step the screen shows
every window where it now is (read back with GetImage and compared with a
model that paints the windows bottom up), and each window gets Expose
events for just the parts of it that came into view: shown now and not
shown before, where it was (their extents when they make more than 25
boxes). The children are of all kinds: bordered, partly outside the
parent, with children of their own, some unmapped.

In multi-window mode the top-level windows are host windows: there the
pixels of the parent that no other window covers are checked, and the
Expose events must hold at least the parts that came into view."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer, drain  # noqa: E402

from Xlib import X, display  # noqa: E402

ROOT, PARENT, COVER = 0x102030, 0x0000C0, 0xC0C000
AREA_W, AREA_H = 340, 280  # every window stays inside this part of the screen


class Win:
    def __init__(self, parent, x, y, w, h, bw, bg, border, mapped=True):
        self.parent, self.x, self.y, self.w, self.h, self.bw = parent, x, y, w, h, bw
        self.bg, self.border, self.mapped = bg, border, mapped
        self.children = []  # top-most first
        self.xw = None
        if parent:
            parent.children.insert(0, self)

    def origin(self):
        """The inside's top-left corner on the screen."""
        if not self.parent:
            return 0, 0
        px, py = self.parent.origin()
        return px + self.x + self.bw, py + self.y + self.bw

    def viewable(self):
        return self.mapped and (not self.parent or self.parent.viewable())


def paint(root):
    """(owner, colour) of each pixel of the area: the window whose inside
    shows there (None on a border)."""
    owner = [[None] * AREA_W for _ in range(AREA_H)]
    colour = [[ROOT] * AREA_W for _ in range(AREA_H)]

    def fill(box, clip, who, c):
        x1, y1 = max(box[0], clip[0]), max(box[1], clip[1])
        x2, y2 = min(box[2], clip[2]), min(box[3], clip[3])
        for y in range(y1, y2):
            ro, rc = owner[y], colour[y]
            for x in range(x1, x2):
                ro[x] = who
                rc[x] = c

    def draw(w, clip):
        ox, oy = w.origin()
        inside = (ox, oy, ox + w.w, oy + w.h)
        if w.parent:
            fill((ox - w.bw, oy - w.bw, ox + w.w + w.bw, oy + w.h + w.bw), clip, None, w.border)
            fill(inside, clip, w, w.bg)
        inner = (max(inside[0], clip[0]), max(inside[1], clip[1]), min(inside[2], clip[2]), min(inside[3], clip[3]))
        for c in reversed(w.children):  # bottom first
            if c.mapped:
                draw(c, inner)

    draw(root, (0, 0, AREA_W, AREA_H))
    return owner, colour


def shown(owner, windows):
    """Each window's shown pixels, relative to its inside corner."""
    out = {w: set() for w in windows}
    origins = {w: w.origin() for w in windows}
    for y in range(AREA_H):
        for x, w in enumerate(owner[y]):
            if w in out:
                ox, oy = origins[w]
                out[w].add((x - ox, y - oy))
    return out


def boxes(pixels):
    """How many boxes the region of these pixels has: the rows' runs, rows
    with the same runs next to each other making one band."""
    rows = {}
    for x, y in pixels:
        rows.setdefault(y, []).append(x)
    count, last = 0, None
    for y in sorted(rows):
        xs = sorted(rows[y])
        runs = tuple((a, b) for a, b in zip([xs[0]] + [x for p, x in zip(xs, xs[1:]) if x != p + 1],
                                            [p for p, x in zip(xs, xs[1:]) if x != p + 1] + [xs[-1]]))
        if last is None or last[0] != y - 1 or last[1] != runs:
            count += len(runs)
        last = (y, runs)
    return count


def extents(pixels):
    xs, ys = [p[0] for p in pixels], [p[1] for p in pixels]
    return {(x, y) for x in range(min(xs), max(xs) + 1) for y in range(min(ys), max(ys) + 1)}


def read(d, drawable, x0, y0, w, h):
    """The pixels of a w x h box of drawable at x0, y0, row by row."""
    info = d.display.info
    depth = d.screen().root_depth
    bpp = [f.bits_per_pixel for f in info.pixmap_formats if f.depth == depth][0]
    pad = [f.scanline_pad for f in info.pixmap_formats if f.depth == depth][0]
    data = drawable.get_image(x0, y0, w, h, X.ZPixmap, 0xFFFFFFFF).data
    step, stride = bpp // 8, ((w * bpp + pad - 1) // pad) * pad // 8
    order = "big" if info.image_byte_order == X.MSBFirst else "little"
    return [[int.from_bytes(data[y * stride + x * step:y * stride + x * step + step], order) & 0xFFFFFF
             for x in range(w)] for y in range(h)]


def run(mode):
    rng = random.Random(41)
    with XtServer(profile={"DisplayMode": str(mode)}) as srv:
        d = display.Display(srv.display_name)
        s = d.screen()
        assert s.root_depth >= 15, "these pixel values need a true-colour screen"
        assert s.width_in_pixels >= AREA_W and s.height_in_pixels >= AREA_H
        s.root.change_attributes(background_pixel=ROOT)
        s.root.clear_area(0, 0, 0, 0)
        root = Win(None, 0, 0, AREA_W, AREA_H, 0, ROOT, 0)
        root.xw = s.root
        parent = Win(root, 10, 40, 200, 150, 0, PARENT, 0)
        cover = Win(root, 236, 60, 80, 100, 2, COVER, 0x00FFFF)
        windows = [parent, cover]
        for i in range(40):
            w, h = rng.randrange(6, 40), rng.randrange(6, 40)
            k = Win(parent, rng.randrange(-12, 196), rng.randrange(-12, 146), w, h, rng.choice([0, 0, 1, 3]),
                    0x010101 * (i + 3) ^ 0x400000, 0xFF00FF - i, mapped=rng.randrange(6) != 0)
            windows.append(k)
            for g in range(rng.choice([0, 0, 0, 1, 2])):
                windows.append(Win(k, rng.randrange(-4, w), rng.randrange(-4, h), rng.randrange(3, 16),
                                   rng.randrange(3, 16), rng.choice([0, 1]), 0x208040 + 0x010203 * g + i,
                                   0x804020, mapped=rng.randrange(4) != 0))

        def create(w):
            w.xw = w.parent.xw.create_window(w.x, w.y, w.w, w.h, w.bw, X.CopyFromParent, X.InputOutput,
                                             X.CopyFromParent, background_pixel=w.bg, border_pixel=w.border,
                                             event_mask=X.ExposureMask, override_redirect=True)
            for c in reversed(w.children):  # the bottom one first
                create(c)
            if w.mapped:
                w.xw.map()

        create(parent)
        create(cover)
        d.sync()
        raise_cover = cover.xw
        raise_cover.configure(stack_mode=X.Above)
        drain(d)
        by_id = {w.xw.id: w for w in windows}

        def check(what, change):
            before_owner, _ = paint(root)
            before = shown(before_owner, windows)
            change()
            events = drain(d)
            after_owner, want = paint(root)
            after = shown(after_owner, windows)
            exposed = {w: set() for w in windows}
            for e in events:
                if e.type == X.Expose and by_id.get(e.window.id) in exposed:
                    exposed[by_id[e.window.id]] |= {(e.x + i, e.y + j) for i in range(e.width) for j in range(e.height)}
            if mode == 0:
                got = read(d, s.root, 0, 0, AREA_W, AREA_H)
                bad = [(x, y) for y in range(AREA_H) for x in range(AREA_W) if got[y][x] != want[y][x]]
                assert not bad, "%s: %d pixels differ, first at %s: %06x for %06x" % (
                    what, len(bad), bad[0], got[bad[0][1]][bad[0][0]], want[bad[0][1]][bad[0][0]])
            else:
                # The parent's own pixels where no other window covers it.
                px, py = parent.origin()
                cx, cy = cover.origin()
                cb = cover.bw
                x0, y0 = max(0, -px), max(0, -py)  # the part on the screen
                got = read(d, parent.xw, x0, y0, parent.w - x0, parent.h - y0)
                for y in range(y0, parent.h):
                    for x in range(x0, parent.w):
                        sx, sy = px + x, py + y
                        if cx - cb <= sx < cx + cover.w + cb and cy - cb <= sy < cy + cover.h + cb:
                            continue
                        assert got[y - y0][x - x0] == want[sy][sx], "%s: parent pixel %d,%d is %06x, not %06x" % (
                            what, x, y, got[y - y0][x - x0], want[sy][sx])
            for w in windows:
                came = after[w] - before[w]
                if mode == 0:
                    want_exposed = came if boxes(came) <= 25 else extents(came)
                    assert exposed[w] == want_exposed, "%s: window %d exposed %d pixels, not %d, %d differ" % (
                        what, windows.index(w), len(exposed[w]), len(want_exposed), len(exposed[w] ^ want_exposed))
                else:
                    assert came <= exposed[w], "%s: window %d: %d pixels came into view unexposed" % (
                        what, windows.index(w), len(came - exposed[w]))
            return events

        def move(w, x, y):
            def change():
                w.x, w.y = x, y
                w.xw.configure(x=x, y=y)
            return change

        check("a step in the clear", move(parent, 17, 40))
        check("and back", move(parent, 10, 40))
        check("under the cover", move(parent, 70, 45))
        check("out from under it", move(parent, 20, 52))
        check("partly off the screen", move(parent, -60, -35))
        check("back onto it", move(parent, 12, 44))
        nested = next(k for k in parent.children if k.children and k.mapped)
        check("a child with children of its own", move(nested, nested.x + 9, nested.y - 5))
        check("a step under the cover", move(parent, 60, 44))

        def set_mapped(ws, mapped):
            for k in ws:
                k.mapped = mapped

        kids = list(parent.children)
        check("its children unmapped", lambda: (set_mapped(kids, False), parent.xw.unmap_sub_windows()))
        check("and mapped again", lambda: (set_mapped(kids, True), parent.xw.map_sub_windows()))

        def destroy():
            parent.children = []
            for k in kids:
                windows.remove(k)
                for g in k.children:
                    windows.remove(g)
            parent.xw.destroy_sub_windows()
        check("its children destroyed", destroy)
        assert srv.alive()


run(0)
run(1)
print("ok")
