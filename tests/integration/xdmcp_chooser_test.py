"""The XDMCP host chooser against display managers of the test's own on
loopback UDP sockets, played as a user plays it through the control channel
(mouse clicks on rows and buttons, keys): an indirect query lists each
willing manager once with its status, drawn on the desktop; time-outs resend
the query while the list waits; a click on empty space disables OK, a click
on a line enables it; OK sends the Request to that manager at once, and
Accept and Manage start the session, whose end starts the query again;
Cancel leaves the query going and the next Willing opens the list again; F1
and the Help button ask for help context 132; a double click chooses. A
broadcast query (in a network namespace of its own, on the loopback
network's broadcast address) and auto-choose (profile DisplayManagementOptions
bit 0x1, no dialog at all) end the test. Every packet's fields are checked."""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_control import Control, dialog_items as items, read_png, start_server
from wm_common import wait_for
from xdmcp_common import (ACCEPT, BROADCAST_QUERY, INDIRECT_QUERY, MANAGE, REQUEST, WILLING, Manager, a8, c32)

from Xlib import display as xdisplay

TITLE = "ディスプレイマネージャの選択"
AUTHORIZATIONS = [b"MIT-MAGIC-COOKIE-1", b"XDM-AUTHORIZATION-1", b"XC-QUERY-SECURITY-1"]


class Fields:
    """Reads a packet body field by field; `end` checks nothing is left."""

    def __init__(self, body):
        self.b, self.p = body, 0

    def take(self, n):
        assert self.p + n <= len(self.b), ("short packet", self.b)
        self.p += n
        return self.b[self.p - n:self.p]

    def card(self, n):
        return int.from_bytes(self.take(n), "big")

    def array8(self):
        return self.take(self.card(2))

    def array16(self):
        return [self.card(2) for _ in range(self.card(1))]

    def arrays(self):
        return [self.array8() for _ in range(self.card(1))]

    def end(self):
        assert self.p == len(self.b), ("bytes left over", self.b[self.p:])


def check_query(body):
    f = Fields(body)
    assert f.arrays() == [], "no authentication is offered"
    f.end()


def check_request(body, display):
    f = Fields(body)
    assert f.card(2) == display
    types, addresses = f.array16(), f.arrays()
    assert types and len(types) == len(addresses), (types, addresses)
    for t, a in zip(types, addresses):
        assert t == 0 and len(a) == 4, (t, a)  # internet addresses
    assert f.array8() == b"" and f.array8() == b""  # no authentication
    assert f.arrays() == AUTHORIZATIONS
    f.array8()  # manufacturer display ID
    f.end()


def check_manage(body, session, display):
    f = Fields(body)
    assert f.card(4) == session and f.card(2) == display
    assert f.array8() == b"Kelmoor/XTavrin/TrueColor"
    f.end()


