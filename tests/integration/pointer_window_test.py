"""The window under the pointer, over the real server: a table of points
over a parent with children of all kinds (plain, bordered, overlapping,
bounding-shaped with a hole, clip-shaped, partly outside the parent, nested,
unmapped, InputOnly, nested InputOnly), probed with WarpPointer after each
of a series of changes (the parent moved, a child moved inside it, children
mapped and unmapped, an InputOnly window reparented in, the parent moved
while the pointer stays still). For every probe the deepest window that
QueryPointer's child chain reaches must be the one the table names, and
the Enter and Leave events of the whole run, and every chain, must be those
of a server run with XT_GENERAL_PATH=1 (the general scan of all children)."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer  # noqa: E402

from Xlib import X, display  # noqa: E402
from Xlib.ext import shape  # noqa: E402

CROSSING = X.EnterWindowMask | X.LeaveWindowMask
#The set the probes start from : (name, parent, x, y, width, height, border, InputOnly, mapped), bottom first.
WINDOWS = [
    ("P", "root", 20, 20, 300, 220, 2, False, True),
    ("lower", "P", 30, 25, 40, 30, 0, False, True),
    ("plain", "P", 10, 10, 40, 30, 0, False, True),
    ("bordered", "P", 70, 10, 40, 30, 6, False, True),
    ("shaped", "P", 130, 10, 60, 60, 0, False, True),
    ("shaped_bordered", "P", 200, 10, 60, 60, 4, False, True),
    ("clipshaped", "P", 10, 60, 40, 40, 0, False, True),
    ("outer", "P", 10, 120, 120, 90, 0, False, True),
    ("inner", "outer", 10, 10, 40, 40, 0, False, True),
    ("inner2", "inner", 5, 5, 20, 20, 1, False, True),
    ("ghost", "outer", 70, 50, 30, 30, 0, True, True),
    ("unmapped", "P", 150, 120, 40, 40, 0, False, False),
    ("edge", "P", 270, 150, 60, 40, 0, False, True),
    ("Q", "root", 360, 20, 200, 150, 0, False, True),
    ("q_plain", "Q", 10, 10, 40, 40, 0, False, True),
    ("q_input", "Q", 60, 10, 40, 40, 0, True, True),
    ("q_input_over", "Q", 20, 20, 20, 20, 0, True, True),
    ("stray", "root", 600, 300, 40, 40, 0, True, True),
]
FRAME_WITH_HOLE = [(0, 0, 60, 20), (0, 40, 60, 20), (0, 20, 20, 20), (40, 20, 20, 20)]

#(expected window, window the point is given in, x, y inside that window)
PROBES = [
    ("P", "P", 5, 5),
    ("P", "P", 150, 100),
    ("P", "P", -1, 50),  # on P's border
    ("plain", "plain", 2, 2),
    ("plain", "lower", 5, 5),  # where plain covers lower
    ("lower", "lower", 30, 25),
    ("bordered", "bordered", 10, 10),
    ("bordered", "bordered", -4, 5),  # on its border
    ("P", "bordered", 46, 5),  # just past it
    ("shaped", "shaped", 5, 5),
    ("P", "shaped", 25, 25),  # in its hole
    ("shaped_bordered", "shaped_bordered", 2, 2),
    ("P", "shaped_bordered", -3, 30),  # its border, outside the bounding shape
    ("P", "shaped_bordered", 30, 30),
    ("clipshaped", "clipshaped", 30, 20),  # outside the clip shape, inside the window
    ("clipshaped", "clipshaped", 5, 5),
    ("outer", "outer", 100, 5),
    ("inner", "inner", 35, 35),
    ("inner2", "inner2", 3, 3),
    ("inner2", "inner2", -1, 10),  # its border
    ("ghost", "ghost", 10, 10),
    ("outer", "outer", 110, 85),
    ("P", "unmapped", 10, 10),
    ("edge", "edge", 5, 5),
    ("edge", "P", 301, 160),  # on P's border, under a child reaching out of it
    ("root", "P", 320, 160),
    ("Q", "Q", 150, 100),
    ("q_plain", "q_plain", 2, 2),
    ("q_input_over", "q_plain", 25, 25),
    ("q_input", "q_input", 30, 30),
    ("root", "root", 5, 300),
]


class Run:
    def __init__(self, srv):
        self.d = display.Display(srv.display_name)
        self.root = self.d.screen().root
        self.win = {"root": self.root}
        self.name = {self.root.id: "root"}
        self.record = []  # chains and crossing events, in order
        for name, parent, x, y, w, h, bw, input_only, mapped in WINDOWS:
            args = dict(event_mask=CROSSING)
            if not input_only:
                args.update(background_pixel=0x808080, border_pixel=0x303030)
            win = self.win[parent].create_window(x, y, w, h, 0 if input_only else bw,
                                                 0 if input_only else X.CopyFromParent,
                                                 X.InputOnly if input_only else X.InputOutput, X.CopyFromParent,
                                                 **args)
            self.win[name], self.name[win.id] = win, name
        self.win["shaped"].shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.Unsorted, 0, 0, FRAME_WITH_HOLE)
        self.win["shaped_bordered"].shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.Unsorted, 0, 0,
                                                     FRAME_WITH_HOLE)
        self.win["clipshaped"].shape_rectangles(shape.SO.Set, shape.SK.Clip, X.Unsorted, 0, 0, [(0, 0, 20, 40)])
        self.root.change_attributes(event_mask=CROSSING)
        for name, *_, mapped in WINDOWS:
            if mapped:
                self.win[name].map()
        self.d.sync()
        self.crossings()  # the mapping's own

    def crossings(self):
        self.d.sync()
        got = []
        deadline = time.time() + 0.05
        while self.d.pending_events() or time.time() < deadline:
            if not self.d.pending_events():
                time.sleep(0.01)
                self.d.sync()
                continue
            e = self.d.next_event()
            if e.type in (X.EnterNotify, X.LeaveNotify):
                got.append(("enter" if e.type == X.EnterNotify else "leave", e.detail, self.name.get(e.window.id),
                            self.name.get(e.child.id) if e.child else None, e.root_x, e.root_y))
        return got

    def pointer_window(self):
        chain = ["root"]
        w = self.root
        while True:
            child = w.query_pointer().child
            if not child:
                return chain
            w = self.win[self.name[child.id]]
            chain.append(self.name[child.id])

    def look(self, label):
        chain = self.pointer_window()
        self.record.append((label, chain, self.crossings()))
        return chain[-1]

    def probe_all(self, phase, expect=None):
        failures = []
        for want, where, x, y in PROBES:
            want = (expect or {}).get((want, where, x, y), want)
            t = self.root.translate_coords(self.win[where], x, y) if where != "root" else None
            rx, ry = (t.x, t.y) if t else (x, y)
            self.root.warp_pointer(rx, ry)
            got = self.look((phase, where, x, y))
            if got != want:
                failures.append("%s: at %s+%d+%d (%d,%d) the pointer is in %s, not %s" %
                                (phase, where, x, y, rx, ry, got, want))
        return failures

    def steps(self):
        failures = self.probe_all("start")
#The parent and a child inside it moved; a child unmapped, one mapped.
        self.win["P"].configure(x=45, y=35)
        self.win["inner"].configure(x=40, y=30)
        self.win["plain"].unmap()
        self.win["unmapped"].map()
        self.d.sync()
        self.crossings()
        moved = {("inner", "inner", 35, 35): "ghost", ("plain", "plain", 2, 2): "P",
                 ("plain", "lower", 5, 5): "lower", ("P", "unmapped", 10, 10): "unmapped"}
        failures += self.probe_all("moved", moved)
#An InputOnly window reparented into the parent, over bare parent.
        self.win["stray"].reparent(self.win["P"], 200, 100)
        self.d.sync()
        self.crossings()
        failures += self.probe_all("reparented", moved)
        self.root.warp_pointer(*self.at("stray", 10, 10))
        if self.look("stray") != "stray":
            failures.append("the reparented InputOnly window is not under the pointer")
#The pointer still; the parent moved under it : onto a child, onto
#bare parent, onto a nested child, off it.
        self.win["stray"].destroy()
        self.win["plain"].map()
        self.d.sync()
        self.crossings()
        px, py = 200, 150
        self.root.warp_pointer(px, py)
        self.look("still")
        for want, where, x, y in [("plain", "plain", 10, 10), ("P", "P", 150, 100), ("inner2", "inner2", 12, 4),
                                  ("inner", "inner", 28, 2), ("P", "shaped", 25, 25), ("shaped", "shaped", 50, 5),
                                  ("clipshaped", "clipshaped", 30, 30), ("ghost", "ghost", 5, 25)]:
#P placed so that the still pointer is at(x, y) in `where`.
            t = self.win["P"].translate_coords(self.win[where], x, y)
            self.win["P"].configure(x=px - 2 - t.x, y=py - 2 - t.y)
            self.d.sync()
            got = self.look(("still", where, x, y))
            if got != want:
                failures.append("P moved under the still pointer: in %s, not %s" % (got, want))
        self.win["P"].configure(x=px + 10, y=py + 10)
        self.d.sync()
        if self.look("still off") != "root":
            failures.append("P moved away from the still pointer: it is not in the root")
        return failures

    def at(self, name, x, y):
        t = self.root.translate_coords(self.win[name], x, y)
        return t.x, t.y


def results(env):
    with XtServer(env=env) as srv:
        run = Run(srv)
        failures = run.steps()
        run.d.close()
        log = srv.log_text()
    return failures, run.record, log


def main():
    failures, fast, log = results({"XT_GENERAL_PATH": "0"})
    general_failures, general, glog = results({"XT_GENERAL_PATH": "1"})
    assert "general path" in glog, glog[-2000:]
    failures += ["general path: " + f for f in general_failures]
    for a, b in zip(fast, general):
        if a != b:
            failures.append("differs from the general path at %s:\n  %s\n  %s" % (a[0], a[1:], b[1:]))
    if len(fast) != len(general):
        failures.append("%d looks against %d" % (len(fast), len(general)))
    if failures:
        print("\n".join(failures[:40]))
        sys.exit(1)
    print("ok: %d looks, the same on the general path" % len(fast))


if __name__ == "__main__":
    main()
