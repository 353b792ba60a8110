"""The temporary FON files of font-server fonts live in a private directory
of the server's in the temporary folder, which goes at reset and when the
server ends; what a killed server left is removed by the next server of
the same user at start, while the directory of a server that still runs
is left alone; a server ended by SIGTERM, SIGINT or SIGHUP removes its own
at once."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)

from Xlib import display, error  # noqa: E402

from fontserver import FontServer, one_byte_font  # noqa: E402
from wm_common import wait_for  # noqa: E402
from xtharness import XtServer, install_dir  # noqa: E402

MISC = os.path.join(install_dir(), "fonts", "misc")
font = one_byte_font()


def fon_dirs(tmp, pid):
    return [n for n in os.listdir(tmp) if n.startswith("xtavrin-fon-%d-" % pid)]


def open_server_font(srv, fs):
    """A client with the font server's font open; its FON file is there."""
    d = display.Display(srv.display_name)
    d.set_font_path([MISC, fs.element])
    d.open_font(font.name).query()
    d.sync()
    return d


def settled(srv):
    """A connection is answered once the server has started in full (stale
    directories are removed before), not merely listens."""
    display.Display(srv.display_name).close()


def has_fon(tmp, pid):
    dirs = fon_dirs(tmp, pid)
    return len(dirs) == 1 and any(n.endswith(".FON") for n in os.listdir(os.path.join(tmp, dirs[0])))


tmp = tempfile.mkdtemp(prefix="xt-tmpdir-")
fs = FontServer([font]).start()
try:
    # Left by a server that died, and one of a process that still runs.
    dead = subprocess.Popen(["true"])
    dead.wait()
    for pid, tag in ((dead.pid, "abcdef"), (os.getpid(), "ghijkl")):
        path = os.path.join(tmp, "xtavrin-fon-%d-%s" % (pid, tag))
        os.mkdir(path, 0o700)
        open(os.path.join(path, "X0001.FON"), "wb").close()

    env = {"TMPDIR": tmp}
    srv = XtServer(profile={"Extensions": "0"}, env=env).start()
    try:
        pid = srv.proc.pid
        settled(srv)
        assert fon_dirs(tmp, dead.pid) == [], os.listdir(tmp)
        assert fon_dirs(tmp, os.getpid()) != []
        d = open_server_font(srv, fs)
        assert has_fon(tmp, pid), os.listdir(tmp)
        # The last client leaving resets the server: the directory goes.
        d.close()
        assert wait_for(lambda: fon_dirs(tmp, pid) == [], timeout=10.0), os.listdir(tmp)
        d = open_server_font(srv, fs)
        assert has_fon(tmp, pid)
        # Killed: everything stays behind.
        srv.proc.send_signal(signal.SIGKILL)
        srv.proc.wait(10)
        try:
            d.close()
        except error.ConnectionClosedError:
            pass
        assert has_fon(tmp, pid)
    finally:
        srv.close()

    # The next server removes it; this one ends in order when its last
    # client leaves, and takes its own along.
    srv = XtServer(profile={"Extensions": "0", "ServerOptions": str(0x15 | 0x20)}, env=env).start()
    try:
        second = srv.proc.pid
        d = open_server_font(srv, fs)
        assert fon_dirs(tmp, pid) == [], os.listdir(tmp)
        assert has_fon(tmp, second)
        d.close()
        assert srv.proc.wait(15) == 0
        assert fon_dirs(tmp, second) == [], os.listdir(tmp)
    finally:
        srv.close()
    assert fon_dirs(tmp, os.getpid()) != []

    # A termination signal ends the server at once, its files with it.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        srv = XtServer(profile={"Extensions": "0"}, env=env).start()
        try:
            d = open_server_font(srv, fs)
            assert has_fon(tmp, srv.proc.pid)
            srv.proc.send_signal(sig)
            assert srv.proc.wait(5) == 0, sig
            assert fon_dirs(tmp, srv.proc.pid) == [], (sig, os.listdir(tmp))
            try:
                d.close()
            except error.ConnectionClosedError:
                pass
        finally:
            srv.close()
finally:
    fs.stop()
    shutil.rmtree(tmp, ignore_errors=True)
print("temporary FON files: ok")
