"""The automatic drawing-optimisation run that the profile asks for
(TuningState 6) over the real server: at the first pass of the request
loop every operation is measured in its three modes (operation 3 with the
wide polyline, 11, first), the first strictly fastest mode is chosen and
the run writes the chosen modes to the profile's DrawingOperation keys with
the tuning state back at 0; the server then resets and serves clients.
Measurements are shortened (XT_TUNE_MS) and checked for sense, not speed."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import display  # noqa: E402
from xtharness import XtServer  # noqa: E402

ORDER = [9, 10, 0, 1, 2, 11, 3, 4, 5, 6, 7, 8]

srv = XtServer(env={"XT_TUNE_MS": "20"}, timeout=60,
               profile={"TuningState": "6", "DrawingOperation0": "1", "DrawingOperation5": "0"})
srv.start()
try:
    prof = os.path.join(srv.tmp, "profiles", "harness.ini")
    deadline = time.time() + 60
    while "TuningState=0" not in open(prof).read() and time.time() < deadline:
        time.sleep(0.2)
    d = display.Display(srv.display_name)  # served after the run
    assert d.intern_atom("XT_OPTIMISE_ALIVE") > 68
    log = srv.log_text()
    runs = [tuple(int(v) for v in m) for m in re.findall(r"Operation = (\d+) Mode = (\d+) Perf = (-?\d+)", log)]
    # Every operation in the run's order, each in modes 0, 1, 2.
    assert [op for op, mode, _ in runs[::3]] == ORDER, runs
    assert all([mode for _, mode, _ in runs[i:i + 3]] == [0, 1, 2] for i in range(0, len(runs), 3)), runs
    assert all(perf > 0 for _, _, perf in runs), "a mode measured nothing: %r" % runs
    best = {}
    for i in range(0, len(runs), 3):
        perfs = [p for _, _, p in runs[i:i + 3]]
        best[runs[i][0]] = perfs.index(max(perfs))  # the first of the strictly largest
    text = open(prof).read()
    stored = {int(k): int(v) for k, v in re.findall(r"^DrawingOperation(\d+)=(\d+)", text, re.M)}
    for op in range(12):
        assert stored.get(op) == best[op], (op, stored, best)
    assert re.search(r"^TuningState=0", text, re.M), text
    d.close()
finally:
    srv.stop()
print("optimise: ok")
