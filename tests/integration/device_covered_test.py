"""A window moved while another program's window covers part of it: the
covered part cannot be copied from the screen, so it is exposed at the new
place and painted with the background, and the rest is copied."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402
from xtharness import drain  # noqa: E402

ROOT, BACK, MARK = 0x203040, 0x00C000, 0xE000E0


def area(boxes):
    return {(bx + i, by + j) for bx, by, bw, bh in boxes for i in range(bw) for j in range(bh)}


srv = start_server(profile={"DisplayWidth": "640", "DisplayHeight": "480", "Extensions": "0"},
                   env={"XT_DESKTOP_SIZE": "1024x768"}).start()
ctl = Control(srv.control_path)
try:
    ox, oy = ctl.main_window()["client"][:2]
    d = display.Display(srv.display_name)
    s = d.screen()
    s.root.change_attributes(background_pixel=ROOT)
    s.root.clear_area(0, 0, 0, 0)
    def pixel(x, y):
        img = s.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
        order = "big" if d.display.info.image_byte_order == X.MSBFirst else "little"
        bpp = [f.bits_per_pixel for f in d.display.info.pixmap_formats if f.depth == s.root_depth][0]
        return int.from_bytes(img.data[:bpp // 8], order) & 0xFFFFFF

    w = s.root.create_window(100, 100, 120, 80, 0, s.root_depth, background_pixel=BACK, event_mask=X.ExposureMask)
    w.map()
    drain(d)
    gc = w.create_gc(foreground=MARK)
    w.fill_rectangle(gc, 0, 0, 120, 80)
    drain(d)
    cover = ctl("cover %d %d 40 30" % (ox + 100 + 60, oy + 100 + 20))
    time.sleep(0.3)
    drain(d)
    w.configure(x=300, y=200)
    evs = drain(d)
    exposed = area([(e.x, e.y, e.width, e.height) for e in evs if e.type == X.Expose and e.window.id == w.id])
    assert exposed == area([(60, 20, 40, 30)]), sorted(exposed)[:5]

    assert pixel(300 + 10, 200 + 10) == MARK, hex(pixel(310, 210))
    assert pixel(300 + 70, 200 + 30) == BACK, hex(pixel(370, 230))
    assert pixel(300 + 110, 200 + 60) == MARK
    # The old place shows the root again, but for what the cover hides.
    assert pixel(100 + 10, 100 + 10) == ROOT
    ctl("close " + cover)
    d.close()
finally:
    ctl.close()
    srv.close()
print("device covered: ok")
