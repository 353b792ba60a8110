"""Backing store seen by a client: what a window keeps while siblings cover
it or while it is unmapped, which parts are exposed and which are not,
drawing into hidden parts, copies and image reads from hidden parts, bit
gravity, save-under, backing planes with the backing pixel, and the option
that keeps whole windows."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from Xlib import X, display  # noqa: E402

from xtharness import XtServer, drain  # noqa: E402

BACK, MARK, INK, COVER = 0x00C000, 0xE000E0, 0xFFFF00, 0x0000FF


def area(boxes):
    return {(bx + i, by + j) for bx, by, bw, bh in boxes for i in range(bw) for j in range(bh)}


def exposed(evs, w):
    return area([(e.x, e.y, e.width, e.height) for e in evs if e.type == X.Expose and e.window.id == w.id])


class Client:
    def __init__(self, srv):
        self.d = display.Display(srv.display_name)
        self.s = self.d.screen()
        self.root = self.s.root
        info = self.d.display.info
        self.order = "big" if info.image_byte_order == X.MSBFirst else "little"
        self.bpp = [f.bits_per_pixel for f in info.pixmap_formats if f.depth == self.s.root_depth][0]

    def window(self, x, y, w, h, **kw):
        kw.setdefault("background_pixel", BACK)
        kw.setdefault("event_mask", X.ExposureMask)
        return self.root.create_window(x, y, w, h, 0, self.s.root_depth, **kw)

    def fill(self, w, pixel, x, y, width, height):
        gc = w.create_gc(foreground=pixel)
        w.fill_rectangle(gc, x, y, width, height)
        gc.free()

    def pixel(self, drawable, x, y):
        img = drawable.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
        return int.from_bytes(img.data[:self.bpp // 8], self.order) & 0xFFFFFF

    def screen(self, x, y):
        # The root has no backing store: this is what the screen shows.
        return self.pixel(self.root, x, y)


def check_kept_under_sibling(c):
    """Always and WhenMapped keep what a sibling covers, including what the
    client draws there meanwhile; a window without backing store is
    exposed."""
    for mode, x in ((X.Always, 0), (X.WhenMapped, 160), (X.NotUseful, 320)):
        w = c.window(x + 10, 10, 140, 100, backing_store=mode)
        w.map()
        drain(c.d)
        c.fill(w, MARK, 0, 0, 140, 100)
        top = c.window(x + 60, 40, 60, 50, background_pixel=COVER)
        top.map()
        drain(c.d)
        c.fill(w, INK, 60, 40, 20, 20)  # wholly hidden
        drain(c.d)
        top.unmap()
        evs = drain(c.d)
        hidden = area([(50, 30, 60, 50)])
        if mode == X.NotUseful:
            assert exposed(evs, w) == hidden, mode
            assert c.screen(x + 10 + 55, 10 + 35) == BACK
            continue
        assert exposed(evs, w) == set(), (mode, sorted(exposed(evs, w))[:4])
        assert c.screen(x + 10 + 55, 10 + 35) == MARK, (mode, hex(c.screen(x + 65, 45)))
        assert c.screen(x + 10 + 65, 10 + 45) == INK, mode
        assert c.screen(x + 10 + 100, 10 + 70) == MARK, mode
        top.destroy()
        w.destroy()
    drain(c.d)


def check_turning_on(c):
    """Turning backing store on for a covered window exposes the covered part
    once (so that the client draws it into backing store); after that the
    part is kept. A background changed while nothing was drawn exposes the
    kept part again, as it no longer stands for it."""
    w = c.window(10, 200, 100, 80)
    w.map()
    top = c.window(60, 240, 100, 100, background_pixel=COVER)
    top.map()
    drain(c.d)
    w.change_attributes(backing_store=X.WhenMapped)
    evs = drain(c.d)
    assert exposed(evs, w) == area([(50, 40, 50, 40)]), sorted(exposed(evs, w))[:4]
    c.fill(w, INK, 0, 0, 100, 80)
    top.unmap()
    evs = drain(c.d)
    assert exposed(evs, w) == set()
    assert c.screen(10 + 80, 200 + 70) == INK

    v = c.window(200, 200, 100, 80, backing_store=X.WhenMapped)
    v.map()
    drain(c.d)
    top.configure(x=250, y=240, stack_mode=X.Above)
    top.map()
    drain(c.d)
    v.change_attributes(background_pixel=MARK)
    top.unmap()
    evs = drain(c.d)
    assert exposed(evs, v) == area([(50, 40, 50, 40)]), sorted(exposed(evs, v))[:4]
    for win in (w, v, top):
        win.destroy()
    drain(c.d)


def check_unmapped(c):
    """Always keeps the contents of an unmapped window, and drawing into it
    while unmapped lands there; WhenMapped forgets them."""
    a = c.window(10, 10, 100, 80, backing_store=X.Always)
    b = c.window(200, 10, 100, 80, backing_store=X.WhenMapped)
    for w in (a, b):
        w.map()
    drain(c.d)
    for w in (a, b):
        c.fill(w, MARK, 0, 0, 100, 80)
        w.unmap()
    drain(c.d)
    c.fill(a, INK, 20, 20, 10, 10)
    for w in (a, b):
        w.map()
    evs = drain(c.d)
    assert exposed(evs, a) == set()
    assert exposed(evs, b) == area([(0, 0, 100, 80)])
    assert c.screen(10 + 50, 10 + 50) == MARK
    assert c.screen(10 + 25, 10 + 25) == INK
    assert c.screen(200 + 50, 10 + 50) == BACK
    # Partly off the screen and back.
    a.configure(x=600)
    drain(c.d)
    a.configure(x=10)
    evs = drain(c.d)
    assert exposed(evs, a) == set()
    assert c.screen(10 + 95, 10 + 50) == MARK
    a.destroy()
    b.destroy()
    drain(c.d)


def check_copies_and_reads(c):
    """A copy whose source lies under a sibling takes it from backing store
    (no GraphicsExpose); GetImage of a hidden part reads backing store."""
    w = c.window(10, 10, 100, 80, backing_store=X.WhenMapped)
    w.map()
    drain(c.d)
    c.fill(w, MARK, 0, 0, 100, 80)
    top = c.window(60, 50, 100, 100, background_pixel=COVER)
    top.map()
    drain(c.d)
    c.fill(w, INK, 70, 50, 20, 20)
    assert c.pixel(w, 80, 60) == INK
    # Some planes only, as bit planes of 20 x 20, rows padded to 32 bits.
    mask = 0x0F0F0F
    img = w.get_image(70, 50, 20, 20, X.XYPixmap, mask)
    planes = [b for b in range(23, -1, -1) if mask >> b & 1]
    assert len(img.data) == len(planes) * 20 * 4, len(img.data)
    for k, b in enumerate(planes):
        want = b"\xff\xff" if INK >> b & 1 else b"\0\0"
        assert img.data[k * 80:k * 80 + 2] == want, (b, img.data[k * 80:k * 80 + 4])
    assert c.screen(10 + 80, 10 + 60) == COVER
    gc = w.create_gc(graphics_exposures=True)
    w.copy_area(gc, w, 70, 50, 20, 20, 0, 0)
    evs = drain(c.d)
    kinds = [e.type for e in evs if e.type in (X.GraphicsExpose, X.NoExpose)]
    assert kinds == [X.NoExpose], kinds
    assert c.screen(10 + 5, 10 + 5) == INK
    # Scrolling down by one line with the lower part hidden.
    c.fill(w, MARK, 0, 0, 100, 80)
    c.fill(w, INK, 0, 60, 100, 1)
    w.copy_area(gc, w, 0, 0, 100, 79, 0, 1)
    drain(c.d)
    top.unmap()
    evs = drain(c.d)
    assert exposed(evs, w) == set()
    assert c.screen(10 + 80, 10 + 61) == INK
    assert c.screen(10 + 80, 10 + 60) == MARK
    # A hidden part never drawn is only the background.
    v = c.window(200, 10, 60, 40, backing_store=X.WhenMapped)
    v.map()
    top.configure(x=180, y=0, stack_mode=X.Above)
    top.map()
    drain(c.d)
    pm = v.create_pixmap(20, 20, c.s.root_depth)
    pgc = pm.create_gc(foreground=MARK, graphics_exposures=True)
    pm.fill_rectangle(pgc, 0, 0, 20, 20)
    pm.copy_area(pgc, v, 20, 10, 20, 20, 0, 0)
    evs = drain(c.d)
    assert [e.type for e in evs if e.type in (X.GraphicsExpose, X.NoExpose)] == [X.NoExpose]
    assert c.pixel(pm, 10, 10) == BACK
    for win in (w, top, v):
        win.destroy()
    drain(c.d)


def check_bit_gravity(c):
    """Resizing under a cover: the kept bits move with the gravity, only the
    new strips are exposed."""
    nw = c.window(10, 200, 100, 80, backing_store=X.WhenMapped, bit_gravity=X.NorthWestGravity)
    se = c.window(300, 200, 100, 80, backing_store=X.WhenMapped, bit_gravity=X.SouthEastGravity)
    for w in (nw, se):
        w.map()
        drain(c.d)
        c.fill(w, INK, 0, 0, 100, 80)
        c.fill(w, COVER, 80, 60, 20, 20)
    tops = [c.window(60, 240, 100, 100, background_pixel=MARK), c.window(360, 240, 100, 100, background_pixel=MARK)]
    for t in tops:
        t.map()
    drain(c.d)
    nw.configure(width=150, height=100)
    se.configure(width=120, height=90)
    evs = drain(c.d)
    assert exposed(evs, nw) == area([(100, 0, 50, 80), (0, 80, 150, 20)])
    assert exposed(evs, se) == area([(0, 0, 120, 10), (0, 10, 20, 80)])
    for t in tops:
        t.unmap()
    evs = drain(c.d)
    assert exposed(evs, nw) == set() and exposed(evs, se) == set()
    assert c.screen(10 + 90, 200 + 70) == COVER
    assert c.screen(300 + 110, 200 + 85) == COVER
    assert c.screen(300 + 90, 200 + 60) == INK
    assert c.screen(300 + 5, 200 + 5) == BACK
    for w in [nw, se] + tops:
        w.destroy()
    drain(c.d)


def check_save_under(c):
    """A save-under window leaves what it covered as it was, unexposed."""
    w = c.window(300, 10, 150, 100)
    w.map()
    drain(c.d)
    c.fill(w, MARK, 0, 0, 150, 100)
    pop = c.window(320, 30, 60, 40, background_pixel=COVER, save_under=True, override_redirect=True)
    pop.map()
    drain(c.d)
    assert c.screen(330, 40) == COVER
    pop.unmap()
    evs = drain(c.d)
    assert exposed(evs, w) == set()
    assert c.screen(330, 40) == MARK
    w.destroy()
    pop.destroy()
    drain(c.d)


def check_backing_planes(c):
    """Only the backing planes are kept; the others come back as the backing
    pixel."""
    planes, bpixel, ink = 0x00FF00, 0x110011, 0xABCDEF
    w = c.window(450, 200, 100, 80, background_pixel=0, backing_store=X.Always, backing_planes=planes,
                 backing_pixel=bpixel)
    w.map()
    drain(c.d)
    c.fill(w, ink, 0, 0, 100, 80)
    top = c.window(470, 220, 40, 40, background_pixel=COVER)
    top.map()
    drain(c.d)
    top.unmap()
    evs = drain(c.d)
    assert exposed(evs, w) == set()
    want = (ink & planes) | (bpixel & ~planes & 0xFFFFFF)
    assert c.screen(480, 230) == want, hex(c.screen(480, 230))
    assert c.screen(455, 205) == ink  # never hidden
    w.destroy()
    top.destroy()
    drain(c.d)


def check_whole_window(c):
    """With the whole window kept (server option 0x80) nothing is taken from
    the screen: drawing reaches backing store everywhere, hidden parts read
    from it, and an Always window keeps everything across an unmap."""
    for mode in (X.Always, X.WhenMapped):
        w = c.window(10, 10, 100, 80, backing_store=mode)
        w.map()
        drain(c.d)
        c.fill(w, MARK, 0, 0, 100, 80)
        top = c.window(50, 40, 100, 100, background_pixel=COVER)
        top.map()
        drain(c.d)
        c.fill(w, INK, 45, 35, 10, 10)
        assert c.pixel(w, 50, 40) == INK and c.pixel(w, 90, 70) == MARK, mode
        top.unmap()
        evs = drain(c.d)
        assert exposed(evs, w) == set(), mode
        assert c.screen(10 + 50, 10 + 40) == INK and c.screen(10 + 90, 10 + 70) == MARK, mode
        w.unmap()
        w.map()
        evs = drain(c.d)
        if mode == X.Always:
            assert exposed(evs, w) == set() and c.screen(10 + 50, 10 + 40) == INK
        else:
            assert exposed(evs, w) == area([(0, 0, 100, 80)])
        w.destroy()
        top.destroy()
        drain(c.d)


# Windows read with what the desktop shows (the capture option), as a user
# who reads windows back from the desktop has it.
with XtServer(profile={"BackingStore": "1", "DesktopCapture": "1", "DisplayWidth": "640", "DisplayHeight": "480"}) as srv:
    c = Client(srv)
    for check in (check_kept_under_sibling, check_turning_on, check_unmapped, check_copies_and_reads,
                  check_bit_gravity, check_save_under, check_backing_planes):
        check(c)
    c.d.close()
    assert srv.alive()
with XtServer(profile={"BackingStore": "1", "ServerOptions": str(0x80 | 0x10 | 0x1), "DisplayWidth": "640",
                       "DisplayHeight": "480"}) as srv:
    c = Client(srv)
    check_whole_window(c)
    c.d.close()
    assert srv.alive()
print("backing store: ok")
