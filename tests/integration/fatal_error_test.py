"""A fatal server error closes every connection and every listener on its
way out: the local socket file does not stay behind, the TCP port is free
again, and a connected client sees its connection end, for a fatal error at
start-up (a default font that cannot be opened) and one while clients are
connected (the XDMCP manager turning the display away)."""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rawx import RawX  # noqa: E402
from xdmcp_common import QUERY, UNWILLING, Manager, a8  # noqa: E402
from xtharness import XtServer  # noqa: E402


def socket_path(srv):
    return "/tmp/.X11-unix/X%d" % srv.display


def tcp_free(srv):
    s = socket.socket()
    try:
        return s.connect_ex(("127.0.0.1", 6000 + srv.display)) != 0
    finally:
        s.close()


def exit_status(srv, timeout=15):
    try:
        return srv.proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError("the server did not stop\n" + srv.log_text())


# At start-up, after the listeners were made.
with XtServer(args=["-fn", "no-such-font"], wait_ready=False) as srv:
    assert exit_status(srv) == 1, srv.log_text()
    assert "Fatal server error:" in srv.log_text()
    assert not os.path.exists(socket_path(srv)), srv.log_text()
    assert tcp_free(srv)

# With a client connected.
m = Manager()
# (Host access off: the display lets the local client in before a session.)
with XtServer(args=["-query", "127.0.0.1", "-port", str(m.port)],
              profile={"Extensions": "0", "AccessControl": "0"}) as srv:
    m.expect(QUERY)
    x = RawX(srv.display)
    assert x.roundtrip(43)[0] == 1  # GetInputFocus
    m.send(UNWILLING, a8("fake-manager") + a8("Not now"))
    assert exit_status(srv) == 1, srv.log_text()
    assert "XDMCP fatal error: Manager unwilling" in srv.log_text()
    try:
        x.read(timeout=5)
        raise AssertionError("the client's connection stayed open")
    except EOFError:
        pass
    x.close()
    assert not os.path.exists(socket_path(srv)), srv.log_text()
    assert tcp_free(srv)
print("fatal error: ok")
