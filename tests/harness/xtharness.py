"""Starts the real server for Python integration tests.

    with XtServer() as srv:
        d = Xlib.display.Display(srv.display_name)

A free display number, a temporary profile directory and log file, and a
wait until the local socket accepts; when the block raises, the server's log
is printed.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def install_dir():
    return os.environ.get("XT_INSTALL_DIR") or os.path.join(
        os.path.dirname(__file__), "..", "..", "build", "xtavrin-root")


def source_dir():
    return os.environ.get("XT_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")


def default_profile(tmp):
    return {
        "DisplayMode": "0",
        "FontPath": os.path.join(install_dir(), "fonts", "misc"),
        "AccessControl": "1",
        "Protocols": "17",  # TCP and the local transport, the ones this platform has
        "LogFile": os.path.join(tmp, "XLOG.TXT"),
        # A missing font is an error at once unless a test asks for substitution.
        "SubstitutionMode": "0",
        # What the shipped profile changes for users, back at the string
        # table's values: a test asks for what it needs.
        "Extensions": "1",
        "Pixel32": "0",
        "ImageByteOrder": "1",
        "WheelButtons": "0",
        "ThreeButtonEmulation": "1",
    }


def shipped_profile(tmp):
    """Only what a test run needs: everything else as the shipped profile
    (and under it the string table) gives it to a user."""
    return {"LogFile": os.path.join(tmp, "XLOG.TXT")}


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def _tcp_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("0.0.0.0", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def claim_display():
    start = 20 + os.getpid() % 300
    for i in range(600):
        d = 20 + (start - 20 + i) % 600
        lock = "/tmp/.xt-display-%d.lock" % d
        try:
            fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            try:
                owner = int(open(lock).read() or "0")
                if owner and not _pid_alive(owner):
                    os.unlink(lock)
            except (OSError, ValueError):
                pass
            continue
        os.write(fd, str(os.getpid()).encode())
        path = "/tmp/.X11-unix/X%d" % d
        if os.path.exists(path):
            # A socket nobody answers on is left over from a server that died.
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                probe.connect(path)
            except ConnectionRefusedError:
                os.unlink(path)
            except OSError:
                pass
            finally:
                probe.close()
        if os.path.exists(path) or not _tcp_free(6000 + d):
            os.close(fd)
            os.unlink(lock)
            continue
        return d, fd
    raise RuntimeError("no free display number")


class XtServer:
    def __init__(self, args=(), profile=None, env=None, wait_ready=True, timeout=30, shipped=False, display=None):
        """`display`: a display number the caller holds (by default one is
        claimed)."""
        self.args = list(args)
        self.given_display = display
        self.profile_over = profile or {}
        self.env_over = env or {}
        self.wait_ready = wait_ready
        self.timeout = timeout
        self.shipped = shipped
        self.proc = None
        self.tmp = None
        self.display = None
        self._lock = None

    @property
    def display_name(self):
        return ":%d" % self.display

    @property
    def log_path(self):
        return os.path.join(self.tmp, "XLOG.TXT")

    def log_text(self):
        out = []
        for name in ("XLOG.TXT", "stdout.txt"):
            try:
                with open(os.path.join(self.tmp, name), "rb") as f:
                    out.append("---- %s ----\n%s" % (name, f.read().decode("utf-8", "replace")))
            except OSError:
                pass
        return "\n".join(out)

    def wait_log(self, text, timeout=15):
        """The log once it holds text: the server can listen before it has
        written what it logs at start-up."""
        deadline = time.time() + timeout
        while True:
            log = self.log_text()
            if text in log or time.time() > deadline or not self.alive():
                return log
            time.sleep(0.02)

    def start(self):
        self.tmp = tempfile.mkdtemp(prefix="xt-server-")
        if self.given_display is None:
            self.display, self._lock = claim_display()
        else:
            self.display = self.given_display
        os.makedirs(os.path.join(self.tmp, "profiles"), mode=0o700)
        prof = shipped_profile(self.tmp) if self.shipped else default_profile(self.tmp)
        prof.update(self.profile_over)
        with open(os.path.join(self.tmp, "profiles", "harness.ini"), "w") as f:
            f.write("[Settings]\n")
            for k, v in prof.items():
                f.write("%s=%s\n" % (k, v))
        env = dict(os.environ)
        env["XT_PROFILE_DIR"] = os.path.join(self.tmp, "profiles")
        env["XT_INSTALL_DIR"] = install_dir()
        env.update(self.env_over)
        exe = os.path.join(install_dir(), "xtavrin")
        out = open(os.path.join(self.tmp, "stdout.txt"), "wb")
        self.proc = subprocess.Popen([exe, self.display_name, "-profile", "harness"] + self.args,
                                     stdout=out, stderr=subprocess.STDOUT, env=env)
        out.close()
        if not self.wait_ready:
            return self
        deadline = time.time() + self.timeout
        path = "/tmp/.X11-unix/X%d" % self.display
        while time.time() < deadline:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                s.close()
                return self
            except OSError:
                s.close()
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise RuntimeError("server did not become ready\n" + self.log_text())

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)

    def close(self):
        self.stop()
        if self._lock is not None:
            os.close(self._lock)
            try:
                os.unlink("/tmp/.xt-display-%d.lock" % self.display)
            except OSError:
                pass
            self._lock = None
        if self.tmp and not os.environ.get("XT_KEEP_TMP"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and self.tmp:
            print(self.log_text())
        self.close()
        return False


def drain(d, timeout=0.3):
    """Every event of an Xlib display that arrives until the connection
    stays quiet for `timeout` seconds."""
    out = []
    deadline = time.time() + timeout
    d.sync()
    while True:
        while d.pending_events():
            out.append(d.next_event())
            deadline = time.time() + timeout
        if time.time() > deadline:
            return out
        time.sleep(0.01)
        d.sync()


def copy_events(d, timeout=3.0):
    """The GraphicsExpose events of a copy up to the last one, or its
    NoExpose; an AssertionError when they do not come within `timeout`."""
    from Xlib import X
    deadline = time.time() + timeout
    d.sync()
    out = []
    while time.time() < deadline:
        while d.pending_events():
            e = d.next_event()
            if e.type in (X.GraphicsExpose, X.NoExpose):
                out.append(e)
                if e.type == X.NoExpose or e.count == 0:
                    return out
        time.sleep(0.005)
    raise AssertionError("no GraphicsExpose/NoExpose after the copy: %r" % out)
