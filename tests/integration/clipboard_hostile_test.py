"""Owners and requestors that misbehave: answers that never come or come
late, spoofed notices, malformed, nested and huge properties, hostile
MULTIPLE lists and clipboard data. The bridge refuses them or gives up in
time; the server never hangs or crashes."""
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import Xlib.error  # noqa: E402
from Xlib import X, Xatom, display  # noqa: E402
from Xlib.protocol import event as xevent  # noqa: E402

from clipboard_common import Bridge, wait_for  # noqa: E402

TMP = tempfile.mkdtemp(prefix="xt-cliphostile-")
CHUNK = 200 * 1024  # below the core request limit


def round_trip(b, answer):
    """X owns PRIMARY, the server leaves and asks, `answer` answers."""
    b.activate()
    b.own()
    b.deactivate()
    e = b.request()
    assert e is not None, "no SelectionRequest"
    answer(e)
    b.d.sync()
    time.sleep(0.05)
    assert b.alive()


# ---- an owner that never answers, then answers too late ----
b = Bridge({"ClipboardTimeout": "1"})
try:
    b.put_text("before")
    b.own()
    b.deactivate()
    e = b.request()
    assert e is not None
    # The server goes on serving while it waits.
    for _ in range(3):
        assert b.alive()
    time.sleep(1.3)
    b.answer(e, "STRING", 8, b"too late")
    b.d.sync()
    time.sleep(0.1)
    assert b.clip_text() == "before", b.clip_text()
    # A SelectionNotify nobody asked for, with data ready on the root.
    root = b.d.screen().root
    root.change_property(b.atom("WIN_CLIPBOARD"), Xatom.STRING, 8, b"spoofed")
    n = xevent.SelectionNotify(time=X.CurrentTime, requestor=root, selection=Xatom.PRIMARY, target=Xatom.STRING,
                               property=b.atom("WIN_CLIPBOARD"))
    root.send_event(n)
    b.d.sync()
    time.sleep(0.1)
    assert b.clip_text() == "before"
    # An answer in time still works.
    round_trip(b, lambda e: b.answer(e, "STRING", 8, b"in time"))
    assert wait_for(lambda: b.clip_text() == "in time")
finally:
    b.close()

