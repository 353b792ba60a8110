"""GetImage of the root with the desktop-capture option: only what the main
window shows on the Windows desktop is read, the rest comes back black."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402

RED = 0xFF0000


def row(drawable, x, y, w):
    img = drawable.get_image(x, y, w, 1, X.ZPixmap, 0xFFFFFFFF)
    bpp = len(img.data) // w
    # Images are most significant byte first.
    return [int.from_bytes(img.data[i * bpp:(i + 1) * bpp], "big") & 0xFFFFFF for i in range(w)]


srv = start_server(profile={"DisplayWidth": "800", "DisplayHeight": "600", "Extensions": "0", "DesktopCapture": "1"},
                   env={"XT_DESKTOP_SIZE": "1280x1024"}).start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    s = d.screen()
    assert s.root_depth == 24
    s.root.change_attributes(background_pixel=RED)
    s.root.clear_area(0, 0, 0, 0)
    d.sync()
    time.sleep(0.2)
    first = row(s.root, 0, 100, 800)
    assert first == [RED] * 800, (ctl.main_window(), [hex(v) for v in first[::50]])

    # The main window moved so that its right part leaves the desktop.
    main = ctl.main_window()
    ctl("drag %s 600 0" % main["hwnd"])
    time.sleep(0.3)
    ox = ctl.main_window()["client"][0]
    assert ox + 800 > 1280, ox
    shown = 1280 - ox  # root columns still on the desktop
    got = row(s.root, 0, 100, 800)
    assert got[:shown] == [RED] * shown, got[:shown].count(RED)
    assert got[shown:] == [0] * (800 - shown), got[shown:].count(0)
    # A part of the request that is off the desktop reads black, the rest red.
    got = row(s.root, shown - 5, 200, 10)
    assert got == [RED] * 5 + [0] * 5, got
    d.close()
finally:
    ctl.close()
    srv.stop()
print("desktop capture: ok")
