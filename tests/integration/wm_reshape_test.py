"""Multi-window mode: a managed top-level that gets a new bounding shape shows
its frame's white where the shape no longer reaches, on every side, and its
own pixels inside; growing the shape again brings the window's background
back. A window shaped before it is mapped shows white outside its shape from
the start and after other windows have covered it. Pixels are read from the
desktop where the host windows show them."""
from Xlib.ext import shape

from wm_common import X, display, frame_titled, frames, new_window, root_position, wait_for, wm_server

SHAPE_MASK = 0x1

srv, ctl = wm_server(profile={"Extensions": str(SHAPE_MASK)})
try:
    d = display.Display(srv.display_name)
    s = d.screen()
    red = s.default_colormap.alloc_color(65535, 0, 0).pixel

    def pixel(x, y):
        return ctl("pixel %d %d" % (x, y))

    def expect(origin, cases):
        ox, oy = origin

        def ok():
            return all(pixel(ox + x, oy + y) == want for x, y, want in cases)
        if not wait_for(ok, timeout=3.0):
            raise AssertionError([(x, y, want, pixel(ox + x, oy + y)) for x, y, want in cases])

    # (override-redirect, border width): a managed window's border is
    # taken away, an override-redirect one keeps it.
    for override, bw in ((False, 0), (False, 4), (True, 3)):
        name = "shaped%d" % bw
        w = new_window(d, 211, 157, 120, 80, name=name, override_redirect=override)
        if bw:
            w.configure(border_width=bw)
        w.change_attributes(background_pixel=red, border_pixel=red)
        w.map()
        d.sync()
        if override:
            origin = (211 + bw, 157 + bw)
        else:
            f = frame_titled(ctl, name)
            assert f, frames(ctl)
            assert wait_for(lambda: root_position(d, w) == tuple(f["client"][:2]))
            origin = tuple(f["client"][:2])  # the window's inside
        corners = [(0, 0), (119, 0), (0, 79), (119, 79), (60, 40)]
        expect(origin, [(x, y, "#FF0000") for x, y in corners])

        # The shape keeps the middle only: the window's pixels outside it go.
        w.shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.Unsorted, 0, 0, [(30, 20, 60, 40)])
        d.sync()
        expect(origin, [(x, y, "#FFFFFF") for x, y in corners[:4]] +
               [(29, 40, "#FFFFFF"), (90, 40, "#FFFFFF"), (60, 19, "#FFFFFF"), (60, 60, "#FFFFFF"),
                (30, 20, "#FF0000"), (89, 59, "#FF0000"), (60, 40, "#FF0000")])

        # Grown again, the window's background is painted where it returns.
        w.shape_mask(shape.SO.Set, shape.SK.Bounding, 0, 0, X.NONE)
        d.sync()
        expect(origin, [(x, y, "#FF0000") for x, y in corners])
        w.destroy()
        d.sync()
        assert override or wait_for(lambda: frame_titled(ctl, name, timeout=0.1) is None)

    # Shaped before it is mapped, managed or override-redirect (with a
    # border of its own): white outside the shape from the first paint on,
    # and again after another program's window and another X window's
    # frame have passed over it.
    blue = s.default_colormap.alloc_color(0, 0, 65535).pixel
    inside = [(30, 20, "#FF0000"), (89, 59, "#FF0000"), (60, 40, "#FF0000")]
    outside = [(x, y, "#FFFFFF") for x, y in ((0, 0), (119, 0), (0, 79), (119, 79), (29, 40), (90, 40))]
    for override in (False, True):
        name = "preshaped%d" % override
        w = new_window(d, 300, 240, 120, 80, name=name, override_redirect=override)
        w.change_attributes(background_pixel=red)
        if override:
            w.configure(border_width=3)
            w.change_attributes(border_pixel=red)
        w.shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.Unsorted, 0, 0, [(30, 20, 60, 40)])
        w.map()
        d.sync()
        if override:
            origin = (303, 243)
            outside_border = [(-3, -3, "#FFFFFF"), (122, 82, "#FFFFFF")]
        else:
            f = frame_titled(ctl, name)
            assert f, frames(ctl)
            assert wait_for(lambda: root_position(d, w) == tuple(f["client"][:2]))
            origin = tuple(f["client"][:2])
            outside_border = []
        expect(origin, inside + outside + outside_border)

        ox, oy = origin
        cover = ctl("cover %d %d 70 50" % (ox - 10, oy - 10))
        assert wait_for(lambda: pixel(ox + 5, oy + 5) != "#FFFFFF")
        ctl("close " + cover)
        expect(origin, inside + outside)

        other = new_window(d, ox - 20, oy - 20, 100, 90, name="over%d" % override)
        other.change_attributes(background_pixel=blue)
        other.map()
        d.sync()
        assert wait_for(lambda: pixel(ox + 5, oy + 5) == "#0000FF" and pixel(ox + 35, oy + 25) == "#0000FF")
        other.destroy()
        d.sync()
        expect(origin, inside + outside)
        w.destroy()
        d.sync()
    assert srv.alive()
    d.close()
    print("wm reshape ok")
finally:
    if not srv.alive():
        print(srv.log_text()[:4000])
    srv.close()
