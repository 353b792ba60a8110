"""The dialogs' texts on the SDL display (offscreen driver), as a user reads
them: the font-substitution dialog (its list and mode entries too), the
error hints, the About box and the drawing-optimisation dialog (a row label
highlighted while it is measured). In each screenshot every control with a
text shows ink in a text colour, and no glyph-sized box outline (how a face
draws a character it has no glyph for) appears among the texts; the
server's text output drew no character as its missing-glyph box."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import display  # noqa: E402
from Xlib.protocol import request  # noqa: E402
from xtharness import install_dir  # noqa: E402

from host_control import Control, read_png, start_server  # noqa: E402

SDL = {"XT_DISPLAY": "sdl", "SDL_VIDEODRIVER": "offscreen"}
BLACK, WHITE = (0, 0, 0), (255, 255, 255)
# Characters whose glyph is itself a closed box: a text with one of them
# is not searched for box outlines (ink and the server's count still hold).
BOX_LIKE = set("口ロ日目田回国図団囲四曰")


def within(x, y, rects):
    return any(rx <= x < rx + rw and ry <= y < ry + rh for rx, ry, rw, rh in rects)


def outlined_boxes(px, area, colour, exclude=()):
    """The glyph-sized boxes drawn in `colour` in the area (x, y, w, h), but
    for the rectangles excluded: each 8-connected run of such pixels whose
    bounding box, 4 to 40 pixels wide and 6 to 40 high, is inked all round
    its edge and at most half inside. Frames of the whole control are not
    glyphs."""
    x0, y0, w, h = area
    ink = {(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w)
           if px[y][x] == colour and not within(x, y, exclude)}
    found, seen = [], set()
    for start in ink:
        if start in seen:
            continue
        seen.add(start)
        part, todo = [start], [start]
        while todo:
            cx, cy = todo.pop()
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    n = (cx + dx, cy + dy)
                    if n in ink and n not in seen:
                        seen.add(n)
                        part.append(n)
                        todo.append(n)
        xs = [p[0] for p in part]
        ys = [p[1] for p in part]
        left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
        bw, bh = right - left + 1, bottom - top + 1
        if not (4 <= bw <= 40 and 6 <= bh <= 40) or (bw >= w - 4 and bh >= h - 4):
            continue
        cells = set(part)
        edge = [(x, top) for x in range(left, right + 1)] + [(x, bottom) for x in range(left, right + 1)]
        edge += [(left, y) for y in range(top, bottom + 1)] + [(right, y) for y in range(top, bottom + 1)]
        inside = (bw - 2) * (bh - 2)
        inked = sum(1 for x in range(left + 1, right) for y in range(top + 1, bottom) if (x, y) in cells)
        if all(p in cells for p in edge) and inked * 2 <= inside:
            found.append((left, top, bw, bh))
    return found


def test_the_box_finder():
    """The finder sees the box the built-in faces and the missing-glyph
    boxes draw, and not a filled square, a stroke or a frame."""
    def grid(cells, w=30, h=20):
        return [[BLACK if (x, y) in cells else WHITE for x in range(w)] for y in range(h)]
    hollow = {(x, y) for x in range(2, 8) for y in range(3, 13) if x in (2, 7) or y in (3, 12)}
    crossed = hollow | {(2 + i * 5 // 9, 3 + i) for i in range(10)}
    filled = {(x, y) for x in range(12, 18) for y in range(3, 13)}
    stroke = {(20, y) for y in range(2, 16)}
    frame = {(x, y) for x in range(30) for y in range(20) if x in (0, 29) or y in (0, 19)}
    assert outlined_boxes(grid(hollow), (0, 0, 30, 20), BLACK) == [(2, 3, 6, 10)]
    assert len(outlined_boxes(grid(crossed), (0, 0, 30, 20), BLACK)) == 1
    assert outlined_boxes(grid(filled | stroke | frame), (0, 0, 30, 20), BLACK) == []


def parse_window(line):
    hwnd, parent, cls, rect, client, flags, title = line.split("\t")
    return dict(hwnd=hwnd, parent=parent, cls=cls, rect=[int(v) for v in rect.split(",")],
                client=[int(v) for v in client.split(",")], flags=flags.split(), title=title)


def children(ctl, hwnd):
    return [w for w in ctl.windows() if w["parent"] == hwnd]


def missing_glyphs(ctl):
    lines = ctl("missingglyphs")
    return int(lines[0]), lines[1:]


def shot_of(ctl, tmp, name):
    path = os.path.join(tmp, name + ".png")
    ctl("screenshot " + path)
    return read_png(path)[2]


def check_texts(px, kids, colours=(BLACK,), lists=()):
    """Every child with a text (and each list named) shows ink in one of the
    colours and no box outline, the controls inside it (a group box's) left
    to themselves; returns the ink per class and title."""
    inks = {}
    for w in kids:
        if not w["title"] and w["cls"] not in lists:
            continue
        x, y, width, height = w["client"]
        inner = [o["client"] for o in kids if o is not w and x <= o["client"][0] and y <= o["client"][1]
                 and o["client"][0] + o["client"][2] <= x + width and o["client"][1] + o["client"][3] <= y + height]
        ink = sum(1 for j in range(height) for i in range(width)
                  if px[y + j][x + i] in colours and not within(x + i, y + j, inner))
        inks[w["cls"] + ":" + w["title"]] = ink
        assert ink > 8, ("no text drawn", w, ink)
        if BOX_LIKE & set(w["title"]):
            continue
        for colour in colours:
            boxes = outlined_boxes(px, (x, y, width, height), colour, inner)
            assert not boxes, ("boxes for glyphs", w, boxes)
    return inks


def wait_window(ctl, title, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = [w for w in ctl.windows() if w["title"] == title and "visible" in w["flags"]]
        if found:
            return found[0]["hwnd"]
        time.sleep(0.05)
    raise AssertionError("no %s: %r" % (title, ctl.windows()))


def settle(ctl, tmp, hwnd, name, check, timeout=10):
    """Screenshots until the check passes (the dialog paints as its
    messages come) or the time is up."""
    deadline = time.time() + timeout
    while True:
        px = shot_of(ctl, tmp, name)
        try:
            return check(px, children(ctl, hwnd))
        except AssertionError:
            if time.time() > deadline:
                raise
            time.sleep(0.1)


test_the_box_finder()
# The dialogs are worded in Japanese: scripts/deps.sh installs a face.
try:
    japanese = subprocess.run(["fc-list", ":lang=ja", "family"], capture_output=True, text=True).stdout.strip()
except OSError:
    japanese = "unknown"
if not japanese:
    print("dialog text: skipped (the host has no Japanese face)")
    sys.exit(0)

# The error hints and the About box.
srv = start_server(env=SDL).start()
ctl = Control(srv.control_path)
try:
    before, _ = missing_glyphs(ctl)
    c = display.Display(srv.display_name)
    c.set_error_handler(lambda e, r: None)
    c.open_font("-no-such-font-at-all-*")
    c.sync()
    c.close()
    hints = wait_window(ctl, "XTavrin HINTS")
    inks = settle(ctl, srv.tmp, hints, "hints", check_texts)
    assert any(k.startswith("STATIC:只今終了") for k in inks), inks
    assert inks.get("STATIC:OpenFont", 0) > 8 and inks.get("STATIC:BadName", 0) > 8, inks
    ctl("dlgclick %s 2" % hints)

    # A modal dialog takes its answer at once: it is saved as drawn first,
    # with the windows of that moment.
    about = os.path.join(srv.tmp, "about.png")
    ctl("dialog 1 " + about)
    ctl("sysmenu %s 4112" % ctl.main_window()["hwnd"])
    deadline = time.time() + 10
    while "DialogBox 6 answered 1" not in srv.log_text() and time.time() < deadline:
        time.sleep(0.05)
    assert os.path.exists(about) and os.path.exists(about + ".windows"), srv.log_text()[-2000:]
    px = read_png(about)[2]
    listed = [parse_window(line) for line in open(about + ".windows", encoding="utf-8").read().splitlines()]
    box = [w for w in listed if w["title"] == "XTavrinについて"]
    assert box and "visible" in box[0]["flags"], listed
    inks = check_texts(px, [w for w in listed if w["parent"] == box[0]["hwnd"]])
    for label in ("STATIC:サーバメモリ:", "STATIC:クライアント使用可能", "BUTTON:OK"):
        assert inks.get(label, 0) > 8, (label, inks)
    count, last = missing_glyphs(ctl)
    assert count == before, last
finally:
    ctl.close()
    srv.stop()

# The font-substitution dialog, its suggestions and modes listed.
MISC = os.path.join(install_dir(), "fonts", "misc")
alias = os.path.join(os.path.realpath(os.environ.get("TMPDIR", "/tmp")), "xt-dlgtext-%d.ali" % os.getpid())
open(alias, "w").close()
srv = start_server(env=SDL, profile={"SubstitutionMode": "1", "FontPath": MISC + ",Global aliases",
                                     "GlobalAliasFile": alias}).start()
ctl = Control(srv.control_path)
try:
    before, _ = missing_glyphs(ctl)
    c = display.Display(srv.display_name)
    fid = c.display.allocate_resource_id()
    request.OpenFont(display=c.display, onerror=None, fid=fid, name="-misc-fixed-heavy-r-normal--13-120-75-75-c-70-iso8859-1")
    c.flush()
    subst = wait_window(ctl, "フォントの代用")
    inks = settle(ctl, srv.tmp, subst, "substitution",
                  lambda px, kids: check_texts(px, kids, colours=(BLACK, WHITE), lists=("LISTBOX",)))
    for label in ("STATIC:見つからないフォント:", "BUTTON:キャンセル", "BUTTON:提案", "LISTBOX:"):
        assert inks.get(label, 0) > 8, (label, inks)
    assert [k for k in inks if k.startswith("COMBOBOX:") and k != "COMBOBOX:"], inks
    count, last = missing_glyphs(ctl)
    assert count == before, last
    ctl("dlgclick %s 2" % subst)
    c.close()
finally:
    ctl.close()
    srv.stop()
    os.unlink(alias)

# The drawing-optimisation dialog of "-optimize", while it measures: the
# row label of the operation being measured is highlighted, white on the
# highlight colour, in the dialog's font.
srv = start_server(env=dict(SDL, XT_TUNE_MS="300"), profile={"DrawingFeatures": "2"})
srv.args = ["-optimize", "-restart"]
srv.wait_ready = False
srv.start()
ctl = Control(srv.control_path)
try:
    tune = wait_window(ctl, "サーバの最適化")

    def highlighted(px, kids):
        inks = check_texts(px, kids, colours=(BLACK, WHITE))
        lit = []
        for w in kids:
            x, y, width, height = w["client"]
            if w["cls"] == "STATIC" and w["title"] and px[y + height // 2][x + width - 2] == (0, 0, 128):
                lit.append(sum(1 for j in range(height) for i in range(width) if px[y + j][x + i] == WHITE))
        assert lit and max(lit) > 8, ("no label highlighted", lit)
        return inks

    inks = settle(ctl, srv.tmp, tune, "optimise", highlighted, timeout=20)
    for label in ("STATIC:Thin Dashed Lines", "STATIC:コレクト", "STATIC:カスタム", "BUTTON:閉じる(&C)"):
        assert inks.get(label, 0) > 8, (label, inks)
    count, last = missing_glyphs(ctl)
    assert count == 0, last
    ctl("dlgclick %s 2" % tune)
    deadline = time.time() + 60
    while srv.proc.poll() is None and time.time() < deadline:
        time.sleep(0.1)
finally:
    ctl.close()
    srv.stop()
print("dialog text: ok")
