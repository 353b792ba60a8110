"""Windows placed past the ends of the 16-bit coordinate range, over the
real server: a window created or reparented where its parent's place plus
its own goes past an end is cut at that end, where a move of the parent
puts it too. It never wraps around to the other side of the range (where
it would show on the screen until its parent's first move). Each case is
checked with the parent mapped and unmapped, before and after the parent
moves one pixel and back."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer  # noqa: E402

from Xlib import X, display  # noqa: E402

# (what, the parent's x, the child's x, its border width, created in the
# parent or reparented into it, the child's inside on the screen)
CASES = [
    ("past the right end", 1000, 32000, 0, "create", 32767),
    ("past the right end by its border", 10, 32000, 1000, "create", 32767),
    ("past the left end", -1000, -32000, 0, "create", -32768),
    ("reparented past the right end", 1000, 32000, 0, "reparent", 32767),
    ("reparented past the left end", -1000, -32000, 3, "reparent", -32768),
    ("just inside the right end", 1000, 31767, 0, "create", 32767),
]


def inside_x(d, root, w):
    """Where the window's inside begins on the screen."""
    return root.translate_coords(w, 0, 0).x


def main():
    with XtServer(profile={"DisplayMode": "0"}) as srv:
        d = display.Display(srv.display_name)
        s = d.screen()
        root = s.root
        for mapped in (True, False):
            for what, px, cx, bw, how, expect in CASES:
                label = "%s (parent %s)" % (what, "mapped" if mapped else "unmapped")
                parent = root.create_window(px, 20, 200, 100, 0, X.CopyFromParent, X.InputOutput,
                                            X.CopyFromParent, background_pixel=0, override_redirect=1)
                if how == "create":
                    child = parent.create_window(cx, 5, 20, 20, bw, X.CopyFromParent, X.InputOutput,
                                                 X.CopyFromParent, background_pixel=1)
                else:
                    child = root.create_window(0, 0, 20, 20, bw, X.CopyFromParent, X.InputOutput,
                                               X.CopyFromParent, background_pixel=1)
                    child.reparent(parent, cx, 5)
                child.map()
                if mapped:
                    parent.map()
                placed = inside_x(d, root, child)
                assert placed == expect, "%s: placed at %d, not %d" % (label, placed, expect)
                parent.configure(x=px + 1)
                parent.configure(x=px)
                moved = inside_x(d, root, child)
                assert moved == placed, "%s: at %d after its parent moved, %d before" % (label, moved, placed)
                parent.destroy()
                d.sync()
        assert srv.alive()


main()
print("ok")
