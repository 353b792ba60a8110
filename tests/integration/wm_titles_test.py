"""Frame captions keep every letter, with the shipped profile: WM_NAME of
each text type (STRING's Latin-1, COMPOUND_TEXT as Xlib writes it,
UTF8_STRING), _NET_WM_NAME and _NET_WM_ICON_NAME winning over WM_NAME and
WM_ICON_NAME, captions that follow changes of either, and the fallback when
the _NET_ property goes; each caption as the control channel lists it."""
import ctypes
import ctypes.util
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import Xutil, display  # noqa: E402

from host_control import Control, start_server  # noqa: E402
from wm_common import frames, wait_for  # noqa: E402

DASH = "Grüße — 日本語"
# Texts whose COMPOUND_TEXT Xlib itself writes: Latin-1, the other ISO 8859
# halves, JIS X 0208, GB 2312, KS C 5601 and UTF-8 segments among them.
XLIB_TEXTS = ["Title — end", "clicked:abc — Mozilla Firefox", "Größe Ä", "Καλημέρα κόσμε", "Привет, мир",
              "Łódź żółć", "日本語のテキスト ｶﾅ", "中文 한국어", "emoji 😀 end"]


class TextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.POINTER(ctypes.c_ubyte)), ("encoding", ctypes.c_ulong), ("format", ctypes.c_int),
                ("nitems", ctypes.c_ulong)]


