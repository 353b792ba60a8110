"""A relative LogFile (the default XLOG.TXT) is written into the profile
directory, never into the directory the server was started from."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from Xlib import display  # noqa: E402
from xtharness import XtServer  # noqa: E402

start_dir = tempfile.mkdtemp(prefix="xt-cwd-")
os.chdir(start_dir)
srv = XtServer(shipped=True, profile={"LogFile": "XLOG.TXT"}).start()
try:
    display.Display(srv.display_name).close()
    log = os.path.join(srv.tmp, "profiles", "XLOG.TXT")
    assert os.path.exists(log), os.listdir(os.path.join(srv.tmp, "profiles"))
    assert "Vendor:" in open(log, encoding="utf-8", errors="replace").read()
    assert os.listdir(start_dir) == [], os.listdir(start_dir)
finally:
    srv.close()
    os.rmdir(start_dir)
print("log location: ok")
