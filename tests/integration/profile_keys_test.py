"""Profile keys the server reads act, at start-up and when the settings are
applied while it runs: KeymapLock keeps clients from changing the keyboard
mapping and the modifier map, ColorOptions' colormap bits and
DesktopCapture apply at once (Protocols waits for the next server),
ScreenSaverTimeout and ScreenSaverInterval are the screen saver's start
values ("-s" overriding), and WriteTimeout is how long a client that reads
nothing keeps its connection."""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, apply_profile, set_profile, start_server  # noqa: E402
from rawx import RawX  # noqa: E402
from wm_common import wait_for  # noqa: E402
from xtharness import XtServer  # noqa: E402

MAPPING_FAILED = 2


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

# ColorOptions bit 0x2 (white off pixel 255 in colormaps other than the
# default one) applies while the server runs, on an 8-bit palette display.
srv = start_server(profile={"Extensions": "0", "ColorOptions": "7"}, env={"XT_DISPLAY_DEPTH": "8"}).start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    s = d.screen()

    def white_in_new_map():
        cm = s.root.create_colormap(s.root_visual, X.AllocNone)
        pixel = cm.alloc_color(65535, 65535, 65535).pixel
        cm.free()
        return pixel
    assert white_in_new_map() != 255
    set_profile(srv, ColorOptions="5")
    apply_profile(ctl)
    assert wait_for(lambda: white_in_new_map() == 255, timeout=5.0)
    d.close()
finally:
    ctl.close()
    srv.close()

# DesktopCapture applies while the server runs, with the main window partly
# off the desktop. The part off the desktop reads black with it on and off:
# never as what the read before it left (the red of the pixel read first).
srv = start_server(profile={"Extensions": "0", "DisplayWidth": "800", "DisplayHeight": "600"},
                   env={"XT_DESKTOP_SIZE": "1280x1024"}).start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    s = d.screen()
    s.root.change_attributes(background_pixel=0xFF0000)
    s.root.clear_area(0, 0, 0, 0)
    ctl("drag %s 600 0" % ctl.main_window()["hwnd"])

    def pixel(x):
        return s.root.get_image(x, 100, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    assert wait_for(lambda: ctl.main_window()["client"][0] + 800 > 1280, timeout=5.0)
    background = pixel(0)
    assert background != bytes(len(background))
    assert pixel(799) == bytes(len(background))
    set_profile(srv, DesktopCapture="1")
    apply_profile(ctl)
    assert pixel(0) == background
    assert pixel(799) == bytes(len(background))
    assert pixel(0) == background
    # The transports are made once: a change waits for the next server.
    set_profile(srv, Protocols="1")
    ctl("msgbox %d" % 7)  # No to the restart question
    apply_profile(ctl)
    assert wait_for(lambda: "the change of Protocols takes effect when the server restarts" in srv.log_text(),
                    timeout=5.0)
    # Save-unders are set up with the screen: the same.
    set_profile(srv, SaveUnders="7")
    ctl("msgbox %d" % 7)
    apply_profile(ctl)
    assert wait_for(lambda: "the change of SaveUnders takes effect when the server restarts" in srv.log_text(),
                    timeout=5.0)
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
    five seconds (the default write time-out is a minute)."""
    x = RawX(srv.display)
    # GetImage of the whole root: megabytes of reply each.
    req = x.request(73, 2, struct.pack("<IhhHHI", x.root, 0, 0, x.width, x.height, 0xFFFFFFFF))
    x.sock.setblocking(False)
    deadline = time.time() + 5
    closed = False
    while time.time() < deadline:
        try:
            x.sock.send(req * 4)
        except BlockingIOError:
            time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            closed = True
            break
    x.close()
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
