"""The kinput2 conversion server at the protocol level: the profile and
selections on the root, conversion requests of both protocols, attributes
from properties, committed text in the requestor's property, the end of a
conversion, and requests it must ignore."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402
from Xlib.protocol import event  # noqa: E402

from xim_client import im_server  # noqa: E402

CT_NIHONGO = b"\x1b$(BF|K\\8l"


class KinputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv, cls.ctl = im_server(profile={"ImServerType": "2"})
        cls.d = display.Display(cls.srv.display_name)
        cls.a = {n: cls.d.intern_atom(n) for n in (
            "_JAPANESE_CONVERSION", "JAPANESE_CONVERSION", "COMPOUND_TEXT", "CONVERSION_STRING",
            "CONVERSION_NOTIFY", "CONVERSION_END", "CONVERSION_ATTRIBUTE", "CONVERSION_REQUEST",
            "CONVERSION_ATTRIBUTE_NOTIFY", "CONVERSION_END_REQUEST", "_CONVERSION_PROFILE",
            "_CONVERSION_ATTRIBUTE_TYPE", "PROTOCOL-2.0")}

    @classmethod
    def tearDownClass(cls):
        cls.d.close()
        cls.ctl.close()
        cls.srv.close()

    def tearDown(self):
        self.assertTrue(self.srv.alive(), self.srv.log_text())

    def send(self, kind, *l):
        owner = self.d.get_selection_owner(self.a["_JAPANESE_CONVERSION"])
        l = list(l) + [0] * (5 - len(l))
        owner.send_event(event.ClientMessage(window=owner, client_type=self.a[kind], data=(32, l)), event_mask=0)
        self.d.flush()

    def events(self, timeout=0.5, want=None):
        out = []
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.d.sync()
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type in (X.ClientMessage, X.PropertyNotify):
                    out.append(e)
            if want is not None and len([e for e in out if e.type == X.ClientMessage]) >= want:
                break
            time.sleep(0.01)
        return out

    def messages(self, **kw):
        return [(e.client_type, list(e.data[1])) for e in self.events(**kw) if e.type == X.ClientMessage]

    def window(self):
        w = self.d.screen().root.create_window(40, 30, 200, 100, 0, X.CopyFromParent,
                                              event_mask=X.PropertyChangeMask)
        w.map()
        self.d.sync()
        return w

    def request(self, w, attributes=0, selection="_JAPANESE_CONVERSION"):
        self.send("CONVERSION_REQUEST", self.a[selection], w.id, self.a["COMPOUND_TEXT"], 0, attributes)
        return self.messages(want=1)

    def test_profile_and_selections(self):
        root = self.d.screen().root
        p = root.get_full_property(self.a["_CONVERSION_PROFILE"], X.AnyPropertyType)
        self.assertEqual(p.property_type, self.a["_CONVERSION_ATTRIBUTE_TYPE"])
        self.assertEqual(list(p.value), [0x00010001, self.a["PROTOCOL-2.0"], 0x00020001, 7])
        for s in ("_JAPANESE_CONVERSION", "JAPANESE_CONVERSION"):
            self.assertEqual(self.d.get_selection_owner(self.a[s]).id, root.id)

    def test_kinput2_protocol_conversion(self):
        w = self.window()
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        time.sleep(0.1)
        attr = self.a["CONVERSION_ATTRIBUTE"]
        loop = self.d.intern_atom("XT_KINPUT_LOOP")
        w.change_property(loop, attr, 32, [(1 << 16) | 1, loop])
        w.change_property(attr, attr, 32, [(128 << 16) | 1, 4, (3 << 16) | 1, (25 << 16) | 35,
                                           (1 << 16) | 1, loop, (9 << 16) | 1, 18])
        m = self.request(w, attr)
        self.assertEqual(m, [(self.a["CONVERSION_NOTIFY"],
                              [self.a["_JAPANESE_CONVERSION"], self.a["COMPOUND_TEXT"],
                               self.a["CONVERSION_STRING"], 0, 0])])
        state = self.ctl("imestate")
        self.assertIn("open=1", state)
        self.assertIn("style=32 x=%d y=%d" % (40 + 25, 30 + 35 - 14), state)
        self.ctl("ime 日本語")
        got = self.events(timeout=0.5)
        self.assertTrue(any(e.type == X.PropertyNotify and e.atom == self.a["CONVERSION_STRING"] for e in got))
        p = w.get_full_property(self.a["CONVERSION_STRING"], X.AnyPropertyType)
        self.assertEqual(p.property_type, self.a["COMPOUND_TEXT"])
        self.assertEqual(bytes(p.value), CT_NIHONGO)
        # A spot location during the conversion moves the composition window.
        self.send("CONVERSION_ATTRIBUTE_NOTIFY", 0, w.id, (3 << 16) | 1, (5 << 16) | 6)
        want = "x=%d y=%d" % (45, 30 + 6 - 14)
        deadline = time.time() + 3
        while want not in self.ctl("imestate") and time.time() < deadline:
            time.sleep(0.02)
        self.assertIn(want, self.ctl("imestate"))
        # The end, once.
        self.send("CONVERSION_END_REQUEST", 0, w.id)
        self.assertEqual(self.messages(want=1), [(self.a["CONVERSION_END"], [self.a["_JAPANESE_CONVERSION"], w.id,
                                                                              0, 0, 0])])
        self.send("CONVERSION_END_REQUEST", 0, w.id)
        self.assertEqual(self.messages(), [])
        self.ctl("ime あ")
        self.assertEqual(bytes(w.get_full_property(self.a["CONVERSION_STRING"], X.AnyPropertyType).value),
                         CT_NIHONGO)

    def test_old_protocol_and_ignored_requests(self):
        w = self.window()
        m = self.request(w, 0, "JAPANESE_CONVERSION")
        self.assertEqual(m[0][0], self.a["CONVERSION_NOTIFY"])
        self.assertEqual(m[0][1][2], self.a["CONVERSION_STRING"])
        # An old-protocol client never becomes the one that gets text.
        self.ctl("ime 日本")
        time.sleep(0.2)
        self.assertIsNone(w.get_full_property(self.a["CONVERSION_STRING"], X.AnyPropertyType))
        # Attribute events from it, and from unknown windows, are ignored.
        self.send("CONVERSION_ATTRIBUTE_NOTIFY", 0, w.id, (2 << 16) | 1, w.id)
        self.send("CONVERSION_ATTRIBUTE_NOTIFY", 0, 0x7FFFFFF, (2 << 16) | 1, 0)
        self.send("CONVERSION_REQUEST", self.a["_JAPANESE_CONVERSION"], self.d.screen().root.id, 0, 0, 0)
        self.send("CONVERSION_REQUEST", self.a["_JAPANESE_CONVERSION"], 0x7FFFFFF, 0, 0, 0)
        self.send("CONVERSION_END_REQUEST", 0, 0x7FFFFFF)
        # An attribute property that is not one, or runs past its end.
        w2 = self.window()
        bad = self.d.intern_atom("XT_KINPUT_BAD")
        w2.change_property(bad, self.a["CONVERSION_ATTRIBUTE"], 32, [(4 << 16) | 200, 1, (3 << 16) | 7])
        self.send("CONVERSION_REQUEST", self.a["_JAPANESE_CONVERSION"], w2.id, 0, 0, bad)
        self.assertEqual(len(self.messages(want=1)), 1)
        # A destroyed requestor is forgotten.
        w.destroy()
        self.d.sync()
        time.sleep(0.2)
        self.send("CONVERSION_END_REQUEST", 0, w.id)
        self.assertEqual(self.messages(), [])


if __name__ == "__main__":
    unittest.main()
