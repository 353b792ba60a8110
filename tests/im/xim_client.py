"""A raw XIM client over the X transport, for the input-method tests: it
speaks either byte order and sends whatever bytes a test gives it."""
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

from Xlib import X, Xatom, display  # noqa: E402
from Xlib.protocol import event  # noqa: E402

from host_control import Control, start_server  # noqa: E402

IM_PROFILE = {"ImMode": "2", "ImServerType": "7"}


def im_server(profile=None, env=None, registry=None):
    """A server with the input-method servers on, the control channel and
    a registry of its own (registry: {(root, key): {name: value}})."""
    import tempfile
    reg_dir = tempfile.mkdtemp(prefix="xt-reg-")
    for (root, key), values in (registry or {}).items():
        with open(os.path.join(reg_dir, root + ".reg"), "a") as f:
            f.write("[%s]\n" % key)
            for name, value in values.items():
                n = "@" if name is None else '"%s"' % name
                if isinstance(value, int):
                    f.write("%s=dword:%08x\n" % (n, value))
                else:
                    f.write('%s="%s"\n' % (n, value))
    prof = dict(IM_PROFILE)
    prof.update(profile or {})
    e = {"XT_REGISTRY_DIR": reg_dir, "XT_IME": "1"}
    e.update(env or {})
    srv = start_server(profile=prof, env=e).start()
    srv.registry_dir = reg_dir
    return srv, Control(srv.control_path)


