"""Extensions switched off and on while the server runs, as the settings
apply a changed "Extensions" value: a client watching ListExtensions and
QueryExtension sees XTEST and SYNC go and come back with the same opcode
and codes, a request to a removed one is BadRequest, a client asleep in a
SYNC Await is woken when the counter goes, and nothing asks for a restart.
The XIE library stays loaded while clients are connected and is unloaded
when it is switched off with none; LBX changes only with the server."""
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import display  # noqa: E402

from host_control import Control, apply_profile, set_profile, start_server  # noqa: E402
from rawx import RawX  # noqa: E402
from wm_common import wait_for  # noqa: E402
from xtharness import install_dir  # noqa: E402

SHAPE, XTEST, XIE, SYNC, LBX = 0x1, 0x2, 0x4, 0x10, 0x400
IDYES, IDNO = 6, 7
BAD_REQUEST = 1
FAR = 600000  # ms


def query(x, name):
    """QueryExtension over the raw connection: (present, major, event, error)."""
    p = x.roundtrip(98, 0, struct.pack("<HH", len(name), 0) + name.encode())
    return p[8], p[9], p[10], p[11]


def xie_mapped(srv):
    return any(line.rstrip().endswith("/xie.dll") for line in open("/proc/%d/maps" % srv.proc.pid))


def msgbox_texts(ctl):
    return [line.split("\t")[2] for line in ctl("msgboxes")]


# An installation directory with the stand-in XIE library beside the rest.
inst = tempfile.mkdtemp(prefix="xt-install-")
for name in os.listdir(install_dir()):
    os.symlink(os.path.join(install_dir(), name), os.path.join(inst, name))
os.symlink(os.path.join(os.environ.get("XT_FIXTURE_DIR", os.path.join(install_dir(), "..", "test-fixtures")),
                        "xie.dll"), os.path.join(inst, "xie.dll"))
srv = start_server(profile={"Extensions": str(SHAPE | XTEST | SYNC | XIE)}, env={"XT_INSTALL_DIR": inst})
srv.args = ["-audit", "2"]  # disconnections are logged
srv.start()
ctl = Control(srv.control_path)
try:
    d = display.Display(srv.display_name)
    names = set(d.list_extensions())
    assert {"XTEST", "SYNC", "XIE", "SHAPE"} <= names, names
    before = {n: d.query_extension(n) for n in ("XTEST", "SYNC")}
    codes = {n: (q.major_opcode, q.first_event, q.first_error) for n, q in before.items()}
    assert xie_mapped(srv)

    # A client asleep until SERVERTIME reaches a time far ahead.
    sleeper = RawX(srv.display)
    sync_major = codes["SYNC"][0]
    sleeper.roundtrip(sync_major, 0, struct.pack("<BBxx", 3, 0))  # Initialize
    p = sleeper.roundtrip(sync_major, 1)  # ListSystemCounters
    counter = struct.unpack("<I", p[32:36])[0]
    p = sleeper.roundtrip(sync_major, 5, struct.pack("<I", counter))  # QueryCounter
    now = (struct.unpack("<i", p[8:12])[0] << 32) | struct.unpack("<I", p[12:16])[0]
    wake = now + FAR
    sleeper.send(sync_major, 7, struct.pack("<IIiIIiI", counter, 0, wake >> 32, wake & 0xFFFFFFFF, 2, 0, 0))
    sleeper.send(43)  # GetInputFocus: answered only once the Await is over
    try:
        sleeper.read(timeout=0.5)
        raise AssertionError("the Await did not block")
    except TimeoutError:
        pass

    # XTEST and SYNC off, with clients connected: the question, then at once.
    set_profile(srv, Extensions=str(SHAPE | XIE))
    ctl("msgbox %d" % IDYES)
    apply_profile(ctl)
    assert wait_for(lambda: not {"XTEST", "SYNC"} & set(d.list_extensions()), timeout=5.0), d.list_extensions()
    assert d.query_extension("XTEST") is None and d.query_extension("SYNC") is None
    assert any(t.startswith("X extensionを閉じようとしています") for t in msgbox_texts(ctl)), msgbox_texts(ctl)
    # The sleeper is told the counter went (CounterNotify, destroyed) and
    # goes on.
    p = sleeper.reply()
    assert p[0] == 1, p[:2]
    notify = [e for e in sleeper.events if e[0] & 0x7F == codes["SYNC"][1]]
    assert notify and notify[0][30] == 1, sleeper.events
    # A request to a removed extension is a bad request.
    p = sleeper.roundtrip(codes["XTEST"][0], 0, struct.pack("<BxH", 2, 2))
    assert (p[0], p[1], p[10]) == (0, BAD_REQUEST, codes["XTEST"][0]), p[:12]
    assert "change of Extensions" not in srv.log_text()

    # On again: the same numbers, and both work.
    set_profile(srv, Extensions=str(SHAPE | XTEST | SYNC | XIE))
    apply_profile(ctl)
    assert wait_for(lambda: {"XTEST", "SYNC"} <= set(d.list_extensions()), timeout=5.0), d.list_extensions()
    for n in ("XTEST", "SYNC"):
        q = d.query_extension(n)
        assert (q.major_opcode, q.first_event, q.first_error) == codes[n], (n, codes[n])
        assert query(sleeper, n) == (1,) + codes[n]
    p = sleeper.roundtrip(codes["XTEST"][0], 0, struct.pack("<BxH", 2, 2))  # GetVersion
    assert p[0] == 1, p[:2]
    p = sleeper.roundtrip(sync_major, 1)  # one SERVERTIME, the new one
    assert struct.unpack("<I", p[8:12])[0] == 1, p[:12]
    assert "change of Extensions" not in srv.log_text()

    # LBX follows the mask only at start-up: counted, and the restart
    # question answered No.
    set_profile(srv, Extensions=str(SHAPE | XTEST | SYNC | XIE | LBX))
    ctl("msgbox %d" % IDNO)
    apply_profile(ctl)
    assert wait_for(lambda: "change of Extensions" in srv.log_text(), timeout=5.0)
    assert "LBX" not in d.list_extensions()
    assert any("再起動しますか" in t for t in msgbox_texts(ctl))

    # XIE off with clients connected: gone, its library kept.
    set_profile(srv, Extensions=str(SHAPE | XTEST | SYNC))
    ctl("msgbox %d" % IDYES)
    apply_profile(ctl)
    assert wait_for(lambda: "XIE" not in d.list_extensions(), timeout=5.0)
    assert xie_mapped(srv)
    set_profile(srv, Extensions=str(SHAPE | XTEST | SYNC | XIE))
    apply_profile(ctl)
    assert wait_for(lambda: "XIE" in d.list_extensions(), timeout=5.0)
    # With no client left, off again: the library goes.
    gone = srv.log_text().count("disconnected")
    sleeper.close()
    d.close()
    assert wait_for(lambda: srv.log_text().count("disconnected") == gone + 2, timeout=5.0)
    set_profile(srv, Extensions=str(SHAPE | XTEST | SYNC))
    apply_profile(ctl)
    assert wait_for(lambda: not xie_mapped(srv), timeout=5.0)
    assert srv.alive()
    d = display.Display(srv.display_name)
    assert "XIE" not in d.list_extensions() and "XTEST" in d.list_extensions()
    d.close()
finally:
    ctl.close()
    srv.close()
    shutil.rmtree(inst, ignore_errors=True)
print("extension switch: ok")
