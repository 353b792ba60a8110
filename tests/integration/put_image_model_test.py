"""PutImage against a model of its pixels, in every image format the server
can announce (depth 24 with 32 or 24 bits a pixel, in either byte order, and
the palette display's depth 8), from clients of both byte orders: Z, XY and
bitmap images onto a window that a sibling partly covers, onto a pixmap and
onto a bitmap, whole, in part, partly outside the drawable, with left pads,
clip rectangles, functions and plane masks, and images too big for a
request without BIG-REQUESTS. Every pixel read back (by GetImage, itself
with plane masks) is the model's, and nothing outside the drawable changes.
Z images carry junk in the bits above the depth, which must not show."""
import os
import random
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from rawx import recv_exactly  # noqa: E402
from xtharness import XtServer  # noqa: E402

XY_BITMAP, XY_PIXMAP, Z_PIXMAP = 0, 1, 2

FUNCTIONS = [
    lambda s, d: 0, lambda s, d: s & d, lambda s, d: s & ~d, lambda s, d: s,
    lambda s, d: ~s & d, lambda s, d: d, lambda s, d: s ^ d, lambda s, d: s | d,
    lambda s, d: ~(s | d), lambda s, d: ~(s ^ d), lambda s, d: ~d, lambda s, d: s | ~d,
    lambda s, d: ~s, lambda s, d: ~s | d, lambda s, d: ~(s & d), lambda s, d: -1,
]
GX_COPY = 3

# Parent P holds window W and sibling S above it, S covering W's lower
# right corner and reaching outside W.
PW, PH = 160, 120
WX, WY, WW, WH = 20, 16, 72, 48
SX, SY, SW, SH = 70, 40, 40, 40
P_BG, S_BG = 0x123456, 0x00FF00


class Client:
    """A raw connection in either byte order ('<' or '>')."""

    def __init__(self, display, order):
        self.o = order
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect("/tmp/.X11-unix/X%d" % display)
        self.sock.sendall(struct.pack(order + "BxHHHHxx", 0x6C if order == "<" else 0x42, 11, 0, 0, 0))
        head = recv_exactly(self.sock, 8)
        assert head[0] == 1, head
        setup = recv_exactly(self.sock, struct.unpack(order + "H", head[6:8])[0] * 4)
        self.id_base = self.u32(setup, 4)
        vendor = self.u16(setup, 16)
        nformats = setup[21]
        self.image_lsb = setup[22] == 0
        self.bitmap_msb = setup[23] == 1
        self.bitmap_pad = setup[25]
        at = 32 + (vendor + 3) // 4 * 4
        self.formats = {}
        for i in range(nformats):
            depth, bpp, pad = setup[at + 8 * i], setup[at + 8 * i + 1], setup[at + 8 * i + 2]
            self.formats[depth] = (bpp, pad)
        at += 8 * nformats
        self.root = self.u32(setup, at)
        self.visual = self.u32(setup, at + 32)
        self.depth = setup[at + 38]
        self.next_id = 1
        self.seq = 0
        self.errors = []
        self.big = False

    def u16(self, b, at):
        return struct.unpack(self.o + "H", b[at:at + 2])[0]

    def u32(self, b, at):
        return struct.unpack(self.o + "I", b[at:at + 4])[0]

    def new_id(self):
        self.next_id += 1
        return self.id_base | self.next_id

    def send(self, opcode, data, body):
        body += b"\0" * (-len(body) % 4)
        words = 1 + len(body) // 4
        if words > 0xFFFF:
            assert self.big
            head = struct.pack(self.o + "BBHI", opcode, data, 0, words + 1)
        else:
            head = struct.pack(self.o + "BBH", opcode, data, words)
        self.sock.sendall(head + body)
        self.seq += 1

    def reply(self):
        """The reply to the last request; errors on the way are kept."""
        while True:
            p = recv_exactly(self.sock, 32, 30)
            if p[0] == 0:
                self.errors.append((p[1], self.u16(p, 2), p[10]))
                if self.u16(p, 2) == self.seq & 0xFFFF:
                    return None
                continue
            if p[0] == 1:
                return p + recv_exactly(self.sock, self.u32(p, 4) * 4, 30)

    def sync(self):
        self.send(43, 0, b"")
        self.reply()

    def enable_big_requests(self):
        name = b"BIG-REQUESTS"
        self.send(98, 0, struct.pack(self.o + "Hxx", len(name)) + name)
        r = self.reply()
        assert r and r[8], "no BIG-REQUESTS"
        self.send(r[9], 0, b"")
        r = self.reply()
        assert r and self.u32(r, 8) > 0xFFFF, r
        self.big = True

    def create_window(self, parent, x, y, w, h, depth, background):
        wid = self.new_id()
        self.send(1, depth, struct.pack(self.o + "IIhhHHHHIIII", wid, parent, x, y, w, h, 0, 1, 0, 0x202,
                                        background, 1))
        self.send(8, 0, struct.pack(self.o + "I", wid))
        return wid

    def create_pixmap(self, w, h, depth):
        pid = self.new_id()
        self.send(53, depth, struct.pack(self.o + "IIHH", pid, self.root, w, h))
        return pid

    def create_gc(self, drawable):
        gid = self.new_id()
        # graphics-exposures off
        self.send(55, 0, struct.pack(self.o + "IIII", gid, drawable, 1 << 16, 0))
        return gid

    def change_gc(self, gc, function, plane_mask, fg, bg):
        self.send(56, 0, struct.pack(self.o + "IIIIII", gc, 0xF, function, plane_mask, fg, bg))

    def set_clip(self, gc, origin, rects):
        if rects is None:
            self.send(56, 0, struct.pack(self.o + "III", gc, 1 << 19, 0))
            return
        body = struct.pack(self.o + "Ihh", gc, origin[0], origin[1])
        for x, y, w, h in rects:
            body += struct.pack(self.o + "hhHH", x, y, w, h)
        self.send(59, 0, body)

    def fill(self, drawable, gc, x, y, w, h):
        self.send(70, 0, struct.pack(self.o + "IIhhHH", drawable, gc, x, y, w, h))

    def put_image(self, fmt, drawable, gc, w, h, x, y, left_pad, depth, data):
        self.send(72, fmt, struct.pack(self.o + "IIHHhhBBxx", drawable, gc, w, h, x, y, left_pad, depth) + data)

    def get_image(self, drawable, x, y, w, h, plane_mask):
        self.send(73, Z_PIXMAP, struct.pack(self.o + "IhhHHI", drawable, x, y, w, h, plane_mask))
        r = self.reply()
        assert r is not None, "GetImage failed: %r" % self.errors[-1:]
        return r[32:]


