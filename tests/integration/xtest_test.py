"""XTEST through python-xlib and xdotool-like raw requests: synthetic keys,
buttons and motion reach the windows that selected them, the range checks
give their errors, motion is clamped to the screen, a delayed event waits,
and CompareCursor; a delayed event sent in big-request form is read again
whole when its delay ends, in either byte order."""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.error
from Xlib import X, display
from Xlib.ext import xtest

XTEST_MASK = 0x2
BIGREQ_MASK = 0x40


def drain(d):
    d.sync()
    while d.pending_events():
        d.next_event()


def events(d, types):
    d.sync()
    got = []
    while d.pending_events():
        e = d.next_event()
        if e.type in types:
            got.append(e)
    return got


def raw_client(srv):
    """A little-endian raw connection; returns the socket and the XTEST major."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("/tmp/.X11-unix/X%d" % srv.display)
    s.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
    head = recv(s, 8)
    assert head[0] == 1, head
    recv(s, struct.unpack("<H", head[6:8])[0] * 4)
    name = b"XTEST"
    s.sendall(struct.pack("<BxHHxx", 98, 2 + (len(name) + 3) // 4, len(name)) + name + b"\0" * (-len(name) % 4))
    rep = recv(s, 32)
    assert rep[0] == 1 and rep[8] == 1, rep
    return s, rep[9]


def recv(s, n):
    b = b""
    while len(b) < n:
        chunk = s.recv(n - len(b))
        assert chunk, "connection closed"
        b += chunk
    return b


def next_reply_or_error(s):
    while True:
        p = recv(s, 32)
        if p[0] == 1:
            return p + recv(s, struct.unpack("<I", p[4:8])[0] * 4)
        if p[0] == 0:
            return p


def fake_event(type_, detail=0, delay=0, root=0, x=0, y=0):
    return struct.pack("<BBxxII8xhh8x", type_, detail, delay, root, x, y)


with XtServer(profile={"Extensions": str(XTEST_MASK)}) as srv:
    d = display.Display(srv.display_name)
    assert d.has_extension("XTEST")
    v = d.xtest_get_version(2, 2)
    assert (v.major_version, v.minor_version) == (2, 2), v
    screen = d.screen()
    root = screen.root
    W, H = screen.width_in_pixels, screen.height_in_pixels

    win = root.create_window(0, 0, W, H, 0, X.CopyFromParent,
                             event_mask=X.KeyPressMask | X.KeyReleaseMask | X.ButtonPressMask |
                             X.ButtonReleaseMask | X.PointerMotionMask)
    win.map()
    drain(d)

    # Keys and buttons reach the window under the pointer (focus is PointerRoot).
    xtest.fake_input(d, X.MotionNotify, 0, root=root.id, x=40, y=30)
    xtest.fake_input(d, X.KeyPress, 38)
    xtest.fake_input(d, X.KeyRelease, 38)
    xtest.fake_input(d, X.ButtonPress, 1)
    xtest.fake_input(d, X.ButtonRelease, 1)
    got = events(d, (X.KeyPress, X.KeyRelease, X.ButtonPress, X.ButtonRelease, X.MotionNotify))
    kinds = [(e.type, e.detail) for e in got]
    assert kinds == [(X.MotionNotify, 0), (X.KeyPress, 38), (X.KeyRelease, 38),
                     (X.ButtonPress, 1), (X.ButtonRelease, 1)], kinds
    assert all(e.window.id == win.id and (e.root_x, e.root_y) == (40, 30) for e in got), got
    assert not got[0].send_event

    # Relative motion adds to the hot spot and stops at the screen's edges.
    for dx, dy, want in [(10, 5, (50, 35)), (-1000, -1000, (0, 0)), (100000 % 30000, 30000, (W - 1, H - 1))]:
        xtest.fake_input(d, X.MotionNotify, 1, x=dx, y=dy)
        p = root.query_pointer()
        assert (p.root_x, p.root_y) == want, (dx, dy, p.root_x, p.root_y)
    drain(d)

    # The errors, over a raw connection so that each can be matched.
    s, major = raw_client(srv)

    def fake(body, length=None):
        n = length if length is not None else 1 + len(body) // 4
        s.sendall(struct.pack("<BBH", major, 2, n) + body)
        s.sendall(struct.pack("<BxH", 43, 1))  # GetInputFocus: every request answers
        p = next_reply_or_error(s)
        if p[0] == 0:
            next_reply_or_error(s)
            return (p[1], struct.unpack("<I", p[4:8])[0])
        return None

    child = root.create_window(5, 5, 10, 10, 0, X.CopyFromParent)
    d.sync()
    cases = [
        (fake_event(X.KeyPress, 38) * 2, (16, None)),           # two events: BadLength
        (fake_event(7), (2, 7)),                                 # type 7: BadValue
        (fake_event(1), (2, 1)),                                 # type 1: BadValue
        (fake_event(X.KeyPress, 7), (2, 7)),                     # below the minimum key code
        (fake_event(X.ButtonPress, 0), (2, 0)),                  # button 0
        (fake_event(X.ButtonPress, 6), (2, 6)),                  # past the pointer's buttons
        (fake_event(X.MotionNotify, 2), (2, 2)),                 # neither absolute nor relative
        (fake_event(X.MotionNotify, 0, root=child.id), (2, child.id)),  # not a root window
        (fake_event(X.MotionNotify, 0, root=0x7fff0), (3, 0x7fff0)),    # no such window
        # The types are taken as sent: one with the send-event bit is no
        # device event, whatever its low bits say.
        (fake_event(0x80 | X.KeyPress, 38), (2, 0x82)),
        (fake_event(0x80 | X.KeyRelease, 38), (2, 0x83)),
        (fake_event(0x80 | X.ButtonPress, 1), (2, 0x84)),
        (fake_event(0x80 | X.ButtonRelease, 1), (2, 0x85)),
        (fake_event(0x80 | X.MotionNotify, 0, root=root.id, x=5, y=5), (2, 0x86)),
        # A delay beyond ten seconds is refused rather than obeyed.
        (fake_event(X.KeyPress, 38, delay=10001), (2, 10001)),
        (fake_event(X.KeyPress, 38, delay=0xFFFFFFFF), (2, 0xFFFFFFFF)),
        (fake_event(X.KeyPress, 254) , None),                    # the maximum key code is taken
        (fake_event(X.KeyRelease, 254), None),
    ]
    for body, want in cases:
        got = fake(body)
        if want and want[1] is None:
            got = got and (got[0], None)
        assert got == want, (body[:2], got, want)
    # A body that is not a whole number of events.
    assert fake(fake_event(X.KeyPress, 38)[:28])[0] == 16

    # A delayed event holds the client's later requests back until it is sent.
    t0 = time.time()
    assert fake(fake_event(X.KeyPress, 40, delay=300)) is None
    assert time.time() - t0 >= 0.25, time.time() - t0
    xtest.fake_input(d, X.KeyRelease, 40)
    d.sync()

    # A client that goes away while held is cleaned up; the server carries on.
    s.sendall(struct.pack("<BBH", major, 2, 9) + fake_event(X.KeyPress, 41, delay=200))
    s.close()
    time.sleep(0.4)
    d.sync()
    assert srv.alive()

    # A client that grabs the server, asks for a delayed key and goes away
    # lets go of the grab at once: its key is pressed then, and the others
    # are served again without waiting out the delay.
    drain(d)
    g, gmajor = raw_client(srv)
    g.sendall(struct.pack("<BxH", 36, 1) + struct.pack("<BxH", 43, 1))  # GrabServer, GetInputFocus
    assert next_reply_or_error(g)[0] == 1
    t0 = time.time()
    g.sendall(struct.pack("<BBH", gmajor, 2, 9) + fake_event(X.KeyPress, 42, delay=10000))
    g.close()
    got = [(e.type, e.detail) for e in events(d, (X.KeyPress,))]
    assert time.time() - t0 < 5, time.time() - t0
    assert got == [(X.KeyPress, 42)], got
    xtest.fake_input(d, X.KeyRelease, 42)
    drain(d)

    # CompareCursor compares the window's cursor attribute: a child left at
    # None compares equal to None even where its parent has a cursor.
    parent = root.create_window(0, 0, 50, 50, 0, X.CopyFromParent)
    kid = parent.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
    assert kid.xtest_compare_cursor(X.NONE)
    try:
        have_cursor_font = bool(d.list_fonts("cursor", 1))
    except Xlib.error.BadRequest:  # a server without the font requests yet
        have_cursor_font = False
    if have_cursor_font:
        cursor_font = d.open_font("cursor")
        cur = cursor_font.create_glyph_cursor(cursor_font, 68, 69, (0, 0, 0), (65535, 65535, 65535))
        parent.change_attributes(cursor=cur)
        assert parent.xtest_compare_cursor(cur)
        assert not parent.xtest_compare_cursor(X.NONE)
        assert kid.xtest_compare_cursor(X.NONE)
        assert not kid.xtest_compare_cursor(cur)
        # Cursor 1 is the one the sprite shows now: over the parent, its own.
        parent.map()
        xtest.fake_input(d, X.MotionNotify, 0, root=root.id, x=40, y=40)
        d.sync()
        assert parent.xtest_compare_cursor(1)
    try:
        d.create_resource_object("window", 0x7ffff0).xtest_compare_cursor(X.NONE)
        assert False, "CompareCursor on a missing window answered"
    except Xlib.error.BadWindow:
        pass

    d.xtest_grab_control(True)
    d.sync()


class OrderedClient:
    """A raw connection in byte order `order` ('<' or '>')."""

    def __init__(self, srv, order):
        self.o = order
        self.seq = 0
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.settimeout(10)  # a request framed wrong leaves the server waiting for more
        self.s.connect("/tmp/.X11-unix/X%d" % srv.display)
        self.s.sendall(struct.pack(order + "BxHHHHxx", ord("l" if order == "<" else "B"), 11, 0, 0, 0))
        head = recv(self.s, 8)
        assert head[0] == 1, head
        recv(self.s, self.unpack("H", head[6:8])[0] * 4)

    def unpack(self, fmt, b):
        return struct.unpack(self.o + fmt, b)

    def send(self, *requests):
        self.s.sendall(b"".join(requests))
        self.seq += len(requests)

    def reply(self):
        p = recv(self.s, 32)
        assert p[0] == 1, ("error", p[1], self.unpack("H", p[2:4])[0])
        return p + recv(self.s, self.unpack("I", p[4:8])[0] * 4)

    def major(self, name):
        name = name.encode()
        self.send(struct.pack(self.o + "BxHHxx", 98, 2 + (len(name) + 3) // 4, len(name)) + name +
                  b"\0" * (-len(name) % 4))
        rep = self.reply()
        assert rep[8] == 1, name
        return rep[9]

    def event(self, type_, detail, delay):
        return struct.pack(self.o + "BBxxII8xhh8x", type_, detail, delay, 0, 0, 0)

    def keys_down(self):
        self.send(struct.pack(self.o + "BxH", 44, 1))  # QueryKeymap
        keys = self.reply()[8:40]
        return {k for k in range(256) if keys[k // 8] >> (k % 8) & 1}


# The request that waits out its delay is put back and read again: in the
# big-request form its extra length word goes back in front of it, in the
# client's byte order, and the requests behind it keep their places.
with XtServer(profile={"Extensions": str(XTEST_MASK | BIGREQ_MASK)}) as srv:
    for order in ("<", ">"):
        c = OrderedClient(srv, order)
        xmajor, bmajor = c.major("XTEST"), c.major("BIG-REQUESTS")
        c.send(struct.pack(order + "BBH", bmajor, 0, 1))
        assert c.unpack("I", c.reply()[8:12])[0] > 0xFFFF, order
        big_fake = struct.pack(order + "BBHI", xmajor, 2, 0, 10) + c.event(X.KeyPress, 40, 300)
        t0 = time.time()
        c.send(big_fake, struct.pack(order + "BxH", 43, 1))  # FakeInput, GetInputFocus
        focus = c.reply()
        assert time.time() - t0 >= 0.25, (order, time.time() - t0)
        assert c.unpack("H", focus[2:4])[0] == c.seq, (order, focus[2:4], c.seq)
        assert 40 in c.keys_down(), order
        c.send(struct.pack(order + "BBH", xmajor, 2, 9) + c.event(X.KeyRelease, 40, 0))
        assert 40 not in c.keys_down(), order
        c.s.close()
    assert srv.alive()
print("ok")
