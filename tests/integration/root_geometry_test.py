"""The X screen is what the root host window shows. With the display size
left at 0 (as the shipped profile has it) in single-window mode the screen
takes the main window's client area (the work area less the frame), so
that its last row and column are on the desktop; a configured size is
taken as it is, and in multi-window mode the screen is the desktop."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402
from wm_common import wait_for  # noqa: E402

CASES = [
    # profile, desktop, expected screen size (None: the main window's client area)
    ({"DisplayMode": "0", "DisplayWidth": "0", "DisplayHeight": "0"}, "1024x768", None),
    ({"DisplayMode": "0", "DisplayWidth": "0", "DisplayHeight": "0", "WindowManagementOptions": str(0x4000)},
     "800x600", None),
    ({"DisplayMode": "0", "DisplayWidth": "640", "DisplayHeight": "480"}, "1024x768", (640, 480)),
    ({"DisplayMode": "1", "DisplayWidth": "0", "DisplayHeight": "0"}, "800x600", (800, 600)),
]

for profile, desktop, want in CASES:
    srv = start_server(profile=dict(profile, Extensions="0"), env={"XT_DESKTOP_SIZE": desktop}).start()
    ctl = Control(srv.control_path)
    try:
        d = display.Display(srv.display_name)
        s = d.screen()
        size = (s.width_in_pixels, s.height_in_pixels)
        if want is None:
            main = ctl.main_window()
            cx, cy, cw, ch = main["client"]
            assert size == (cw, ch), (profile, size, main)
            # The screen's last pixel is the client area's last pixel.
            w = s.root.create_window(size[0] - 4, size[1] - 4, 4, 4, 0, s.root_depth,
                                     background_pixel=s.black_pixel, override_redirect=True)
            w.map()
            gc = w.create_gc(foreground=s.white_pixel)
            w.fill_rectangle(gc, 3, 3, 1, 1)
            d.sync()
            assert wait_for(lambda: ctl("pixel %d %d" % (cx + cw - 1, cy + ch - 1)) == "#FFFFFF"), \
                (profile, ctl("pixel %d %d" % (cx + cw - 1, cy + ch - 1)))
            assert ctl("pixel %d %d" % (cx + cw - 2, cy + ch - 2)) == "#000000"
        else:
            assert size == want, (profile, size)
        d.close()
    finally:
        ctl.close()
        srv.close()
print("root geometry: ok")
