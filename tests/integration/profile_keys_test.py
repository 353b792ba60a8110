"""Profile keys the server reads act, at start-up and when the settings are
applied while it runs: KeymapLock keeps clients from changing the keyboard
mapping and the modifier map, ScreenSaverTimeout and ScreenSaverInterval
are the screen saver's start values ("-s" overriding), and WriteTimeout
is how long a client that reads nothing keeps its connection."""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402
from wm_common import wait_for  # noqa: E402
from xtharness import XtServer  # noqa: E402

MAPPING_FAILED = 2


def set_profile(srv, **values):
    """Rewrites keys of the running server's profile file."""
    path = os.path.join(srv.tmp, "profiles", "harness.ini")
    lines = [l for l in open(path).read().splitlines() if l.split("=")[0] not in values]
    lines += ["%s=%s" % kv for kv in values.items()]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def apply_profile(ctl):
    """The settings command of the server menu: the edited profile applies."""
    ctl("sysmenu %s 4160" % ctl.main_window()["hwnd"])


def keymap_locked(d):
    """Tries to change a key's symbols and the modifier map; True when
    neither changed (SetModifierMapping answering Failed)."""
    code = d.display.info.max_keycode
    before = d.get_keyboard_mapping(code, 1)[0]
    want = [X.NoSymbol] * len(before)
    want[0] = 0x61 if before[0] != 0x61 else 0x62
    d.change_keyboard_mapping(code, [want])
    mods = d.get_modifier_mapping()
    status = d.set_modifier_mapping(mods)
    after = d.get_keyboard_mapping(code, 1)[0]
    changed = list(after) != list(before)
    if changed:
        d.change_keyboard_mapping(code, [before])
    d.sync()
    assert (status == MAPPING_FAILED) == (not changed), (status, changed)
    return not changed


# KeymapLock at start-up and applied at run time.
srv = start_server(profile={"KeymapLock": "1", "Extensions": "0"}).start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    assert keymap_locked(d)
    set_profile(srv, KeymapLock="0")
    apply_profile(ctl)
    assert wait_for(lambda: not keymap_locked(d), timeout=5.0)
    set_profile(srv, KeymapLock="1")
    apply_profile(ctl)
    assert wait_for(lambda: keymap_locked(d), timeout=5.0)
    assert "ｻｰﾊﾞのｷｰﾏｯﾌﾟはﾛｯｸされました" in srv.log_text()
    d.close()
finally:
    ctl.close()
    srv.close()

# The screen saver's start values.
for profile, args, want in (({}, [], (600, 600)),
                            ({"ScreenSaverTimeout": "120", "ScreenSaverInterval": "30"}, [], (120, 30)),
                            ({"ScreenSaverTimeout": "120", "ScreenSaverInterval": "30"}, ["-s", "5"], (300, 30))):
    with XtServer(profile=dict(profile, Extensions="0"), args=args) as srv:
        d = display.Display(srv.display_name)
        ss = d.get_screen_saver()
        assert (ss.timeout, ss.interval) == want, (profile, args, ss.timeout, ss.interval)
        d.close()


def flood_without_reading(srv):
    """A raw client asks for replies it never reads until the server stops
    writing to it; True when the server then closes the connection within
    ten seconds."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("/tmp/.X11-unix/X%d" % srv.display)
    s.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
    head = s.recv(8)
    assert head[0] == 1, head
    setup = b""
    need = struct.unpack("<H", head[6:8])[0] * 4
    while len(setup) < need:
        setup += s.recv(need - len(setup))
    vendor_len = struct.unpack("<H", setup[16:18])[0]
    formats = setup[21]
    root_at = 32 + (vendor_len + 3) // 4 * 4 + 8 * formats
    root, = struct.unpack("<I", setup[root_at:root_at + 4])
    width, height = struct.unpack("<HH", setup[root_at + 20:root_at + 24])
    # GetImage of the whole root: megabytes of reply each.
    req = struct.pack("<BBHIhhHHI", 73, 2, 5, root, 0, 0, width, height, 0xFFFFFFFF)
    s.setblocking(False)
    sent = 0
    deadline = time.time() + 10
    closed = False
    while time.time() < deadline:
        try:
            sent += s.send(req * 4)
        except BlockingIOError:
            time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            closed = True
            break
    s.close()
    return closed


# WriteTimeout 0: a client that reads nothing is closed once its output is
# held back; the default (two 30-second units) keeps it for a minute.
for timeout, closes in (("0", True), ("2", False)):
    with XtServer(profile={"WriteTimeout": timeout, "Extensions": "0", "DisplayWidth": "640",
                           "DisplayHeight": "480"}) as srv:
        assert flood_without_reading(srv) == closes, timeout
        assert ("write failed after partial with write timeout 0" in srv.log_text()) == closes
        assert srv.alive()
print("profile keys: ok")
