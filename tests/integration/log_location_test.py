"""The log's place: a relative LogFile (the default XLOG.TXT) is written into
the profile directory, an absolute one where it says, never into the
directory the server was started from; lines logged before the profile is
read (an invalid command line) go where the profile then puts the log; and a
LogFile changed while the server runs takes the lines from then on."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from Xlib import display  # noqa: E402
from host_control import Control, apply_profile, set_profile, start_server  # noqa: E402
from xtharness import XtServer  # noqa: E402


def read_when(path, text, timeout=15):
    """The file's text once it holds `text` (or the time is up)."""
    deadline = time.time() + timeout
    got = ""
    while text not in got and time.time() < deadline:
        time.sleep(0.05)
        if os.path.exists(path):
            got = open(path, encoding="utf-8", errors="replace").read()
    return got


start_dir = tempfile.mkdtemp(prefix="xt-cwd-")
os.chdir(start_dir)
# (LogFile of the profile or None for the harness's absolute one, extra
# arguments, the lines the log must hold)
cases = [
    ("XLOG.TXT", [], ["Vendor:"]),
    ("early.txt", ["-p"], ["Invalid command line arguments", "Vendor:"]),
    (None, ["-p"], ["Invalid command line arguments", "Vendor:"]),
]
for name, args, lines in cases:
    srv = XtServer(shipped=True, args=args, profile={"LogFile": name} if name else {}).start()
    try:
        display.Display(srv.display_name).close()
        log = os.path.join(srv.tmp, "profiles", name) if name else srv.log_path
        text = read_when(log, lines[-1])
        assert os.path.exists(log), (name, os.listdir(os.path.join(srv.tmp, "profiles")), os.listdir(start_dir))
        for line in lines:
            assert line in text, (name, line, text)
        # Each line once: the early ones are not written twice.
        assert text.count(lines[0]) == 1, text
        assert os.listdir(start_dir) == [], (name, os.listdir(start_dir))
    finally:
        srv.close()

srv = start_server(shipped=True).start()
try:
    ctl = Control(srv.control_path)
    second = os.path.join(srv.tmp, "second.txt")
    set_profile(srv, LogFile=second)
    apply_profile(ctl)
    # The last client leaving resets the server, which says so.
    display.Display(srv.display_name).close()
    assert "Server Reset" in read_when(second, "Server Reset"), srv.log_text()
    assert "Server Reset" not in open(srv.log_path, encoding="utf-8", errors="replace").read()
finally:
    srv.close()
os.rmdir(start_dir)
print("log location: ok")
