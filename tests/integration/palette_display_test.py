"""The 8-bit palette display shows what the installed colormap holds at
once: a colour just allocated or stored is shown by the time the client's
next round trip returns, and when a client's own colormap is installed and
freed, the default colormap's colours (the static ones at both ends of the
palette too) are back at once."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402

srv = start_server(env={"XT_DISPLAY_DEPTH": "8"}).start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    s = d.screen()
    assert s.root_depth == 8
    main = ctl.main_window()
    ox, oy = main["client"][0], main["client"][1]
    cmap = s.default_colormap

    def shown(win):
        g = win.get_geometry()
        return ctl("pixel %d %d" % (ox + g.x + 5, oy + g.y + 5))

    # Each colour on a window of its own, checked right after the round trip
    # that drew it: a static one (red) and ones the palette must take in.
    wanted = [(0xFF, 0x00, 0x00), (0xF0, 0x10, 0x20), (0x30, 0xA0, 0x50), (0x12, 0x34, 0x56), (0x9A, 0xBC, 0xDE),
              (0x40, 0x40, 0xC0)]
    wins = []
    for i, (r, g, b) in enumerate(wanted):
        pixel = cmap.alloc_color(r * 257, g * 257, b * 257).pixel
        w = s.root.create_window(10 + 60 * i, 10, 50, 50, 0, s.root_depth, background_pixel=pixel)
        w.map()
        d.sync()
        assert shown(w) == "#%02X%02X%02X" % (r, g, b), (i, shown(w))
        wins.append(w)
    # A read-write cell stored again: the new colour at once.
    cell = cmap.alloc_color_cells(False, 1, 0).pixels[0]
    w = s.root.create_window(10, 80, 50, 50, 0, s.root_depth, background_pixel=cell)
    w.map()
    for r, g, b in ((0x11, 0x22, 0x33), (0xCC, 0x88, 0x44), (0x66, 0x00, 0x99)):
        cmap.store_colors([(cell, r * 257, g * 257, b * 257, X.DoRed | X.DoGreen | X.DoBlue)])
        d.sync()
        assert shown(w) == "#%02X%02X%02X" % (r, g, b), shown(w)
    # A client's own colormap installed, then freed.
    own = s.root.create_colormap(s.root_visual, X.AllocNone)
    own.alloc_color(0, 0, 65535)
    own.install_colormap()
    d.sync()
    assert shown(wins[1]) != "#F01020"
    own.free()
    d.sync()
    for w, (r, g, b) in zip(wins, wanted):
        assert shown(w) == "#%02X%02X%02X" % (r, g, b), (r, g, b, shown(w))
    d.close()
finally:
    ctl.close()
    srv.stop()
print("palette display: ok")
