"""Copies from a window part that another program's window covers on the
desktop: that part has no source to copy, so it is reported by
GraphicsExpose and the destination keeps its pixels there; the uncovered
part is copied. Once the other window is gone the whole copy works again."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402

W, H = 120, 80


def graphics_events(d, timeout=3):
    out = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        d.sync()
        while d.pending_events():
            e = d.next_event()
            if e.type == X.GraphicsExpose:
                out.append((e.x, e.y, e.width, e.height))
                if e.count == 0:
                    return out
            elif e.type == X.NoExpose:
                return out
        time.sleep(0.02)
    raise AssertionError("no GraphicsExpose or NoExpose")


def area(boxes):
    return {(x, y) for bx, by, bw, bh in boxes for x in range(bx, bx + bw) for y in range(by, by + bh)}


def pixels(win, depth):
    img = win.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF)
    data = img.data
    step = len(data) // H
    bpp = step // W
    return [[int.from_bytes(data[y * step + x * bpp:y * step + (x + 1) * bpp], "big") & 0xFFFFFF for x in range(W)]
            for y in range(H)]


srv = start_server(profile={"DisplayWidth": "640", "DisplayHeight": "480", "Extensions": "0"}).start()
ctl = Control(srv.control_path)
try:
    ox, oy = ctl.main_window()["client"][:2]
    d = display.Display(srv.display_name)
    s = d.screen()
    assert s.root_depth == 24
    win = s.root.create_window(100, 100, W, H, 0, s.root_depth, background_pixmap=X.NONE)
    win.map()
    d.sync()
    gc = win.create_gc(graphics_exposures=True)

    def columns():
        # Columns of distinct colours, each column its own pixel value.
        for x in range(W):
            gc.change(foreground=(x * 2 + 1) * 0x010203 & 0xFFFFFF)
            win.fill_rectangle(gc, x, 0, 1, H)
        gc.change(foreground=0)
        d.sync()
        return pixels(win, 24)

    start = columns()
    assert start[0][5] != start[0][6]

    # Another program's window over the X window's right part: x 60..120, y 0..40.
    cover = ctl("cover %d %d 60 40" % (ox + 100 + 60, oy + 100))
    time.sleep(0.3)
    # Source 40..100 x 0..40 to 0..60 x 40..80: x >= 60 of the source is covered.
    win.copy_area(gc, win, 40, 0, 60, 40, 0, 40)
    exposed = area(graphics_events(d))
    assert exposed == {(x, y) for x in range(20, 60) for y in range(40, 80)}, sorted(exposed)[:5]
    ctl("close " + cover)
    time.sleep(0.3)
    got = pixels(win, 24)
    for y in range(40, 80):
        for x in range(60):
            want = start[y][x] if x >= 20 else start[y - 40][x + 40]
            assert got[y][x] == want, (x, y, hex(got[y][x]), hex(want))

    # Uncovered again: the same copy is whole and answered by NoExpose.
    assert columns() == start
    win.copy_area(gc, win, 40, 0, 60, 40, 0, 40)
    assert graphics_events(d) == []
    got = pixels(win, 24)
    assert all(got[y][x] == start[y - 40][x + 40] for y in range(40, 80) for x in range(60))
    d.close()
finally:
    ctl.close()
    srv.stop()
print("copies from covered windows: ok")
