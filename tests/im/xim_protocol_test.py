"""The XIM server at the protocol level: its announcement on the root and
its selection, connections in both byte orders, input methods and
contexts, committed text from the Windows IME as COMPOUND_TEXT, and
hostile clients, which get XIM errors or lose their connection while the
server lives on."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, Xatom, display  # noqa: E402

from xim_client import XimClient, im_server, wait_event  # noqa: E402

STYLE_NOTHING = 0x408
STYLE_POSITION = 0x404


def ct_japanese():
    # "日本語" in JIS X 0208, 7-bit, after ESC $ ( B.
    return b"\x1b$(B" + bytes([0x46, 0x7C, 0x4B, 0x5C, 0x38, 0x6C])


class XimServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv, cls.ctl = im_server()
        cls.d = display.Display(cls.srv.display_name)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()
        cls.ctl.close()
        cls.srv.close()

    def tearDown(self):
        self.assertTrue(self.srv.alive(), self.srv.log_text())

    def client(self, order="l"):
        return XimClient(self.d, order)

    def ready_ic(self, order="l", style=STYLE_NOTHING, extra=()):
        c = self.client(order)
        reply, _ = c.connect()
        self.assertIsNotNone(reply)
        reply, _ = c.open()
        self.assertIsNotNone(reply)
        w = self.d.screen().root.create_window(10, 20, 300, 200, 0, X.CopyFromParent)
        attrs = [c.attr(c.ic_id("inputStyle"), c.p32(style)), c.attr(c.ic_id("clientWindow"), c.p32(w.id))]
        reply, seen = c.create_ic(attrs + list(extra))
        self.assertIsNotNone(reply, seen)
        c.icid = c.u16(reply[2], 2)
        return c, w

    def selection_text(self, target):
        w = self.d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        sel = self.d.intern_atom("@server=Tavrin")
        t = self.d.intern_atom(target)
        prop = self.d.intern_atom("XT_IM_TEST")
        w.convert_selection(sel, t, prop, X.CurrentTime)
        e = wait_event(self.d, lambda e: e.type == X.SelectionNotify and e.requestor.id == w.id)
        self.assertIsNotNone(e)
        self.assertEqual(e.property, prop)
        p = w.get_full_property(prop, X.AnyPropertyType)
        return p

    def test_announcement_and_selection(self):
        root = self.d.screen().root
        servers = root.get_full_property(self.d.intern_atom("XIM_SERVERS"), Xatom.ATOM)
        self.assertEqual(list(servers.value), [self.d.intern_atom("@server=Tavrin")])
        p = self.selection_text("LOCALES")
        self.assertEqual(bytes(p.value), b"@locale=ja_JP.SJIS,ja_JP.EUC,ja_JP,japanese,japan,ja")
        self.assertEqual(p.property_type, self.d.intern_atom("LOCALES"))
        self.assertEqual(bytes(self.selection_text("TRANSPORT").value), b"@transport=X/")
        targets = self.selection_text("TARGETS")
        self.assertEqual(list(targets.value), [self.d.intern_atom("LOCALES"), self.d.intern_atom("TRANSPORT")])

    def test_connect_both_byte_orders(self):
        for order in ("l", "B"):
            c = self.client(order)
            reply, _ = c.connect()
            self.assertEqual(c.transport_version, (0, 2))
            self.assertEqual(c.dividing, 100)
            self.assertIsNotNone(reply, order)
            self.assertEqual((c.u16(reply[2], 0), c.u16(reply[2], 2)), (1, 0), order)
            reply, seen = c.open()
            self.assertIsNotNone(reply, order)
            keys = [m for m in seen + c.pump(0.3) if m[0] == 34]
            self.assertEqual(len(keys), 1)
            k = keys[0][2]
            self.assertEqual(c.u32(k, 4), 12)
            self.assertEqual(c.u32(k, 8), 0xFF23)
            self.assertEqual(c.u32(k, 20), 0)
            self.assertEqual(c.im_attrs, {"queryInputStyle": (0, 10)})
            self.assertEqual(c.ic_attrs["spotLocation"], (8, 12))
            self.assertEqual(len(c.ic_attrs), 18)

    def test_connect_in_pieces(self):
        # XIM_CONNECT split over two transfers is one message.
        c = self.client("B")
        c.connect_transport()
        data = c.msg(1, b"B\0" + c.p16(1) + c.p16(0) + c.p16(0))
        c.send_raw(data[:6], via_property=True)
        self.assertEqual(c.pump(0.2), [])
        c.send_raw(data[6:], via_property=True)
        reply, seen = c.wait_for(2)
        self.assertIsNotNone(reply, seen)
        # A transfer larger than the server takes is dropped; the
        # connection goes on.
        c.send_raw(c.msg(61, b"\0" * 70000), via_property=True)
        reply, seen = c.open()
        self.assertIsNotNone(reply, seen)

    def test_refused_connections(self):
        # An authentication protocol: AUTH_NG, then the connection is gone.
        c = self.client()
        reply, seen = c.connect(auth=[b"XC-QUERY-SECURITY-1"], timeout=0.5)
        self.assertIsNone(reply)
        self.assertIn(14, [m[0] for m in seen])
        c.send(30, c.pad(c.str8(b"ja_JP")))
        self.assertEqual(c.pump(0.3), [])
        # Later versions: no answer at all.
        for major, minor in ((1, 1), (2, 0)):
            c = self.client()
            reply, seen = c.connect(major, minor, timeout=0.5)
            self.assertEqual(seen, [])

    def test_open_and_negotiate(self):
        c = self.client("B")
        c.connect()
        reply, seen = c.open(b"JA_JP", timeout=0.5)
        self.assertIsNone(reply)
        self.assertEqual(c.error_of(seen), (16, "unknown locale"))
        reply, _ = c.open(b"ja_JP.EUC")
        self.assertIsNotNone(reply)
        im = c.p16(c.imid)
        names = c.str8(b"UTF-8") + c.str8(b"COMPOUND_TEXT")
        c.send(38, im + c.p16(len(names)) + c.pad(names) + c.p16(0) + c.p16(0))
        r, _ = c.wait_for(39)
        self.assertEqual(c.i16(r[2], 4), 1)
        names = c.str8(b"UTF-8")
        c.send(38, im + c.p16(len(names)) + c.pad(names) + c.p16(0) + c.p16(0))
        r, _ = c.wait_for(39)
        self.assertEqual(c.i16(r[2], 4), -1)
        # All extensions listed for an empty query, none enabled by it.
        c.send(40, im + c.p16(0))
        r, _ = c.wait_for(41)
        self.assertIn(b"XIM_EXT_MOVE", r[2])
        self.assertIn(b"XIM_EXT_FORWARD_KEYEVENT", r[2])
        self.assertEqual(c.u16(r[2], 2), len(r[2]) - 4)
        # The input styles.
        c.send(44, im + c.p16(2) + c.p16(0))
        r, _ = c.wait_for(45)
        b = r[2]
        self.assertEqual(c.u16(b, 8), 6)
        self.assertEqual([c.u32(b, 12 + 4 * i) for i in range(6)], [0x104, 0x404, 0x101, 0x202, 0x402, 0x408])
        c.send(42, im + c.p16(0) + c.p16(0))
        r, seen = c.wait_for(20)
        self.assertEqual(c.error_of(seen), (13, "this protocol is not supported yet"))

    def test_ic_attributes(self):
        c, w = self.ready_ic("l")
        ic = c.p16(c.imid) + c.p16(c.icid)
        ids = [c.ic_id("filterEvents"), c.ic_id("inputStyle"), c.ic_id("focusWindow")]
        body = b"".join(c.p16(i) for i in ids)
        c.send(56, ic + c.p16(len(body)) + body)
        r, seen = c.wait_for(57)
        self.assertIsNotNone(r, seen)
        b = r[2]
        vals = []
        off = 8
        while off < 8 + c.u16(b, 4):
            aid, n = c.u16(b, off), c.u16(b, off + 2)
            vals.append((aid, c.u32(b, off + 4)))
            off += (4 + n + 3) & ~3
        self.assertEqual(vals, [(ids[0], 3), (ids[1], STYLE_NOTHING), (ids[2], w.id)])
        # SET-IC-VALUES of inputStyle is refused; so is a bad style at create.
        style = c.attr(c.ic_id("inputStyle"), c.p32(STYLE_NOTHING))
        c.send(54, ic + c.p16(len(style)) + c.p16(0) + style)
        r, seen = c.wait_for(20)
        self.assertEqual(c.error_of(seen), (999, "invalid operation for this attribute"))
        reply, seen = c.create_ic([c.attr(c.ic_id("inputStyle"), c.p32(0x204)),
                                   c.attr(c.ic_id("clientWindow"), c.p32(w.id))])
        self.assertIsNone(reply)
        self.assertEqual(c.error_of(seen), (2, "unsupported input style"))
        reply, seen = c.create_ic([c.attr(c.ic_id("clientWindow"), c.p32(w.id))])
        self.assertEqual(c.error_of(seen), (999, "inputStyle resource must be set"))
        # A preedit area of width 0.
        area = c.attr(c.ic_id("area"), c.p16(0) + c.p16(0) + c.p16(0) + c.p16(10))
        nested = c.attr(c.ic_id("preeditAttributes"), area)
        c.send(54, ic + c.p16(len(nested)) + c.p16(0) + nested)
        r, seen = c.wait_for(20)
        self.assertEqual(c.error_of(seen), (5, "invalid area width/height"))
        # Status areaNeeded with the default line space on a 300 x 200 window.
        c2, w2 = self.ready_ic("B", style=0x104)
        ic2 = c2.p16(c2.imid) + c2.p16(c2.icid)
        q = c2.p16(c2.ic_id("statusAttributes")) + c2.p16(c2.ic_id("areaNeeded")) + c2.p16(
            c2.ic_id("separatorofNestedList"))
        c2.send(56, ic2 + c2.p16(len(q)) + q)
        r, seen = c2.wait_for(57)
        self.assertIsNotNone(r, seen)
        b = r[2]
        # nested header at 8, the value at 12: id, length, x, y, w, h
        self.assertEqual([c2.i16(b, 16 + 2 * i) for i in range(4)], [0, 190, 60, 10])

    def test_commit_from_the_ime(self):
        c, w = self.ready_ic("B", style=STYLE_POSITION)
        ic = c.p16(c.imid) + c.p16(c.icid)
        spot = c.attr(c.ic_id("spotLocation"), c.p16(30) + c.p16(40))
        nested = c.attr(c.ic_id("preeditAttributes"), spot)
        c.send(54, ic + c.p16(len(nested)) + c.p16(0) + nested)
        r, seen = c.wait_for(55)
        self.assertIsNotNone(r, seen)
        c.send(58, ic)
        c.sync(c.imid, c.icid)
        state = dict(kv.split("=", 1) for kv in self.ctl("imestate").split(" ", 8))
        self.assertEqual(state["style"], "32")  # CFS_FORCE_POSITION at the spot
        self.assertEqual((int(state["x"]), int(state["y"])), (10 + 30, 20 + 40 - 14))
        # XIM_EXT_MOVE moves it as well.
        c.send(131, ic + c.p16(50) + c.p16(60))
        c.sync(c.imid, c.icid)
        state = dict(kv.split("=", 1) for kv in self.ctl("imestate").split(" ", 8))
        self.assertEqual((int(state["x"]), int(state["y"])), (10 + 50, 20 + 60 - 14))
        self.ctl("ime 日本語")
        r, seen = c.wait_for(63)
        self.assertIsNotNone(r, seen)
        b = r[2]
        self.assertEqual((c.u16(b, 0), c.u16(b, 2), c.u16(b, 4)), (c.imid, c.icid, 2))
        n = c.u16(b, 6)
        self.assertEqual(b[8:8 + n], ct_japanese())
        # A long commit travels through the property.
        self.ctl("ime " + "日本語" * 20)
        r, seen = c.wait_for(63)
        n = c.u16(r[2], 6)
        self.assertEqual(n, 4 + 6 * 20)
        # Unfocused: the text goes nowhere.
        c.send(59, ic)
        c.sync(c.imid, c.icid)
        self.ctl("ime あ")
        self.assertEqual([m for m in c.pump(0.3) if m[0] == 63], [])

    def test_trigger_and_forwarded_keys(self):
        c, w = self.ready_ic("l")
        ic = c.p16(c.imid) + c.p16(c.icid)
        c.send(35, ic + c.p32(0) + c.p32(1) + c.p32(0))
        r, seen = c.wait_for(20)
        self.assertEqual(c.error_of(seen), (999, "invalid trigger key"))
        c.send(35, ic + c.p32(0) + c.p32(0) + c.p32(0))
        r, seen = c.wait_for(36)
        self.assertIsNotNone(r, seen)
        masks = [m for m in seen if m[0] == 37]
        self.assertEqual((c.u32(masks[0][2], 4), c.u32(masks[0][2], 8)), (3, 3))
        self.assertIn("open=1", self.ctl("imestate"))
        ev = bytes([2, 38]) + b"\0\0" + c.p32(1234) + c.p32(self.d.screen().root.id) + c.p32(w.id) + c.p32(0)
        ev += c.p16(1) + c.p16(2) + c.p16(3) + c.p16(4) + c.p16(1) + b"\1\0"
        c.send(60, ic + c.p16(1) + c.p16(7) + ev)
        r, seen = c.wait_for(62)
        fwd = [m for m in seen if m[0] == 60]
        self.assertEqual(len(fwd), 1)
        self.assertEqual(fwd[0][2][8:], ev)
        # In the US map keycode 21 is '=': forwarded back like any key, the
        # conversion goes on.
        ev21 = bytes([2, 21]) + ev[2:]
        c.send(60, ic + c.p16(1) + c.p16(8) + ev21)
        r, seen = c.wait_for(62)
        self.assertEqual([m for m in seen if m[0] == 37], [])
        self.assertEqual([m[2][8:] for m in seen if m[0] == 60], [ev21])
        self.assertIn("open=1", self.ctl("imestate"))
        # The forward-keyevent extension is off until queried by name.
        c.send(130, ic + c.p16(0) + c.p16(0) + bytes([2, 38]) + c.p16(0) + c.p32(0) + c.p32(w.id))
        r, seen = c.wait_for(20)
        self.assertEqual(c.error_of(seen), (13, "ext_forward_keyevent extension not enabled"))

    def end_conversion_key(self, keycode):
        """Starts a conversion, forwards the key and tells whether it ended
        the conversion (the client told to stop forwarding, the IME closed)."""
        c, w = self.ready_ic("l")
        ic = c.p16(c.imid) + c.p16(c.icid)
        c.send(35, ic + c.p32(0) + c.p32(0) + c.p32(0))
        r, seen = c.wait_for(36)
        self.assertIn("open=1", self.ctl("imestate"))
        ev = bytes([2, keycode]) + b"\0\0" + c.p32(1234) + c.p32(self.d.screen().root.id) + c.p32(w.id) + c.p32(0)
        ev += c.p16(1) + c.p16(2) + c.p16(3) + c.p16(4) + c.p16(0) + b"\1\0"
        c.send(60, ic + c.p16(1) + c.p16(9) + ev)
        r, seen = c.wait_for(62)
        masks = [m for m in seen if m[0] == 37]
        ended = len(masks) == 1 and c.u32(masks[0][2], 4) == 0
        self.assertEqual(ended, "open=0" in self.ctl("imestate"))
        return ended

    def test_hostile_messages(self):
        cases = []
        for order in ("l", "B"):
            c, w = self.ready_ic(order)
            im, icid = c.imid, c.icid
            bad = [
                (c.msg(32, c.p16(im + 50) + c.p16(0)), (999, "invalid input-method ID")),
                (c.msg(52, c.p16(im) + c.p16(icid + 9)), (999, "invalid input-context ID")),
                (c.msg(52, b""), (999, "input-method ID expected")),
                (c.msg(60, c.p16(im) + c.p16(icid) + b"\0" * 32), (999, "Bad request length")),
                (c.msg(63, c.p16(im) + c.p16(icid)), (13, "Clients should not send this request")),
                (c.msg(1, b"l\0" + c.p16(1) + c.p16(0) + c.p16(0)), (13, "duplicate XIM_CONNECT message")),
                (c.msg(99, b""), (13, "Invalid major opcode")),
                (c.msg(30, b"\x10ja"), (999, "Bad request length")),
                (c.msg(38, c.p16(im) + c.p16(200) + b"\0" * 4), (999, "corrupted argument")),
                (c.msg(40, c.p16(im) + c.p16(4) + b"\x09abc"), (999, "Bad request length")),
                (c.msg(56, c.p16(im) + c.p16(icid) + c.p16(3) + b"\0\0\0"), (999, "Bad request length")),
                (c.msg(56, c.p16(im) + c.p16(icid) + c.p16(2) + c.p16(17)), (999, "corrupted nested list")),
                (c.msg(56, c.p16(im) + c.p16(icid) + c.p16(2) + c.p16(400)), (999, "invalid IC attribute ID")),
                (c.msg(54, c.p16(im) + c.p16(icid) + c.p16(8) + c.p16(0) + c.p16(1) + c.p16(60) + b"\0" * 4),
                 (999, "Bad attribute length")),
                (c.msg(54, c.p16(im) + c.p16(icid) + c.p16(8) + c.p16(0) + c.p16(1) + c.p16(2) + b"\0" * 4),
                 (3, "invalid size of attribute value")),
                (c.msg(131, c.p16(im) + c.p16(icid)), (999, "Bad request length")),
            ]
            for data, want in bad:
                c.send_raw(data)
                r, seen = c.wait_for(20)
                cases.append((order, data[0], c.error_of(seen), want))
            # A header whose length runs past what was sent, then garbage:
            # nothing comes back until the message is whole.
            c.send_raw(bytes([61, 0]) + c.p16(200) + b"\1\2\3\4")
            self.assertEqual(c.pump(0.2), [])
        for order, major, got, want in cases:
            self.assertEqual(got, want, (order, major))
        # The server's own windows are no client windows.
        c = self.client()
        c.connect_transport(client_window=self.d.screen().root.id)
        time.sleep(0.3)
        # Bad first messages close the connection without a word.
        for first in (b"\x01\x00\x02\x00x\0\0\0\0\0\0\0", b"\x05\x00\x00\x00", b"\x01\x00\x00\x00l\0\0\0"):
            c = self.client()
            c.connect_transport()
            c.send_raw(first)
            c.send(30, c.pad(c.str8(b"ja_JP")))
            self.assertEqual(c.pump(0.2), [], first)
        # Data for a window that has no connection is ignored.
        stray = self.client()
        stray.server_win = self.d.screen().root
        stray.send_raw(b"\x1e\0\x01\0\x05ja_JP\0\0")
        self.d.sync()

    def server_windows_on_root(self):
        # The server's own windows: IDs of client slot 0.
        tree = self.d.screen().root.query_tree()
        return sorted(w.id for w in tree.children if (w.id >> 22) & 0x7F == 0)

    def wait_server_windows(self, want, timeout=3.0):
        deadline = time.time() + timeout
        while True:
            got = self.server_windows_on_root()
            if got == want or time.time() > deadline:
                return got
            time.sleep(0.05)

    def test_comm_windows_go_with_their_connections(self):
        # However a connection ends, its comm window goes with it: clients
        # that come and go leave no window on the root.
        def disconnect(c):
            c.connect()
            c.open()
            c.send(3)
            reply, seen = c.wait_for(4)
            self.assertIsNotNone(reply, seen)

        def refused(c):
            c.connect(auth=[b"XC-QUERY-SECURITY-1"], timeout=0.5)

        def later_version(c):
            c.connect(2, 0, timeout=0.3)

        def bad_first_message(c):
            c.connect_transport()
            c.send_raw(b"\x05\x00\x00\x00")
            c.pump(0.1)

        def client_window_destroyed(c):
            c.connect()
            c.win.destroy()
            self.d.sync()

        def no_such_client_window(c):
            c.connect_transport(client_window=self.d.display.allocate_resource_id())
            time.sleep(0.1)

        def client_gone(_):
            d2 = display.Display(self.srv.display_name)
            c2 = XimClient(d2, "B")
            c2.connect()
            c2.open()
            d2.close()

        endings = [disconnect, refused, later_version, bad_first_message, client_window_destroyed,
                   no_such_client_window, client_gone]
        before = self.server_windows_on_root()
        # A live connection has its window there.
        live = self.client()
        live.connect()
        self.assertEqual(len(self.server_windows_on_root()), len(before) + 1)
        comm = live.server_win
        live.send(3)
        live.wait_for(4)
        self.assertEqual(self.wait_server_windows(before), before, "after a disconnect")
        self.assertNotIn(comm.id, self.server_windows_on_root())
        for ending in endings:
            for order in ("l", "B"):
                c = self.client(order)
                ending(c)
                if ending is not client_window_destroyed:
                    c.win.destroy()
                self.assertEqual(self.wait_server_windows(before), before, (ending.__name__, order))
        # The server still serves a new connection.
        c = self.client()
        reply, seen = c.connect()
        self.assertIsNotNone(reply, seen)
        reply, seen = c.open()
        self.assertIsNotNone(reply, seen)

    def test_vanished_client(self):
        # A client whose connection dies takes its XIM connection with it;
        # the IME's text then goes to nobody and the server carries on.
        d2 = display.Display(self.srv.display_name)
        c = XimClient(d2, "l")
        c.connect()
        c.open()
        w = d2.screen().root.create_window(0, 0, 50, 50, 0, X.CopyFromParent)
        reply, _ = c.create_ic([c.attr(c.ic_id("inputStyle"), c.p32(STYLE_NOTHING)),
                                c.attr(c.ic_id("clientWindow"), c.p32(w.id))])
        icid = c.u16(reply[2], 2)
        c.send(58, c.p16(c.imid) + c.p16(icid))
        d2.sync()
        time.sleep(0.2)
        d2.close()
        time.sleep(0.3)
        self.ctl("ime 日本")
        c3, _ = self.ready_ic("l")
        c3.send(58, c3.p16(c3.imid) + c3.p16(c3.icid))
        c3.sync(c3.imid, c3.icid)
        self.ctl("ime 日本")
        r, seen = c3.wait_for(63)
        self.assertIsNotNone(r, seen)


class XimJapaneseKeyboardTest(XimServerTest):
    """The Japanese keyboard's map: its Zenkaku_Hankaku key ends a
    conversion, '=' (keycode 21 of the US map) does not."""

    @classmethod
    def setUpClass(cls):
        cls.srv, cls.ctl = im_server(profile={"KeyMap": "QNJP106.MAP"})
        cls.d = display.Display(cls.srv.display_name)

    def test_the_kanji_key_ends_the_conversion(self):
        self.assertTrue(self.end_conversion_key(49))
        self.assertFalse(self.end_conversion_key(21))


# Only the tests of its own: the others run with the US map above.
for _name in [n for n in dir(XimServerTest) if n.startswith("test_")]:
    setattr(XimJapaneseKeyboardTest, _name, None)


if __name__ == "__main__":
    unittest.main()
