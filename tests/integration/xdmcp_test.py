"""XDMCP against a small display manager of our own on a loopback UDP socket:
Query, Willing, Request, Accept and Manage; the display's connection with the
cookie the manager handed over (MIT-MAGIC-COOKIE-1, and XDM-AUTHORIZATION-1
under XDM-AUTHENTICATION-1); KeepAlive and Alive; Refuse; packets that are
malformed or come from a host that was not asked; Unwilling, Decline and
Failed; and the end of the session, which resets the server (or ends it with
-once)."""
import ctypes
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xtharness import XtServer
from xdmcp_common import (ACCEPT, ALIVE, DECLINE, FAILED, KEEPALIVE, MANAGE, QUERY, REFUSE, REQUEST, UNWILLING,
                          WILLING, Manager, a8, c8, c16, c32, network_addresses, packet)

from Xlib import display as xdisplay


xdmcp = ctypes.CDLL("libXdmcp.so.6")


def wrap(data, key):
    out = ctypes.create_string_buffer(len(data))
    xdmcp.XdmcpWrap(ctypes.create_string_buffer(bytes(data), len(data)), ctypes.create_string_buffer(bytes(key), 8),
                    out, len(data))
    return out.raw


def unwrap(data, key):
    out = ctypes.create_string_buffer(len(data))
    xdmcp.XdmcpUnwrap(ctypes.create_string_buffer(bytes(data), len(data)), ctypes.create_string_buffer(bytes(key), 8),
                      out, len(data))
    return out.raw


def increment(key8):
    buf = ctypes.create_string_buffer(bytes(key8), 8)
    xdmcp.XdmcpIncrementKey(buf)
    return buf.raw[:8]


class Reader:
    def __init__(self, body):
        self.b, self.p = body, 0

    def c8(self):
        self.p += 1
        return self.b[self.p - 1]

    def c16(self):
        self.p += 2
        return struct.unpack(">H", self.b[self.p - 2:self.p])[0]

    def c32(self):
        self.p += 4
        return struct.unpack(">I", self.b[self.p - 4:self.p])[0]

    def a8(self):
        n = self.c16()
        self.p += n
        return self.b[self.p - n:self.p]

    def a16(self):
        return [self.c16() for _ in range(self.c8())]

    def aa8(self):
        return [self.a8() for _ in range(self.c8())]

    def done(self):
        return self.p == len(self.b)


def xauth_file(tmp, srv, name, data):
    path = os.path.join(tmp, "auth-%s" % name)
    open(path, "wb").close()
    subprocess.run(["xauth", "-f", path, "add", srv.display_name, name, data.hex()], check=True,
                   capture_output=True, timeout=30)
    return path


def xdpyinfo(srv, authority):
    env = dict(os.environ, XAUTHORITY=authority)
    return subprocess.run(["xdpyinfo", "-display", srv.display_name], capture_output=True, text=True, env=env,
                          timeout=60)


def wait_exit(srv, timeout=15):
    try:
        return srv.proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError("the server did not stop\n" + srv.log_text())


def handshake(m, srv, session_id, cookie, willing_auth=""):
    m.expect(QUERY)
    m.send(WILLING, a8(willing_auth) + a8("fake-manager") + a8("Willing to manage"))
    request = Reader(m.expect(REQUEST, repeats=(QUERY,)))
    assert request.c16() == srv.display
    # The display's network addresses: a loopback one only on a machine
    # without another.
    types, addresses = request.a16(), request.aa8()
    assert types == [0] * len(addresses) and addresses and all(len(a) == 4 for a in addresses), (types, addresses)
    own = network_addresses()
    assert set(own) <= set(addresses) and (not own or all(a[0] != 127 for a in addresses)), (addresses, own)
    auth_name, auth_data = request.a8(), request.a8()
    m.send(ACCEPT, c32(session_id) + a8("") + a8("") + a8("MIT-MAGIC-COOKIE-1") + a8(cookie))
    return auth_name, auth_data


tmp = tempfile.mkdtemp(prefix="xt-xdmcp-")