def wait_event(d, pred, timeout=3.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        d.sync()
        while d.pending_events():
            e = d.next_event()
            if pred(e):
                return e
        time.sleep(0.01)
    return None


class XimClient:
    def __init__(self, d, order="l", server_atom_name="@server=Tavrin"):
        self.d = d
        self.order = order
        self.big = order == "B"
        self.root = d.screen().root
        self.a = {n: d.intern_atom(n) for n in (
            "_XIM_XCONNECT", "_XIM_PROTOCOL", "_XIM_MOREDATA", "XIM_COMM", server_atom_name)}
        self.server_atom = self.a[server_atom_name]
        self.win = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.server_win = None
        self.pending = b""
        self.messages = []
        self.prop_serial = 0

    # ---- the transport ----
    def connect_transport(self, client_window=None):
        owner = self.d.get_selection_owner(self.server_atom)
        assert owner.id, "no XIM server selection owner"
        cw = self.win.id if client_window is None else client_window
        ev = event.ClientMessage(window=owner, client_type=self.a["_XIM_XCONNECT"],
                                 data=(32, [cw, 0, 0, 0, 0]))
        owner.send_event(ev, event_mask=0)
        self.d.flush()
        if client_window is not None:
            return None
        e = wait_event(self.d, lambda e: e.type == X.ClientMessage and e.window.id == self.win.id
                       and e.client_type == self.a["_XIM_XCONNECT"])
        assert e is not None, "no _XIM_XCONNECT answer"
        fmt, l = e.data
        self.server_win = self.d.create_resource_object("window", l[0])
        self.transport_version = (l[1], l[2])
        self.dividing = l[3]
        return l

    def send_raw(self, data, via_property=None):
        """Bytes to the server: ClientMessages of 20 bytes, or a property
        when they are many (or when asked)."""
        if via_property is None:
            via_property = len(data) > 20
        if via_property:
            self.prop_serial += 1
            prop = self.d.intern_atom("_client%d" % (self.prop_serial % 4))
            self.server_win.change_property(prop, Xatom.STRING, 8, data, X.PropModeAppend)
            ev = event.ClientMessage(window=self.server_win, client_type=self.a["_XIM_PROTOCOL"],
                                     data=(32, [len(data), prop, 0, 0, 0]))
            self.server_win.send_event(ev, event_mask=0)
        else:
            chunks = [data[i:i + 20] for i in range(0, max(len(data), 1), 20)]
            for i, c in enumerate(chunks):
                kind = "_XIM_MOREDATA" if i < len(chunks) - 1 else "_XIM_PROTOCOL"
                ev = event.ClientMessage(window=self.server_win, client_type=self.a[kind],
                                         data=(8, c.ljust(20, b"\0")))
                self.server_win.send_event(ev, event_mask=0)
        self.d.flush()

    def pump(self, timeout=0.3):
        deadline = time.time() + timeout
        got = False
        while time.time() < deadline:
            self.d.sync()
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type != X.ClientMessage or e.window.id != self.win.id:
                    continue
                fmt, data = e.data
                if e.client_type == self.a["_XIM_MOREDATA"]:
                    self.pending += bytes(data)
                elif e.client_type == self.a["_XIM_PROTOCOL"]:
                    if fmt == 8:
                        self.pending += bytes(data)
                    else:
                        n, prop = data[0], data[1]
                        p = self.win.get_property(prop, X.AnyPropertyType, 0, 100000, True)
                        self.pending += bytes(p.value)[:n] if p else b""
                    self._split()
                    got = True
            if got:
                deadline = min(deadline, time.time() + 0.05)
            time.sleep(0.01)
        return self.take()

    def _split(self):
        while len(self.pending) >= 4:
            while self.pending and self.pending[0] == 0:
                self.pending = self.pending[1:]
            if len(self.pending) < 4:
                break
            n = self.u16(self.pending, 2) * 4
            if len(self.pending) < 4 + n:
                break
            self.messages.append((self.pending[0], self.pending[1], self.pending[4:4 + n]))
            self.pending = self.pending[4 + n:]

    def take(self):
        m, self.messages = self.messages, []
        return m

    def wait_for(self, major, timeout=3.0):
        deadline = time.time() + timeout
        seen = []
        while time.time() < deadline:
            for m in self.pump(0.1):
                seen.append(m)
            hit = [m for m in seen if m[0] == major]
            if hit:
                return hit[0], seen
        return None, seen

    # ---- the codec ----
    def p16(self, v):
        return struct.pack(">H" if self.big else "<H", v & 0xFFFF)

    def p32(self, v):
        return struct.pack(">I" if self.big else "<I", v & 0xFFFFFFFF)

    def u16(self, b, off):
        return struct.unpack_from(">H" if self.big else "<H", b, off)[0]

    def i16(self, b, off):
        return struct.unpack_from(">h" if self.big else "<h", b, off)[0]

    def u32(self, b, off):
        return struct.unpack_from(">I" if self.big else "<I", b, off)[0]

    @staticmethod
    def pad(b):
        return b + b"\0" * (-len(b) % 4)

    def msg(self, major, body, minor=0, length=None):
        body = self.pad(body)
        n = len(body) // 4 if length is None else length
        return bytes([major, minor]) + self.p16(n) + body

    def send(self, major, body=b"", minor=0, **kw):
        self.send_raw(self.msg(major, body, minor), **kw)

    @staticmethod
    def str8(s):
        return bytes([len(s)]) + s

    def attr(self, aid, value):
        return self.pad(self.p16(aid) + self.p16(len(value)) + value)

    # ---- conversations ----
    def connect(self, major=1, minor=0, auth=(), timeout=3.0):
        self.connect_transport()
        body = (b"B" if self.big else b"l") + b"\0" + self.p16(major) + self.p16(minor) + self.p16(len(auth))
        for a in auth:
            body += self.p16(len(a)) + self.pad(a)
        self.send(1, body)
        return self.wait_for(2, timeout)

    def open(self, locale=b"ja_JP", timeout=3.0):
        self.send(30, self.pad(self.str8(locale)))
        reply, seen = self.wait_for(31, timeout)
        if reply is None:
            return None, seen
        self.imid = self.u16(reply[2], 0)
        self.parse_attrs(reply[2])
        return reply, seen

    def parse_attrs(self, b):
        n = self.u16(b, 2)
        off, end = 4, 4 + n
        self.im_attrs = {}
        while off < end:
            aid, typ, ln = self.u16(b, off), self.u16(b, off + 2), self.u16(b, off + 4)
            self.im_attrs[b[off + 6:off + 6 + ln].decode()] = (aid, typ)
            off += (6 + ln + 3) & ~3
        n = self.u16(b, end)
        off, stop = end + 4, end + 4 + n
        self.ic_attrs = {}
        while off < stop:
            aid, typ, ln = self.u16(b, off), self.u16(b, off + 2), self.u16(b, off + 4)
            self.ic_attrs[b[off + 6:off + 6 + ln].decode()] = (aid, typ)
            off += (6 + ln + 3) & ~3

    def ic_id(self, name):
        return self.ic_attrs[name][0]

    def create_ic(self, attrs):
        body = b"".join(attrs)
        self.send(50, self.p16(self.imid) + self.p16(len(body)) + body)
        return self.wait_for(51)

    def sync(self, imid, icid):
        """XIM_SYNC and its reply: what was sent before has been handled."""
        self.send(61, self.p16(imid) + self.p16(icid))
        return self.wait_for(62)

    def error_of(self, msgs):
        """(code, detail) of the first XIM_ERROR among the messages."""
        for major, minor, b in msgs:
            if major == 20:
                n = self.u16(b, 8)
                return self.u16(b, 6), b[12:12 + n].decode("latin-1")
        return None
