"""The generator's modules of no extension: a module of structures alone
(GL's render command headers) gets readers and writers in its own namespace
and nothing of an extension's or the core's (no name to be asked for, no
opcodes); a module of no extension name that has requests, events or
errors is refused, as nothing could find them by opcode."""
import os
import subprocess
import sys
import tempfile

SRC = os.environ.get("XT_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
GEN = os.path.join(SRC, "core", "wire", "gen", "wiregen.py")
OWN = os.path.join(SRC, "core", "wire", "xml")

HEAD = '<?xml version="1.0" encoding="utf-8"?>\n'
STRUCT = '<struct name="Header"><field type="CARD16" name="length" /><field type="CARD16" name="opcode" /></struct>'
REQUEST = '<request name="Probe" opcode="1"><field type="CARD32" name="value" /></request>'
EVENT = '<event name="Probed" number="0"><field type="CARD32" name="value" /></event>'
ERROR = '<error name="Bad" number="0"><field type="CARD32" name="value" /></error>'

# name, the module's XML, whether it generates, what its header must hold,
# what it must not.
CASES = [
    ("structures alone", '<xcb header="probe">%s</xcb>' % STRUCT, True,
     ["namespace xt::wire::probe {", "struct Header {", "uint16_t opcode() const { return in_.u16(at_ + 2); }",
      "struct HeaderOut {", "using Header = ordered::Header<Lsb>;", "no opcodes, events or errors"],
     ["kExtensionName", "MajorOpcode", "MinorOpcode", "EventCode"]),
    ("with a request", '<xcb header="probe">%s%s</xcb>' % (STRUCT, REQUEST), False, [], []),
    ("with an event", '<xcb header="probe">%s%s</xcb>' % (STRUCT, EVENT), False, [], []),
    ("with an error", '<xcb header="probe">%s%s</xcb>' % (STRUCT, ERROR), False, [], []),
    ("an extension", '<xcb header="probe" extension-xname="PROBE" extension-name="Probe">%s%s</xcb>' %
     (STRUCT, REQUEST), True, ['kExtensionName = "PROBE"', "MinorOpcode"], ["no opcodes, events or errors"]),
]

failures = []
with tempfile.TemporaryDirectory() as tmp:
    rules = os.path.join(tmp, "rules.xml")
    with open(rules, "w") as f:
        f.write(HEAD + "<swap-rules />\n")
    for name, xml, generates, holds, lacks in CASES:
        path = os.path.join(tmp, "probe.xml")
        with open(path, "w") as f:
            f.write(HEAD + xml + "\n")
        out = os.path.join(tmp, "out-" + name.replace(" ", "_"))
        run = subprocess.run([sys.executable, GEN, "--out", out, "--rules", rules, "--module", "probe", path],
                             capture_output=True, text=True)
        if (run.returncode == 0) != generates:
            failures.append("%s: generator exit %d, stderr %s" % (name, run.returncode, run.stderr.strip()))
            continue
        if not generates:
            if "no extension name" not in run.stderr:
                failures.append("%s: refused without saying why: %s" % (name, run.stderr.strip()))
            continue
        text = open(os.path.join(out, "core", "wire", "probe.h")).read()
        failures += ["%s: header lacks %r" % (name, h) for h in holds if h not in text]
        failures += ["%s: header has %r" % (name, h) for h in lacks if h in text]
        modules = open(os.path.join(out, "core", "wire", "modules.cpp")).read()
        if "&xt::wire::probe::kModule," not in modules:
            failures.append("%s: not among the modules" % name)

# Our own module of GL's render command headers is of that kind.
ours = open(os.path.join(OWN, "glx_render.xml")).read()
if "extension-xname" in ours or "<request" in ours:
    failures.append("glx_render.xml: a module of structures alone")

for f in failures:
    print(f)
print("%d cases, %d failures" % (len(CASES), len(failures)))
sys.exit(1 if failures else 0)