# ---- MIT-MAGIC-COOKIE-1, Refuse, KeepAlive, the reset, Unwilling ----
m = Manager()
with XtServer(args=["-query", "127.0.0.1", "-port", str(m.port)], env={"XT_XDMCP_KEEPALIVE": "2"}) as srv:
    query = Reader(m.expect(QUERY))
    assert query.aa8() == [] and query.done()

    # Malformed packets from the manager's host: each dropped, none fatal.
    m.send_raw(b"\x00\x01\x00")
    m.send(WILLING, a8("") + a8("x") + a8("y"), version=2)
    m.send(WILLING, a8("") + a8("x") + a8("y"), length=40)
    m.send(WILLING, c16(500))
    m.send(WILLING, a8(b"z" * 9000))
    m.send(ACCEPT, c32(1))
    time.sleep(0.3)
    assert srv.alive(), srv.log_text()

    m.send(WILLING, a8("") + a8("fake-manager") + a8("Willing to manage"))
    request = Reader(m.expect(REQUEST, repeats=(QUERY,)))
    assert request.c16() == srv.display
    types, addresses = request.a16(), request.aa8()
    assert len(types) == len(addresses)
    assert request.a8() == b"" and request.a8() == b""
    assert request.aa8() == [b"MIT-MAGIC-COOKIE-1", b"XDM-AUTHORIZATION-1", b"XC-QUERY-SECURITY-1"]
    request.a8()
    assert request.done()

    # An Accept from another port is not the manager's. (Drops are noted in
    # the log once a second.)
    time.sleep(1.1)
    spoof = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    spoof.bind(("127.0.0.1", 0))
    spoofed = os.urandom(16)
    spoof.sendto(packet(ACCEPT, c32(99) + a8("") + a8("") + a8("MIT-MAGIC-COOKIE-1") + a8(spoofed)), m.display)
    time.sleep(0.3)
    first = os.urandom(16)
    m.send(ACCEPT, c32(1) + a8("") + a8("") + a8("MIT-MAGIC-COOKIE-1") + a8(first))
    manage = Reader(m.expect(MANAGE, repeats=(REQUEST,)))
    assert manage.c32() == 1
    assert manage.c16() == srv.display
    assert manage.a8() == b"Kelmoor/XTavrin/TrueColor"

    # Refused: the display asks again.
    m.send(REFUSE, c32(1))
    m.expect(REQUEST, repeats=(MANAGE,))
    cookie = os.urandom(16)
    m.send(ACCEPT, c32(2) + a8("") + a8("") + a8("MIT-MAGIC-COOKIE-1") + a8(cookie))
    manage = Reader(m.expect(MANAGE, repeats=(REQUEST,)))
    assert manage.c32() == 2

    # Only the cookie the manager handed over admits a client.
    denied = xdpyinfo(srv, os.path.join(tmp, "none"))
    assert denied.returncode != 0, denied.stdout
    denied = xdpyinfo(srv, xauth_file(tmp, srv, "MIT-MAGIC-COOKIE-1", spoofed))
    assert denied.returncode != 0, denied.stdout
    os.environ["XAUTHORITY"] = xauth_file(tmp, srv, "MIT-MAGIC-COOKIE-1", cookie)
    session = xdisplay.Display(srv.display_name)
    session.sync()

    # The idle session is kept alive.
    keep = Reader(m.expect(KEEPALIVE, timeout=15, repeats=(MANAGE,)))
    assert keep.c16() == srv.display and keep.c32() == 2
    m.send(ALIVE, c8(1) + c32(2))
    keep = Reader(m.expect(KEEPALIVE, timeout=15))
    assert keep.c16() == srv.display and keep.c32() == 2
    m.send(ALIVE, c8(1) + c32(2))
    session.get_input_focus()

    # The session's end resets the server, which queries again.
    session.close()
    m.expect(QUERY, timeout=15, repeats=(KEEPALIVE,))
    assert srv.alive(), srv.log_text()
    m.send(UNWILLING, a8("fake-manager") + a8("Not now"))
    assert wait_exit(srv) == 1
    log = open(srv.log_path, encoding="utf-8", errors="replace").read()
    assert "XDMCP fatal error: Manager unwilling Host unwilling" in log, log
    assert "XDMCP: ignored a packet of another version" in log, log
    assert "XDMCP: ignored an Accept from a host that was not asked" in log, log

# ---- XDM-AUTHENTICATION-1 and XDM-AUTHORIZATION-1, with -once ----
m = Manager()
shared = bytes.fromhex("0123456789abcdef")
args = ["-query", "127.0.0.1", "-port", str(m.port), "-once", "-cookie", "0x" + shared.hex(),
        "-displayID", "TESTDISPLAY", "-class", "Test/Class"]
