"""The listeners and the log under a crowd: a burst of connections made
while the server cannot accept is queued rather than refused; at a
termination signal the server removes its local socket but never a file
that took its place; a server started on a display whose local socket or
TCP port another holds refuses to start, leaving the other's socket
alone, while a stale socket nobody listens on is taken over; connections
refused or cut off for oversized requests, however many, leave a bounded
trace in the log and the record of message boxes, with the number left
out written when the burst's window ends; and audit lines (-audit 2) are
all written, however many."""
import os
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from host_control import Control, start_server  # noqa: E402
from xtharness import XtServer, claim_display  # noqa: E402

BIG_REQUESTS = 0x40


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


def drain(s):
    """Reads what the server says until it closes the connection."""
    s.settimeout(10)
    try:
        while s.recv(4096):
            pass
    except OSError:
        pass
    s.close()


def log_lines(srv, text):
    log = open(srv.log_path, encoding="utf-8", errors="replace").read()
    return sum(1 for line in log.splitlines() if text in line)


def bounded(count, started):
    """At most a burst of 100 lines of one kind per 10 s (and the line that
    counts those left out), however many attempts were made."""
    windows = int((time.time() - started) / 10) + 1
    return count <= 101 * windows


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

# ---- a display that is taken ----
def refused(srv, what):
    """The server would not start beside another: it ends with status 1 and
    says why, naming the display."""
    try:
        code = srv.proc.wait(20)
    except subprocess.TimeoutExpired:
        raise AssertionError("it started on a display in use\n" + srv.log_text())
    said = "Display :%d is already in use (%s is taken)" % (srv.display, what)
    assert code == 1 and said in srv.log_text(), (code, srv.log_text())
    # On the terminal too.
    assert said in open(os.path.join(srv.tmp, "stdout.txt"), errors="replace").read()


with XtServer() as other:
    path = "/tmp/.X11-unix/X%d" % other.display
    # Another server of ours holds the display.
    srv = XtServer(display=other.display, wait_ready=False).start()
    try:
        refused(srv, "its local socket " + path)
    finally:
        srv.close()
    # Its socket is left alone and still its own.
    s = connect(other)
    handshake(s)
    s.close()

d, lock = claim_display()
try:
    path = "/tmp/.X11-unix/X%d" % d
    # The local socket free, the TCP port taken.
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.bind(("0.0.0.0", 6000 + d))
    tcp.listen(1)
    srv = XtServer(display=d, wait_ready=False).start()
    try:
        refused(srv, "its TCP port %d" % (6000 + d))
        assert not os.path.exists(path), "the refused server left its local socket"
    finally:
        srv.close()
        tcp.close()
    # A stale socket that nobody listens on is taken over.
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(path)
    stale.close()
    with XtServer(display=d) as srv:
        s = connect(srv)
        handshake(s)
        s.close()
finally:
    os.close(lock)
    os.unlink("/tmp/.xt-display-%d.lock" % d)
    if os.path.exists(path) and not os.path.isdir(path):
        os.unlink(path)

# ---- refused connections and oversized requests leave a bounded trace ----
attempts = 300
srv = start_server(profile={"Extensions": str(BIG_REQUESTS)}).start()
ctl = Control(srv.control_path)
try:
    # The table full, each further connection is refused and logged.
    held = []
    for _ in range(127):
        s = connect(srv)
        handshake(s)
        held.append(s)
    started = time.time()
    for _ in range(attempts):
        s = connect(srv)
        s.sendall(b"l")
        drain(s)
    refused = log_lines(srv, "Maximum number of clients reached")
    assert refused < attempts and bounded(refused, started), refused
    for s in held:
        s.close()
    time.sleep(0.5)

    # Each request past the limit shows a warning box and ends its client.
    seen = len(ctl("msgboxes"))
    logged = log_lines(srv, "MessageBox [")
    started = time.time()
    for _ in range(attempts):
        s = connect(srv)
        handshake(s)
        name = b"BIG-REQUESTS"
        s.sendall(struct.pack("<BxHHxx", 98, 2 + (len(name) + 3) // 4, len(name)) + name + b"\0" * (-len(name) % 4))
        rep = recv_exactly(s, 32)
        assert rep[0] == 1 and rep[8] == 1, rep
        s.sendall(struct.pack("<BBH", rep[9], 0, 1))  # BigReqEnable
        recv_exactly(s, 32)
        # A big request announcing 8 MB.
        s.sendall(struct.pack("<BxHI", 127, 0, 2 * 1024 * 1024))
        drain(s)
    boxes = ctl("msgboxes")
    assert seen < len(boxes) <= 256, (seen, len(boxes))
    shown = log_lines(srv, "MessageBox [") - logged
    assert shown < attempts and bounded(shown, started), shown
    # The server still serves.
    s = connect(srv)
    handshake(s)
    s.close()
    assert srv.alive(), srv.log_text()
    # When the window of the boxes' lines ends, the number left out is
    # written though no other line comes.
    deadline = time.time() + 15
    while "more lines like \"MessageBox [" not in srv.log_text() and time.time() < deadline:
        time.sleep(0.2)
    assert "more lines like \"MessageBox [" in srv.log_text(), srv.log_text()[-3000:]
finally:
    srv.close()

# ---- audit lines are never left out ----
with XtServer(args=["-audit", "2"]) as srv:
    for _ in range(150):
        s = connect(srv)
        handshake(s)
        s.close()
    deadline = time.time() + 15
    while log_lines(srv, "disconnected") < 150 and time.time() < deadline:
        time.sleep(0.1)
    # (The harness's readiness probe connected once more without a set-up.)
    for text in ("connected from local host", "disconnected"):
        assert 150 <= log_lines(srv, text) <= 151, (text, log_lines(srv, text))
    assert "left out" not in srv.log_text()
print("ok")
