"""xlsatoms lists the predefined atoms of a fresh server."""
import subprocess
import sys

sys.path.insert(0, __import__("os").path.join(__import__("os").path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

with XtServer() as srv:
    out = subprocess.run(["xlsatoms", "-display", srv.display_name, "-range", "1-68"],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    lines = [l.split("\t") for l in out.stdout.splitlines() if l.strip()]
    names = {int(a): n for a, n in lines}
    assert names[1] == "PRIMARY", names
    assert names[39] == "WM_NAME"
    assert names[68] == "WM_TRANSIENT_FOR"
    assert len(names) == 68, len(names)
print("ok")