# ---- image encodings (the server's, whatever the client's byte order) ----

def z_row_bytes(c, depth, w):
    bpp, pad = c.formats[depth]
    return (w * bpp + pad - 1) // pad * pad // 8


def bit_index(c, x):
    """(byte, bit) of pixel x in a bitmap row (scanline unit 8)."""
    return x >> 3, (7 - (x & 7)) if c.bitmap_msb else (x & 7)


def encode_z(c, depth, w, h, px, rng):
    bpp, _ = c.formats[depth]
    row = z_row_bytes(c, depth, w)
    out = bytearray(row * h)
    order = "little" if c.image_lsb else "big"
    for y in range(h):
        for x in range(w):
            v = px[y * w + x]
            if bpp == 1:
                byte, bit = bit_index(c, x)
                if v & 1:
                    out[y * row + byte] |= 1 << bit
                continue
            # The bits above the depth are the client's junk.
            v |= (rng.getrandbits(bpp - depth) << depth) if bpp > depth else 0
            n = bpp // 8
            out[y * row + x * n:y * row + x * n + n] = v.to_bytes(n, order)
    return bytes(out)


def decode_z(c, depth, w, h, data):
    bpp, _ = c.formats[depth]
    row = z_row_bytes(c, depth, w)
    order = "little" if c.image_lsb else "big"
    mask = (1 << depth) - 1
    out = []
    for y in range(h):
        for x in range(w):
            if bpp == 1:
                byte, bit = bit_index(c, x)
                out.append((data[y * row + byte] >> bit) & 1)
            else:
                n = bpp // 8
                v = int.from_bytes(data[y * row + x * n:y * row + x * n + n], order)
                # The bits above the depth come back zero: no junk a client
                # put shows.
                assert v & ~mask == 0, "pixel %d,%d reads %#x at depth %d" % (x, y, v, depth)
                out.append(v)
    return out


def encode_xy(c, planes, w, h, left_pad, px):
    """Bitmaps of the planes, most significant first; rows start with
    left_pad bits that are no pixel's."""
    pad = c.bitmap_pad
    row = (w + left_pad + pad - 1) // pad * pad // 8
    out = bytearray()
    for plane in range(planes - 1, -1, -1):
        bits = bytearray(row * h)
        for y in range(h):
            for x in range(w):
                byte, bit = bit_index(c, x + left_pad)
                if (px[y * w + x] >> plane) & 1:
                    bits[y * row + byte] |= 1 << bit
            # The pad bits before the pixels are set: they must not show.
            for x in range(left_pad):
                byte, bit = bit_index(c, x)
                bits[y * row + byte] |= 1 << bit
        out += bits
    return bytes(out)


# ---- the model ----

