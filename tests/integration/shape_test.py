"""SHAPE through python-xlib: each operation's resulting rectangles, the
extents reply, ShapeNotify to the clients that selected it, and errors."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.display
import Xlib.error
import Xlib.X as X
from Xlib.ext import shape

SHAPE_MASK = 0x1  # Extensions bit for SHAPE

with XtServer(profile={"Extensions": str(SHAPE_MASK)}) as srv:
    d = Xlib.display.Display(srv.display_name)
    assert d.has_extension("SHAPE"), d.list_extensions()
    v = d.shape_query_version()
    assert (v.major_version, v.minor_version) == (1, 0), v

    root = d.screen().root

    def fresh():
        w = root.create_window(10, 10, 100, 80, 2, X.CopyFromParent)
        w.shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.Unsorted, 0, 0,
                           [(0, 0, 50, 50)])
        return w

    def rects(w, kind=shape.SK.Bounding):
        r = w.shape_get_rectangles(kind)
        return sorted((x.x, x.y, x.width, x.height) for x in r.rectangles)

    # Each operation against the 50x50 square at the origin.
    cases = [
        (shape.SO.Set, [(20, 20, 10, 10)], [(20, 20, 10, 10)]),
        (shape.SO.Union, [(50, 0, 10, 50)], [(0, 0, 60, 50)]),
        (shape.SO.Intersect, [(40, 40, 30, 30)], [(40, 40, 10, 10)]),
        (shape.SO.Subtract, [(0, 0, 50, 25)], [(0, 25, 50, 25)]),
        # Invert is the rectangles minus the existing shape.
        (shape.SO.Invert, [(0, 0, 60, 50)], [(50, 0, 10, 50)]),
    ]
    for op, given, want in cases:
        w = fresh()
        w.shape_rectangles(op, shape.SK.Bounding, X.Unsorted, 0, 0, given)
        got = rects(w)
        assert got == want, (op, got, want)
        w.destroy()

    # A window without a shape of a kind has the default one in every
    # operation: the same result as with the default box set explicitly
    # (the bounding box takes in the border), through Rectangles and
    # through Combine from a shaped source.
    BW = 2
    defaults = {shape.SK.Bounding: (-BW, -BW, 100 + 2 * BW, 80 + 2 * BW), shape.SK.Clip: (0, 0, 100, 80)}
    source = [(-10, -10, 20, 20), (90, 70, 30, 30)]

    def unshaped():
        return root.create_window(10, 10, 100, 80, BW, X.CopyFromParent)

    src = unshaped()
    src.shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.Unsorted, 0, 0, source)
    for kind in (shape.SK.Bounding, shape.SK.Clip):
        for op in (shape.SO.Set, shape.SO.Union, shape.SO.Intersect, shape.SO.Subtract, shape.SO.Invert):
            results = []
            for explicit in (False, True):
                for by_combine in (False, True):
                    w = unshaped()
                    if explicit:
                        w.shape_rectangles(shape.SO.Set, kind, X.Unsorted, 0, 0, [defaults[kind]])
                    if by_combine:
                        shape.Combine(display=d.display, opcode=d.display.get_extension_major("SHAPE"),
                                      operation=op, destination_kind=kind, source_kind=shape.SK.Bounding,
                                      destination_window=w, x_offset=0, y_offset=0, source_window=src)
                    else:
                        w.shape_rectangles(op, kind, X.Unsorted, 0, 0, source)
                    e = w.shape_query_extents()
                    assert (e.bounding_shaped, e.clip_shaped) == (kind == shape.SK.Bounding, kind == shape.SK.Clip)
                    results.append(rects(w, kind))
                    w.destroy()
            assert all(r == results[-1] for r in results), (kind, op, results)
    # Invert of a box over the corner: what of it lies outside the window.
    w = unshaped()
    w.shape_rectangles(shape.SO.Invert, shape.SK.Bounding, X.Unsorted, 0, 0, [(-10, -10, 20, 20)])
    assert rects(w) == [(-10, -10, 20, 8), (-10, -2, 8, 12)], rects(w)
    # A Mask of None takes the shape away, whatever the operation.
    for op in (shape.SO.Set, shape.SO.Union, shape.SO.Intersect, shape.SO.Subtract, shape.SO.Invert):
        for start in ([], [(5, 5, 10, 10)]):
            if start:
                w.shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.Unsorted, 0, 0, start)
            w.shape_mask(op, shape.SK.Bounding, 0, 0, X.NONE)
            assert not w.shape_query_extents().bounding_shaped, (op, start)
            assert rects(w) == [defaults[shape.SK.Bounding]], (op, start, rects(w))
    # Combine from an unshaped source takes its default box, border and all.
    shape.Combine(display=d.display, opcode=d.display.get_extension_major("SHAPE"), operation=shape.SO.Set,
                  destination_kind=shape.SK.Bounding, source_kind=shape.SK.Bounding, destination_window=src,
                  x_offset=3, y_offset=4, source_window=w)
    assert rects(src) == [(1, 2, 104, 84)], rects(src)
    w.destroy()
    src.destroy()

    # Offset moves the shape; Combine copies one kind onto another.
    w = fresh()
    w.shape_offset(shape.SK.Bounding, 5, 7)
    assert rects(w) == [(5, 7, 50, 50)], rects(w)
    # (python-xlib's own combine() leaves the destination out; build it here.)
    shape.Combine(display=d.display, opcode=d.display.get_extension_major("SHAPE"), operation=shape.SO.Set,
                  destination_kind=shape.SK.Clip, source_kind=shape.SK.Bounding, destination_window=w,
                  x_offset=0, y_offset=0, source_window=w)
    assert rects(w, shape.SK.Clip) == [(5, 7, 50, 50)], rects(w, shape.SK.Clip)

    # QueryExtents reports both shapes; an unshaped window has its own box
    # (the bounding box includes the border).
    e = w.shape_query_extents()
    assert e.bounding_shaped and e.clip_shaped, e
    assert (e.bounding_shape_extents_x, e.bounding_shape_extents_y,
            e.bounding_shape_extents_width, e.bounding_shape_extents_height) == (5, 7, 50, 50), e
    plain = root.create_window(0, 0, 30, 20, 3, X.CopyFromParent)
    e = plain.shape_query_extents()
    assert not e.bounding_shaped and not e.clip_shaped
    assert (e.bounding_shape_extents_x, e.bounding_shape_extents_width) == (-3, 36), e
    assert rects(plain) == [(-3, -3, 36, 26)], rects(plain)

    # A Mask with no pixmap takes the shape away again.
    w.shape_mask(shape.SO.Set, shape.SK.Bounding, 0, 0, X.NONE)
    assert not w.shape_query_extents().bounding_shaped

    # ShapeNotify goes to the clients that asked, and InputSelected says so.
    other = Xlib.display.Display(srv.display_name)
    ow = other.create_resource_object("window", w.id)
    ow.shape_select_input(1)
    assert ow.shape_input_selected().enabled
    assert not w.shape_input_selected().enabled
    w.shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.YXBanded, 1, 2, [(0, 0, 8, 9)])
    d.sync()
    ev = other.next_event()
    assert ev.type == other.extension_event.ShapeNotify, ev
    assert (ev.affected_window.id, ev.shape_kind, ev.extents_x, ev.extents_y, ev.extents_width,
            ev.extents_height, ev.shaped) == \
        (w.id, shape.SK.Bounding, 1, 2, 8, 9, 1), ev
    d.sync()
    assert d.pending_events() == 0

    # Errors: a bad window, a bad operation, misordered YXBanded rectangles.
    errs = []
    d.set_error_handler(lambda e, r: errs.append(type(e).__name__))
    bogus = d.create_resource_object("window", 0x7ffff0)
    bogus.shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.Unsorted, 0, 0, [(0, 0, 1, 1)])
    w.shape_rectangles(9, shape.SK.Bounding, X.Unsorted, 0, 0, [(0, 0, 1, 1)])
    w.shape_rectangles(shape.SO.Set, shape.SK.Bounding, X.YXBanded, 0, 0,
                       [(0, 10, 5, 5), (0, 0, 5, 5)])
    d.sync()
    assert errs == ["BadWindow", "BadValue", "BadMatch"], errs

    # Destroying a shaped, selected window under both clients is clean.
    w.destroy()
    d.sync()
    other.sync()
    assert srv.alive()
print("ok")
