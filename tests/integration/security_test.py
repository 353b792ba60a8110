"""SECURITY with real clients: python-xlib generates an untrusted
authorization, xauth puts it in an authority file, xdpyinfo and
python-xlib connect with it as untrusted clients and see only what such
clients may, and revoking it ends them and keeps them out."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.display
import Xlib.error
from Xlib import X

SHAPE, SYNC, XC_MISC, SECURITY = 0x1, 0x10, 0x80, 0x100


def xauth(path, display, cookie):
    subprocess.run(["xauth", "-q", "-f", path, "add", display, "MIT-MAGIC-COOKIE-1", cookie.hex()], check=True,
                   capture_output=True)


def xdpyinfo(display, authority):
    env = dict(os.environ, XAUTHORITY=authority)
    return subprocess.run(["xdpyinfo", "-display", display], capture_output=True, text=True, env=env, timeout=60)


def extensions_of(text):
    lines = text.splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("number of extensions:"))
    count = int(lines[start].split(":")[1])
    return sorted(l.strip() for l in lines[start + 1:start + 1 + count])


with tempfile.TemporaryDirectory() as tmp:
    server_auth = os.path.join(tmp, "server-authority")
    client_auth = os.path.join(tmp, "untrusted-authority")
    profile = {
        "Extensions": str(SHAPE | SYNC | XC_MISC | SECURITY),
        "UntrustedExtensions": str(SHAPE),
    }
    with XtServer(args=["-auth", server_auth], profile=profile) as srv:
        trusted = Xlib.display.Display(srv.display_name)
        assert trusted.query_extension("SECURITY") is not None
        version = trusted.security_query_version()
        assert (version.major_version, version.minor_version) == (1, 0)
        reply = trusted.security_generate_authorization("MIT-MAGIC-COOKIE-1", timeout=0, trust_level=1,
                                                        event_mask=1)
        cookie = reply.auth_data_return
        assert len(cookie) == 16
        xauth(client_auth, srv.display_name, cookie)
        # From now on the server's own file holds a key: a local client with
        # no valid key is refused, not let in as trusted.
        xauth(server_auth, srv.display_name, os.urandom(16))
        assert xdpyinfo(srv.display_name, os.path.join(tmp, "nothing")).returncode != 0

        window = trusted.screen().root.create_window(0, 0, 40, 30, 0, X.CopyFromParent)
        window.map()
        trusted.sync()

        info = xdpyinfo(srv.display_name, client_auth)
        assert info.returncode == 0, info.stderr
        assert extensions_of(info.stdout) == ["SHAPE", "XC-MISC"], info.stdout

        os.environ["XAUTHORITY"] = client_auth
        untrusted = Xlib.display.Display(srv.display_name)
        assert sorted(untrusted.list_extensions()) == ["SHAPE", "XC-MISC"]
        try:
            untrusted.create_resource_object("window", window.id).get_attributes()
            assert False, "an untrusted client read a trusted window"
        except Xlib.error.BadWindow:
            pass
        # Its own windows are its to use.
        own = untrusted.screen().root.create_window(0, 0, 20, 20, 0, X.CopyFromParent)
        own.map()
        assert own.get_attributes().map_state != X.IsUnmapped
        untrusted.sync()

        revoked_code = trusted.query_extension("SECURITY").first_event
        trusted.security_revoke_authorization(reply.authid)
        trusted.sync()
        codes = []
        while trusted.pending_events():
            codes.append(trusted.next_event().type & 0x7F)
        assert revoked_code in codes, ("no AuthorizationRevoked", codes)
        try:
            untrusted.get_input_focus()
            assert False, "the untrusted client outlived its authorization"
        except (Xlib.error.ConnectionClosedError, OSError):
            pass
        assert xdpyinfo(srv.display_name, client_auth).returncode != 0
        assert srv.alive()
print("ok")