with XtServer(args=args) as srv:
    query = Reader(m.expect(QUERY))
    assert query.aa8() == [b"XDM-AUTHENTICATION-1"]
    m.send(WILLING, a8("XDM-AUTHENTICATION-1") + a8("fake-manager") + a8(""))
    request = Reader(m.expect(REQUEST, repeats=(QUERY,)))
    request.c16()
    request.a16()
    request.aa8()
    assert request.a8() == b"XDM-AUTHENTICATION-1"
    wrapped_rho = request.a8()
    assert len(wrapped_rho) == 8
    request.aa8()
    assert request.a8() == b"TESTDISPLAY"
    rho = unwrap(wrapped_rho, shared)
    key = b"\x00" + os.urandom(7)
    m.send(ACCEPT, c32(7) + a8("XDM-AUTHENTICATION-1") + a8(wrap(increment(rho), shared)) +
           a8("XDM-AUTHORIZATION-1") + a8(wrap(key + bytes(8), shared)))
    manage = Reader(m.expect(MANAGE, repeats=(REQUEST,)))
    assert manage.c32() == 7
    manage.c16()
    assert manage.a8() == b"Test/Class"

    wrong = xdpyinfo(srv, xauth_file(tmp, srv, "XDM-AUTHORIZATION-1", rho + b"\x00" + os.urandom(7)))
    assert wrong.returncode != 0, wrong.stdout
    ok = xdpyinfo(srv, xauth_file(tmp, srv, "XDM-AUTHORIZATION-1", rho + key))
    assert ok.returncode == 0 and "name of display" in ok.stdout, (ok.stdout, ok.stderr, srv.log_text())
    # That client was the session: with -once its end ends the server.
    assert wait_exit(srv) == 0

# ---- Decline and Failed stop the server ----
for answer in ("decline", "failed"):
    m = Manager()
    # Without host access control a client can draw before the session is
    # settled: the fatal error then finds pens, brushes and regions held by
    # the device's DC states, which its clean-up must free in order (the
    # sanitizer build sees any use after free).
    with XtServer(args=["-query", "127.0.0.1", "-port", str(m.port)], profile={"AccessControl": "0"}) as srv:
        m.expect(QUERY)
        m.send(WILLING, a8("") + a8("fake-manager") + a8(""))
        m.expect(REQUEST, repeats=(QUERY,))
        drawer = xdisplay.Display(srv.display_name)
        root = drawer.screen().root
        gc = root.create_gc(foreground=drawer.screen().white_pixel, line_width=0)
        root.poly_line(gc, 0, [(0, 0), (50, 40), (90, 10)])
        root.poly_segment(gc, [(5, 5, 60, 70)])
        root.rectangle(gc, 10, 10, 30, 20)
        root.fill_rectangle(gc, 40, 40, 20, 20)
        drawer.sync()
        if answer == "decline":
            m.send(DECLINE, a8("No seats\x07left") + a8("") + a8(""))
            text = "XDMCP fatal error: Session declined No seats?left"
        else:
            m.send(ACCEPT, c32(5) + a8("") + a8("") + a8("MIT-MAGIC-COOKIE-1") + a8(os.urandom(16)))
            m.expect(MANAGE, repeats=(REQUEST,))
            m.send(FAILED, c32(6) + a8("not this one"))
            time.sleep(0.3)
            assert srv.alive(), srv.log_text()
            m.send(FAILED, c32(5) + a8("no X session"))
            text = "XDMCP fatal error: Session failed no X session"
        assert wait_exit(srv) == 1
        log = open(srv.log_path, encoding="utf-8", errors="replace").read()
        assert text in log, log
        out = srv.log_text()
        assert "AddressSanitizer" not in out and "runtime error" not in out, out

# ---- The profile names the manager; the command line only the port ----
m = Manager()
with XtServer(args=["-port", str(m.port)],
              profile={"XdmcpMode": "1", "DisplayHost": "127.0.0.1", "XdmcpDisplayId": "from-the-profile"}) as srv:
    m.expect(QUERY)
    m.send(WILLING, a8("") + a8("fake-manager") + a8(""))
    request = Reader(m.expect(REQUEST, repeats=(QUERY,)))
    assert request.c16() == srv.display
    request.a16()
    request.aa8()
    request.a8(), request.a8()
    request.aa8()
    assert request.a8() == b"from-the-profile"
