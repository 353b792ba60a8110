"""A bare X connection in the little-endian byte order, for tests that send
requests no client library has (or must not read what comes back)."""
import select
import socket
import struct


def recv_exactly(s, n, timeout=10):
    out = b""
    while len(out) < n:
        if timeout is not None and not select.select([s], [], [], timeout)[0]:
            raise TimeoutError("%d of %d bytes" % (len(out), n))
        chunk = s.recv(n - len(out))
        if not chunk:
            raise EOFError("connection closed after %d of %d bytes" % (len(out), n))
        out += chunk
    return out


class RawX:
    def __init__(self, display):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect("/tmp/.X11-unix/X%d" % display)
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = recv_exactly(self.sock, 8)
        assert head[0] == 1, head
        setup = recv_exactly(self.sock, struct.unpack("<H", head[6:8])[0] * 4)
        self.id_base = struct.unpack("<I", setup[4:8])[0]
        vendor, formats = struct.unpack("<H", setup[16:18])[0], setup[21]
        at = 32 + (vendor + 3) // 4 * 4 + 8 * formats
        self.root = struct.unpack("<I", setup[at:at + 4])[0]
        self.width, self.height = struct.unpack("<HH", setup[at + 20:at + 24])
        self.events = []

    @staticmethod
    def request(opcode, data, body=b""):
        body += b"\0" * (-len(body) % 4)
        return struct.pack("<BBH", opcode, data, 1 + len(body) // 4) + body

    def send(self, opcode, data=0, body=b""):
        self.sock.sendall(self.request(opcode, data, body))

    def read(self, timeout=10):
        """The next reply, error or event (with a reply's extra bytes)."""
        p = recv_exactly(self.sock, 32, timeout)
        if p[0] == 1:
            p += recv_exactly(self.sock, struct.unpack("<I", p[4:8])[0] * 4, timeout)
        return p

    def reply(self, timeout=10):
        """The next reply or error; events met on the way are kept."""
        while True:
            p = self.read(timeout)
            if p[0] in (0, 1):
                return p
            self.events.append(p)

    def roundtrip(self, opcode, data=0, body=b""):
        self.send(opcode, data, body)
        return self.reply()

    def close(self):
        self.sock.close()
