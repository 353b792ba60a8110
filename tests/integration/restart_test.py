"""The server menu's restart: the restart program the profile names
("ServerRestart", shipped in the installation directory) waits for the
server to end and starts it again with its command line and profile, so
that clients find a new server on the same display. A restart program that
cannot be started is reported in a box and the log, and the server keeps
running."""
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from host_control import Control, start_server  # noqa: E402
from rawx import RawX  # noqa: E402
from wm_common import wait_for  # noqa: E402
from xtharness import install_dir  # noqa: E402

IDOK = 1
RESTART = 4176


def restart(ctl):
    ctl("msgbox %d" % IDOK)  # "this ends the X session"
    ctl("sysmenu %s %d" % (ctl.main_window()["hwnd"], RESTART))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended.
    return open("/proc/%d/stat" % pid).read().split(") ")[1][0] != "Z"


assert os.access(os.path.join(install_dir(), "DIZUZEZU.EXE"), os.X_OK)


def restart_and_serve(program=None):
    """Restarts a server through the restart program (or a wrapper that
    starts it late, when the server has gone already) and checks that a new
    server with the same command line serves the display."""
    profile = {"Extensions": "0"}
    if program:
        profile["ServerRestart"] = program
    srv = start_server(profile=profile)
    srv.args = ["-s", "7"]  # a screen-saver time-out of 7 minutes, to be kept
    srv.start()
    ctl = Control(srv.control_path)
    new_pid = None
    try:
        old_pid = srv.proc.pid
        mark = os.path.join(srv.tmp, "profiles", ".harness.lock")
        restart(ctl)
        ctl.close()
        assert srv.proc.wait(15) == 0, srv.log_text()
        # A new server holds the profile and serves the display.
        assert wait_for(lambda: os.path.exists(mark) and open(mark).read().strip().isdigit()
                        and int(open(mark).read()) != old_pid, timeout=15.0), srv.log_text()
        new_pid = int(open(mark).read())
        args = open("/proc/%d/cmdline" % new_pid, "rb").read().split(b"\0")[:-1]
        assert args[1:] == [b":%d" % srv.display, b"-profile", b"harness", b"-s", b"7", b"-restart"], args
        x = None
        deadline = time.time() + 15
        while x is None:
            try:
                x = RawX(srv.display)
            except OSError:
                assert time.time() < deadline, srv.log_text()
                time.sleep(0.1)
        p = x.roundtrip(108)  # GetScreenSaver: the command line's time-out
        assert p[0] == 1 and int.from_bytes(p[8:10], "little") == 420, p[:12]
        x.close()
    finally:
        if new_pid and alive(new_pid):
            os.kill(new_pid, signal.SIGTERM)
            assert wait_for(lambda: not alive(new_pid), timeout=10.0)
        srv.close()


restart_and_serve()
# The restart program starts only after the server has ended: it must still
# find out that its server has gone, not wait for its new parent.
late = tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False)
late.write("#!/bin/sh\nsleep 0.5\nexec %s \"$@\"\n" % os.path.join(install_dir(), "DIZUZEZU.EXE"))
late.close()
os.chmod(late.name, 0o755)
try:
    restart_and_serve(late.name)
finally:
    os.unlink(late.name)

# A restart program that is not there: said so, and the server goes on.
srv = start_server(profile={"Extensions": "0", "ServerRestart": "/nonexistent/DIZUZEZU.EXE"}).start()
ctl = Control(srv.control_path)
try:
    restart(ctl)
    assert wait_for(lambda: any("/nonexistent/DIZUZEZU.EXE" in line for line in ctl("msgboxes")), timeout=5.0)
    time.sleep(0.3)
    assert srv.alive()
    assert "再起動プログラム /nonexistent/DIZUZEZU.EXE を実行できません" in srv.log_text()
    x = RawX(srv.display)
    assert x.roundtrip(43)[0] == 1
    x.close()
finally:
    ctl.close()
    srv.close()
print("restart: ok")
