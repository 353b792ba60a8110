"""Arcs and dashes draw each of their pixels once, and the same pixels in
every drawing choice (exact, Windows and custom everywhere, a mix of them
by category with the other rendering options changed, and on a palette
display):

- an arc, or a run of arcs joined end to start, changes no pixel twice: the
  figure drawn with GXxor onto zero is the figure drawn with GXcopy, over a
  table of joined wide double-dashed, on-off dashed and solid arcs (among
  them runs whose second arc goes over the first) and of flat thin arcs
  (width or height 0, which trace their line there and back), solid and
  dashed, and of very flat ellipses;
- a filled arc is the pixels inside it: random pie slices and chords of odd
  and even sizes against a model of the protocol's pixels;
- a thin dashed line is a thin line whatever its cap: the dashes of {4, 2}
  along a row keep their length and the end point is drawn (not with
  CapNotLast), and random thin dashed polylines give one set of pixels in
  every choice."""
import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer  # noqa: E402

import Xlib.display  # noqa: E402
import Xlib.X as X  # noqa: E402

W, H = 150, 130
COLOURS = 0xC03010, 0x0850A0
# (name, profile, environment): the drawing choices of every category, then
# a mix (thin dashes exact, thin arcs and arc fills Windows, wide arcs
# custom, tiles and complex fills exact, the smallest GDI budget), then the
# shipped choices on an 8-bit palette display.
CHOICES = (("exact", {"GraphicsMode": "0"}, None), ("Windows", {"GraphicsMode": "1"}, None),
           ("custom", {"GraphicsMode": "2"}, None),
           ("mixed", {"GraphicsMode": "2", "DrawingOperation0": "0", "DrawingOperation2": "1", "DrawingOperation5": "2",
                      "DrawingOperation8": "1", "DrawingOperation9": "0", "DrawingOperation10": "0",
                      "ResourceUsage": "0"}, None),
           ("palette", None, {"XT_DISPLAY_DEPTH": "8"}))


class Client:
    def __init__(self, srv):
        self.d = Xlib.display.Display(srv.display_name)
        s = self.d.screen()
        self.depth = s.root_depth
        mask = (1 << self.depth) - 1
        self.fg, self.bg = COLOURS[0] & mask, COLOURS[1] & mask
        self.pix = s.root.create_pixmap(W, H, self.depth)
        self.win = s.root.create_window(10, 10, W, H, 0, self.depth, background_pixel=0)
        self.win.map()
        self.zero = self.pix.create_gc(foreground=0)
        self.order = "big" if self.d.display.info.image_byte_order == X.MSBFirst else "little"
        self.d.sync()

    def draw(self, target, paint, **gc_values):
        """The pixels of `paint` drawn onto zero, as a list of values."""
        target.fill_rectangle(self.zero, 0, 0, W, H)
        gc = target.create_gc(**gc_values)
        paint(target, gc)
        gc.free()
        img = target.get_image(0, 0, W, H, X.ZPixmap, 0xFFFFFFFF)
        raw = bytes(img.data)
        bpl = len(raw) // H
        bpp = bpl // W
        return [int.from_bytes(raw[y * bpl + x * bpp:y * bpl + (x + 1) * bpp], self.order)
                for y in range(H) for x in range(W)]


