"""Debian's xdm as the display manager, on loopback with a configuration of
the test's own (its XDMCP port, an Xaccess that lets 127.0.0.1 query and use
the CHOOSER, an empty Xservers so that it starts no X server of its own):
"-query 127.0.0.1" shows xdm's login box, seen in a screenshot and in the
session's window tree as an xlsclients-like query sees it; a login typed
into it as a user does (a user of the test's own, removed afterwards): a
wrong password is refused, the right one starts the session, whose xterm
draws on the display through the key xdm handed it, and the end of the
session brings the login box back; "-indirect 127.0.0.1" lists xdm in the
host chooser, and choosing it brings xdm's own chooser program up on the
display. Skipped where xdm is not installed."""
import os
import pwd
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_control import Control, read_png, start_server
from xdmcp_common import network_addresses

from Xlib import X, display as xdisplay, error as xerror

XDM = shutil.which("xdm") or "/usr/bin/xdm"
STATUS = "xdm under test"


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Xdm:
    def __init__(self, tmp, session=None):
        self.dir = tempfile.mkdtemp(prefix="xdm-", dir=tmp)
        self.auth = os.path.join(self.dir, "auth")
        os.makedirs(self.auth)
        self.port = free_udp_port()
        willing = os.path.join(self.dir, "willing")
        with open(willing, "w") as f:
            f.write("#!/bin/sh\necho '%s'\n" % STATUS)
        os.chmod(willing, 0o755)
        open(os.path.join(self.dir, "Xservers"), "w").close()
        with open(os.path.join(self.dir, "Xaccess"), "w") as f:
            f.write("127.0.0.1\n127.0.0.1 CHOOSER 127.0.0.1\n")
        self.log = os.path.join(self.dir, "xdm.log")
        settings = {
            "authDir": self.auth, "errorLogFile": self.log, "pidFile": os.path.join(self.dir, "xdm.pid"),
            "keyFile": os.path.join(self.dir, "xdm-keys"), "servers": os.path.join(self.dir, "Xservers"),
            "accessFile": os.path.join(self.dir, "Xaccess"), "requestPort": str(self.port), "willing": willing,
        }
        self.config = os.path.join(self.dir, "xdm-config")
        with open(self.config, "w") as f:
            for k, v in settings.items():
                f.write("DisplayManager.%s: %s\n" % (k, v))
            f.write("DisplayManager*authorize: true\n"
                    "DisplayManager*resources: /etc/X11/xdm/Xresources\n"
                    "DisplayManager*chooser: /usr/lib/X11/xdm/chooser\n"
                    "DisplayManager*setup: /bin/true\nDisplayManager*startup: /bin/true\n"
                    "DisplayManager*reset: /bin/true\n")
            if session:
                f.write("DisplayManager*session: %s\n" % session)
        self.proc = subprocess.Popen([XDM, "-config", self.config, "-nodaemon"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        # Listening once its port is taken.
        deadline = time.time() + 10
        while time.time() < deadline and self.proc.poll() is None:
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                probe.bind(("0.0.0.0", self.port))
            except OSError:
                return
            finally:
                probe.close()
            time.sleep(0.05)
        raise AssertionError("xdm did not start\n" + self.log_text())

    def log_text(self):
        try:
            return open(self.log, errors="replace").read()
        except OSError:
            return "(no xdm log)"

    def authority(self, timeout=15):
        """The file xdm wrote the display's cookie into."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            for root, _, files in os.walk(self.auth):
                for name in files:
                    return os.path.join(root, name)
            time.sleep(0.05)
        raise AssertionError("xdm wrote no authorization\n" + self.log_text())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def stop(self):
        # The greeter and the chooser are xdm's children, in its session.
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)


def session_authority(srv, xdm, tmp):
    """The cookie xdm handed the display, in a file of the display's own name
    (xdm's file holds it for any display, which Xlib for Python passes over).
    At a new session xdm writes the file again: it may be empty a moment."""
    deadline = time.time() + 15
    while True:
        listing = subprocess.run(["xauth", "-f", xdm.authority(), "list"], capture_output=True, text=True,
                                 timeout=30)
        fields = listing.stdout.split()
        if (len(fields) >= 3 and fields[1] == "MIT-MAGIC-COOKIE-1") or time.time() > deadline:
            break
        time.sleep(0.1)
    assert len(fields) >= 3 and fields[1] == "MIT-MAGIC-COOKIE-1", (listing.stdout, xdm.log_text())
    path = os.path.join(tmp, "session-auth")
    open(path, "wb").close()
    subprocess.run(["xauth", "-f", path, "add", srv.display_name, fields[1], fields[2]], check=True,
                   capture_output=True, timeout=30)
    return path


def xlsclients(srv, xdm):
    out = subprocess.run(["xlsclients", "-l", "-display", srv.display_name], capture_output=True, text=True,
                         env=dict(os.environ, XAUTHORITY=xdm.authority()), timeout=30)
    return out.stdout


def clients(srv, authority, timeout=15):
    """(WM_CLASS, geometry) of the top-level windows that name a class, as
    xlsclients finds its clients, once one is there."""
    os.environ["XAUTHORITY"] = authority
    deadline = time.time() + timeout
    d = None
    while True:
        try:
            d = d or xdisplay.Display(srv.display_name)
            found = []
            for w in d.screen().root.query_tree().children:
                for c in [w] + w.query_tree().children:
                    try:
                        cls = c.get_wm_class()
                    except xerror.BadWindow:
                        continue
                    if cls:
                        g = w.get_geometry()
                        found.append((cls, (g.x, g.y, g.width, g.height)))
            if found or time.time() > deadline:
                d.close()
                return found
        except (xerror.DisplayError, xerror.ConnectionClosedError):
            d = None
            if time.time() > deadline:
                raise
        time.sleep(0.1)


def check_shown(ctl, tmp, geometry, timeout=20):
    """The window is drawn on the desktop: many colours, dark text (a slow
    build may still be drawing it when it first appears)."""
    shot = os.path.join(tmp, "xdm.png")
    deadline = time.time() + timeout
    while True:
        ctl("screenshot " + shot)
        _, _, px = read_png(shot)
        ox, oy = ctl.main_window()["client"][:2]
        x, y, w, h = geometry
        area = [p for j in range(h) for p in px[oy + y + j][ox + x:ox + x + w]]
        colours, dark = len(set(area)), sum(1 for p in area if max(p) < 64)
        if (colours > 8 and dark > 100) or time.time() > deadline:
            break
        time.sleep(0.2)
    assert colours > 8, "the window shows %d colours" % colours
    assert dark > 100, "no dark text"


def session(tmp, mode, script=None):
    """xdm, and a server that asks it for a session by `mode`."""
    xdm = Xdm(tmp, script)
    srv = start_server()
    srv.args = [mode, "127.0.0.1", "-port", str(xdm.port)]
    return xdm, srv


def query(tmp):
    xdm, srv = session(tmp, "-query")
    with xdm, srv:
        ctl = Control(srv.control_path)
        found = clients(srv, session_authority(srv, xdm, tmp))
        login = [g for cls, g in found if cls == ("xlogin", "Xlogin")]
        assert login, (found, xdm.log_text(), srv.log_text())
        listed = xlsclients(srv, xdm)
        assert "Command:  xlogin" in listed and "Instance/Class:  xlogin/Xlogin" in listed, listed
        check_shown(ctl, tmp, login[0])


MARK = "xtavrin xdm test"


class User:
    """A user of the test's own with a random password, its home and session
    script in a directory it may read; removed with its home afterwards. A
    user of that name that the test did not make is left alone."""

    name = "xtxdmtest"

    def __init__(self):
        try:
            if pwd.getpwnam(self.name).pw_gecos != MARK:
                raise AssertionError("a user %s that is not the test's exists" % self.name)
            subprocess.run(["userdel", "-f", "-r", self.name], capture_output=True, timeout=30)
        except KeyError:
            pass
        self.password = secrets.token_hex(6)
        self.dir = tempfile.mkdtemp(prefix="xt-xdm-user-")
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, "home")
        subprocess.run(["useradd", "-m", "-d", self.home, "-s", "/bin/sh", "-c", MARK, self.name], check=True,
                       capture_output=True, timeout=30)
        subprocess.run(["chpasswd"], input="%s:%s\n" % (self.name, self.password), text=True, check=True,
                       capture_output=True, timeout=30)
        self.pid_file = os.path.join(self.home, "session.pid")
        self.session = os.path.join(self.dir, "session")
        with open(self.session, "w") as f:
            f.write("#!/bin/sh\necho $$ > %s\n"
                    "exec xterm -geometry 24x6+40+30 -bg '#ff00ff' -fg '#ffff00' -e sh -c 'echo logged in; exec cat'\n"
                    % self.pid_file)
        os.chmod(self.session, 0o755)

    def session_pid(self):
        try:
            return int(open(self.pid_file).read())
        except (OSError, ValueError):
            return None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pid = self.session_pid()
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # Forced: a process of the session that lingers keeps no account.
        subprocess.run(["userdel", "-f", "-r", self.name], capture_output=True, timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False


def type_keys(ctl, text):
    """Keys of the desktop's keyboard, as the user types them."""
    for ch in text:
        vk = 0x0D if ch == "\n" else ord(ch.upper())
        ctl.batch(["key %d down" % vk, "key %d up" % vk])


def drawn_by_xterm(ctl, tmp, geometry):
    """The xterm's window shows its background and the text it drew."""
    shot = os.path.join(tmp, "session.png")
    ctl("screenshot " + shot)
    _, _, px = read_png(shot)
    ox, oy = ctl.main_window()["client"][:2]
    x, y, w, h = geometry
    area = [p for j in range(h) for p in px[oy + y + j][ox + x:ox + x + w]]
    return (sum(1 for p in area if p == (255, 0, 255)) > len(area) // 2,
            sum(1 for p in area if p == (255, 255, 0)) > 20)


def windows_of(srv, xdm, tmp, cls):
    """The geometry of the windows of a class, seen through the key xdm holds
    for the display now (a new one after each reset)."""
    try:
        return [g for c, g in clients(srv, session_authority(srv, xdm, tmp), timeout=1) if c[1] == cls]
    except (xerror.DisplayError, xerror.ConnectionClosedError):
        return []


def login(tmp):
    if not network_addresses():
        print("xdm login: skipped (no network address beside the loopback one)")
        return
    with User() as user:
        xdm, srv = session(tmp, "-query", user.session)
        with xdm, srv:
            ctl = Control(srv.control_path)
            found = clients(srv, session_authority(srv, xdm, tmp))
            login = [g for cls, g in found if cls == ("xlogin", "Xlogin")]
            assert login, (found, xdm.log_text(), srv.log_text())
            check_shown(ctl, tmp, login[0])

            type_keys(ctl, user.name + "\n" + "wrong" + user.password + "\n")
            deadline = time.time() + 20
            while "Authentication failure" not in xdm.log_text() and time.time() < deadline:
                time.sleep(0.1)
            assert "Authentication failure" in xdm.log_text(), xdm.log_text()
            assert user.session_pid() is None, "a session began with a wrong password"

            # The box takes keys again once it has said so; a login typed
            # too early is refused like a wrong one and typed again.
            failures = xdm.log_text().count("Authentication failure")
            deadline = time.time() + 40
            while user.session_pid() is None and time.time() < deadline:
                time.sleep(1)
                type_keys(ctl, user.name + "\n" + user.password + "\n")
                step = time.time() + 8
                while user.session_pid() is None and time.time() < step:
                    if xdm.log_text().count("Authentication failure") > failures:
                        failures += 1
                        break
                    time.sleep(0.1)
            if not user.session_pid() and re.search(r"pam_(open_session|setcred|acct_mgmt)", xdm.log_text()):
                # The machine's PAM would not open a session (some containers).
                print("xdm login: skipped after the greeter (PAM opens no session here)")
                return
            assert user.session_pid(), (xdm.log_text(), srv.log_text())

            deadline = time.time() + 20
            while True:
                terms = windows_of(srv, xdm, tmp, "XTerm")
                shown = drawn_by_xterm(ctl, tmp, terms[0]) if terms else (False, False)
                if all(shown) or time.time() > deadline:
                    break
                time.sleep(0.2)
            assert terms, (xdm.log_text(), srv.log_text())
            assert shown == (True, True), (shown, srv.log_text())
            assert "rejected" not in srv.log_text(), srv.log_text()

            # The session ends with its client: the server resets and xdm
            # greets again.
            os.kill(user.session_pid(), signal.SIGTERM)
            deadline = time.time() + 20
            while not windows_of(srv, xdm, tmp, "Xlogin") and time.time() < deadline:
                time.sleep(0.2)
            assert windows_of(srv, xdm, tmp, "Xlogin"), (xdm.log_text(), srv.log_text())
            assert "Server Reset" in srv.log_text()


def indirect(tmp):
    xdm, srv = session(tmp, "-indirect")
    with xdm, srv:
        ctl = Control(srv.control_path)
        deadline = time.time() + 15
        rows = []
        while time.time() < deadline:
            dialogs = [w for w in ctl.windows() if w["cls"] == "#32770" and "visible" in w["flags"]]
            if dialogs:
                rows = [l.split("\t") for l in ctl("dlglist %s 5" % dialogs[0]["hwnd"])]
                if rows:
                    break
            time.sleep(0.05)
        assert rows and rows[0][3] == STATUS, (rows, xdm.log_text())
        ctl("dlgselect %s 5 0 double" % dialogs[0]["hwnd"])
        found = clients(srv, session_authority(srv, xdm, tmp))
        assert [cls for cls, _ in found if cls[1] == "Chooser"], (found, xdm.log_text())
        assert "Chooser" in xlsclients(srv, xdm)

if not os.path.exists(XDM):
    print("xdm: skipped (xdm is not installed; scripts/deps.sh installs it)")
    sys.exit(0)
if os.geteuid() != 0:
    print("xdm: skipped (xdm runs as root only)")
    sys.exit(0)
tmp = tempfile.mkdtemp(prefix="xt-xdm-")
try:
    query(tmp)
    login(tmp)
    indirect(tmp)
finally:
    shutil.rmtree(tmp, ignore_errors=True)
print("xdm: ok")
