"""Windows on the device side over the real server, read back with GetImage:
backgrounds (none, pixel, tile, ParentRelative) after map, restack, move and
unmap; bit gravity keeping contents on resize, with the Expose events for
the rest; window gravity moving children, with GravityNotify."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer, drain  # noqa: E402

from Xlib import X, display  # noqa: E402

ROOT, A, B, BORDER, MARK, MARK2 = 0x102030, 0x0000C0, 0x00C000, 0xC00000, 0x00E0E0, 0xE000E0


class Pixels:
    """A rectangle of the screen read with one GetImage of the root."""

    def __init__(self, d, x, y, w, h):
        info = d.display.info
        depth = d.screen().root_depth
        bpp = [f.bits_per_pixel for f in info.pixmap_formats if f.depth == depth][0]
        pad = [f.scanline_pad for f in info.pixmap_formats if f.depth == depth][0]
        img = d.screen().root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        self.x, self.y, self.w, self.h = x, y, w, h
        self.step = bpp // 8
        self.stride = ((w * bpp + pad - 1) // pad) * pad // 8
        self.data = img.data
        self.order = "big" if info.image_byte_order == X.MSBFirst else "little"

    def __call__(self, x, y):
        at = (y - self.y) * self.stride + (x - self.x) * self.step
        return int.from_bytes(self.data[at:at + self.step], self.order) & 0xFFFFFF


def at(d, x, y):
    return Pixels(d, x, y, 1, 1)(x, y)


def area(boxes):
    return {(bx + i, by + j) for bx, by, bw, bh in boxes for i in range(bw) for j in range(bh)}


with XtServer() as srv:
    d = display.Display(srv.display_name)
    s = d.screen()
    root = s.root
    assert s.root_depth >= 15, "these pixel values need a true-colour screen"
    root.change_attributes(background_pixel=ROOT)
    root.clear_area(0, 0, 0, 0)

    def window(parent, x, y, w, h, bw=0, **attrs):
        return parent.create_window(x, y, w, h, bw, X.CopyFromParent, **attrs)

    # ---- pixel backgrounds, restacking, moving and unmapping ----
    a = window(root, 10, 10, 100, 80, background_pixel=A)
    b = window(root, 60, 50, 100, 80, 4, background_pixel=B, border_pixel=BORDER)
    a.map()
    b.map()
    drain(d)
    assert at(d, 20, 20) == A
    assert at(d, 120, 100) == B
    assert at(d, 61, 51) == BORDER, hex(at(d, 61, 51))
    assert at(d, 100, 80) == B, "b is above a"
    assert at(d, 300, 300) == ROOT
    a.configure(stack_mode=X.Above)
    drain(d)
    assert at(d, 100, 80) == A, "raised a shows over b"
    assert at(d, 150, 120) == B
    b.configure(x=200, y=150)
    drain(d)
    assert at(d, 150, 120) == ROOT, "b's old place shows the root"
    assert at(d, 210, 160) == B and at(d, 201, 151) == BORDER
    a.unmap()
    drain(d)
    assert at(d, 20, 20) == ROOT
    # A window without a background shows what was there when it was mapped.
    c = window(root, 190, 140, 40, 40, background_pixmap=X.NONE)
    c.map()
    drain(d)
    assert at(d, 195, 145) == ROOT and at(d, 215, 165) == B
    for w in (a, b, c):
        w.destroy()
    drain(d)

    # ---- tiles and ParentRelative ----
    tile = root.create_pixmap(4, 4, s.root_depth)
    gc = tile.create_gc(foreground=B)
    tile.fill_rectangle(gc, 0, 0, 4, 4)
    gc.change(foreground=A)
    tile.fill_rectangle(gc, 0, 0, 1, 1)
    p = window(root, 30, 30, 64, 48, background_pixmap=tile)
    kid = window(p, 5, 7, 20, 20, background_pixmap=X.ParentRelative)
    kid.map()
    p.map()
    drain(d)
    img = Pixels(d, 30, 30, 64, 48)
    for y in range(48):
        for x in range(64):
            want = A if x % 4 == 0 and y % 4 == 0 else B
            assert img(30 + x, 30 + y) == want, (x, y, hex(img(30 + x, 30 + y)))
    p.destroy()
    tile.free()
    drain(d)

    # ---- bit gravity ----
    def gravity_shift(g, nx, ny, nw, nh):
        """Where contents at the old origin (20, 20) of a 40 x 30 window go."""
        dw, dh = nw - 40, nh - 30
        if g == X.StaticGravity:
            return 20, 20
        cols = [0, int(dw / 2), dw]  # halves truncate toward zero
        rows = [0, int(dh / 2), dh]
        return nx + cols[(g - 1) % 3], ny + rows[(g - 1) // 3]

    cases = [
        (X.ForgetGravity, 10, 10, 60, 50),
        (X.NorthWestGravity, 10, 10, 60, 50),
        (X.CenterGravity, 10, 10, 60, 50),
        (X.StaticGravity, 10, 10, 60, 50),
        (X.SouthEastGravity, 20, 20, 24, 20),
        (X.NorthWestGravity, 20, 20, 60, 50),
    ]
    for g, nx, ny, nw, nh in cases:
        w = window(root, 20, 20, 40, 30, background_pixel=B, bit_gravity=g, event_mask=X.ExposureMask)
        w.map()
        drain(d)
        gc = w.create_gc(foreground=MARK)
        w.fill_rectangle(gc, 0, 0, 4, 4)
        gc.change(foreground=MARK2)
        w.fill_rectangle(gc, 36, 26, 4, 4)
        drain(d)
        w.configure(x=nx, y=ny, width=nw, height=nh)
        evs = drain(d)
        exposed = area([(e.x, e.y, e.width, e.height) for e in evs if e.type == X.Expose and e.window.id == w.id])
        kept = set()
        if g != X.ForgetGravity:
            gx, gy = gravity_shift(g, nx, ny, nw, nh)
            for y in range(30):
                for x in range(40):
                    wx, wy = gx + x - nx, gy + y - ny
                    if 0 <= wx < nw and 0 <= wy < nh:
                        kept.add((wx, wy))
        whole = {(x, y) for x in range(nw) for y in range(nh)}
        assert exposed == whole - kept, (g, nx, ny, nw, nh, len(exposed), len(whole - kept))
        img = Pixels(d, 0, 0, 100, 80)
        for y in range(80):
            for x in range(100):
                inside = nx <= x < nx + nw and ny <= y < ny + nh
                want = B if inside else ROOT
                if inside and g != X.ForgetGravity:
                    ox, oy = x - (gx - 20) - 20, y - (gy - 20) - 20
                    if 0 <= ox < 4 and 0 <= oy < 4:
                        want = MARK
                    elif 36 <= ox < 40 and 26 <= oy < 30:
                        want = MARK2
                assert img(x, y) == want, (g, x, y, hex(img(x, y)), hex(want))
        w.destroy()
        drain(d)

    # ---- window gravity ----
    wanted = {
        X.NorthWestGravity: (4, 4), X.NorthGravity: (14, 4), X.NorthEastGravity: (24, 4),
        X.WestGravity: (4, 14), X.CenterGravity: (14, 14), X.EastGravity: (24, 14),
        X.SouthWestGravity: (4, 24), X.SouthGravity: (14, 24), X.SouthEastGravity: (24, 24),
        X.StaticGravity: (14, 14), X.UnmapGravity: None,
    }
    for g, origin in wanted.items():
        p = window(root, 20, 20, 40, 30, background_pixel=B)
        kid = window(p, 4, 4, 8, 6, background_pixel=A, win_gravity=g, event_mask=X.StructureNotifyMask)
        kid.map()
        p.map()
        drain(d)
        p.configure(x=10, y=10, width=60, height=50)
        evs = drain(d)
        kinds = [e.type for e in evs if e.window.id == kid.id]
        if origin is None:
            assert kinds == [X.UnmapNotify], (g, kinds)
            assert at(d, 14, 14) == B
        else:
            gravity = [e for e in evs if e.type == X.GravityNotify]
            if origin == (4, 4):
                assert not gravity, (g, gravity)
            else:
                assert [(e.x, e.y) for e in gravity] == [origin], (g, [(e.x, e.y) for e in gravity])
            geo = kid.get_geometry()
            assert (geo.x, geo.y) == origin, (g, geo.x, geo.y)
            img = Pixels(d, 10, 10, 60, 50)
            for y in range(50):
                for x in range(60):
                    inside = origin[0] <= x < origin[0] + 8 and origin[1] <= y < origin[1] + 6
                    assert img(10 + x, 10 + y) == (A if inside else B), (g, x, y)
        p.destroy()
        drain(d)
    d.close()
print("device windows: ok")
