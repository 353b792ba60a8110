"""What the connection set-up announces for backing store and save-unders
is what windows get: a window that asks for Always on a screen set up
without backing store is exposed, one on a screen that has it is not; and
the default a window gets without asking ("-wm", the profile's
BackingStore) is kept like an explicit one."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from Xlib import X, display  # noqa: E402

from xtharness import XtServer, drain  # noqa: E402

BACK, COVER = 0x00C000, 0x0000FF


def exposed_after_cover(d, **attrs):
    """Maps a window, covers part of it with a sibling (or a save-under
    pop-up) and uncovers it; the area of the Expose events it then gets."""
    s = d.screen()
    popup = attrs.pop("popup", False)
    w = s.root.create_window(20, 20, 120, 90, 0, s.root_depth, background_pixel=BACK,
                             event_mask=X.ExposureMask, **attrs)
    w.map()
    drain(d, 0.1)
    top_attrs = dict(save_under=True, override_redirect=True) if popup else {}
    top = s.root.create_window(60, 50, 50, 40, 0, s.root_depth, background_pixel=COVER, **top_attrs)
    top.map()
    drain(d, 0.1)
    top.unmap()
    area = sum(e.width * e.height for e in drain(d, 0.1) if e.type == X.Expose and e.window.id == w.id)
    reported = w.get_attributes().backing_store
    top.destroy()
    w.destroy()
    drain(d, 0.1)
    return area, reported


HIDDEN = 50 * 40

# The announced backing-store support against what an Always window gets.
for profile, args, announced in (({"BackingStore": "0"}, [], X.NotUseful),
                                 ({"BackingStore": "1"}, [], X.Always),
                                 ({"BackingStore": "1"}, ["-bs"], X.NotUseful),
                                 ({}, ["-wm"], X.Always)):
    with XtServer(profile=profile, args=args) as srv:
        d = display.Display(srv.display_name)
        s = d.screen()
        assert s.backing_store == announced, (profile, args, s.backing_store)
        area, _ = exposed_after_cover(d, backing_store=X.Always)
        assert area == (HIDDEN if announced == X.NotUseful else 0), (profile, args, area)
        # Save-unders go through backing store: none without it.
        assert bool(s.save_unders) == (announced != X.NotUseful), (profile, args, s.save_unders)
        d.close()

# The server's default for windows that do not ask: "-wm" and BackingStore
# n give class n - 1; the window reads back NotUseful unless it is Always.
for profile, args, kept, reads in (({"BackingStore": "1"}, [], False, X.NotUseful),
                                   ({"BackingStore": "1"}, ["-wm"], True, X.NotUseful),
                                   ({}, ["-wm"], True, X.NotUseful),
                                   ({"BackingStore": "2"}, [], True, X.NotUseful),
                                   ({"BackingStore": "3"}, [], True, X.Always)):
    with XtServer(profile=profile, args=args) as srv:
        d = display.Display(srv.display_name)
        area, reported = exposed_after_cover(d)
        assert area == (0 if kept else HIDDEN), (profile, args, area)
        assert reported == reads, (profile, args, reported)
        # An explicit NotUseful is not overridden by the default.
        area, _ = exposed_after_cover(d, backing_store=X.NotUseful)
        assert area == HIDDEN, (profile, args, area)
        d.close()

# The profile's SaveUnders: 0 is as "-su"; 1 (the default) keeps what a
# save-under pop-up covers.
for profile, args, saves in (({"BackingStore": "1", "SaveUnders": "0"}, [], False),
                             ({"BackingStore": "1"}, ["-su"], False),
                             ({"BackingStore": "1"}, [], True)):
    with XtServer(profile=profile, args=args) as srv:
        d = display.Display(srv.display_name)
        assert bool(d.screen().save_unders) == saves, (profile, args)
        area, _ = exposed_after_cover(d, popup=True)
        assert area == (0 if saves else HIDDEN), (profile, args, area)
        d.close()
print("backing defaults: ok")
