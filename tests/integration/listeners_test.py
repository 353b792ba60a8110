"""The listeners under a crowd: a burst of connections made while the
server cannot accept is queued rather than refused; and at a termination
signal the server removes its local socket but never a file that took its
place."""
import os
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from xtharness import XtServer  # noqa: E402


def setup_prefix():
    return struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0)


def connect(srv):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("/tmp/.X11-unix/X%d" % srv.display)
    return s


def recv_exactly(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        assert c, "connection closed"
        b += c
    return b


def handshake(s):
    s.sendall(setup_prefix())
    head = recv_exactly(s, 8)
    assert head[0] == 1, head
    recv_exactly(s, struct.unpack("<H", head[6:8])[0] * 4)


# ---- a burst of connections while the server cannot accept ----
with XtServer() as srv:
    want = 200
    somaxconn = int(open("/proc/sys/net/core/somaxconn").read())
    os.kill(srv.proc.pid, signal.SIGSTOP)
    queued = []
    try:
        for _ in range(want):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            if s.connect_ex("/tmp/.X11-unix/X%d" % srv.display) == 0:
                queued.append(s)
            else:
                s.close()
    finally:
        os.kill(srv.proc.pid, signal.SIGCONT)
    assert len(queued) >= min(want, somaxconn) - 1, (len(queued), somaxconn)
    # Every one of them is served once the server runs again.
    for s in queued[:20]:
        s.setblocking(True)
        s.settimeout(10)
        handshake(s)
    for s in queued:
        s.close()
    assert srv.alive(), srv.log_text()

# ---- the local socket at a termination signal ----
for replace in (False, True):
    srv = XtServer().start()
    path = "/tmp/.X11-unix/X%d" % srv.display
    try:
        assert os.path.exists(path)
        if replace:
            # Another program's file now has the name.
            os.unlink(path)
            with open(path, "w") as f:
                f.write("not the server's")
        srv.stop()
        assert srv.proc.returncode is not None
        if replace:
            assert os.path.isfile(path), "another program's file was removed"
            assert open(path).read() == "not the server's"
        else:
            assert not os.path.exists(path), "the server's own socket was left behind"
    finally:
        if replace and os.path.exists(path):
            os.unlink(path)
        srv.close()

print("ok")
