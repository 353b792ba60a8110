"""xclip and xsel as real clients of the clipboard bridge, both ways; a
transfer an owner makes incrementally arrives whole."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import Xatom  # noqa: E402

from clipboard_common import Bridge, euc, wait_for  # noqa: E402

XCLIP, XSEL = shutil.which("xclip"), shutil.which("xsel")
if not XCLIP and not XSEL:
    print("clipboard clients: skipped (no xclip or xsel)")
    sys.exit(0)


class Clients:
    def __init__(self, bridge):
        self.env = dict(os.environ, DISPLAY=bridge.srv.display_name)
        self.started = []

    def read(self, *args):
        r = subprocess.run(list(args), env=self.env, capture_output=True, timeout=10)
        return r.returncode, r.stdout

    def own(self, args, data):
        """Starts an owner that keeps running in the foreground (no fork)."""
        p = subprocess.Popen(list(args), env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        p.stdin.write(data)
        p.stdin.close()
        self.started.append(p)
        return p

    def close(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
            p.wait(5)


b = Bridge()
c = Clients(b)
try:
    root = b.d.screen().root
    b.put_text("from Windows\r\n日本")
    if XCLIP:
        assert c.read(XCLIP, "-o", "-selection", "primary", "-t", "STRING") == (0, b"from Windows\n" + euc("日本"))
        code, out = c.read(XCLIP, "-o", "-selection", "primary", "-t", "COMPOUND_TEXT")
        assert (code, out) == (0, b"from Windows\n\x1b$)B" + euc("日本")), out
        code, out = c.read(XCLIP, "-o", "-selection", "primary", "-t", "TARGETS")
        assert code == 0 and out.split() == [b"TIMESTAMP", b"UTF8_STRING", b"COMPOUND_TEXT", b"STRING",
                                             b"MULTIPLE"], out
        # Its default, UTF8_STRING.
        assert c.read(XCLIP, "-o") == (0, "from Windows\n日本".encode())
    if XSEL:
        code, out = c.read(XSEL, "-o", "-p")
        assert code == 0 and out == "from Windows\n日本".encode(), out

    if XCLIP:
        # xclip owns PRIMARY: leaving the server brings its text over.
        p = c.own([XCLIP, "-i", "-selection", "primary", "-t", "STRING", "-quiet"], b"from xclip\n")
        assert wait_for(lambda: b.d.get_selection_owner(Xatom.PRIMARY) not in (root, 0))
        b.deactivate()
        assert wait_for(lambda: b.clip_text() == "from xclip\r\n"), b.clip_text()
        # Windows copies something newer: back in the server, xclip loses
        # PRIMARY (and ends).
        b.put_text("newer")
        b.activate()
        assert wait_for(lambda: p.poll() is not None), "xclip still owns PRIMARY"
        assert c.read(XCLIP, "-o", "-selection", "primary", "-t", "STRING") == (0, b"newer")
        # A text too large for one request: xclip sends it in pieces.
        big = "".join("%07d Größe 日本語\n" % i for i in range(100000))
        p = c.own([XCLIP, "-i", "-selection", "primary", "-quiet"], big.encode())
        assert wait_for(lambda: b.d.get_selection_owner(Xatom.PRIMARY) not in (root, 0))
        b.deactivate()
        assert wait_for(lambda: b.clip_unicode() == big.replace("\n", "\r\n"), timeout=20), "no big text"
        assert b.d.screen().root.get_full_property(b.atom("WIN_CLIPBOARD"), 0) is None
        assert b.alive()
        # Windows copies again: the server takes PRIMARY back from it.
        b.put_text("newer again")
        b.activate()
        assert wait_for(lambda: b.d.get_selection_owner(Xatom.PRIMARY) == root)
    if XSEL:
        p = c.own([XSEL, "-i", "-p", "-n"], b"from xsel")
        assert wait_for(lambda: b.d.get_selection_owner(Xatom.PRIMARY) not in (root, 0))
        b.deactivate()
        assert wait_for(lambda: b.clip_text() == "from xsel"), b.clip_text()
        p.kill()
finally:
    c.close()
    b.close()

if XCLIP:
    # The CLIPBOARD selection, as desktop programs use it.
    b = Bridge({"ClipboardSelection": "CLIPBOARD", "ClipboardTarget": "STRING"})
    c = Clients(b)
    try:
        b.put_text("clipboard selection")
        assert c.read(XCLIP, "-o", "-selection", "clipboard", "-t", "STRING") == (0, b"clipboard selection")
        code, out = c.read(XCLIP, "-o", "-selection", "primary", "-t", "STRING")
        assert code != 0
        p = c.own([XCLIP, "-i", "-selection", "clipboard", "-t", "STRING", "-quiet"], euc("貼り付け"))
        assert wait_for(lambda: b.d.get_selection_owner(b.atom("CLIPBOARD")) != b.d.screen().root)
        b.deactivate()
        assert wait_for(lambda: b.clip_text() == "貼り付け"), b.clip_text()
    finally:
        c.close()
        b.close()
print("clipboard clients: ok")
