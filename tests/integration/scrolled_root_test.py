"""Single-window mode with a display larger than the main window and root
scroll bars: once the root is scrolled, drawing (with the clip regions made
before the scroll and with new ones) lands where the main window shows it,
and clip regions of pixmaps stay where they were."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402
from wm_common import wait_for  # noqa: E402

prof = {"DisplayMode": "0", "Extensions": "0", "DisplayWidth": "1600", "DisplayHeight": "1200",
        "WindowManagementOptions": str(0x20)}
srv = start_server(profile=prof, env={"XT_DESKTOP_SIZE": "1280x1024"}).start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    s = d.screen()
    assert (s.width_in_pixels, s.height_in_pixels) == (1600, 1200)
    cmap = s.default_colormap
    RED, BLUE, GREEN = (cmap.alloc_color(*c).pixel for c in ((65535, 0, 0), (0, 0, 65535), (0, 65535, 0)))
    main = ctl.main_window()
    cx, cy, cw, ch = main["client"]
    assert cw < 1600, main

    def pixel(x, y):
        return ctl("pixel %d %d" % (x, y))

    def expect_pixels(scroll, cases):
        """cases: (root x, root y, "#RRGGBB" or "!#RRGGBB")."""
        def ok():
            return all((pixel(cx + x - scroll, cy + y) != want[1:]) if want[0] == "!" else
                       (pixel(cx + x - scroll, cy + y) == want) for x, y, want in cases)
        if not wait_for(ok, timeout=3.0):
            raise AssertionError([(x, y, want, pixel(cx + x - scroll, cy + y)) for x, y, want in cases])

    w = s.root.create_window(600, 300, 200, 100, 0, s.root_depth, background_pixel=s.white_pixel)
    w.map()
    d.sync()
    red = w.create_gc(foreground=RED)
    blue = w.create_gc(foreground=BLUE)
    blue.set_clip_rectangles(0, 0, [(20, 20, 30, 30)], X.Unsorted)
    green = w.create_gc(foreground=GREEN)
    green.set_clip_rectangles(0, 0, [(100, 20, 30, 30)], X.Unsorted)
    w.fill_rectangle(red, 0, 0, 200, 100)
    w.fill_rectangle(blue, 0, 0, 200, 100)
    # A pixmap drawn with a clip before the scroll.
    pm = w.create_pixmap(200, 100, s.root_depth)
    pgc = pm.create_gc(foreground=s.white_pixel)
    pm.fill_rectangle(pgc, 0, 0, 200, 100)
    pclip = pm.create_gc(foreground=RED)
    pclip.set_clip_rectangles(0, 0, [(150, 60, 20, 20)], X.Unsorted)
    pm.fill_rectangle(pclip, 0, 0, 200, 100)
    d.sync()
    expect_pixels(0, [(620, 320, "#0000FF"), (649, 349, "#0000FF"), (650, 350, "#FF0000"), (605, 305, "#FF0000")])

    # Scroll the root by 150 to the right.
    ctl("scroll %s h 150" % main["hwnd"])
    expect_pixels(150, [(620, 320, "#0000FF"), (605, 305, "#FF0000")])  # the window's pixels moved along
    # The same clips again (their regions made before the scroll), and a new one.
    red.change(foreground=s.black_pixel)
    w.fill_rectangle(red, 0, 0, 200, 100)
    d.sync()
    expect_pixels(150, [(605, 305, "#000000"), (620, 320, "#000000"), (799, 399, "#000000")])
    w.fill_rectangle(blue, 0, 0, 200, 100)
    w.fill_rectangle(green, 0, 0, 200, 100)
    d.sync()
    expect_pixels(150, [(620, 320, "#0000FF"), (649, 349, "#0000FF"), (650, 350, "#000000"), (619, 320, "#000000"),
                        (700, 320, "#00FF00"), (729, 349, "#00FF00"), (730, 350, "#000000")])
    # The pixmap's clip stayed with the pixmap (selected again after another).
    pother = pm.create_gc(foreground=GREEN)
    pother.set_clip_rectangles(0, 0, [(10, 10, 10, 10)], X.Unsorted)
    pm.fill_rectangle(pother, 0, 0, 200, 100)
    pclip.change(foreground=BLUE)
    pm.fill_rectangle(pclip, 0, 0, 200, 100)
    w.copy_area(w.create_gc(), pm, 0, 0, 200, 100, 0, 0)
    d.sync()
    expect_pixels(150, [(750, 360, "#0000FF"), (769, 379, "#0000FF"), (749, 360, "#FFFFFF"), (770, 380, "#FFFFFF"),
                        (610, 310, "#00FF00"), (620, 320, "#FFFFFF")])
    # A tile starts at the window's corner, whatever the scroll (131 is odd).
    ctl("scroll %s h 131" % main["hwnd"])
    expect_pixels(131, [(750, 360, "#0000FF")])
    tile = w.create_pixmap(2, 2, s.root_depth)
    tgc = tile.create_gc(foreground=s.white_pixel)
    tile.fill_rectangle(tgc, 0, 0, 2, 2)
    tgc.change(foreground=RED)
    tile.fill_rectangle(tgc, 0, 0, 1, 1)
    tiled = w.create_gc(fill_style=X.FillTiled, tile=tile)
    w.fill_rectangle(tiled, 0, 0, 40, 30)
    d.sync()
    expect_pixels(131, [(600, 300, "#FF0000"), (601, 300, "#FFFFFF"), (600, 301, "#FFFFFF"), (602, 302, "#FF0000")])
    assert srv.alive()
    d.close()
    print("scrolled root ok")
finally:
    if not srv.alive():
        print(srv.log_text()[:4000])
    ctl.close()
    srv.close()
