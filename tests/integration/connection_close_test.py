"""A client that goes away is forgotten at once whatever state its connection
is in: idle, with a request half sent, or blocked both ways (it sent requests
without reading their replies until the server stopped reading it). Its
PRIMARY ownership ends within a second, over the local transport and TCP,
and while such a client is held the server waits instead of spinning. An
xclip killed in the middle of an incremental transfer loses PRIMARY too."""
import os
import shutil
import signal
import socket
import struct
import subprocess
import time

from Xlib import X, Xatom, display

from xtharness import XtServer

PRIMARY = 1
GET_INPUT_FOCUS = struct.pack("<BxH", 43, 1)


def recv_exactly(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        assert c, "server closed the connection"
        b += c
    return b


def raw_owner(srv, tcp):
    """A bare connection that owns PRIMARY, its replies left to us."""
    if tcp:
        s = socket.create_connection(("127.0.0.1", 6000 + srv.display))
    else:
        s = socket.socket(socket.AF_UNIX)
        s.connect("/tmp/.X11-unix/X%d" % srv.display)
    s.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
    head = recv_exactly(s, 8)
    assert head[0] == 1, head
    body = recv_exactly(s, struct.unpack("<H", head[6:8])[0] * 4)
    base = struct.unpack("<I", body[4:8])[0]
    vendor, formats = struct.unpack("<H", body[16:18])[0], body[21]
    at = 32 + ((vendor + 3) & ~3) + 8 * formats
    root = struct.unpack("<I", body[at:at + 4])[0]
    wid = base + 1
    s.sendall(struct.pack("<BBHIIhhHHHHII", 1, 0, 8, wid, root, 0, 0, 1, 1, 0, 0, 0, 0))
    s.sendall(struct.pack("<BxHIII", 22, 4, wid, PRIMARY, 0))
    s.sendall(GET_INPUT_FOCUS)
    recv_exactly(s, 32)
    return s


def block_both_ways(s):
    """Requests without reading a reply until our own sends stop going out."""
    s.setblocking(False)
    chunk = GET_INPUT_FOCUS * 4096
    deadline = time.time() + 10
    stalls = 0
    while stalls < 3 and time.time() < deadline:
        try:
            s.send(chunk)
            stalls = 0
        except BlockingIOError:
            stalls += 1
            time.sleep(0.1)
    assert stalls == 3, "the server kept reading a client that read nothing"


def cpu_ticks(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def seconds_until_unowned(d, limit=5.0):
    start = time.time()
    while time.time() - start < limit:
        if d.get_selection_owner(PRIMARY) == X.NONE:
            return time.time() - start
        time.sleep(0.01)
    return None


STATES = {
    "idle": lambda s: None,
    "half a request": lambda s: s.sendall(GET_INPUT_FOCUS * 50 + b"\x2b\x00"),
    "blocked both ways": block_both_ways,
}

with XtServer() as srv:
    d = display.Display(srv.display_name)
    for tcp in (False, True):
        for name, enter in STATES.items():
            case = "%s over %s" % (name, "TCP" if tcp else "the local transport")
            s = raw_owner(srv, tcp)
            assert d.get_selection_owner(PRIMARY) != X.NONE, case
            enter(s)
            # A waiting server uses next to nothing; a spinning one a whole tick a
            # centisecond. A slow build may still be answering the requests it
            # read, so the quietest of a few seconds counts.
            used = []
            while len(used) < 15 and (not used or min(used) >= 50):
                before = cpu_ticks(srv.proc.pid)
                time.sleep(1)
                used.append(cpu_ticks(srv.proc.pid) - before)
            assert min(used) < 50, "%s: the server spun while the client was held (%s)" % (case, used)
            s.close()
            took = seconds_until_unowned(d)
            assert took is not None and took < 1, "%s: PRIMARY still owned %s s after the close" % (case, took)
    assert srv.alive()

    xclip = shutil.which("xclip")
    if xclip:
        env = dict(os.environ, DISPLAY=srv.display_name)
        p = subprocess.Popen([xclip, "-selection", "primary", "-i", "-quiet"], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(b"x" * (6 << 20))  # far past one request: the transfer goes in pieces
        p.stdin.close()
        deadline = time.time() + 10
        while d.get_selection_owner(PRIMARY) == X.NONE and time.time() < deadline:
            time.sleep(0.02)
        w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
        prop = d.intern_atom("XT_CLOSE_TEST")
        w.convert_selection(PRIMARY, Xatom.STRING, prop, X.CurrentTime)
        d.flush()
        while d.next_event().type != X.SelectionNotify:
            pass
        got = w.get_full_property(prop, X.AnyPropertyType)
        assert got and got.property_type == d.intern_atom("INCR"), got
        w.delete_property(prop)  # asks for the first piece, then reads no more
        d.sync()
        time.sleep(0.3)
        os.kill(p.pid, signal.SIGKILL)
        p.wait(5)
        took = seconds_until_unowned(d)
        assert took is not None and took < 1, "xclip: PRIMARY still owned %s s after the kill" % took
print("ok")
