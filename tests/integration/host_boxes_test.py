"""Message boxes and error hints: without a visible desktop a box is logged
and answered at once (as queued through the control channel, else safely)
while the server goes on serving clients, and the error hints are logged,
no dialog opened; on a desktop someone sees (SDL), the error-hint dialog of
a client that closed after a BadName of OpenFont opens once per kind."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import display, error  # noqa: E402

from host_control import Control, start_server  # noqa: E402

def bad_font_client(srv):
    """A client that closes within 5 s of a BadName of OpenFont."""
    c = display.Display(srv.display_name)
    c.set_error_handler(lambda e, r: None)
    c.open_font("-no-such-font-at-all-*")
    c.sync()
    c.close()


def hint_dialogs(ctl):
    return [w for w in ctl.windows() if w["title"] == "XTavrin HINTS"]


# Log, boxes, every protocol error, error hints.
srv = start_server(profile={"DebugOptions": str(0x1 | 0x2 | 0x10 | 0x20)}).start()
ctl = Control(srv.control_path)
try:
    # The start-up warning about the diagnostics setting: a notice, OK.
    boxes = ctl("msgboxes")
    assert len(boxes) == 1 and boxes[0].startswith("1\t"), boxes
    assert "診断情報" in boxes[0], boxes

    # A protocol error is shown in a box that gets the queued answer; the
    # client has its error and the server serves it on.
    ctl("msgbox 7")
    d = display.Display(srv.display_name)
    errors = []
    d.set_error_handler(lambda e, r: errors.append(e))
    try:
        d.get_atom_name(0x7FFFFF)
    except error.BadAtom:
        errors.append("BadAtom")
    assert errors, "no BadAtom"
    assert d.intern_atom("XT_BOXES_TEST") > 68
    boxes = ctl("msgboxes")
    assert len(boxes) == 2 and boxes[1].startswith("7\t") and "BadAtom" in boxes[1], boxes
    log = open(srv.log_path, encoding="utf-8", errors="replace").read()
    assert "MessageBox [" in log and "BadAtom" in log, log

    # Headless, a client that closes within 5 s of a BadName of OpenFont
    # leaves a line in the log and no dialog.
    bad_font_client(srv)
    deadline = time.time() + 5
    while "Error hints:" not in open(srv.log_path, encoding="utf-8", errors="replace").read():
        assert time.time() < deadline, "no hint in the log"
        time.sleep(0.05)
    assert not hint_dialogs(ctl), ctl.windows()
    assert d.intern_atom("XT_BOXES_TEST") > 68
    d.close()
finally:
    ctl.close()
    srv.stop()

# On the SDL display the same client opens the hint dialog.
srv = start_server(env={"XT_DISPLAY": "sdl", "SDL_VIDEODRIVER": "offscreen"}).start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    bad_font_client(srv)
    deadline = time.time() + 5
    while not hint_dialogs(ctl) and time.time() < deadline:
        time.sleep(0.05)
    dialogs = hint_dialogs(ctl)
    assert len(dialogs) == 1, ctl.windows()
    # Another one at once opens nothing more: one dialog of a kind at a time.
    bad_font_client(srv)
    time.sleep(0.5)
    assert len(hint_dialogs(ctl)) == 1
    ctl("close " + dialogs[0]["hwnd"])
    deadline = time.time() + 5
    while hint_dialogs(ctl) and time.time() < deadline:
        time.sleep(0.05)
    assert not hint_dialogs(ctl)
    # The server is still there for its clients.
    assert d.intern_atom("XT_BOXES_TEST") > 68
    d.close()
finally:
    ctl.close()
    srv.stop()
print("host boxes: ok")
