"""Multi-window mode: drawing into framed windows lands where their frames
show them on the desktop. Every frame's client area has its own screen
origin, so clip regions, GC clip rectangles, children, tile origins, moved
frames, frames covering each other and windows moved between frames are all checked by pixels."""
from wm_common import X, display, frame_titled, frames, new_window, root_position, wait_for, wm_server

srv, ctl = wm_server()
try:
    d = display.Display(srv.display_name)
    s = d.screen()
    cmap = s.default_colormap

    def color(r, g, b):
        return cmap.alloc_color(r * 257, g * 257, b * 257).pixel

    RED, BLUE, GREEN, YELLOW, MAGENTA = color(255, 0, 0), color(0, 0, 255), color(0, 255, 0), color(255, 255, 0), \
        color(255, 0, 255)

    def pixel(x, y):
        return ctl("pixel %d %d" % (x, y))

    def expect_pixels(origin, cases):
        """cases: (x, y, "#RRGGBB" or "!#RRGGBB" for anything else) in the window's coordinates."""
        ox, oy = origin

        def ok():
            return all((pixel(ox + x, oy + y) != want[1:]) if want[0] == "!" else (pixel(ox + x, oy + y) == want)
                       for x, y, want in cases)
        if not wait_for(ok, timeout=3.0):
            raise AssertionError([(x, y, want, pixel(ox + x, oy + y)) for x, y, want in cases])

    # A frame whose client area starts at an odd screen position.
    w = new_window(d, 301, 203, 120, 80, name="paint", mask=X.ExposureMask | X.StructureNotifyMask)
    w.map()
    d.sync()
    f = frame_titled(ctl, "paint")
    assert f, frames(ctl)
    assert wait_for(lambda: root_position(d, w) == tuple(f["client"][:2]))
    origin = tuple(f["client"][:2])
    assert origin != (0, 0)

    # The whole window, and nothing beyond it.
    gc = w.create_gc(foreground=RED)
    w.fill_rectangle(gc, -10, -10, 200, 200)
    d.sync()
    expect_pixels(origin, [(0, 0, "#FF0000"), (119, 79, "#FF0000"), (60, 40, "#FF0000"), (120, 40, "!#FF0000"),
                           (40, 80, "!#FF0000")])
    # Read back through the frame, too.
    img = w.get_image(0, 0, 4, 4, X.ZPixmap, 0xFFFFFFFF)
    bpp = next(f.bits_per_pixel for f in d.display.info.pixmap_formats if f.depth == img.depth) // 8
    order = "big" if d.display.info.image_byte_order == X.MSBFirst else "little"
    assert int.from_bytes(img.data[:bpp], order) == RED, (img.data[:8], hex(RED))

    # GC clip rectangles, with a clip origin.
    clipped = w.create_gc(foreground=BLUE)
    clipped.set_clip_rectangles(10, 10, [(0, 0, 20, 20)], X.Unsorted)
    w.fill_rectangle(clipped, 0, 0, 120, 80)
    d.sync()
    expect_pixels(origin, [(10, 10, "#0000FF"), (29, 29, "#0000FF"), (9, 10, "#FF0000"), (30, 30, "#FF0000")])

    # A child clips its parent's drawing; IncludeInferiors draws over it.
    child = w.create_window(60, 40, 30, 20, 0, s.root_depth, background_pixel=GREEN)
    child.map()
    d.sync()
    expect_pixels(origin, [(60, 40, "#00FF00"), (89, 59, "#00FF00")])
    yellow = w.create_gc(foreground=YELLOW)
    w.fill_rectangle(yellow, 0, 0, 120, 80)
    d.sync()
    expect_pixels(origin, [(59, 40, "#FFFF00"), (60, 40, "#00FF00"), (89, 59, "#00FF00"), (90, 60, "#FFFF00")])
    over = w.create_gc(foreground=MAGENTA, subwindow_mode=X.IncludeInferiors)
    w.fill_rectangle(over, 65, 45, 5, 5)
    d.sync()
    expect_pixels(origin, [(65, 45, "#FF00FF"), (70, 50, "#00FF00")])

    # A tile starts at the window's own corner, whatever the frame's origin.
    tile = w.create_pixmap(2, 2, s.root_depth)
    tgc = tile.create_gc(foreground=s.white_pixel)
    tile.fill_rectangle(tgc, 0, 0, 2, 2)
    tgc.change(foreground=RED)
    tile.fill_rectangle(tgc, 0, 0, 1, 1)
    tiled = w.create_gc(fill_style=X.FillTiled, tile=tile)
    w.fill_rectangle(tiled, 0, 0, 40, 30)
    d.sync()
    expect_pixels(origin, [(0, 0, "#FF0000"), (1, 0, "#FFFFFF"), (0, 1, "#FFFFFF"), (2, 2, "#FF0000"),
                           (11, 21, "#FFFFFF"), (12, 20, "#FF0000")])

    # The client moves itself: its frame follows, and drawing follows the frame.
    w.configure(x=520, y=331)
    d.sync()
    assert wait_for(lambda: frame_titled(ctl, "paint")["client"][:2] != list(origin))
    moved = frame_titled(ctl, "paint")
    assert wait_for(lambda: root_position(d, w) == tuple(moved["client"][:2]))
    new_origin = tuple(moved["client"][:2])
    green = w.create_gc(foreground=GREEN)
    w.fill_rectangle(green, 0, 0, 50, 50)
    d.sync()
    expect_pixels(new_origin, [(0, 0, "#00FF00"), (49, 49, "#00FF00"), (50, 10, "!#00FF00")])
    expect_pixels(origin, [(5, 5, "!#00FF00")])

    # The user drags the frame on the Windows side: the same.
    ctl("drag %s -37 -29" % moved["hwnd"])
    assert wait_for(lambda: frame_titled(ctl, "paint")["client"][:2] != list(new_origin))
    dragged = frame_titled(ctl, "paint")
    assert wait_for(lambda: root_position(d, w) == tuple(dragged["client"][:2]))
    dragged_origin = tuple(dragged["client"][:2])
    w.fill_rectangle(clipped, 0, 0, 120, 80)
    d.sync()
    expect_pixels(dragged_origin, [(10, 10, "#0000FF"), (29, 29, "#0000FF"), (30, 30, "!#0000FF")])

    # A frame above another covers it: drawing into the lower window leaves
    # the covered part alone.
    top = new_window(d, dragged_origin[0] + 60, dragged_origin[1] + 20, 100, 100, name="cover")
    top.map()
    d.sync()
    ft = frame_titled(ctl, "cover")
    assert ft and "active" in ft["flags"], ft
    tx, ty, tw, th = ft["rect"]
    assert wait_for(lambda: pixel(tx + tw // 2, ty + th // 2) == "#FFFFFF")
    magenta = w.create_gc(foreground=MAGENTA)
    w.fill_rectangle(magenta, 0, 0, 120, 80)
    d.sync()
    ox, oy = dragged_origin
    covered = (tx + 5 - ox, ty + 5 - oy)
    assert 0 <= covered[0] < 120 and 0 <= covered[1] < 80, (ft, dragged)
    expect_pixels(dragged_origin, [(5, 5, "#FF00FF"), (covered[0], covered[1], "!#FF00FF")])

    # A window reparented from one framed window into another draws in its
    # new frame.
    child.reparent(top, 10, 10)
    d.sync()
    ct = frame_titled(ctl, "cover")
    cover_origin = tuple(ct["client"][:2])
    assert wait_for(lambda: root_position(d, child) == (cover_origin[0] + 10, cover_origin[1] + 10))
    bluegc = child.create_gc(foreground=BLUE)
    child.fill_rectangle(bluegc, 0, 0, 30, 20)
    d.sync()
    expect_pixels(cover_origin, [(10, 10, "#0000FF"), (39, 29, "#0000FF"), (40, 30, "#FFFFFF"), (9, 10, "#FFFFFF")])

    # An override-redirect window has a Windows window of its own, drawn
    # from its own origin too.
    popup = new_window(d, 903, 701, 60, 40, name="popup", override_redirect=True)
    popup.map()
    d.sync()
    assert wait_for(lambda: any(f["client"] == [903, 701, 60, 40] for f in frames(ctl))), frames(ctl)
    popup.fill_rectangle(popup.create_gc(foreground=RED), 0, 0, 30, 20)
    d.sync()
    expect_pixels((903, 701), [(0, 0, "#FF0000"), (29, 19, "#FF0000"), (30, 20, "#FFFFFF"), (59, 39, "#FFFFFF")])

    # Another program's window over part of a frame: uncovered, the part
    # is exposed in the window's own coordinates and its background painted
    # where the frame shows it.
    exposed = new_window(d, 700, 600, 160, 100, name="exposed", mask=X.ExposureMask)
    exposed.change_attributes(background_pixel=GREEN)
    exposed.map()
    d.sync()
    fe = frame_titled(ctl, "exposed")
    assert fe
    eo = tuple(fe["client"][:2])
    expect_pixels(eo, [(5, 5, "#00FF00"), (100, 60, "#00FF00")])
    while d.pending_events():
        d.next_event()
    cover = ctl("cover %d %d 50 30" % (eo[0] + 80, eo[1] + 40))
    assert wait_for(lambda: pixel(eo[0] + 100, eo[1] + 60) != "#00FF00")
    exposed.fill_rectangle(exposed.create_gc(foreground=RED), 0, 0, 160, 100)
    d.sync()
    expect_pixels(eo, [(5, 5, "#FF0000"), (100, 60, "!#FF0000")])  # the covered part is left alone
    ctl("close " + cover)
    boxes = []

    def got_exposures():
        d.sync()
        while d.pending_events():
            e = d.next_event()
            if e.type == X.Expose and e.window.id == exposed.id:
                boxes.append((e.x, e.y, e.width, e.height))
        return boxes

    assert wait_for(got_exposures), "no Expose"
    assert any(x <= 80 and y <= 40 and x + w >= 130 and y + h >= 70 for x, y, w, h in boxes), boxes
    assert all(x >= 0 and y >= 0 and x + w <= 160 and y + h <= 100 for x, y, w, h in boxes), boxes
    expect_pixels(eo, [(5, 5, "#FF0000"), (100, 60, "#00FF00"), (80, 40, "#00FF00"), (129, 69, "#00FF00"),
                       (79, 40, "#FF0000"), (130, 70, "#FF0000")])
    assert srv.alive()
    d.close()
    print("wm drawing ok")
finally:
    if not srv.alive():
        print(srv.log_text()[:4000])
    srv.close()