class Target:
    def __init__(self, name, drawable, depth, w, h, window):
        self.name, self.drawable, self.depth, self.w, self.h, self.window = name, drawable, depth, w, h, window

    def visible(self, x, y):
        if not (0 <= x < self.w and 0 <= y < self.h):
            return False
        # The sibling covers the window's corner.
        return not self.window or not (SX <= WX + x < SX + SW and SY <= WY + y < SY + SH)


def model(t, before, case):
    fmt, w, h, x0, y0, left_pad, fn, pm, fg, bg, clip, src = case
    mask = (1 << t.depth) - 1
    out = list(before)
    for j in range(h):
        for i in range(w):
            x, y = x0 + i, y0 + j
            if not t.visible(x, y):
                continue
            if clip is not None:
                (ox, oy), rects = clip
                if not any(ox + a <= x < ox + a + c and oy + b <= y < oy + b + e for a, b, c, e in rects):
                    continue
            s = src[j * w + i]
            if fmt == XY_BITMAP:
                s = fg if s & 1 else bg
            d = out[y * t.w + x]
            out[y * t.w + x] = ((FUNCTIONS[fn](s, d) & pm) | (d & ~pm)) & mask
    return out


def random_case(rng, t, depth_formats):
    fmt = rng.choice(depth_formats)
    mask = (1 << t.depth) - 1
    w, h = rng.choice([(13, 7), (37, 20), (t.w, t.h), (1, 1), (40, 31), (64, 3), (5, 40)])
    placement = rng.randrange(4)
    if placement == 0:
        x0, y0 = rng.randrange(max(1, t.w - w + 1)), rng.randrange(max(1, t.h - h + 1))
    elif placement == 1:  # partly beyond the top left corner
        x0, y0 = -rng.randrange(1, w + 1), -rng.randrange(0, h + 1)
    elif placement == 2:  # partly beyond the bottom right corner
        x0, y0 = t.w - rng.randrange(1, w + 1), t.h - rng.randrange(0, h + 1)
    else:
        x0, y0 = rng.randrange(-8, t.w), rng.randrange(-8, t.h)
    left_pad = rng.randrange(16) if fmt != Z_PIXMAP and rng.random() < 0.5 else 0
    # Mostly the plain copy of all planes, as toolkits draw.
    plain = rng.random() < 0.5
    fn = GX_COPY if plain else rng.choice([GX_COPY, 6, 1, 7, 12, rng.randrange(16)])
    pm = 0xFFFFFFFF if plain or rng.random() < 0.4 else rng.getrandbits(32)
    fg, bg = rng.getrandbits(t.depth), rng.getrandbits(t.depth)
    clip = None
    if rng.random() < 0.3:
        clip = ((rng.randrange(-5, 10), rng.randrange(-5, 10)),
                [(rng.randrange(t.w), rng.randrange(t.h), rng.randrange(1, 40), rng.randrange(1, 30))
                 for _ in range(rng.randrange(1, 4))])
    bits = 1 if fmt == XY_BITMAP else t.depth
    src = [rng.getrandbits(bits) & mask for _ in range(w * h)]
    return (fmt, w, h, x0, y0, left_pad, fn, pm, fg, bg, clip, src)


def image_bytes(c, t, case, rng):
    fmt, w, h, x0, y0, left_pad, fn, pm, fg, bg, clip, src = case
    if fmt == Z_PIXMAP:
        return encode_z(c, t.depth, w, h, src, rng), t.depth
    planes = 1 if fmt == XY_BITMAP else t.depth
    return encode_xy(c, planes, w, h, left_pad, src), (1 if fmt == XY_BITMAP else t.depth)


def read_back(c, t):
    """The target's pixels and, for the window, what the parent shows."""
    if not t.window:
        return decode_z(c, t.depth, t.w, t.h, c.get_image(t.drawable, 0, 0, t.w, t.h, 0xFFFFFFFF)), None
    whole = decode_z(c, t.depth, PW, PH, c.get_image(t.parent, 0, 0, PW, PH, 0xFFFFFFFF))
    mine = [whole[(WY + y) * PW + WX + x] for y in range(t.h) for x in range(t.w)]
    return mine, whole


