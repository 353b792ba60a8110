"""A small X font server for the tests: version 2 of the font service
protocol, least significant byte first (the only order our client speaks),
serving made-up bitmap fonts from memory. Faults can be asked for: close the
connection, stall, or answer with lengths that do not add up.

    fs = FontServer(fonts=[one_byte_font()]).start()
    ... font path element "tcp/127.0.0.1:%d" % fs.port ...
    fs.stop()
"""
import fnmatch
import socket
import struct
import threading
import time

OP_NOOP, OP_LIST_EXTENSIONS, OP_QUERY_EXTENSION, OP_LIST_CATALOGUES = 0, 1, 2, 3
OP_SET_CATALOGUES, OP_GET_CATALOGUES, OP_SET_EVENT_MASK, OP_GET_EVENT_MASK = 4, 5, 6, 7
OP_CREATE_AC, OP_FREE_AC, OP_SET_AUTHORIZATION, OP_SET_RESOLUTION = 8, 9, 10, 11
OP_GET_RESOLUTION, OP_LIST_FONTS, OP_LIST_FONTS_WITH_XINFO, OP_OPEN_BITMAP_FONT = 12, 13, 14, 15
OP_QUERY_XINFO, OP_QUERY_XEXTENTS8, OP_QUERY_XEXTENTS16, OP_QUERY_XBITMAPS8 = 16, 17, 18, 19
OP_QUERY_XBITMAPS16, OP_CLOSE_FONT = 20, 21

ERR_NAME, ERR_FONT = 7, 2


def pad4(n):
    return (4 - n % 4) % 4


class Glyph:
    def __init__(self, lsb, rsb, width, ascent, descent, rows):
        self.lsb, self.rsb, self.width, self.ascent, self.descent = lsb, rsb, width, ascent, descent
        self.rows = rows  # strings of '#' and '.', rsb - lsb wide

    def metrics(self):
        return struct.pack("<hhhhhH", self.lsb, self.rsb, self.width, self.ascent, self.descent, 0)


class Font:
    """Cells row-major over rows first_row..last_row and columns
    first_col..last_col; glyphs maps (row, col) to a Glyph."""

    def __init__(self, name, first_row, first_col, last_row, last_col, default, ascent, descent, glyphs):
        self.name = name
        self.first_row, self.first_col, self.last_row, self.last_col = first_row, first_col, last_row, last_col
        self.default = default
        self.ascent, self.descent = ascent, descent
        self.glyphs = glyphs
        self.props = [("FONT", name, True), ("WEIGHT", 10, False), ("FAMILY_NAME", "Fsgen", True)]

    def cells(self):
        for r in range(self.first_row, self.last_row + 1):
            for c in range(self.first_col, self.last_col + 1):
                yield (r, c)

    def bounds(self):
        gs = list(self.glyphs.values())
        lo = [min(getattr(g, f) for g in gs) for f in ("lsb", "rsb", "width", "ascent", "descent")]
        hi = [max(getattr(g, f) for g in gs) for f in ("lsb", "rsb", "width", "ascent", "descent")]
        return lo, hi


def made_glyph(code):
    """A glyph that differs from its neighbours in size and pattern."""
    lsb = code % 2
    ink = 3 + code % 4
    width = lsb + ink + code % 3
    ascent = 5 + code % 3
    descent = code % 3
    rows = []
    for y in range(ascent + descent):
        rows.append("".join("#" if (x * 7 + y * 3 + code) % 5 < 2 or x == 0 else "." for x in range(ink)))
    return Glyph(lsb, lsb + ink, width, ascent, descent, rows)


def one_byte_font(name="-fsgen-plain-medium-r-normal--9-90-75-75-p-50-iso8859-1"):
    glyphs = {(0, c): made_glyph(c) for c in range(32, 127)}
    return Font(name, 0, 32, 0, 126, (0, 63), 8, 3, glyphs)


def two_byte_font(name="-fsgen-kanji-medium-r-normal--9-90-75-75-c-90-jisx0208.1983-0"):
    glyphs = {}
    for r in (0x21, 0x22):
        for c in range(0x21, 0x7F):
            glyphs[(r, c)] = made_glyph(r * 3 + c)
    return Font(name, 0x21, 0x21, 0x22, 0x7E, (0x21, 0x21), 8, 3, glyphs)


