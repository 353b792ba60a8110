"""Real programs on both sides of the clipboard under the shipped profile,
which links PRIMARY and CLIPBOARD: xclip, xsel, a GTK3 and a Qt5 program,
each with ASCII, Latin-1, Japanese and mixed text and a text larger than
one request (over 256 KB, which they send in pieces, INCR). What one of
them selects or copies arrives on the Windows clipboard exactly; what
Windows holds, each of them pastes exactly."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from clipboard_common import Bridge, wait_for  # noqa: E402

TOOLKIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "clipboard_toolkit.py")
XCLIP, XSEL = shutil.which("xclip"), shutil.which("xsel")


def has_module(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True).returncode == 0


LARGE = "".join("line %05d: Größe, café; 日本語のテキスト ｶﾀｶﾅ and ASCII\n" % i for i in range(5000))
assert len(LARGE.encode()) > 256 * 1024
TEXTS = [
    ("ASCII", "plain text\nsecond line\twith a tab"),
    ("Latin-1", "Größe, Äpfel, café, naïve: ½ × ÿ"),
    ("Japanese", "日本語のテキスト ｶﾀｶﾅ\nかな漢字"),
    ("mixed", "Grüße — 日本語 € 😀"),
    ("large", LARGE),
]

PROGRAMS = []
if XCLIP:
    PROGRAMS.append("xclip")
if XSEL:
    PROGRAMS.append("xsel")
if has_module("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"):
    PROGRAMS.append("gtk")
if has_module("import PyQt5.QtWidgets"):
    PROGRAMS.append("qt")
if not PROGRAMS:
    print("clipboard owners: skipped (no xclip, xsel, GTK3 or Qt5)")
    sys.exit(0)


class Programs:
    def __init__(self, bridge):
        self.b = bridge
        self.env = dict(os.environ, DISPLAY=bridge.srv.display_name, QT_QPA_PLATFORM="xcb", QT_X11_NO_MITSHM="1",
                        NO_AT_BRIDGE="1")
        self.path = os.path.join(bridge.tmp, "text.txt")
        self.started = []

    def own(self, program, selection, text):
        """Starts `program` owning the selection with the text."""
        if program in ("gtk", "qt"):
            with open(self.path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
            p = subprocess.Popen([sys.executable, TOOLKIT, program, "own", selection, self.path], env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.started.append(p)
            assert p.stdout.readline() == b"owned\n", program
        else:
            args = [XCLIP, "-i", "-selection", selection, "-quiet"] if program == "xclip" else \
                [XSEL, "-i", "-p" if selection == "primary" else "-b", "-n"]
            p = subprocess.Popen(args, env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            self.started.append(p)
            p.stdin.write(text.encode())
            p.stdin.close()
        atom = self.b.atom(selection.upper())
        assert wait_for(lambda: self.b.d.get_selection_owner(atom) not in (0, self.b.d.screen().root), timeout=10), \
            (program, selection)
        return p

    def read(self, program, selection):
        """What `program` pastes from the selection."""
        if program in ("gtk", "qt"):
            # A toolkit gives up after a few seconds of its own; on a busy
            # machine its start-up may eat them: it is asked once more.
            for _ in range(2):
                subprocess.run([sys.executable, TOOLKIT, program, "read", selection, self.path], env=self.env,
                               stderr=subprocess.DEVNULL, timeout=60, check=True)
                with open(self.path, encoding="utf-8", newline="") as f:
                    text = f.read()
                if text:
                    break
            return text
        args = [XCLIP, "-o", "-selection", selection] if program == "xclip" else \
            [XSEL, "-o", "-p" if selection == "primary" else "-b"]
        r = subprocess.run(args, env=self.env, capture_output=True, timeout=30)
        return r.stdout.decode("utf-8", errors="replace")

    def stop(self, p):
        if p.poll() is None:
            p.kill()
        p.wait(10)

    def close(self):
        for p in self.started:
            self.stop(p)


b = Bridge(shipped=True)
programs = Programs(b)
try:
    failures = []
    for n, program in enumerate(PROGRAMS):
        for k, (name, text) in enumerate(TEXTS):
            # Copied (CLIPBOARD) and selected (PRIMARY) by turns.
            selection = "clipboard" if (n + k) % 2 == 0 else "primary"
            # X to Windows: the program owns the selection; leaving the
            # server brings its text over.
            b.ctl("clipempty")
            b.activate()
            p = programs.own(program, selection, text)
            b.deactivate()
            want = text.replace("\n", "\r\n")
            if not wait_for(lambda: b.clip_unicode() == want, timeout=10):
                got = b.clip_unicode()
                failures.append("%s %s %s to Windows: %r" % (program, selection, name, got and got[:60]))
            programs.stop(p)
            # Windows to X: another Windows program copies; back in the
            # server, the program pastes it.
            b.put_unicode(want)
            b.activate()
            got = programs.read(program, selection)
            if got != text:
                failures.append("%s %s %s from Windows: %r" % (program, selection, name, got[:60]))
            b.deactivate()
    assert not failures, "\n".join(failures)
    assert b.alive()
finally:
    programs.close()
    b.close()
print("clipboard owners: ok (%s)" % ", ".join(PROGRAMS))
