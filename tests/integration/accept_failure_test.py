"""A connection the server cannot accept (here: it has no descriptor left)
is reported in warning 1450 and the TCP listener is made again, which
refuses the connection instead of offering it over and over; once
descriptors are free again new clients come in over TCP as before."""
import os
import resource
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import display  # noqa: E402

from host_control import Control, start_server  # noqa: E402
from wm_common import wait_for  # noqa: E402

WARNING = "XTavrinが新しいクライアントを拒否しました"


def warnings(ctl):
    return [line for line in ctl("msgboxes") if WARNING in line]


srv = start_server(profile={"Extensions": "0"}).start()
ctl = Control(srv.control_path)
try:
    pid = srv.proc.pid
    ctl("ping")  # the channel's own connection is in before the limit
    limits = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    # No descriptor left for an accepted connection: the limit is the
    # lowest number free.
    used = {int(f) for f in os.listdir("/proc/%d/fd" % pid)}
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (min(set(range(len(used) + 1)) - used), limits[1]))
    try:
        peer = socket.create_connection(("127.0.0.1", 6000 + srv.display), timeout=10)
        peer.close()
    except ConnectionResetError:
        pass  # refused while it was still being made
    assert wait_for(lambda: warnings(ctl), timeout=5.0), ctl("msgboxes")
    # Not offered again and again.
    shown = len(warnings(ctl))
    time.sleep(0.5)
    assert len(warnings(ctl)) == shown, "the warning keeps coming"
    resource.prlimit(pid, resource.RLIMIT_NOFILE, limits)
    d = display.Display("127.0.0.1:%d" % srv.display)
    d.get_input_focus()
    d.close()
    assert srv.alive()
finally:
    ctl.close()
    srv.close()
print("accept failure: ok")
