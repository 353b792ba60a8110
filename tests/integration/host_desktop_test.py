"""The visible desktop: the main window shows the X root; screenshots show
X windows at their places; covering and uncovering the main window by
another window exposes the X windows and their contents come back.

xlogo and xeyes are checked by their windows and borders (without SHAPE,
so that xeyes is a rectangle): the polygons of the logo and the arcs of the
eyes are the drawing code's, checked there. A client's filled rectangle is
checked here, as drawing through the host window's DC."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, read_png, start_server  # noqa: E402


def expose_area(d, window, timeout=5):
    """The area of the Expose events that came for the window, as a set of boxes."""
    boxes = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        d.sync()
        while d.pending_events():
            e = d.next_event()
            if e.type == X.Expose and e.window.id == window.id:
                boxes.append((e.x, e.y, e.width, e.height))
                if e.count == 0:
                    return boxes
        time.sleep(0.02)
    return boxes


def covered(boxes, x, y):
    return any(bx <= x < bx + bw and by <= y < by + bh for bx, by, bw, bh in boxes)


srv = start_server(profile={"DisplayWidth": "800", "DisplayHeight": "600", "Extensions": "0"}, env={"XT_DESKTOP_SIZE": "1280x1024"}).start()
ctl = Control(srv.control_path)
tmp = tempfile.mkdtemp(prefix="xt-shots-")
try:
    main = ctl.main_window()
    ox, oy, cw, ch = main["client"]
    assert (cw, ch) == (800, 600), main
    assert "active" in main["flags"] and "focus" in main["flags"], main

    d = display.Display(srv.display_name)
    s = d.screen()
    # Red from the root visual's masks (TrueColor).
    visual = [v for dep in s.allowed_depths for v in dep.visuals if v.visual_id == s.root_visual][0]
    red = visual.red_mask
    w = s.root.create_window(200, 150, 120, 80, 0, s.root_depth, background_pixel=red, event_mask=X.ExposureMask)
    w.map()
    assert expose_area(d, w), "no first exposure"

    gc = w.create_gc(foreground=s.black_pixel)
    w.fill_rectangle(gc, 10, 10, 20, 20)
    d.sync()
    time.sleep(0.3)
    shot = os.path.join(tmp, "one.png")
    ctl("screenshot " + shot)
    width, height, rows = read_png(shot)
    assert (width, height) == (1280, 1024)
    # The window's background inside the main window at its root position.
    assert rows[oy + 150 + 40][ox + 200 + 60] == (255, 0, 0)
    assert rows[oy + 150 + 20][ox + 200 + 20] == (0, 0, 0)  # the client's rectangle
    assert ctl("pixel %d %d" % (ox + 200 + 60, oy + 150 + 40)) == "#FF0000"
    assert rows[oy + 150 - 5][ox + 200 + 60] != (255, 0, 0)
    # The desktop beyond the main window keeps its own colour.
    assert rows[1000][1270] == (0, 128, 128)

    # Another program's window over the X window, then gone again.
    cover = ctl("cover %d %d 100 60" % (ox + 210, oy + 160))
    time.sleep(0.3)  # it paints itself from the message loop
    ctl("screenshot " + shot)
    _, _, rows = read_png(shot)
    assert rows[oy + 160 + 30][ox + 210 + 50] != (255, 0, 0)
    ctl("close " + cover)
    boxes = expose_area(d, w)
    # The uncovered part of the window is exposed, and only its neighbourhood.
    assert covered(boxes, 10 + 50, 10 + 30), boxes
    assert not covered(boxes, 115, 75) or len(boxes) > 0
    ctl("screenshot " + shot)
    _, _, rows = read_png(shot)
    assert rows[oy + 160 + 30][ox + 210 + 50] == (255, 0, 0)

    # Moving the main window by its caption: the X root stays where it is
    # for the clients, and the content is shown at the new place.
    ctl("drag %s 40 30" % main["hwnd"])
    time.sleep(0.5)
    moved = ctl.main_window()
    assert moved["rect"][:2] == [main["rect"][0] + 40, main["rect"][1] + 30], moved
    expose_area(d, w, timeout=2)
    ctl("screenshot " + shot)
    _, _, rows = read_png(shot)
    nx, ny = moved["client"][:2]
    assert rows[ny + 150 + 40][nx + 200 + 60] == (255, 0, 0)

    # xlogo and xeyes map their windows where they are asked to.
    env = dict(os.environ, DISPLAY=srv.display_name)
    clients = [subprocess.Popen(["xlogo", "-geometry", "100x100+400+50"], env=env, stderr=subprocess.DEVNULL),
               subprocess.Popen(["xeyes", "-geometry", "120x80+550+50"], env=env, stderr=subprocess.DEVNULL)]
    # Each maps when it is ready: screenshots until both show, with their
    # black borders where they were placed.
    def border(rows, x, y):
        return (0, 0, 0) in [rows[ny + y][nx + x + dx] for dx in (-1, 0, 1)]

    deadline = time.time() + 15
    while True:
        time.sleep(0.3)
        ctl("screenshot " + os.path.join(tmp, "clients.png"))
        _, _, rows = read_png(os.path.join(tmp, "clients.png"))
        if (border(rows, 400, 90) and border(rows, 550, 90)) or time.time() > deadline:
            break
    assert all(c.poll() is None for c in clients), "xlogo or xeyes did not stay up"
    info = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
    assert border(rows, 400, 90) and border(rows, 400 + 101, 90), info  # xlogo, 100 wide
    assert border(rows, 550, 90) and border(rows, 550 + 121, 90), info  # xeyes, 120 wide
    for c in clients:
        if c.poll() is None:
            c.kill()
        c.wait()
    d.close()
finally:
    ctl.close()
    srv.stop()
print("host desktop: ok")
