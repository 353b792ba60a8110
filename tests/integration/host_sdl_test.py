"""The SDL backend under SDL's offscreen video driver: it starts, and an SDL
key event pushed through the control channel's test hook reaches an X
client as the KeyPress that QNUS.MAP gives. No other X server is used."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402

SDL_SCANCODE_A, SDL_SCANCODE_F1 = 4, 58

srv = start_server(profile={"DisplayWidth": "640", "DisplayHeight": "480"},
                   env={"XT_DISPLAY": "sdl", "SDL_VIDEODRIVER": "offscreen", "XT_DESKTOP_SIZE": "800x600"}).start()
ctl = Control(srv.control_path)
try:
    log = open(srv.log_path, encoding="utf-8", errors="replace").read()
    assert "SDL backend on the offscreen video driver, 800 x 600" in log, log
    d = display.Display(srv.display_name)
    s = d.screen()
    w = s.root.create_window(10, 10, 100, 100, 0, s.root_depth, background_pixel=s.white_pixel,
                             event_mask=X.KeyPressMask | X.KeyReleaseMask)
    w.map()
    d.sync()
    ox, oy = ctl.main_window()["client"][:2]
    ctl("move %d %d" % (ox + 50, oy + 50))
    got = []
    for code in (SDL_SCANCODE_A, SDL_SCANCODE_F1):
        ctl("sdlkey %d down" % code)
        ctl("sdlkey %d up" % code)
    deadline = time.time() + 10
    while len(got) < 4 and time.time() < deadline:
        d.sync()
        while d.pending_events():
            e = d.next_event()
            if e.type in (X.KeyPress, X.KeyRelease):
                got.append((e.type, e.detail))
        time.sleep(0.02)
    assert got == [(X.KeyPress, 38), (X.KeyRelease, 38), (X.KeyPress, 67), (X.KeyRelease, 67)], got
    d.close()
finally:
    ctl.close()
    srv.stop()
print("host sdl: ok")
