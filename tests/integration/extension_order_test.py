"""The extensions register at start-up in one fixed order, which gives their
major opcodes (from 128 up, one each) and their first event and error codes:
a client that caches opcodes across restarts of the same configuration, and
the clients of the LBX proxy, see the same numbers every time. Two
servers of the same configuration hand out the same codes."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from xtharness import XtServer

import Xlib.display

# The mask with every extension bit, and the order they register in. XIE
# needs its separately shipped library and GLX a host that can run it; the
# others are always there.
ALL = 0x7FF
ORDER = ["ORV(C)1996-TavrinResumeExtension", "SHAPE", "XTEST", "BIG-REQUESTS", "MIT-SUNDRY-NONSTANDARD", "XIE",
         "SYNC", "XC-MISC", "LBX", "DOUBLE-BUFFER", "SECURITY", "GLX"]
OPTIONAL = {"XIE", "GLX"}


def codes(d):
    out = {}
    for name in ORDER:
        q = d.query_extension(name)
        if q is not None:
            out[name] = (q.major_opcode, q.first_event, q.first_error)
    return out


def check(found):
    missing = [n for n in ORDER if n not in OPTIONAL and n not in found]
    assert not missing, (missing, found)
    majors = [found[n][0] for n in ORDER if n in found]
    assert majors == list(range(128, 128 + len(majors))), found
    # Event and error codes are handed out in the same order.
    for field in (1, 2):
        given = [found[n][field] for n in ORDER if n in found and found[n][field]]
        assert given == sorted(given) and len(set(given)) == len(given), (field, found)


with XtServer(profile={"Extensions": str(ALL), "DisplayMode": "0"}) as srv:
    d = Xlib.display.Display(srv.display_name)
    first = codes(d)
    check(first)
    d.close()
    # A second server of the same configuration gives the same numbers.
with XtServer(profile={"Extensions": str(ALL), "DisplayMode": "0"}) as srv:
    d = Xlib.display.Display(srv.display_name)
    assert codes(d) == first, (codes(d), first)
    d.close()
print("extension order: %d extensions" % len(first))