def xlib_compound_texts(name, texts):
    """Each text as Xlib's Xutf8TextListToTextProperty writes COMPOUND_TEXT
    in a UTF-8 locale."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.setlocale.restype = ctypes.c_char_p
    assert libc.setlocale(6, b"C.UTF-8"), "no C.UTF-8 locale"  # LC_ALL
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.Xutf8TextListToTextProperty.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_int,
                                                ctypes.c_int, ctypes.POINTER(TextProperty)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    assert x11.XSupportsLocale(), "Xlib does not support the UTF-8 locale"
    dpy = x11.XOpenDisplay(name.encode())
    assert dpy, "Xlib cannot open " + name
    out = []
    for t in texts:
        p = TextProperty()
        words = (ctypes.c_char_p * 1)(t.encode())
        r = x11.Xutf8TextListToTextProperty(dpy, words, 1, 1, ctypes.byref(p))  # XCompoundTextStyle
        assert r >= 0, (t, r)
        out.append(bytes(p.value[:p.nitems]))
        x11.XFree(p.value)
    x11.XCloseDisplay(dpy)
    return out


srv = start_server(shipped=True).start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    s = d.screen()
    atom = d.intern_atom

    known = set()

    def show(props, iconic=False, name="row"):
        """Maps a new window with the properties set first; its frame."""
        win = s.root.create_window(40, 40, 120, 60, 0, s.root_depth, background_pixel=s.white_pixel)
        for prop, kind, value in props:
            win.change_property(atom(prop), atom(kind), 8, value)
        if iconic:
            win.set_wm_hints(flags=Xutil.StateHint, initial_state=Xutil.IconicState)
        win.map()
        d.sync()
        new = wait_for(lambda: [f for f in frames(ctl) if f["hwnd"] not in known], timeout=10)
        assert len(new) == 1, (name, new)
        known.add(new[0]["hwnd"])
        return win, new[0]["hwnd"]

    def title_of(hwnd):
        return next((f["title"] for f in frames(ctl) if f["hwnd"] == hwnd), None)

    def expect(hwnd, want, what):
        got = wait_for(lambda: title_of(hwnd) == want and want, timeout=5)
        assert got, "%s: caption %r, want %r" % (what, title_of(hwnd), want)

    ct = xlib_compound_texts(srv.display_name, XLIB_TEXTS)
    assert b"\x1b%G" in ct[0], ct[0]  # the em dash goes in a UTF-8 segment
    rows = [
        ("STRING Latin-1", [("WM_NAME", "STRING", "Größe Ä".encode("latin-1"))], "Größe Ä"),
        ("COMPOUND_TEXT with a UTF-8 segment", [("WM_NAME", "COMPOUND_TEXT", b"Title \x1b%G\xe2\x80\x94\x1b%@ end")],
         "Title — end"),
        ("UTF8_STRING", [("WM_NAME", "UTF8_STRING", DASH.encode())], DASH),
        ("_NET_WM_NAME beside WM_NAME", [("WM_NAME", "STRING", b"fallback"),
                                         ("_NET_WM_NAME", "UTF8_STRING", DASH.encode())], DASH),
        ("an empty _NET_WM_NAME", [("WM_NAME", "STRING", b"fallback"), ("_NET_WM_NAME", "UTF8_STRING", b"")],
         "fallback"),
        ("_NET_WM_NAME of another type", [("WM_NAME", "STRING", b"fallback"), ("_NET_WM_NAME", "STRING", b"x")],
         "fallback"),
        ("malformed UTF-8", [("WM_NAME", "UTF8_STRING", b"a\xff\xc3b")], "a\ufffd\ufffdb"),
        ("a tab in the title", [("WM_NAME", "UTF8_STRING", b"a\tb")], "a b"),
    ] + [("Xlib's COMPOUND_TEXT of %r" % t, [("WM_NAME", "COMPOUND_TEXT", c)], t) for t, c in zip(XLIB_TEXTS, ct)]
    failures = []
    for name, props, want in rows:
        win, hwnd = show(props, name=name)
        if not wait_for(lambda: title_of(hwnd) == want, timeout=5):
            failures.append("%s: caption %r, want %r" % (name, title_of(hwnd), want))
        win.destroy()
    d.sync()
    assert not failures, "\n".join(failures)

    def steps(win, hwnd, table):
        """Changes (value None: a deletion) and the caption after each."""
        for prop, kind, value, want, what in table:
            if value is None:
                win.delete_property(atom(prop))
            else:
                win.change_property(atom(prop), atom(kind), 8, value)
            d.sync()
            expect(hwnd, want, what)

    # The caption follows _NET_WM_NAME; WM_NAME counts again once it goes.
    win, hwnd = show([("WM_NAME", "STRING", b"fallback"), ("_NET_WM_NAME", "UTF8_STRING", DASH.encode())])
    expect(hwnd, DASH, "both names")
    steps(win, hwnd, [
        ("_NET_WM_NAME", "UTF8_STRING", "Renamed — ✓".encode(), "Renamed — ✓", "_NET_WM_NAME changed"),
        ("WM_NAME", "STRING", "anderer Näme".encode("latin-1"), "Renamed — ✓", "WM_NAME changed beside it"),
        ("_NET_WM_NAME", None, None, "anderer Näme", "_NET_WM_NAME deleted"),
        ("WM_NAME", "COMPOUND_TEXT", ct[3], XLIB_TEXTS[3], "WM_NAME changed alone"),
    ])

    # Icon names: a window that starts iconic shows _NET_WM_ICON_NAME, then
    # WM_ICON_NAME when that goes, then its title.
    win, hwnd = show([("WM_NAME", "UTF8_STRING", "Fenster — 窓".encode()),
                      ("WM_ICON_NAME", "STRING", "Ikon Ä".encode("latin-1")),
                      ("_NET_WM_ICON_NAME", "UTF8_STRING", "Ikone — 日本".encode())], iconic=True)
    assert wait_for(lambda: "minimized" in next(f for f in frames(ctl) if f["hwnd"] == hwnd)["flags"]), frames(ctl)
    expect(hwnd, "Ikone — 日本", "iconic with both icon names")
    steps(win, hwnd, [
        ("_NET_WM_ICON_NAME", "UTF8_STRING", "Ikone 2 — ✓".encode(), "Ikone 2 — ✓", "_NET_WM_ICON_NAME changed"),
        ("_NET_WM_ICON_NAME", None, None, "Ikon Ä", "_NET_WM_ICON_NAME deleted"),
        ("WM_ICON_NAME", "COMPOUND_TEXT", ct[4], XLIB_TEXTS[4], "WM_ICON_NAME in COMPOUND_TEXT"),
        ("WM_ICON_NAME", None, None, "Fenster — 窓", "no icon name left"),
    ])

    # A window in its normal state shows its title, not its icon name.
    win, hwnd = show([("WM_NAME", "UTF8_STRING", "Normal — ✓".encode()),
                      ("_NET_WM_ICON_NAME", "UTF8_STRING", b"icon")])
    expect(hwnd, "Normal — ✓", "normal state beside an icon name")
    d.close()
finally:
    ctl.close()
    srv.stop()
print("ok")