def at(k):
    return (k % W, k // W)


# ---- each pixel once: GXxor onto zero against GXcopy ----

def arcs_cases():
    """(name, gc values, arcs)."""
    dd = {"line_style": X.LineDoubleDash, "dashes": [9, 5]}
    out = [
        # A run of two arcs of one ellipse, the second going over the first.
        ("joined double dashes", dict(dd, line_width=13, join_style=X.JoinRound),
         [(14, 19, 39, 86, 777, 14144), (14, 19, 39, 86, 14921, 14144)]),
        ("joined double dashes 2", dict(dd, line_width=13, join_style=X.JoinRound),
         [(26, 6, 55, 97, 9996, 13396), (26, 6, 55, 97, 23392, 13396)]),
        ("flat vertical", {}, [(50, 10, 0, 80, 0, 360 * 64)]),
        ("flat horizontal", {}, [(10, 50, 80, 0, 0, 360 * 64)]),
        ("flat odd", {}, [(40, 7, 0, 81, 30 * 64, 250 * 64), (9, 100, 77, 0, -40 * 64, 300 * 64)]),
        ("flat halves", {}, [(60, 10, 0, 60, 90 * 64, 180 * 64), (10, 90, 60, 0, 0, 180 * 64)]),
        # So flat that the centre row, where the halves meet, runs on.
        ("very flat", {},
         [(5, 20, 120, 2, 0, 360 * 64), (5, 40, 140, 4, 0, 360 * 64), (5, 60, 90, 2, 30 * 64, 200 * 64)]),
        ("very flat dashed", {"line_style": X.LineDoubleDash, "dashes": [3, 2]},
         [(5, 20, 120, 2, 0, 360 * 64), (5, 40, 140, 4, 0, 360 * 64)]),
    ]
    rnd = random.Random(40)
    for i in range(30):
        style = (X.LineDoubleDash, X.LineOnOffDash, X.LineSolid)[i % 3]
        x, y = rnd.randint(5, 50), rnd.randint(5, 40)
        w, h = rnd.randint(20, 90), rnd.randint(20, 80)
        # A run of arcs of one ellipse, each starting where the last ended.
        arcs, a = [], rnd.randint(0, 359 * 64)
        for _ in range(rnd.randint(2, 4)):
            a2 = rnd.randint(40 * 64, 300 * 64) * rnd.choice((1, -1))
            arcs.append((x, y, w, h, a, a2))
            a = (a + a2) % (360 * 64)
        values = {"line_width": rnd.randint(2, 16), "line_style": style,
                  "join_style": (X.JoinMiter, X.JoinRound, X.JoinBevel)[rnd.randint(0, 2)],
                  "cap_style": (X.CapButt, X.CapRound, X.CapProjecting)[rnd.randint(0, 2)],
                  "dashes": [rnd.randint(2, 14), rnd.randint(2, 14)]}
        out.append(("random run %d" % i, values, arcs))
    for i in range(12):
        style = (X.LineSolid, X.LineOnOffDash, X.LineDoubleDash)[i % 3]
        length = rnd.randint(1, 100)
        a2 = rnd.choice((360 * 64, rnd.randint(-400 * 64, 400 * 64)))
        arc = ((rnd.randint(5, 140), rnd.randint(5, 20), 0, length) if i % 2 else
               (rnd.randint(5, 40), rnd.randint(5, 120), length, 0)) + (rnd.randint(-360 * 64, 360 * 64),
                                                                          max(-32768, min(32767, a2)))
        out.append(("random flat %d" % i, {"line_style": style, "dashes": [rnd.randint(1, 7), rnd.randint(1, 7)]},
                    [arc]))
    return out


def check_once(c, choice, faults):
    for name, values, arcs in arcs_cases():
        values = dict(values)
        dashes = values.pop("dashes", None)

        def paint(target, gc):
            if dashes:
                gc.set_dashes(0, dashes)
            target.poly_arc(gc, arcs)

        for target_name in ("pixmap", "window"):
            target = c.pix if target_name == "pixmap" else c.win
            copy = c.draw(target, paint, foreground=c.fg, background=c.bg, function=X.GXcopy, **values)
            xor = c.draw(target, paint, foreground=c.fg, background=c.bg, function=X.GXxor, **values)
            if not any(copy):
                faults.append("%s, %s, %s: nothing drawn" % (choice, target_name, name))
            diff = [k for k in range(W * H) if copy[k] != xor[k]]
            if diff:
                faults.append("%s, %s, %s %s: %d pixels changed more than once, first %s" % (
                    choice, target_name, name, arcs, len(diff), [at(k) for k in diff[:4]]))


def check_flat_counts(c, choice, faults):
    # The whole flat arc of height 80 is its 81 pixels, once each.
    for arc in ((50, 10, 0, 80, 0, 360 * 64), (10, 50, 80, 0, 0, 360 * 64)):
        for function in (X.GXcopy, X.GXxor):
            got = c.draw(c.pix, lambda t, g: t.poly_arc(g, [arc]), foreground=c.fg, function=function)
            line = {(50, y) for y in range(10, 91)} if arc[2] == 0 else {(x, 50) for x in range(10, 91)}
            drawn = {at(k) for k in range(W * H) if got[k]}
            if drawn != line:
                faults.append("%s, flat %s, function %d: %d pixels, not the line's 81" % (
                    choice, arc, function, len(drawn)))


# ---- filled arcs against a model ----

def filled_model(arc, mode):
    """Pixels of a filled arc (x, y, w, h, angle1, angle2) and those too close
    to its outline to judge. A pixel is in when its centre lies inside: pixel
    (i, j) is the square around the point (i, j), the ellipse's box runs from
    (x, y) to (x + w, y + h), a centre on the outline is in when the inside
    lies to its right (below, where the outline runs across), and angles are
    those of the ellipse's own parametrisation (they ignore its aspect)."""
    x0, y0, w, h, a1, a2 = arc
    cx, cy, rx, ry = x0 + w / 2, y0 + h / 2, w / 2, h / 2
    lo, hi = (a1 + a2, a1) if a2 < 0 else (a1, a1 + a2)
    lo, hi = math.radians(lo / 64), math.radians(hi / 64)
    ends = [(cx + rx * math.cos(t), cy - ry * math.sin(t)) for t in (lo, hi)]
    span = (hi - lo) % (2 * math.pi)
    inside, unsure = set(), set()
    for j in range(max(y0 - 1, 0), min(y0 + h + 2, H)):
        for i in range(max(x0 - 1, 0), min(x0 + w + 2, W)):
            u, v = (i - cx) / rx, (cy - j) / ry
            r = u * u + v * v
            if abs(r - 1) < 1e-9:
                # On the outline: in where the inside lies to the right, or
                # below at the top point.
                if not (i < cx or (i == cx and j < cy)):
                    continue
            elif r > 1:
                continue
            if mode == X.ArcPieSlice:
                if u == 0 and v == 0:
                    unsure.add((i, j))
                    continue
                # Near either edge the integer slopes may round either way.
                for ex, ey in ends:
                    dx, dy = ex - cx, ey - cy
                    n = math.hypot(dx, dy)
                    if n and abs((i - cx) * dy - (j - cy) * dx) / n < 0.02 and (i - cx) * dx + (j - cy) * dy > 0:
                        unsure.add((i, j))
                t = (math.atan2(v, u) - lo) % (2 * math.pi)
                if t < span:
                    inside.add((i, j))
            else:
                # The chord's side: the one away from the centre of the
                # short way round, the centre's for the long way.
                (px, py), (qx, qy) = ends
                side = (qx - px) * (j - py) - (qy - py) * (i - px)
                length = math.hypot(qx - px, qy - py)
                if length == 0:
                    continue
                if abs(side) / length < 0.02:
                    unsure.add((i, j))
                    continue
                # Points just past the start along the arc are inside.
                mid = lo + span / 2
                mx, my = cx + rx * math.cos(mid), cy - ry * math.sin(mid)
                ref = (qx - px) * (my - py) - (qy - py) * (mx - px)
                if side * ref > 0:
                    inside.add((i, j))
    return inside, unsure


def filled_cases():
    rnd = random.Random(3)
    out = [((10, 10, 44, 45, 25 * 64, 133 * 64), X.ArcPieSlice),
           # Ellipses past 800 pixels take the real-valued path.
           ((-760, 20, 1601, 101, 25 * 64, 130 * 64), X.ArcPieSlice),
           ((-700, -400, 1500, 861, 200 * 64, 120 * 64), X.ArcPieSlice),
           ((-760, 20, 1601, 101, 10 * 64, 150 * 64), X.ArcChord)]
    for k in range(120):
        w = rnd.randint(3, 100)
        h = rnd.randint(1, 55) * 2 + (k & 1)
        out.append(((rnd.randint(-5, 40), rnd.randint(-5, 20), w, h, rnd.randint(-360, 360) * 64 + rnd.randint(0, 63),
                     rnd.choice((1, -1)) * rnd.randint(3 * 64, 350 * 64)), X.ArcPieSlice if k % 4 else X.ArcChord))
    return out


def check_filled(c, choice, faults):
    for n, (arc, mode) in enumerate(filled_cases()):
        inside, unsure = filled_model(arc, mode)
        target_name = ("pixmap", "window")[(n >> 1) & 1]
        got = c.draw(c.pix if target_name == "pixmap" else c.win, lambda t, g: t.poly_fill_arc(g, [arc]),
                     foreground=c.fg, arc_mode=mode)
        drawn = {at(k) for k in range(W * H) if got[k]}
        missing = sorted(inside - drawn - unsure)
        extra = sorted(drawn - inside - unsure)
        if missing or extra:
            faults.append("%s, %s, %s %s: %d missing %s, %d extra %s" % (
                choice, target_name, "pie" if mode == X.ArcPieSlice else "chord", arc, len(missing), missing[:4],
                len(extra), extra[:4]))


# ---- thin dashes ----

def check_thin_dashes(c, choice, faults, drawings):
    for style in (X.LineOnOffDash, X.LineDoubleDash):
        for cap in (X.CapNotLast, X.CapButt, X.CapRound, X.CapProjecting):
            def paint(t, g):
                g.set_dashes(0, [4, 2])
                t.poly_line(g, X.CoordModeOrigin, [(0, 10), (20, 10)])

            got = c.draw(c.pix, paint, foreground=c.fg, background=c.bg, line_style=style, cap_style=cap)
            row = "".join("#" if got[10 * W + x] == c.fg else ("-" if got[10 * W + x] else ".") for x in range(23))
            want = "####--####--####--###.."
            if cap == X.CapNotLast:
                want = "####--####--####--##..."
            if style == X.LineOnOffDash:
                want = want.replace("-", ".")
            if row != want:
                faults.append("%s, thin dashes style %d cap %d: %s, not %s" % (choice, style, cap, row, want))
            if any(got[k] for k in range(W * H) if k // W != 10):
                faults.append("%s, thin dashes style %d cap %d: pixels off the row" % (choice, style, cap))
    # Random thin dashed polylines: kept to compare across the choices.
    rnd = random.Random(4)
    for i in range(24):
        pts = [(rnd.randint(-10, W + 10), rnd.randint(-10, H + 10)) for _ in range(rnd.randint(2, 5))]
        dashes = [rnd.randint(1, 9) for _ in range(rnd.randint(1, 4))]
        offset = rnd.randint(0, 30)
        values = {"line_style": (X.LineOnOffDash, X.LineDoubleDash)[i % 2],
                  "cap_style": (X.CapNotLast, X.CapButt, X.CapRound, X.CapProjecting)[i % 4],
                  "function": (X.GXcopy, X.GXxor)[(i // 4) % 2]}

        def paint(t, g):
            g.set_dashes(offset, dashes)
            t.poly_line(g, X.CoordModeOrigin, pts)
            t.poly_segment(g, [(p[0], p[1], q[0], q[1]) for p, q in zip(pts, pts[1:])])

        # Kept by colour (none, foreground, background, both xored), so
        # that displays of other depths compare.
        kinds = {0: 0, c.fg: 1, c.bg: 2, c.fg ^ c.bg: 3}
        for target_name in ("pixmap", "window"):
            got = c.draw(c.pix if target_name == "pixmap" else c.win, paint, foreground=c.fg, background=c.bg,
                         **values)
            drawings.setdefault((i, target_name), {})[choice] = [kinds.get(v, 4) for v in got]


def main():
    faults = []
    drawings = {}
    for choice, profile, env in CHOICES:
        with XtServer(profile=profile, env=env) as srv:
            c = Client(srv)
            check_once(c, choice, faults)
            check_flat_counts(c, choice, faults)
            check_filled(c, choice, faults)
            check_thin_dashes(c, choice, faults, drawings)
            assert srv.alive()
    for (i, target_name), by_choice in sorted(drawings.items()):
        exact = by_choice["exact"]
        for choice, got in by_choice.items():
            diff = [k for k in range(W * H) if got[k] != exact[k]]
            if diff:
                faults.append("thin dashed line %d, %s: %s differs from exact at %d pixels, first %s" % (
                    i, target_name, choice, len(diff), [at(k) for k in diff[:4]]))
    for f in faults[:int(os.environ.get("XT_SHOW", "40"))]:
        print(f)
    assert not faults, "%d faults" % len(faults)
    print("arc pixels once: 1 passed, 0 failed")


main()
