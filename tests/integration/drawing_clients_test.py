"""xlogo, xeyes and xclock on the visible desktop: a screenshot shows each
as a person expects it. The logo's two strokes are the same under a half
turn; the eyes are two rings of the same size side by side, each with a
pupil inside; the clock face has its sixty ticks on a circle, the long
ones at the quarters, and its hands meet at the centre."""
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from host_control import Control, read_png, start_server  # noqa: E402

BLACK = (0, 0, 0)
# Placement of each client's window: x, y, width, height (border 1).
LOGO = (20, 20, 100, 100)
EYES = (150, 20, 120, 80)
CLOCK = (300, 20, 164, 164)


def interior(rows, origin, place):
    """The window's inside as rows of booleans, True for black."""
    ox, oy = origin
    x, y, w, h = place
    return [[rows[oy + y + 1 + j][ox + x + 1 + i] == BLACK for i in range(w)] for j in range(h)]


def framed(rows, origin, place):
    ox, oy = origin
    x, y, w, h = place
    return all(rows[oy + y][ox + x + i] == BLACK for i in range(w + 2)) and \
        all(rows[oy + y + j][ox + x] == BLACK for j in range(h + 2))


def check_logo(img):
    n = len(img)
    black = sum(map(sum, img))
    assert 0.2 * n * n < black < 0.5 * n * n, black
    # A half turn maps the logo onto itself.
    same = sum(img[y][x] == img[n - 1 - y][n - 1 - x] for y in range(n) for x in range(n))
    assert same > 0.93 * n * n, same
    # Strokes end at the top and bottom edges near every corner; the middles
    # of the edges are white.
    for cx, cy in ((10, 1), (n - 5, 1), (5, n - 2), (n - 11, n - 2)):
        assert img[cy][cx], (cx, cy)
    for cx, cy in ((n // 2, 1), (1, n // 2), (n // 2, n - 2), (n - 2, n // 2)):
        assert not img[cy][cx], (cx, cy)


def runs(line):
    """The black runs of a row: (start, end) pairs."""
    out, start = [], None
    for i, v in enumerate(line + [False]):
        if v and start is None:
            start = i
        elif not v and start is not None:
            out.append((start, i))
            start = None
    return out


def check_eyes(img):
    h, w = len(img), len(img[0])
    half = w // 2
    left = [r[:half] for r in img]
    right = [r[half:] for r in img]

    def ring(eye):
        # The outline reaches near every side of its half; above and below
        # the pupil the middle column crosses the ring twice.
        cols = [x for r in eye for x, v in enumerate(r) if v]
        ys = [y for y, r in enumerate(eye) if any(r)]
        assert min(cols) < 6 and max(cols) > half - 7 and min(ys) < 5 and max(ys) > h - 6, (min(cols), max(cols))
        mid = [r[half // 2] for r in eye]
        crossings = runs(mid)
        assert len(crossings) >= 2, crossings
        # The middle row: the ring's two sides and a white inside between.
        row = runs(eye[h // 2])
        assert row[0][0] < 6 and row[-1][1] > half - 7, row
        # The pupil: rows that cross the ring, the pupil and the ring again.
        pupil = sum(len(runs(r)) >= 3 for r in eye)
        assert pupil >= 3, pupil
        return sum(map(sum, eye))

    a, b = ring(left), ring(right)
    assert abs(a - b) < 0.1 * max(a, b), (a, b)


def check_clock(img):
    n = len(img)
    c = (n - 1) / 2
    radius = n / 2
    # Black pixels of the rim, by the tick nearest to them.
    nearest, stray = {}, 0
    for y in range(n):
        for x in range(n):
            if not img[y][x]:
                continue
            r = math.hypot(x - c, y - c)
            if not 0.75 * radius <= r <= 0.95 * radius:
                continue
            angle = math.degrees(math.atan2(x - c, c - y)) % 360
            tick = int(round(angle / 6)) % 60
            off = abs((angle - 6 * tick + 180) % 360 - 180)
            if off * math.radians(1) * r > 1.5:
                stray += 1
            else:
                nearest[tick] = min(nearest.get(tick, r), r)
    assert len(nearest) == 60, sorted(set(range(60)) - set(nearest))
    assert stray < 10, stray
    # The hour ticks reach further in than the minute ticks.
    hours = [nearest[t] for t in range(0, 60, 5)]
    minutes = [nearest[t] for t in range(60) if t % 5]
    assert max(hours) < min(minutes) - 2, (hours, minutes)
    # The hands meet at the centre.
    ic = int(c)
    assert any(img[y][x] for y in range(ic - 2, ic + 3) for x in range(ic - 2, ic + 3))


srv = start_server(profile={"DisplayWidth": "640", "DisplayHeight": "480", "Extensions": "0"}).start()
ctl = Control(srv.control_path)
tmp = tempfile.mkdtemp(prefix="xt-clients-")
clients = []
try:
    origin = tuple(ctl.main_window()["client"][:2])
    env = dict(os.environ, DISPLAY=srv.display_name)
    for prog, (x, y, w, h) in (("xlogo", LOGO), ("xeyes", EYES), ("xclock", CLOCK)):
        clients.append(subprocess.Popen([prog, "-geometry", "%dx%d+%d+%d" % (w, h, x, y)], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    shot = os.path.join(tmp, "clients.png")
    deadline = time.time() + 20
    while True:
        time.sleep(0.5)
        ctl("screenshot " + shot)
        _, _, rows = read_png(shot)
        if all(framed(rows, origin, p) for p in (LOGO, EYES, CLOCK)) or time.time() > deadline:
            break
    # One more frame after the clients have drawn.
    time.sleep(0.5)
    ctl("screenshot " + shot)
    _, _, rows = read_png(shot)
    assert all(c.poll() is None for c in clients), "a client did not stay up"
    for p in (LOGO, EYES, CLOCK):
        assert framed(rows, origin, p), p
    check_logo(interior(rows, origin, LOGO))
    check_eyes(interior(rows, origin, EYES))
    check_clock(interior(rows, origin, CLOCK))
finally:
    for c in clients:
        if c.poll() is None:
            c.kill()
        c.wait()
    ctl.close()
    srv.stop()
print("drawing clients: ok")
