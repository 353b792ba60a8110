"""Save-sets over the real server: a client that reparented another client's
window into its own frame and put it in its save-set gives the window back
when it goes, at the same place on the screen and mapped, with UnmapNotify,
ReparentNotify and MapNotify in that order; a window deleted from the
save-set goes down with the frame. Every close-down mode: the retain modes
keep the frame until the client is killed, and the save-set is honoured then."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer, drain  # noqa: E402

from Xlib import X, display, error  # noqa: E402
from Xlib.protocol import request  # noqa: E402

MODES = {X.DestroyAll: "DestroyAll", X.RetainPermanent: "RetainPermanent", X.RetainTemporary: "RetainTemporary"}
STRUCTURE = (X.UnmapNotify, X.ReparentNotify, X.MapNotify, X.DestroyNotify, X.ConfigureNotify)


def summary(events, wid):
    """(kind, parent, x, y) of the structure events of one window, in order."""
    out = []
    for e in events:
        if e.type not in STRUCTURE or e.window.id != wid:
            continue
        if e.type == X.ReparentNotify:
            out.append(("reparent", e.parent.id, e.x, e.y))
        elif e.type == X.ConfigureNotify:
            continue
        else:
            out.append({X.UnmapNotify: "unmap", X.MapNotify: "map", X.DestroyNotify: "destroy"}[e.type])
    return out


def exists(d, w):
    try:
        w.get_geometry()
        return True
    except error.BadDrawable:
        return False


with XtServer() as srv:
    app = display.Display(srv.display_name)
    root = app.screen().root
    root_id = root.id

    def case(mode, keep, mapped, nested):
        """One managing client's life: `keep` leaves the window in its save-set
        (else it is inserted and deleted again), `mapped` maps it in the frame,
        `nested` puts it in a child of the frame rather than the frame."""
        name = "%s keep=%s mapped=%s nested=%s" % (MODES[mode], keep, mapped, nested)
        w = root.create_window(30, 40, 50, 40, 2, X.CopyFromParent, event_mask=X.StructureNotifyMask)
        app.sync()
        wm = display.Display(srv.display_name)
        wroot = wm.screen().root
        frame = wroot.create_window(100, 120, 200, 150, 3, X.CopyFromParent)
        inner = frame.create_window(5, 7, 150, 120, 1, X.CopyFromParent) if nested else frame
        frame.map()
        if nested:
            inner.map()
        managed = wm.create_resource_object("window", w.id)
        managed.reparent(inner, 10, 12)
        managed.change_save_set(X.SetModeInsert)
        managed.change_save_set(X.SetModeInsert)  # a second insert is the same one entry
        if not keep:
            managed.change_save_set(X.SetModeDelete)
        if mapped:
            managed.map()
        wm.set_close_down_mode(mode)
        wm.sync()
        # Where the window stands on the screen, its outer corner included.
        t = w.translate_coords(root, 0, 0)
        ax, ay = -t.x - 2, -t.y - 2
        inner_t = inner.translate_coords(root, 0, 0) if nested else frame.translate_coords(root, 0, 0)
        assert (ax, ay) == (-inner_t.x + 10, -inner_t.y + 12), (name, ax, ay)
        drain(app)
        frame_id = frame.id
        wm.close()
        got = summary(drain(app), w.id)

        if mode != X.DestroyAll:
            # Retained: the frame and the window stay as they were ...
            assert got == [], (name, got)
            assert exists(app, w), name
            assert w.query_tree().parent.id != root_id, name
            # ... until the retained client is killed.
            killer = display.Display(srv.display_name)
            request.KillClient(display=killer.display,
                               resource=X.AllTemporary if mode == X.RetainTemporary else frame_id)
            killer.sync()
            killer.close()
            got = summary(drain(app), w.id)

        if not keep:
            assert got == ["destroy"], (name, got)
            assert not exists(app, w), name
            return
        want = (["unmap"] if mapped else []) + [("reparent", root_id, ax, ay), "map"]
        assert got == want, (name, got, want)
        assert w.query_tree().parent.id == root_id, name
        g = w.get_geometry()
        assert (g.x, g.y, g.width, g.height, g.border_width) == (ax, ay, 50, 40, 2), (name, g)
        assert w.get_attributes().map_state == X.IsViewable, name
        w.destroy()
        app.sync()

    for mode in MODES:
        for keep in (True, False):
            case(mode, keep, mapped=True, nested=True)
    case(X.DestroyAll, True, mapped=False, nested=True)
    case(X.DestroyAll, True, mapped=True, nested=False)

    # A save-set window whose parent the closing client does not own stays
    # where it is; an unmapped one is mapped.
    w = root.create_window(5, 6, 20, 20, 0, X.CopyFromParent, event_mask=X.StructureNotifyMask)
    drain(app)
    wm = display.Display(srv.display_name)
    wm.create_resource_object("window", w.id).change_save_set(X.SetModeInsert)
    wm.sync()
    wm.close()
    got = summary(drain(app), w.id)
    assert got == ["map"], got
    assert w.get_geometry().x == 5 and w.query_tree().parent.id == root_id

    # A client's own window cannot be in its save-set.
    errors = []
    app.set_error_handler(lambda e, r: errors.append(e))
    w.change_save_set(X.SetModeInsert)
    app.sync()
    assert len(errors) == 1 and isinstance(errors[0], error.BadMatch), errors
    assert srv.alive()
    print("save-set ok")