def run(profile, env, order, seed, cases_per_target):
    failures = []
    with XtServer(profile=profile, env=env) as srv:
        c = Client(srv.display, order)
        depth = c.depth
        c.enable_big_requests()
        parent = c.create_window(c.root, 0, 0, PW, PH, depth, P_BG & ((1 << depth) - 1))
        win = c.create_window(parent, WX, WY, WW, WH, depth, 0)
        c.create_window(parent, SX, SY, SW, SH, depth, S_BG & ((1 << depth) - 1))
        pix = c.create_pixmap(WW, WH, depth)
        bitmap = c.create_pixmap(WW, WH, 1)
        big = c.create_pixmap(300, 260, depth)
        c.sync()
        gcs = {depth: (c.create_gc(pix), c.create_gc(pix)), 1: (c.create_gc(bitmap), c.create_gc(bitmap))}
        tw = Target("window", win, depth, WW, WH, True)
        tw.parent = parent
        targets = [(tw, [Z_PIXMAP, XY_PIXMAP, XY_BITMAP]),
                   (Target("pixmap", pix, depth, WW, WH, False), [Z_PIXMAP, XY_PIXMAP, XY_BITMAP]),
                   (Target("bitmap", bitmap, 1, WW, WH, False), [Z_PIXMAP, XY_PIXMAP, XY_BITMAP]),
                   (Target("big pixmap", big, depth, 300, 260, False), [Z_PIXMAP])]
        rng = random.Random(seed)
        done = 0
        for t, formats in targets:
            reset_gc, gc = gcs[t.depth]
            n = cases_per_target if t.w < 100 else 3
            for k in range(n):
                case = random_case(rng, t, formats)
                if t.w >= 100:
                    # Too big for a request without BIG-REQUESTS, partly outside.
                    w, h = 400, 300 - 40 * k
                    case = (Z_PIXMAP, w, h, -50, -20 + 10 * k, 0, GX_COPY, 0xFFFFFFFF, 0, 0, None,
                            [rng.getrandbits(t.depth) for _ in range(w * h)])
                mask = (1 << t.depth) - 1
                colour = rng.getrandbits(t.depth)
                c.change_gc(reset_gc, GX_COPY, 0xFFFFFFFF, colour, 0)
                c.fill(t.drawable, reset_gc, 0, 0, t.w, t.h)
                before, _ = read_back(c, t)
                fmt, w, h, x0, y0, left_pad, fn, pm, fg, bg, clip, src = case
                c.change_gc(gc, fn, pm, fg, bg)
                c.set_clip(gc, clip[0] if clip else None, clip[1] if clip else None)
                data, image_depth = image_bytes(c, t, case, rng)
                c.put_image(fmt, t.drawable, gc, w, h, x0, y0, left_pad, image_depth, data)
                got, whole = read_back(c, t)
                want = model(t, before, case)
                what = (order, t.name, ["bitmap", "xy", "z"][fmt], (w, h, x0, y0), left_pad, fn, hex(pm & mask),
                        clip)
                if c.errors:
                    failures.append((what, "errors", c.errors[:3]))
                    c.errors = []
                bad = [(x, y) for y in range(t.h) for x in range(t.w)
                       if t.visible(x, y) and got[y * t.w + x] != want[y * t.w + x]]
                if bad:
                    failures.append((what, "pixels", len(bad), bad[:4]))
                if whole is not None:
                    # Outside the window the parent and the sibling are untouched.
                    for y in range(PH):
                        for x in range(PW):
                            inside = WX <= x < WX + WW and WY <= y < WY + WH
                            under = SX <= x < SX + SW and SY <= y < SY + SH
                            if under:
                                want_px = S_BG & mask
                            elif inside:
                                continue
                            else:
                                want_px = P_BG & mask
                            if whole[y * PW + x] != want_px:
                                failures.append((what, "outside", (x, y), whole[y * PW + x]))
                                break
                        else:
                            continue
                        break
                # Read back through a plane mask too: the kept planes only.
                if k % 4 == 0 and t.depth > 1:
                    rm = rng.getrandbits(t.depth)
                    part = decode_z(c, t.depth, t.w, t.h, c.get_image(t.drawable if not t.window else win, 0, 0,
                                                                      t.w, t.h, rm))
                    if any(t.visible(x, y) and part[y * t.w + x] != got[y * t.w + x] & rm
                           for y in range(t.h) for x in range(t.w)):
                        failures.append((what, "read with plane mask", hex(rm)))
                done += 1
        c.sock.close()
    return done, failures


CONFIGS = [
    # The shipped format, then the others the profile can choose.
    ({"Pixel32": "1", "ImageByteOrder": "0", "Extensions": "65"}, None),
    ({"Pixel32": "1", "ImageByteOrder": "1", "Extensions": "65"}, None),
    ({"Pixel32": "0", "ImageByteOrder": "0", "Extensions": "65"}, None),
    ({"Pixel32": "0", "ImageByteOrder": "1", "Extensions": "65"}, None),
    ({"ImageByteOrder": "0", "Extensions": "65"}, {"XT_DISPLAY_DEPTH": "8"}),
]

total = 0
failures = []
for n, (profile, env) in enumerate(CONFIGS):
    for order in ("<", ">"):
        done, bad = run(profile, env, order, 100 * n + (order == ">"), 28)
        total += done
        failures += [(profile, env) + f for f in bad]
assert total > 800, total
assert not failures, "%d of %d cases differ: %r" % (len(failures), total, failures[:6])
print("ok")
