"""xterm -fn fixed starts, shows its prompt, and what is typed through the
control channel appears in its window: found in a screenshot as the glyphs
of the "fixed" PCF file, read here on their own."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, display  # noqa: E402

from host_control import Control, read_png, start_server  # noqa: E402
from xtharness import install_dir  # noqa: E402


# ---- the PCF file, read with nothing of the server's ----

def read_pcf(path):
    """{code: (left, right, width, ascent, descent, rows of 0/1)} of a one-row PCF font."""
    data = open(path, "rb").read()
    assert data[:4] == b"\x01fcp", path
    count = struct.unpack("<I", data[4:8])[0]
    tables = {}
    for i in range(count):
        kind, fmt, size, offset = struct.unpack("<IIII", data[8 + 16 * i:24 + 16 * i])
        tables[kind] = (fmt, offset)

    def table(kind):
        fmt, offset = tables[kind]
        assert struct.unpack("<I", data[offset:offset + 4])[0] == fmt
        return fmt, offset + 4, ">" if fmt & 4 else "<"

    fmt, at, e = table(4)  # metrics
    metrics = []
    if fmt & 0xFFFFFF00 == 0x100:
        n = struct.unpack(e + "H", data[at:at + 2])[0]
        for i in range(n):
            b = data[at + 2 + 5 * i:at + 7 + 5 * i]
            metrics.append(tuple(v - 0x80 for v in b))
    else:
        n = struct.unpack(e + "I", data[at:at + 4])[0]
        for i in range(n):
            metrics.append(struct.unpack(e + "hhhhh", data[at + 4 + 12 * i:at + 14 + 12 * i]))
    fmt, at, e = table(8)  # bitmaps
    n = struct.unpack(e + "I", data[at:at + 4])[0]
    offsets = struct.unpack(e + "%dI" % n, data[at + 4:at + 4 + 4 * n])
    bits = at + 4 + 4 * n + 16
    pad = 1 << (fmt & 3)
    msb_bit = bool(fmt & 8)
    msb_byte = bool(fmt & 4)
    unit = 1 << ((fmt >> 4) & 3)
    fmt, at, e = table(0x20)  # encodings
    min2, max2, min1, max1, default = struct.unpack(e + "hhhhh", data[at:at + 10])
    assert min1 == max1 == 0
    glyphs = {}
    for c in range(min2, max2 + 1):
        index = struct.unpack(e + "H", data[at + 10 + 2 * (c - min2):at + 12 + 2 * (c - min2)])[0]
        if index == 0xFFFF:
            continue
        left, right, width, ascent, descent = metrics[index][:5]
        w, h = right - left, ascent + descent
        stride = (w + 8 * pad - 1) // (8 * pad) * pad
        raw = bytearray(data[bits + offsets[index]:bits + offsets[index] + stride * h])
        if msb_bit != msb_byte and unit > 1:
            for k in range(0, len(raw), unit):
                raw[k:k + unit] = raw[k:k + unit][::-1]
        rows = []
        for y in range(h):
            row = []
            for x in range(w):
                byte = raw[y * stride + x // 8]
                row.append((byte >> (7 - x % 8)) & 1 if msb_bit else (byte >> (x % 8)) & 1)
            rows.append(row)
        glyphs[c] = (left, right, width, ascent, descent, rows)
    return glyphs


def text_pattern(glyphs, text, ascent, descent):
    """The string as ImageText draws it: rows of 0/1 over its cells."""
    width = sum(glyphs[ord(c)][2] for c in text)
    out = [[0] * width for _ in range(ascent + descent)]
    pen = 0
    for c in text:
        left, right, w, a, d, rows = glyphs[ord(c)]
        for y, row in enumerate(rows):
            for x, v in enumerate(row):
                if v:
                    out[ascent - a + y][pen + left + x] = 1
        pen += w
    return out


def find(region, pattern):
    """(x, y) where the pattern's rows equal the region's exactly, or None."""
    pw = len(pattern[0])
    masks = [sum(v << i for i, v in enumerate(row)) for row in pattern]
    rows = [sum(v << i for i, v in enumerate(row)) for row in region]
    full = (1 << pw) - 1
    width = len(region[0])
    for y in range(len(rows) - len(pattern) + 1):
        for x in range(width - pw + 1):
            if all(((rows[y + r] >> x) & full) == masks[r] for r in range(len(pattern))):
                return x, y
    return None


glyphs = read_pcf(os.path.join(install_dir(), "fonts", "misc", "6x13-iso8859-1.pcf"))
ASCENT, DESCENT = 11, 2  # "fixed": 6x13, semicondensed
assert all(glyphs[ord(c)][2] == 6 for c in "$ hello42")

srv = start_server(profile={"DisplayWidth": "640", "DisplayHeight": "480"}).start()
ctl = Control(srv.control_path)
tmp = tempfile.mkdtemp(prefix="xt-xterm-")
term = None
try:
    ox, oy = ctl.main_window()["client"][:2]
    d = display.Display(srv.display_name)
    root = d.screen().root
    env = dict(os.environ, DISPLAY=srv.display_name, PS1="$ ", SHELL="/bin/sh")
    env.pop("ENV", None)
    term = subprocess.Popen(["xterm", "-fn", "fixed", "-geometry", "30x4+40+30", "-fg", "black", "-bg", "white",
                             "+sb", "-e", "/bin/sh"], env=env, stderr=subprocess.DEVNULL)

    def xterm_window():
        for w in root.query_tree().children:
            try:
                cls = w.get_wm_class()
                if cls and "XTerm" in cls and w.get_attributes().map_state == X.IsViewable:
                    return w
            except Exception:
                pass
        return None

    def shot_region(w):
        g = w.get_geometry()
        at = root.translate_coords(w, 0, 0)
        path = os.path.join(tmp, "shot.png")
        ctl("screenshot " + path)
        _, _, rows = read_png(path)
        return [[1 if rows[oy + at.y + y][ox + at.x + x] == (0, 0, 0) else 0 for x in range(g.width)]
                for y in range(g.height)]

    def wait_for(w, text, timeout=15):
        pattern = text_pattern(glyphs, text, ASCENT, DESCENT)
        deadline = time.time() + timeout
        while time.time() < deadline:
            d.sync()
            hit = find(shot_region(w), pattern)
            if hit:
                return hit
            time.sleep(0.2)
        return None

    deadline = time.time() + 15
    w = None
    while w is None and time.time() < deadline:
        time.sleep(0.1)
        w = xterm_window()
    assert w is not None, "xterm did not map its window"
    assert term.poll() is None, "xterm went away"
    prompt = wait_for(w, "$ ")
    assert prompt, "no prompt in xterm's window"
    # The keys go to xterm; they are echoed at the prompt.
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    for ch in "hello42":
        vk = ord(ch.upper())
        ctl("key %d down" % vk)
        ctl("key %d up" % vk)
    typed = wait_for(w, "$ hello42")
    assert typed, "the typed text does not show"
    assert typed[1] == prompt[1], (typed, prompt)  # on the prompt's line
    d.close()
finally:
    if term and term.poll() is None:
        term.kill()
    if term:
        term.wait()
    ctl.close()
    srv.stop()
    shutil.rmtree(tmp, ignore_errors=True)
print("xterm text: ok")
