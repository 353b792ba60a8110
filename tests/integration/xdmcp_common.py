"""A display manager of the tests' own on a loopback UDP socket, and the
encoding of XDMCP packets (big-endian CARD8, CARD16, CARD32 and ARRAY8), and
the machine's network address."""
import fcntl
import select
import socket
import struct
import time

BROADCAST_QUERY, QUERY, INDIRECT_QUERY = 1, 2, 3
WILLING, UNWILLING, REQUEST, ACCEPT, DECLINE, MANAGE, REFUSE, FAILED, KEEPALIVE, ALIVE = range(5, 15)


def c8(v):
    return struct.pack(">B", v)


def c16(v):
    return struct.pack(">H", v)


def c32(v):
    return struct.pack(">I", v)


def a8(b):
    b = b.encode() if isinstance(b, str) else bytes(b)
    return c16(len(b)) + b


def packet(opcode, body, version=1, length=None):
    return c16(version) + c16(opcode) + c16(len(body) if length is None else length) + body


class Manager:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.display = None

    def receive(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return None, None
        data, addr = self.sock.recvfrom(9000)
        self.display = addr
        version, opcode, length = struct.unpack(">HHH", data[:6])
        assert version == 1 and length == len(data) - 6, data
        return opcode, data[6:]

    def expect(self, opcode, timeout=10, repeats=()):
        """The next packet of `opcode`; retransmissions of `repeats` are passed over."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            got, body = self.receive(deadline - time.time())
            if got == opcode:
                return body
            assert got is None or got in repeats, "expected opcode %d, got %s" % (opcode, got)
        raise AssertionError("no packet of opcode %d within %ss" % (opcode, timeout))

    def send(self, opcode, body, **kw):
        self.sock.sendto(packet(opcode, body, **kw), self.display)

    def send_raw(self, data):
        self.sock.sendto(data, self.display)


def network_addresses():
    """The IPv4 address of each interface of this machine, the loopback
    ones left out (4 bytes each)."""
    found = []
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        for _, name in socket.if_nameindex():
            try:
                req = struct.pack("256s", name.encode()[:15])
                addr = fcntl.ioctl(s.fileno(), 0x8915, req)[20:24]  # SIOCGIFADDR
            except OSError:
                continue
            if addr[0] != 127:
                found.append(addr)
    finally:
        s.close()
    return found
