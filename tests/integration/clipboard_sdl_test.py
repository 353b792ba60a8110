"""The SDL backend keeps the Linux desktop's clipboard text and the Windows
clipboard in step, and so the linked X selection: a copy on the Linux side
is pasted by an X client, an X owner's text reaches the Linux side. Under
SDL's offscreen driver, whose clipboard is SDL's own."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import Xatom  # noqa: E402

from clipboard_common import Bridge, euc, wait_for  # noqa: E402

b = Bridge(env={"XT_DISPLAY": "sdl", "SDL_VIDEODRIVER": "offscreen"})
try:
    log = open(b.srv.log_path, encoding="utf-8", errors="replace").read()
    assert "SDL backend on the offscreen video driver" in log, log
    # Copied on Linux: on the Windows clipboard, and pasted in X.
    b.ctl("sdlclip copy Linux 日本")
    assert wait_for(lambda: b.clip_text() == "Linux 日本"), b.clip_text()
    assert b.convert("STRING") == ("STRING", 8, b"Linux " + euc("日本"))
    # An X owner's text, brought over when the server is left, goes on to Linux.
    b.own()
    b.deactivate()
    e = b.request()
    assert e is not None
    b.answer(e, "STRING", 8, b"from X " + euc("漢字"))
    assert wait_for(lambda: b.raw("sdlclip") == "ok text from X 漢字"), b.raw("sdlclip")
    # A Windows program's copy goes too; what came from Linux does not bounce.
    b.put_text("windows")
    assert wait_for(lambda: b.raw("sdlclip") == "ok text windows")
    assert b.d.get_selection_owner(Xatom.PRIMARY) == b.win
finally:
    b.close()
print("clipboard sdl: ok")