# ---- malformed answers leave the clipboard as it was ----
# Every answer here is sent in full; the long time-out lets a slow build take
# in the 12 MB and 33 MB ones.
b = Bridge({"ClipboardTimeout": "60"})
try:
    b.put_text("kept")
    win_clipboard = b.atom("WIN_CLIPBOARD")
    cases = [
        ("STRING", 32, [0x41414141]),          # text in 32-bit items
        ("STRING", 16, [0x4141]),
        ("STRING", 8, b""),                      # empty
        ("INCR", 32, [100000]),                  # incremental: not offered
        ("PIXMAP", 8, b"abc"),                   # a pixmap id of three bytes
        ("PIXMAP", 32, []),
        ("COLORMAP", 32, [0x7FFFFFF]),           # no such colormap
        ("_XT_UNKNOWN_TYPE", 8, b"text"),
        ("MULTIPLE", 8, b"abcdefgh"),
        ("ATOM_PAIR", 32, [0, 0, 0]),
    ]
    for kind, fmt, value in cases:
        round_trip(b, lambda e: b.answer(e, kind, fmt, value))
        assert b.clip_text() == "kept", (kind, fmt, b.clip_text())
    # A MULTIPLE answer that names itself, or lists a pair whose property is
    # itself MULTIPLE pointing back: no loop.
    def nested(e):
        root = e.requestor
        root.change_property(b.atom("XT_INNER"), b.atom("MULTIPLE"), 32, [b.atom("MULTIPLE"), win_clipboard])
        b.answer(e, "MULTIPLE", 32, [b.atom("MULTIPLE"), win_clipboard, b.atom("MULTIPLE"), b.atom("XT_INNER"),
                                     Xatom.STRING, win_clipboard])
    round_trip(b, nested)
    assert b.clip_text() == "kept"
    # Random bytes as COMPOUND_TEXT: converted as far as they go.
    rnd = random.Random(7)
    for n in (1, 2, 3, 1000, 65536):
        junk = bytes(rnd.choice([0x1B, 0x9B, 0x8E, 0x24, 0x28, 0x29, 0x5D, 0x0A]) if rnd.random() < 0.3
                     else rnd.randrange(256) for _ in range(n))
        round_trip(b, lambda e: b.answer(e, "COMPOUND_TEXT", 8, junk))
    # A huge answer, appended in pieces: a 12 MB text crosses.
    def huge_named(e):
        piece = (b"0123456789abcdef" * (CHUNK // 16))
        e.requestor.change_property(e.property, Xatom.STRING, 8, piece)
        for _ in range(12 * 1024 * 1024 // CHUNK - 1):
            e.requestor.change_property(e.property, Xatom.STRING, 8, piece, X.PropModeAppend)
        n = xevent.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection, target=e.target,
                                   property=e.property)
        e.requestor.send_event(n)
    round_trip(b, huge_named)
    out = os.path.join(TMP, "huge.txt")
    assert wait_for(lambda: b.raw("clipget file 1 " + out) == "ok bytes %d" % (12 * 1024 * 1024 // CHUNK * CHUNK + 1),
                    timeout=10)
    # Past the bridge's limit (32 MB) the answer is refused, not converted.
    b.put_text("kept")
    def too_big(e):
        piece = b"x" * CHUNK
        e.requestor.change_property(e.property, Xatom.STRING, 8, piece)
        for _ in range(33 * 1024 * 1024 // CHUNK):
            e.requestor.change_property(e.property, Xatom.STRING, 8, piece, X.PropModeAppend)
        n = xevent.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection, target=e.target,
                                   property=e.property)
        e.requestor.send_event(n)
    round_trip(b, too_big)
    assert wait_for(lambda: b.clip_text() == "kept", timeout=10), "the clipboard changed"
finally:
    b.close()

# ---- an owner that keeps writing to the bridge's window after its
# transfer ended or was refused: each write is taken away at once, so the
# server's memory stays bounded ----
def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


b = Bridge({"ClipboardTimeout": "60"})
try:
    b.put_text("kept")
    root = b.d.screen().root
    wc = b.atom("WIN_CLIPBOARD")
    piece = b"x" * CHUNK
    flood = 16 * 1024 * 1024 // CHUNK  # 16 MB a case

    def refused_incr(e):
        # Announced past the bridge's limit: refused at once.
        b.answer(e, "INCR", 32, [64 << 20])

    def incr_of_two_types(e):
        # Pieces whose type changes on the way: refused at the second.
        root.change_attributes(event_mask=X.PropertyChangeMask)
        b.answer(e, "INCR", 32, [4 * CHUNK])
        # The bridge deletes the INCR property to ask for the first piece.
        assert wait_for(lambda: any(ev.atom == wc and ev.state == X.PropertyDelete
                                    for ev in b.events(X.PropertyNotify)))
        root.change_property(wc, Xatom.STRING, 8, piece)
        root.change_property(wc, b.atom("UTF8_STRING"), 8, piece)
        root.change_attributes(event_mask=0)

    def completed(e):
        b.answer(e, "STRING", 8, b"done")
        assert wait_for(lambda: b.clip_text() == "done")
    before = resident_kb(b.srv.proc.pid)
    for case in (refused_incr, incr_of_two_types, completed):
        round_trip(b, case)
        for _ in range(flood):
            root.change_property(wc, Xatom.STRING, 8, piece, X.PropModeAppend)
        b.d.sync()
        assert root.get_full_property(wc, 0) is None, case.__name__
        assert b.alive()
    # A client other than the owner, while a transfer waits for its answer.
    b.activate()
    b.own()
    b.deactivate()
    e = b.request()
    assert e is not None
    other = display.Display(b.srv.display_name)
    other_root = other.screen().root
    for _ in range(flood):
        other_root.change_property(wc, Xatom.STRING, 8, piece, X.PropModeAppend)
    other.sync()
    assert root.get_full_property(wc, 0) is None
    other.close()
    # 64 MB were written in all; the server kept at most a little of it
    # (the sanitizer build keeps freed memory in quarantine: not there).
    with open("/proc/%d/maps" % b.srv.proc.pid) as f:
        sanitized = "libasan" in f.read()
    grown = resident_kb(b.srv.proc.pid) - before
    assert sanitized or grown < 32 * 1024, "the server grew by %d KB" % grown
    assert b.clip_text() in ("kept", "done"), b.clip_text()
finally:
    b.close()

# ---- hostile requests and clipboard contents ----
b = Bridge()
try:
    # Shift-JIS without its terminator, ending in half a pair, 3 MB of it.
    raw = os.path.join(TMP, "text.bin")
    body = ("漢字かな ASCII\r\n" * 1).encode("cp932")
    with open(raw, "wb") as f:
        f.write(body * (3 * 1024 * 1024 // len(body)) + b"\x88")
    b.ctl("clipput file 1 " + raw)
    for target in ("STRING", "COMPOUND_TEXT"):
        kind, fmt, value = b.convert(target)
        assert kind == target and len(value) > 2 * 1024 * 1024, (kind, len(value))
    # Lone lead bytes, control bytes and high bytes in every position.
    rnd = random.Random(3)
    with open(raw, "wb") as f:
        f.write(bytes(rnd.randrange(1, 256) for _ in range(5000)))
    b.ctl("clipput file 1 " + raw)
    assert b.convert("COMPOUND_TEXT")[0] == "COMPOUND_TEXT"
    assert b.convert("STRING")[0] == "STRING"
    # A DIB that lies about itself: no pixmap, no crash.
    with open(raw, "wb") as f:
        f.write(b"\x28\x00\x00\x00" + b"\xff\xff\x00\x00" * 2 + b"\x01\x00\x20\x00" + b"\x00" * 24 + b"abc")
    b.ctl("clipput file 8 " + raw)
    assert b.convert("PIXMAP") is None
    # MULTIPLE lists: too long ones are served in part, a pair naming the
    # list itself or nesting MULTIPLE fails, a list of the wrong format is
    # refused.
    b.put_text("multi")
    params = b.atom("XT_PARAMS")
    pairs = []
    for i in range(5000):
        pairs += [Xatom.STRING, b.atom("XT_P%d" % (i % 50))]
    b.win.change_property(params, b.atom("ATOM_PAIR"), 32, pairs)
    kind, fmt, reply = b.convert("MULTIPLE", prop="XT_PARAMS")
    assert 0 < len(reply) < len(pairs) and reply[1] == pairs[1], len(reply)
    b.win.change_property(params, b.atom("ATOM_PAIR"), 32, [Xatom.STRING, params, b.atom("MULTIPLE"), params])
    kind, fmt, reply = b.convert("MULTIPLE", prop="XT_PARAMS")
    assert reply == [Xatom.STRING, X.NONE, b.atom("MULTIPLE"), X.NONE], reply
    b.win.change_property(params, b.atom("ATOM_PAIR"), 8, b"12345678")
    assert b.convert("MULTIPLE", prop="XT_PARAMS") is None
    b.win.delete_property(params)
    assert b.convert("MULTIPLE", prop="XT_PARAMS") is None
    # Bad atoms inside the list are failures of their pairs, not errors.
    b.win.change_property(params, b.atom("ATOM_PAIR"), 32, [0x7FFFFFF0, b.atom("XT_A"), Xatom.STRING, 0x7FFFFFF1])
    kind, fmt, reply = b.convert("MULTIPLE", prop="XT_PARAMS")
    assert reply == [0x7FFFFFF0, X.NONE, Xatom.STRING, X.NONE], reply
    # A requestor that goes away while its pixmap waits: freed with it.
    ppm = os.path.join(TMP, "one.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n1 1\n255\n\x01\x02\x03")
    b.ctl("clipput bitmap " + ppm)
    w = b.d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    w.convert_selection(Xatom.PRIMARY, Xatom.PIXMAP, b.atom("XT_PIX"), X.CurrentTime)
    b.d.sync()
    pix = wait_for(lambda: w.get_full_property(b.atom("XT_PIX"), X.AnyPropertyType))
    pid = pix.value[0]
    w.destroy()
    b.d.sync()
    b.convert("PIXMAP")  # any conversion to X sweeps the records
    try:
        b.d.create_resource_object("pixmap", pid).get_geometry()
        raise AssertionError("the pixmap of a destroyed requestor is still there")
    except Xlib.error.BadDrawable:
        pass
    assert b.alive()
finally:
    b.close()
print("clipboard hostile: ok")