class Peer(Manager):
    """A manager on an address of its own, answering the display that the
    first manager heard from."""

    def __init__(self, address, port=0, display=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.port = self.sock.getsockname()[1]
        self.display = display


def willing(m, host, status):
    m.send(WILLING, a8("") + a8(host) + a8(status))


def chooser(ctl, timeout=10):
    def find():
        for w in ctl.windows():
            if w["cls"] == "#32770" and w["title"] == TITLE and "visible" in w["flags"]:
                return w
        return None
    return wait_for(find, timeout)


def rows(ctl, hwnd):
    out = []
    for line in ctl("dlglist %s 5" % hwnd):
        index, selected, *texts = line.split("\t")
        out.append((selected == "1", tuple(texts)))
    return out




def children(ctl, hwnd):
    return {w["cls"] + ":" + w["title"]: w for w in ctl.windows() if w["parent"] == hwnd}


def help_calls(ctl):
    return [tuple(l.split("\t")[:2]) for l in ctl("helpcalls")]


def key(ctl, vk):
    ctl.batch(["key %d down" % vk, "key %d up" % vk])


def check_drawn(ctl, tmp, dialog):
    """The screenshot shows the list's lines and the buttons as a user
    sees them: the selected line in the highlight colour with light text, the
    other line's dark text, the header and each button's face and text, no
    character drawn as the missing-glyph box."""
    shot = os.path.join(tmp, "chooser.png")
    ctl("screenshot " + shot)
    _, _, px = read_png(shot)
    kids = children(ctl, dialog["hwnd"])

    def area(w):
        x, y, width, height = w["client"]
        return [px[y + j][x:x + width] for j in range(height)]

    listing = area(kids["SysListView32:ホスト"])
    navy = [sum(1 for p in row if p == (0, 0, 128)) for row in listing]
    band = [j for j, n in enumerate(navy) if n > len(listing[0]) // 2]
    assert len(band) >= 10, navy
    selected = listing[band[0]:band[-1] + 1]
    assert sum(1 for row in selected for p in row if p == (255, 255, 255)) > 30, "no text on the selected line"
    below = listing[band[-1] + 1:band[-1] + 1 + len(band)]
    assert sum(1 for row in below for p in row if p == (0, 0, 0)) > 30, "no text on the second line"
    above = listing[:band[0]]
    assert sum(1 for row in above for p in row if p == (192, 192, 192)) > 100, "no header"
    assert sum(1 for row in above for p in row if p == (0, 0, 0)) > 20, "no column names"
    for name in ("BUTTON:OK", "BUTTON:キャンセル", "BUTTON:ヘルプ(&H)"):
        face = area(kids[name])
        grey = sum(1 for row in face for p in row if p == (192, 192, 192))
        dark = sum(1 for row in face for p in row if p == (0, 0, 0))
        assert grey > len(face) * len(face[0]) // 3 and dark > 20, (name, grey, dark)
    label = area(kids["STATIC:ディスプレイマネージャを選択してください :"])
    assert sum(1 for row in label for p in row if p == (0, 0, 0)) > 50, "the label is not written"
    # Every character had a glyph: none was drawn as the missing-glyph box.
    missing = ctl("missingglyphs")
    assert missing[0] == "0", missing


def session_client(srv, tmp, cookie):
    path = os.path.join(tmp, "auth-%d" % srv.display)
    open(path, "wb").close()
    subprocess.run(["xauth", "-f", path, "add", srv.display_name, "MIT-MAGIC-COOKIE-1", cookie.hex()], check=True,
                   capture_output=True, timeout=30)
    os.environ["XAUTHORITY"] = path
    return xdisplay.Display(srv.display_name)


def indirect():
    tmp = tempfile.mkdtemp(prefix="xt-chooser-")
    alpha = Manager()
    srv = start_server()
    srv.args = ["-indirect", "127.0.0.1", "-port", str(alpha.port)]
    with srv:
        ctl = Control(srv.control_path)
        check_query(alpha.expect(INDIRECT_QUERY))
        beta = Peer("127.0.0.2", display=alpha.display)
        willing(alpha, "alpha", "Willing to manage")
        willing(beta, "beta", "2 users, load 0.5")
        willing(beta, "alpha", "the same host text again")
        dialog = chooser(ctl)
        assert dialog, ctl.windows()
        hwnd = dialog["hwnd"]
        want = [(True, ("alpha", "Willing to manage")), (False, ("beta", "2 users, load 0.5"))]
        assert wait_for(lambda: rows(ctl, hwnd) == want), rows(ctl, hwnd)
        it = items(ctl, hwnd)
        assert it[-1]["text"] == "ディスプレイマネージャを選択してください :"
        assert (it[1]["text"], it[2]["text"], it[9]["text"]) == ("OK", "キャンセル", "ヘルプ(&H)")
        assert "enabled" in it[1]["flags"]
        check_drawn(ctl, tmp, dialog)
        # A click on the desktop behind it leaves the list on top.
        ctl.batch(["move 10 700", "button left down", "button left up"])

        # The list waits: the query is resent at its time-out (each Willing
        # started the count again), and an answer adds no second line.
        check_query(alpha.expect(INDIRECT_QUERY, timeout=6))
        willing(alpha, "alpha", "Willing to manage")
        time.sleep(0.3)
        assert rows(ctl, hwnd) == want

        # Empty space: no line, OK disabled; a line: OK enabled.
        ctl("dlgselect %s 5 -1" % hwnd)
        assert wait_for(lambda: "disabled" in items(ctl, hwnd)[1]["flags"]), items(ctl, hwnd)
        assert all(not s for s, _ in rows(ctl, hwnd))
        ctl("dlgselect %s 5 1" % hwnd)
        assert wait_for(lambda: "enabled" in items(ctl, hwnd)[1]["flags"]), items(ctl, hwnd)
        assert rows(ctl, hwnd)[1][0]
        ctl("dlgpress %s 1" % hwnd)
        check_request(beta.expect(REQUEST, timeout=5), srv.display)
        assert wait_for(lambda: not chooser(ctl, 0), 5), "the dialog stays"
        cookie = os.urandom(16)
        beta.send(ACCEPT, c32(7) + a8("") + a8("") + a8("MIT-MAGIC-COOKIE-1") + a8(cookie))
        check_manage(beta.expect(MANAGE, repeats=(REQUEST,)), 7, srv.display)
        got, _ = alpha.receive(0.5)
        assert got in (None, INDIRECT_QUERY), got  # the other manager hears no Request

        # The session: its client admitted by the manager's cookie; its
        # end resets the server, which asks again.
        session = session_client(srv, tmp, cookie)
        session.get_input_focus()
        session.close()
        check_query(alpha.expect(INDIRECT_QUERY, timeout=15, repeats=(INDIRECT_QUERY,)))

        # Cancel: the dialog goes, the query goes on, the next Willing opens
        # the list again.
        willing(alpha, "alpha", "Willing to manage")
        dialog = chooser(ctl)
        assert dialog, ctl.windows()
        hwnd = dialog["hwnd"]
        ctl("dlgpress %s 2" % hwnd)
        assert wait_for(lambda: not chooser(ctl, 0), 5), "Cancel left the dialog"
        check_query(alpha.expect(INDIRECT_QUERY, timeout=6))
        willing(alpha, "alpha", "Willing to manage")
        dialog = chooser(ctl)
        assert dialog, "a Willing after Cancel shows the list again"
        hwnd = dialog["hwnd"]

        # Help: F1 with the focus in the list, and the Help button.
        before = len(help_calls(ctl))
        key(ctl, 0x70)
        assert wait_for(lambda: help_calls(ctl)[before:] == [("1", "132")], 5), help_calls(ctl)
        ctl("dlgpress %s 9" % hwnd)
        assert wait_for(lambda: help_calls(ctl)[before:] == [("1", "132")] * 2, 5), help_calls(ctl)
        assert chooser(ctl, 0), "help closed the dialog"

        # A double click chooses at once.
        ctl("dlgselect %s 5 0 double" % hwnd)
        check_request(alpha.expect(REQUEST, timeout=5, repeats=(INDIRECT_QUERY,)), srv.display)
        assert wait_for(lambda: not chooser(ctl, 0), 5)
        assert help_calls(ctl)[-1][0] == "2", "help is closed with the dialog"


def auto_choose():
    m = Manager()
    srv = start_server(profile={"DisplayManagementOptions": "3"})
    srv.args = ["-indirect", "127.0.0.1", "-port", str(m.port)]
    with srv:
        ctl = Control(srv.control_path)
        check_query(m.expect(INDIRECT_QUERY))
        willing(m, "alpha", "Willing to manage")
        check_request(m.expect(REQUEST, timeout=5), srv.display)
        assert not [w for w in ctl.windows() if w["cls"] == "#32770"], "auto-choose showed a dialog"


def broadcast():
    """Runs inside a network namespace of its own: only the loopback
    network is there, and the broadcast reaches it."""
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=30)
    port_probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    port_probe.bind(("127.0.0.1", 0))
    port = port_probe.getsockname()[1]
    port_probe.close()
    m = Peer("0.0.0.0", port)
    srv = start_server()
    srv.args = ["-broadcast", "-port", str(port)]
    with srv:
        ctl = Control(srv.control_path)
        check_query(m.expect(BROADCAST_QUERY))
        willing(m, "loopback-manager", "Willing to manage")
        dialog = chooser(ctl)
        assert dialog, ctl.windows()
        assert wait_for(lambda: rows(ctl, dialog["hwnd"]) == [(True, ("loopback-manager", "Willing to manage"))])
        # The line is selected: Enter is OK.
        key(ctl, 0x0D)
        check_request(m.expect(REQUEST, timeout=5, repeats=(BROADCAST_QUERY,)), srv.display)
        m.send(ACCEPT, c32(9) + a8("") + a8("") + a8("MIT-MAGIC-COOKIE-1") + a8(os.urandom(16)))
        check_manage(m.expect(MANAGE, repeats=(REQUEST, BROADCAST_QUERY)), 9, srv.display)


if len(sys.argv) > 1 and sys.argv[1] == "broadcast":
    broadcast()
    sys.exit(0)

indirect()
auto_choose()
for cmd in (["unshare", "-n"], ["unshare", "-rn"]):
    try:
        probe = subprocess.run(cmd + ["true"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        continue
    if probe.returncode == 0:
        subprocess.run(cmd + [sys.executable, os.path.abspath(__file__), "broadcast"], check=True, timeout=120)
        break
else:
    print("xdmcp chooser: broadcast skipped (no network namespace can be made here)")
