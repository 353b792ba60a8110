"""The configuration library takes part in the server's life: it makes the
TCP listener (its ordinal 16, for the display number the server offers) and
hears the server end (ordinal 6), which frees the profile: the in-use mark
the library keeps in the profile directory is gone once the server has
terminated in order."""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from rawx import RawX  # noqa: E402
from xtharness import XtServer  # noqa: E402

# ServerOptions 0x20: terminate when the last client leaves.
with XtServer(profile={"Extensions": "0", "ServerOptions": str(0x15 | 0x20)}) as srv:
    mark = os.path.join(srv.tmp, "profiles", ".harness.lock")
    assert os.path.exists(mark)
    assert 'profile "harness": TCP listener for display %d' % srv.display in srv.log_text(), srv.log_text()
    x = RawX(srv.display)
    tcp = socket.create_connection(("127.0.0.1", 6000 + srv.display), timeout=10)
    tcp.close()
    assert x.roundtrip(43)[0] == 1
    x.close()
    try:
        assert srv.proc.wait(15) == 0, srv.log_text()
    except subprocess.TimeoutExpired:
        raise AssertionError("the server did not terminate\n" + srv.log_text())
    assert not os.path.exists(mark), os.listdir(os.path.join(srv.tmp, "profiles"))
print("config library: ok")
