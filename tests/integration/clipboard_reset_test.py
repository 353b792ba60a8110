"""The bridge across server resets, in both window modes: an X owner's text
reaches the clipboard, the last client leaves (the server resets), and
the next owner's text arrives too, and so on. The server's own lookups of
the new root must never meet the freed root of the generation before."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import time  # noqa: E402

from Xlib import X  # noqa: E402

from clipboard_common import Bridge, wait_for  # noqa: E402


def next_generation(b):
    """Leaves as the last client, and comes back once the server reset (a
    client that came too early is still in the old generation)."""
    for _ in range(50):
        b.d.close()
        time.sleep(0.1)
        b.connect()
        if b.d.screen().root.get_full_property(b.atom("XT_GENERATION"), X.AnyPropertyType) is None:
            return
    raise AssertionError("the server did not reset")

for mode in ("0", "1"):
    # ServerOptions 0x10 (in the default 21): reset when the last client leaves.
    b = Bridge({"DisplayMode": mode, "ServerOptions": "21"})
    try:
        for generation in range(3):
            root = b.d.screen().root
            root.change_property(b.atom("XT_GENERATION"), b.atom("INTEGER"), 32, [generation])
            text = "generation %d: Größe 日本語" % generation
            # From X: the owner is asked (its TARGETS first) and answers.
            b.activate()
            b.own()
            b.deactivate()
            e = b.request()
            assert e is not None and e.requestor == root, (mode, generation)
            b.answer(e, "UTF8_STRING", 8, text.encode())
            assert wait_for(lambda: b.clip_unicode() == text), (mode, generation, b.clip_unicode())
            # To X: the server serves a newer Windows text from the new root.
            b.put_unicode("to X %d" % generation)
            b.activate()
            assert wait_for(lambda: b.d.get_selection_owner(1) == root), (mode, generation)
            assert b.convert("UTF8_STRING") == ("UTF8_STRING", 8, b"to X %d" % generation)
            next_generation(b)
        assert b.alive()
    finally:
        b.close()
print("clipboard reset: ok")
