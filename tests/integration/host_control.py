"""The display's test control channel, for the host integration tests."""
import os
import socket
import struct
import tempfile
import time
import zlib

from xtharness import XtServer


class Control:
    def __init__(self, path, timeout=10):
        deadline = time.time() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.f = self.sock.makefile("rw")

    def __call__(self, line):
        self.f.write(line + "\n")
        self.f.flush()
        reply = self.f.readline().rstrip("\n")
        if reply.startswith("ok ") and reply[3:].isdigit():
            return [self.f.readline().rstrip("\n") for _ in range(int(reply[3:]))]
        assert reply.startswith("ok"), (line, reply)
        return reply[3:] if len(reply) > 2 else ""

    def batch(self, lines):
        """Sends the lines at once, so that the server takes them in one go
        (as Windows queues the two messages of one key stroke), then reads
        the replies."""
        self.f.write("".join(l + "\n" for l in lines))
        self.f.flush()
        for l in lines:
            reply = self.f.readline().rstrip("\n")
            assert reply.startswith("ok"), (l, reply)

    def windows(self):
        out = []
        for line in self("windows"):
            hwnd, parent, cls, rect, client, flags, title = line.split("\t")
            out.append(dict(hwnd=hwnd, parent=parent, cls=cls, rect=[int(v) for v in rect.split(",")],
                            client=[int(v) for v in client.split(",")], flags=flags.split(), title=title))
        return out

    def main_window(self):
        for w in self.windows():
            if w["cls"].startswith("XTavrin") and not w["cls"].startswith("XTavrinSW") and w["parent"] == "0x0":
                return w
        raise AssertionError("no main window")

    def close(self):
        self.sock.close()


def set_profile(srv, **values):
    """Rewrites keys of a running server's profile file."""
    path = os.path.join(srv.tmp, "profiles", "harness.ini")
    lines = [l for l in open(path).read().splitlines() if l.split("=")[0] not in values]
    lines += ["%s=%s" % kv for kv in values.items()]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def apply_profile(ctl):
    """The settings command of the server menu: the edited profile applies."""
    ctl("sysmenu %s 4160" % ctl.main_window()["hwnd"])


def start_server(profile=None, env=None, shipped=False):
    """A server with the control channel in a private directory of its own;
    with `shipped`, everything the profile does not give as a user gets it."""
    ctl_dir = tempfile.mkdtemp(prefix="xt-ctl-")
    path = os.path.join(ctl_dir, "sock")
    e = {"XT_CONTROL_SOCKET": path}
    e.update(env or {})
    srv = XtServer(profile=profile, env=e, shipped=shipped)
    srv.control_path = path
    return srv


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        assert zlib.crc32(data[pos + 4:pos + 8 + n]) == struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert (depth, color) == (8, 2)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = width * 3 + 1
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0
        rows.append([tuple(line[1 + 3 * x:4 + 3 * x]) for x in range(width)])
    return width, height, rows


def dialog_items(ctl, hwnd):
    """A dialog's controls by id: class, flags and text."""
    out = {}
    for line in ctl("dlgitems " + hwnd):
        ident, cls, flags, text = line.split("\t")
        out[int(ident)] = dict(cls=cls, flags=flags.split(), text=text)
    return out