def glyph_image(g, fmt):
    """The glyph's bitmap in the format asked for: bit order from bit 1,
    rows padded to 1 << ((fmt >> 8) & 3) bytes."""
    msb = bool(fmt & 2)
    unit = 1 << ((fmt >> 8) & 3)
    w = g.rsb - g.lsb
    row_bytes = ((w + 8 * unit - 1) // (8 * unit)) * unit if w > 0 else 0
    out = bytearray()
    for row in g.rows:
        b = bytearray(row_bytes)
        for x, ch in enumerate(row):
            if ch == "#":
                b[x // 8] |= (0x80 >> (x % 8)) if msb else (1 << (x % 8))
        out += b
    return bytes(out)


class FontServer:
    def __init__(self, fonts, catalogues=("all",), share_opens=False):
        self.fonts = {f.name.lower(): f for f in fonts}
        self.catalogues = list(catalogues)
        self.share_opens = share_opens
        self.lock = threading.Lock()
        self.log = []  # (connection number, opcode, detail)
        self.faults = []  # callables (conn_no, opcode, body) -> action or None
        self.connections = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.running = True
        self.refuse = False
        self.clients = []
        self.by_number = {}

    @property
    def element(self):
        return "tcp/127.0.0.1:%d" % self.port

    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def stop(self):
        self.running = False
        try:
            self.sock.close()
        except OSError:
            pass
        for c in list(self.clients):
            try:
                c.close()
            except OSError:
                pass

    def send(self, n, data):
        """Bytes of the test's own down connection n."""
        self.by_number[n].sendall(data)

    def ops(self, conn=None):
        with self.lock:
            return [op for (n, op, _) in self.log if conn is None or n == conn]

    def details(self, opcode):
        with self.lock:
            return [d for (_, op, d) in self.log if op == opcode]

    def wait_for(self, pred, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if pred():
                return True
            time.sleep(0.02)
        return False

    # ---- plumbing ----

    def _accept(self):
        while self.running:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                n = self.connections
            self.clients.append(c)
            self.by_number[n] = c
            threading.Thread(target=self._serve, args=(c, n), daemon=True).start()

    @staticmethod
    def _read(c, n):
        buf = b""
        while len(buf) < n:
            part = c.recv(n - len(buf))
            if not part:
                raise EOFError
            buf += part
        return buf

    def _serve(self, c, n):
        try:
            self._session(c, n)
        except (EOFError, OSError):
            pass
        finally:
            try:
                c.close()
            except OSError:
                pass

    def _session(self, c, n):
        prefix = self._read(c, 8)
        order, nauth, major, minor, authlen = struct.unpack("<BBHHH", prefix)
        assert order == 0x6C, prefix
        self._read(c, authlen * 4)
        with self.lock:
            self.log.append((n, "setup", (major, minor)))
        if self.refuse:
            c.sendall(struct.pack("<HHHBBHH", 3, 2, 0, 0, 0, 0, 0))
            return
        c.sendall(struct.pack("<HHHBBHH", 0, 2, 0, 0, 0, 0, 0))
        vendor = b"test font server"
        rest = struct.pack("<IHHI", 3 + (len(vendor) + pad4(len(vendor))) // 4, 0xFFFF, len(vendor), 1)
        c.sendall(rest + vendor + b"\0" * pad4(len(vendor)))
        seq = 0
        state = {"open": {}, "ac": set()}
        while True:
            head = self._read(c, 4)
            opcode, data, length = struct.unpack("<BBH", head)
            if length < 1:
                raise EOFError
            body = self._read(c, length * 4 - 4)
            seq = (seq + 1) & 0xFFFF
            with self.lock:
                self.log.append((n, opcode, self._detail(opcode, data, body)))
                faults = list(self.faults)
            action = None
            for f in faults:
                action = f(n, opcode, body)
                if action:
                    break
            if action == "close":
                return
            if isinstance(action, tuple) and action[0] == "delay":
                time.sleep(action[1])
            if isinstance(action, tuple) and action[0] == "send":
                c.sendall(action[1](seq))
                continue
            reply = self._answer(opcode, data, body, seq, state)
            if isinstance(action, tuple) and action[0] == "stall":
                # The header alone, the rest after a while.
                if reply:
                    c.sendall(reply[:8])
                    time.sleep(action[1])
                    c.sendall(reply[8:])
                continue
            if reply:
                c.sendall(reply)

    def _detail(self, opcode, data, body):
        if opcode == OP_SET_CATALOGUES:
            names, p = [], 0
            for _ in range(data):
                k = body[p]
                names.append(body[p + 1:p + 1 + k].decode())
                p += 1 + k
            return names
        if opcode in (OP_LIST_FONTS, OP_LIST_FONTS_WITH_XINFO):
            mx, plen = struct.unpack("<IH", body[:6])
            return body[8:8 + plen].decode("latin-1")
        if opcode == OP_OPEN_BITMAP_FONT:
            fid, hint, mask, k = struct.unpack("<IIIB", body[:13])
            return (fid, hint, mask, body[13:13 + k].decode("latin-1"))
        if opcode == OP_QUERY_XBITMAPS16:
            fid, fmt, nitems = struct.unpack("<III", body[:12])
            return (fid, fmt, [tuple(body[12 + 4 * i:16 + 4 * i]) for i in range(nitems // 2)])
        if opcode == OP_CREATE_AC:
            return body[:]
        if opcode == OP_SET_RESOLUTION:
            return [struct.unpack("<HHH", body[6 * i:6 * i + 6]) for i in range(data)]
        return body[:4]

    @staticmethod
    def _reply(seq, data, payload):
        payload += b"\0" * pad4(len(payload))
        return struct.pack("<BBHI", 0, data, seq, 2 + len(payload) // 4) + payload

    @staticmethod
    def error(seq, code, major, extra=b""):
        return struct.pack("<BBHIIBBH", 1, code, seq, 4 + len(extra) // 4, 0, major, 0, 0) + extra

    def _info(self, f):
        lo, hi = f.bounds()
        flags = 1  # every character exists
        head = struct.pack("<IBBBBBBBB", flags, f.first_row, f.first_col, f.last_row, f.last_col, 0, 0,
                           f.default[0], f.default[1])
        head += struct.pack("<hhhhhH", *lo, 0) + struct.pack("<hhhhhH", *hi, 0)
        head += struct.pack("<hh", f.ascent, f.descent)
        strings, entries = b"", b""
        for name, value, is_string in f.props:
            no = len(strings)
            strings += name.encode()
            if is_string:
                vo = len(strings)
                strings += value.encode()
                entries += struct.pack("<IIIIB3x", no, len(name), vo, len(value), 0)
            else:
                entries += struct.pack("<IIiIB3x", no, len(name), value, 0, 1)
        return head + struct.pack("<II", len(f.props), len(strings)) + entries, strings

    def _answer(self, opcode, data, body, seq, state):
        if opcode == OP_CREATE_AC:
            (ac,) = struct.unpack("<I", body[:4])
            state["ac"].add(ac)
            return self._reply(seq, 0, struct.pack("<HH", 0, 0))
        if opcode == OP_LIST_CATALOGUES:
            return self._reply(seq, 0, struct.pack("<II", 0, 0))
        if opcode == OP_SET_CATALOGUES:
            names = self._detail(opcode, data, body)
            if any(nm not in self.catalogues for nm in names):
                return self.error(seq, ERR_NAME, OP_SET_CATALOGUES)
            return None
        if opcode == OP_LIST_FONTS:
            pattern = self._detail(opcode, data, body).lower()
            (mx,) = struct.unpack("<I", body[:4])
            names = [f.name for k, f in sorted(self.fonts.items()) if fnmatch.fnmatchcase(k, pattern)][:mx]
            payload = struct.pack("<II", 0, len(names)) + b"".join(
                bytes([len(nm)]) + nm.encode("latin-1") for nm in names)
            return self._reply(seq, 0, payload)
        if opcode == OP_LIST_FONTS_WITH_XINFO:
            pattern = self._detail(opcode, data, body).lower()
            (mx,) = struct.unpack("<I", body[:4])
            found = [f for k, f in sorted(self.fonts.items()) if fnmatch.fnmatchcase(k, pattern)][:mx]
            out = b""
            for i, f in enumerate(found):
                info, strings = self._info(f)
                nm = f.name.encode("latin-1")
                out += self._reply(seq, len(nm), struct.pack("<I", len(found) - i - 1) + info + strings + nm)
            return out + self._reply(seq, 0, b"")
        if opcode == OP_OPEN_BITMAP_FONT:
            fid, hint, mask, name = self._detail(opcode, data, body)
            f = self.fonts.get(name.lower())
            if not f:
                return self.error(seq, ERR_NAME, opcode)
            other = 0
            if self.share_opens:
                for ofid, of in state["open"].items():
                    if of is f:
                        other = ofid
            if not other:
                state["open"][fid] = f
            return self._reply(seq, 0, struct.pack("<IB3x", other, 1))
        if opcode in (OP_QUERY_XINFO, OP_QUERY_XEXTENTS16, OP_QUERY_XBITMAPS16, OP_CLOSE_FONT):
            (fid,) = struct.unpack("<I", body[:4])
            f = state["open"].get(fid)
            if not f:
                return self.error(seq, ERR_FONT, opcode, struct.pack("<I", fid))
            if opcode == OP_CLOSE_FONT:
                del state["open"][fid]
                return None
            if opcode == OP_QUERY_XINFO:
                info, strings = self._info(f)
                return self._reply(seq, 0, info + strings)
            if opcode == OP_QUERY_XEXTENTS16:
                cells = list(f.cells())
                payload = struct.pack("<I", len(cells)) + b"".join(f.glyphs[c].metrics() for c in cells)
                return self._reply(seq, 0, payload)
            _, fmt, ranges = self._detail(opcode, data, body)
            if not ranges:
                cells = list(f.cells())
            else:
                cells = []
                for r0, c0, r1, c1 in ranges:
                    for r in range(r0, r1 + 1):
                        for c in range(c0, c1 + 1):
                            cells.append((r, c))
            offsets, blob = b"", b""
            for cell in cells:
                img = glyph_image(f.glyphs[cell], fmt) if cell in f.glyphs else b""
                offsets += struct.pack("<II", len(blob), len(img))
                blob += img
            return self._reply(seq, 0, struct.pack("<III", 0, len(cells), len(blob)) + offsets + blob)
        return None  # Noop, SetResolution, SetAuthorization, FreeAC, ...
