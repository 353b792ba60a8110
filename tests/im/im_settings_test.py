"""The input-method server's settings: the IM mode, the session-resume
switch, the registry's trigger key, XIMP 3.5 switch and trace file."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from xim_client import im_server  # noqa: E402

HKLM_SETTINGS = ("HKLM", r"SOFTWARE\ORV\XTavrin\Settings")
HKLM_TRACE = ("HKLM", r"SOFTWARE\ORV\XTavrin\Settings\File")
HKCU = ("HKCU", r"SOFTWARE\ORV\XTavrin")


class ImSettingsTest(unittest.TestCase):
    def run_server(self, profile=None, registry=None):
        srv, ctl = im_server(profile=profile, registry=registry)
        self.addCleanup(srv.close)
        self.addCleanup(ctl.close)
        d = display.Display(srv.display_name)
        self.addCleanup(d.close)
        return srv, ctl, d

    def owner(self, d, name):
        o = d.get_selection_owner(d.intern_atom(name))
        return o if isinstance(o, int) else o.id

    def test_servers_that_do_not_start(self):
        for profile in ({"ImMode": "1"}, {"ImMode": "0"}, {"ImMode": "2", "ResumeEnabled": "1"}):
            srv, ctl, d = self.run_server(profile=profile)
            self.assertEqual(self.owner(d, "@server=Tavrin"), 0, profile)
            self.assertEqual(self.owner(d, "_XIMP_ja_JP"), 0, profile)
            self.assertEqual(self.owner(d, "_JAPANESE_CONVERSION"), 0, profile)
            self.assertIn("IMServer Mode : %s." % profile["ImMode"], srv.log_text())
            self.assertIn("open=0", ctl("imestate"))

    def test_registry_values(self):
        srv, ctl, d = self.run_server(registry={HKLM_SETTINGS: {"HotKey": 0x1FF2A}, HKCU: {"F35": 1},
                                                HKLM_TRACE: {None: ""}})
        root = d.screen().root
        keys = root.get_full_property(d.intern_atom("_XIMP_KEYS"), X.AnyPropertyType)
        self.assertEqual(list(keys.value), [0, 0, 0xFF2A])
        self.assertEqual(bytes(root.get_full_property(d.intern_atom("_XIMP_VERSION"), X.AnyPropertyType).value),
                         b"XIMP.3.5")
        # An empty trace value traces into the log, after its own lines.
        log = srv.log_text()
        self.assertIn("Locale     : ja_JP.", log)
        self.assertLess(log.index("IMServer Mode"), log.index("Locale     : ja_JP."))
        self.assertIn("HotKey:ff2a", log)

    def test_trace_file_and_console(self):
        srv, ctl, d = self.run_server(registry={HKLM_TRACE: {None: "imtrace.txt"}})
        path = os.path.join(srv.tmp, "imtrace.txt")
        self.assertTrue(os.path.exists(path))
        with open(path, encoding="latin-1") as f:
            self.assertIn("ServerName : XTavrinIMServer.", f.read())
        self.assertNotIn("ServerName :", srv.log_text())
        srv, ctl, d = self.run_server(registry={HKLM_TRACE: {None: "con"}})
        d.sync()
        text = srv.log_text()
        self.assertIn("Debug Start.", text)
        self.assertNotIn("ServerName :", text)


if __name__ == "__main__":
    unittest.main()
