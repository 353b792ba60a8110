"""The XIMP server at the protocol level: root properties and selections,
input contexts of versions 4.0 and 3.5, conversions, committed text in
15-byte pieces, attribute properties, keys, and bad messages."""
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, Xatom, display  # noqa: E402
from Xlib.protocol import event  # noqa: E402

from xim_client import im_server  # noqa: E402


class XimpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv, cls.ctl = im_server(profile={"ImServerType": "1"})
        cls.d = display.Display(cls.srv.display_name)
        cls.proto = cls.d.intern_atom("_XIMP_PROTOCOL")

    @classmethod
    def tearDownClass(cls):
        cls.d.close()
        cls.ctl.close()
        cls.srv.close()

    def tearDown(self):
        self.assertTrue(self.srv.alive(), self.srv.log_text())

    def owner(self):
        return self.d.get_selection_owner(self.d.intern_atom("_XIMP_ja_JP"))

    def send(self, *l):
        l = list(l) + [0] * (5 - len(l))
        ev = event.ClientMessage(window=self.owner(), client_type=self.proto, data=(32, l))
        self.owner().send_event(ev, event_mask=0)
        self.d.flush()

    def messages(self, timeout=0.5, want=None):
        out = []
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.d.sync()
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.ClientMessage and e.client_type == self.proto:
                    out.append(e)
            if want is not None and len(out) >= want:
                break
            time.sleep(0.01)
        return out

    def codes(self, msgs):
        return [e.data[1][0] for e in msgs if e.data[0] == 32]

    def client(self, version=b"XIMP.4.0", style=0x404, mask=0):
        w = self.d.screen().root.create_window(5, 6, 320, 240, 0, X.CopyFromParent)
        if version is not None:
            w.change_property(self.d.intern_atom("_XIMP_VERSION"), Xatom.STRING, 8, version)
        self.send(102, w.id, style, mask)
        msgs = self.messages(want=1)
        self.assertTrue(msgs, "no create reply")
        return w, msgs[0].data[1]

    def text_pieces(self, msgs):
        return [(struct.unpack(">I", bytes(e.data[1][0:4]))[0], e.data[1][4], bytes(e.data[1][5:]))
                for e in msgs if e.data[0] == 8]

    def test_root_properties_and_selections(self):
        root = self.d.screen().root
        prop = lambda n, t=X.AnyPropertyType: root.get_full_property(self.d.intern_atom(n), t)
        self.assertEqual(bytes(prop("_XIMP_VERSION").value), b"XIMP.4.0")
        self.assertEqual(bytes(prop("_XIMP_SERVERNAME").value), b"XTavrinIMServer")
        self.assertEqual(list(prop("_XIMP_STYLE").value), [0x404, 0x101, 0x408])
        for n in ("_XIMP_KEYS", "_XIMP_SPROC_STARTED_KEYS", "_XIMP_SPROC_STOPPED_KEYS"):
            self.assertEqual(list(prop(n).value), [0, 0, 0xFF23], n)
        self.assertEqual(list(prop("_XIMP_EXTENSIONS").value),
                         [self.d.intern_atom("_XIMP_EXT_XIMP_BACK_FRONT"),
                          self.d.intern_atom("_XIMP_EXT_XIMP_STATUSWINDOW")])
        specific = "_XIMP_ja_JP@XTavrinIMServer.%d" % self.srv.display
        self.assertEqual(self.owner().id, root.id)
        self.assertEqual(self.d.get_selection_owner(self.d.intern_atom(specific)).id, root.id)

    def test_conversion_and_committed_text(self):
        w, reply = self.client()
        self.assertEqual(reply[0], 137)
        icid = reply[1]
        self.assertGreater(icid, 0)
        self.send(104, icid)
        self.assertEqual(self.codes(self.messages(want=1)), [130])
        self.assertIn("open=1", self.ctl("imestate"))
        # 10 bytes: one piece; 15 bytes: a piece of 15 and an empty one;
        # 20 bytes: pieces of 20 and 5 remaining.
        for text, ns in (("日本語", [10]), ("abcde日本語", [15, 0]), ("abcdefghij日本語", [20, 5])):
            self.ctl("ime " + text)
            pieces = self.text_pieces(self.messages(want=len(ns)))
            self.assertEqual([p[1] for p in pieces], ns, text)
            self.assertTrue(all(p[0] == icid for p in pieces))
            joined = b"".join(p[2][:min(p[1], 15)] for p in pieces)
            self.assertTrue(joined.endswith(b"\x1b$(BF|K\\8l"), joined)
        # The user closing the IME (with its key) ends the conversion.
        self.ctl("imeopen 0")
        self.ctl("key 25 down")
        self.ctl("key 25 up")
        self.assertEqual(self.codes(self.messages(want=1)), [131])
        # Reset answers the string atom; text waits for the next Begin.
        self.send(110, icid)
        m = self.messages(want=1)
        self.assertEqual(self.codes(m), [136])
        self.assertTrue(self.d.get_atom_name(m[0].data[1][2]).startswith("_XIMP_STRING_"))
        self.ctl("ime あ")
        self.assertEqual(self.text_pieces(self.messages()), [])
        self.send(104, icid)
        self.messages(want=1)
        self.ctl("ime あ")
        self.assertEqual(len(self.text_pieces(self.messages(want=1))), 1)
        self.send(103, icid)
        self.assertEqual(self.codes(self.messages(want=1)), [131])
        self.send(104, icid)
        self.assertEqual(self.messages(), [])

    def test_version_3_and_refused_styles(self):
        w, reply = self.client(version=b"XIMP.3.5")
        self.assertEqual(reply[0], 2)
        self.send(4, reply[1])
        self.assertEqual(self.codes(self.messages(want=1)), [30])
        self.send(12, reply[1], 0x4)  # GetValue of the preedit foreground
        self.assertEqual(self.codes(self.messages(want=1)), [33])
        p = w.get_full_property(self.d.intern_atom("_XIMP_PREEDIT"), X.AnyPropertyType)
        self.assertEqual(len(p.value), 14)
        w2, reply = self.client(style=0x104)
        self.assertEqual(list(reply[:2]), [137, 0])

    def test_attribute_properties(self):
        w, reply = self.client()
        icid = reply[1]
        pre = self.d.intern_atom("_XIMP_PREEDIT")
        items = [0] * 15
        items[10] = 0x123456  # foreground
        items[13] = 1         # line spacing too small
        w.change_property(pre, pre, 32, items[:14])
        self.send(111, icid, 0x20 | 0x100)
        self.send(112, icid, 0x20 | 0x100)
        self.messages(want=1)
        got = w.get_full_property(pre, X.AnyPropertyType).value
        self.assertEqual((got[10], got[13]), (0, 24))  # 14 items are refused: defaults
        w.change_property(pre, pre, 32, items)
        self.send(111, icid, 0x20 | 0x100)
        self.send(112, icid, 0x20 | 0x100)
        self.messages(want=1)
        got = w.get_full_property(pre, X.AnyPropertyType).value
        self.assertEqual(got[10], 0x123456)
        # A focus property naming no window is a bad focus window.
        w2 = self.d.screen().root.create_window(5, 6, 320, 240, 0, X.CopyFromParent)
        w2.change_property(self.d.intern_atom("_XIMP_VERSION"), Xatom.STRING, 8, b"XIMP.4.0")
        w2.change_property(self.d.intern_atom("_XIMP_FOCUS"), Xatom.WINDOW, 32, [0x7FFFFFF])
        self.send(102, w2.id, 0x404, 0x1)
        m = self.messages(want=2)
        self.assertEqual(self.codes(m), [999, 137])
        self.assertEqual(m[0].data[1][3], 4)

    def test_keys_and_bad_messages(self):
        w, reply = self.client()
        icid = reply[1]
        # The US map has no Kanji key: keycode 21 is '=' and goes back to
        # the client with or without Shift.
        for state in (0, 1):
            self.send(101, icid, 21, state)
            m = self.messages(want=1)
            self.assertEqual(list(m[0].data[1]), [101, icid, 21, state, 0])
        self.send(100, icid, 38, 0, 777)
        self.assertEqual([list(e.data[1]) for e in self.messages(want=2)], [[100, icid, 38, 0, 777],
                                                                             [139, icid, 0, 0, 0]])
        self.send(77, icid)
        m = self.messages(want=1)
        self.assertEqual((self.codes(m), m[0].data[1][3]), ([999], 13))
        self.send(500, icid, self.d.intern_atom("NOT_AN_EXTENSION"))
        self.assertEqual(self.messages(want=1)[0].data[1][3], 8)
        self.send(104, icid + 1000)
        self.send(77, icid + 1000)
        self.send(102, self.d.screen().root.id, 0x404, 0)
        self.send(102, 0x7FFFFFF, 0x404, 0)
        self.assertEqual(self.messages(), [])
        # A destroyed client window takes its IC with it.
        w.destroy()
        self.d.sync()
        time.sleep(0.2)
        self.send(104, icid)
        self.assertEqual(self.messages(), [])


class XimpJapaneseKeyboardTest(unittest.TestCase):
    """With the Japanese keyboard's map the Zenkaku_Hankaku key (keycode 49)
    is the one the server keeps for itself, and '=' no longer."""

    def test_the_kanji_key_follows_the_map(self):
        srv, ctl = im_server(profile={"ImServerType": "1", "KeyMap": "QNJP106.MAP"})
        d = display.Display(srv.display_name)
        try:
            t = XimpTest("test_keys_and_bad_messages")
            t.srv, t.ctl, t.d, t.proto = srv, ctl, d, d.intern_atom("_XIMP_PROTOCOL")
            w, reply = t.client()
            icid = reply[1]
            t.send(101, icid, 49, 0)
            self.assertEqual(t.messages(), [])
            for keycode, state in ((49, 1), (21, 0)):
                t.send(101, icid, keycode, state)
                m = t.messages(want=1)
                self.assertEqual(list(m[0].data[1]), [101, icid, keycode, state, 0])
            self.assertTrue(srv.alive(), srv.log_text())
        finally:
            d.close()
            ctl.close()
            srv.close()


if __name__ == "__main__":
    unittest.main()
