"""Drawing-optimisation runs over the real server. The automatic run that
the profile asks for (TuningState 6) and the optimisation dialog of
"-optimize" measure every operation in its three modes (operation 3 with
the wide polyline, 11, first), choose the first strictly fastest mode and
write the chosen modes to the profile's DrawingOperation keys; the dialog
closed in the middle keeps what was tuned so far. Measurements are
shortened (XT_TUNE_MS) and checked for sense, not speed."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import display  # noqa: E402
from xtharness import XtServer  # noqa: E402

from host_control import Control, start_server  # noqa: E402

ORDER = [9, 10, 0, 1, 2, 11, 3, 4, 5, 6, 7, 8]
MEASURED = re.compile(r"Operation = (\d+) Mode = (\d+) Perf = (-?\d+)")


def measured(log):
    return [tuple(int(v) for v in m) for m in MEASURED.findall(log)]


def check_runs(runs, order):
    """Each operation in order, each in modes 0, 1, 2, every result
    positive; the best mode of each operation measured."""
    assert [op for op, mode, _ in runs[::3]] == order, runs
    assert all([mode for _, mode, _ in runs[i:i + 3]] == [0, 1, 2] for i in range(0, len(runs), 3)), runs
    assert all(perf > 0 for _, _, perf in runs), "a mode measured nothing: %r" % runs
    best = {}
    for i in range(0, len(runs), 3):
        perfs = [p for _, _, p in runs[i:i + 3]]
        best[runs[i][0]] = perfs.index(max(perfs))  # the first of the strictly largest
    return best


def stored_modes(path):
    text = open(path).read()
    return {int(k): int(v) for k, v in re.findall(r"^DrawingOperation(\d+)=(\d+)", text, re.M)}, text


def wait_exit(srv, timeout=60):
    deadline = time.time() + timeout
    while srv.proc.poll() is None and time.time() < deadline:
        time.sleep(0.1)
    assert srv.proc.poll() is not None, "the optimisation run did not end"


# The dialog run of "-optimize" (with a second flag, so that the profile's
# single-window mode holds), to its end: the server then terminates.
srv = XtServer(args=["-optimize", "-restart"], wait_ready=False, env={"XT_TUNE_MS": "20"},
               profile={"DrawingFeatures": "2"})
srv.start()
try:
    wait_exit(srv)
    log = srv.log_text()
    assert "DialogBox 400 runs" in log
    best = check_runs(measured(log), ORDER)
    stored, text = stored_modes(os.path.join(srv.tmp, "profiles", "harness.ini"))
    assert stored == best, (stored, best)
    # Bit 0x2 of the feature word is cleared at the end of the run.
    features = int(re.search(r"^DrawingFeatures=(\d+)", text, re.M).group(1))
    assert features & 0x2 == 0, features
finally:
    srv.stop()

# Closed in the middle: what was measured is kept, the rest stays as it was.
srv = start_server(profile={"DrawingOperation8": "2", "DrawingOperation7": "1", "DrawingFeatures": "2"},
                   env={"XT_TUNE_MS": "20"})
srv.args = ["-optimize", "-restart"]
srv.wait_ready = False
srv.start()
ctl = Control(srv.control_path)
try:
    deadline = time.time() + 30
    while "Operation = 0 Mode = 2" not in srv.log_text() and time.time() < deadline:
        time.sleep(0.05)
    dialog = [w for w in ctl.windows() if w["title"] == "サーバの最適化"]
    assert dialog and "visible" in dialog[0]["flags"], ctl.windows()
    labels = {line.split("\t")[0]: line.split("\t")[3] for line in ctl("dlgitems " + dialog[0]["hwnd"])}
    assert labels["460"] == "Thin Dashed Lines" and labels["470"] == "Complex Fills", labels
    ctl("dlgclick %s 2" % dialog[0]["hwnd"])
    wait_exit(srv)
    runs = measured(srv.log_text())
    done = [op for op, _, _ in runs[::3]]
    assert done == ORDER[:len(done)] and 3 <= len(done) < len(ORDER), done
    best = check_runs(runs, done)
    stored, text = stored_modes(os.path.join(srv.tmp, "profiles", "harness.ini"))
    for op in done:
        assert stored[op] == best[op], (op, stored, best)
    assert stored[8] == 2 and stored[7] == 1, stored
    features = int(re.search(r"^DrawingFeatures=(\d+)", text, re.M).group(1))
    assert features & 0x2 == 0, features
finally:
    ctl.close()
    srv.stop()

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
    best = check_runs(measured(srv.log_text()), ORDER)
    stored, text = stored_modes(prof)
    assert stored == best, (stored, best)
    assert re.search(r"^TuningState=0", text, re.M), text
    d.close()
finally:
    srv.stop()
print("optimise: ok")
