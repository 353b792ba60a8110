"""Fonts from a font server: a small server of the test's own on the
loopback interface is put into the font path as "tcp/127.0.0.1:port"; its
fonts are listed, opened, queried and drawn (compared pixel by pixel with
the glyphs it served), glyphs of two-byte fonts come on demand, and the
server survives a font server that closes, stalls or sends lengths that do
not add up, asking whether to reconnect as it should."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, HERE)

from Xlib import X, display, error  # noqa: E402

import fontserver as fsmod  # noqa: E402
from fontserver import FontServer, one_byte_font, two_byte_font  # noqa: E402
from host_control import Control, start_server  # noqa: E402
from pixels import render  # noqa: E402
from xtharness import install_dir  # noqa: E402

MISC = os.path.join(install_dir(), "fonts", "misc")
IDYES, IDNO, IDRETRY, IDCANCEL = 6, 7, 4, 2


def boxes_since(ctl, n):
    return ctl("msgboxes")[n:]


def set_path(d, fs, extra=""):
    d.set_font_path([MISC, fs.element + extra])
    d.sync()


def expected(f, cells, x=2, y=14):
    lit = set()
    for cell in cells:
        g = f.glyphs.get(cell) or f.glyphs[f.default]
        for r, row in enumerate(g.rows):
            for c, ch in enumerate(row):
                if ch == "#":
                    lit.add((x + g.lsb + c, y - g.ascent + r))
        x += g.width
    return lit


def xlsfonts(srv, *args):
    out = subprocess.run(["xlsfonts", "-display", srv.display_name] + list(args),
                         capture_output=True, text=True, timeout=60)
    return out.stdout.splitlines()


one = one_byte_font()
other = one_byte_font("-fsgen-plain-bold-r-normal--9-90-75-75-p-50-iso8859-1")
variants = [one_byte_font("-fsgen-plain-%s-r-normal--9-90-75-75-p-50-iso8859-1" % w)
            for w in ("light", "demibold", "black", "thin")]
two = two_byte_font()


def listing_opening_and_drawing():
    fs = FontServer([one, two]).start()
    srv = start_server().start()
    try:
        d = display.Display(srv.display_name)
        set_path(d, fs)
        assert fs.element in [p for p in d.get_font_path()], d.get_font_path()
        assert fs.ops(1)[:1] == ["setup"], fs.ops(1)

        names = xlsfonts(srv, "-fn", "-fsgen-*")
        assert names == sorted([one.name, two.name]), names
        long = xlsfonts(srv, "-l", "-fn", one.name)
        fields = long[1].split()
        assert fields[1:3] == ["32", "126"] and fields[-1] == one.name, long

        # The CreateAC of the client carries the host-name authorization.
        ac = fs.details(fsmod.OP_CREATE_AC)[0]
        host = ac[22:22 + ac[7]]
        assert ac[4:7] == b"\x00\x0e\x00" and ac[8:22] == b"hp-hostname-1\0" and host.endswith(b"\0"), ac

        font = d.open_font(one.name)
        q = font.query()
        lo, hi = one.bounds()
        assert (q.min_bounds.left_side_bearing, q.min_bounds.right_side_bearing,
                q.min_bounds.character_width) == tuple(lo[:3]), q.min_bounds
        assert (q.max_bounds.right_side_bearing, q.max_bounds.character_width) == (hi[1], hi[2]), q.max_bounds
        assert (q.min_char_or_byte2, q.max_char_or_byte2, q.font_ascent, q.font_descent) == (32, 126, 8, 3)
        for i, ci in enumerate(q.char_infos):
            g = one.glyphs[(0, 32 + i)]
            assert (ci.left_side_bearing, ci.right_side_bearing, ci.character_width, ci.ascent, ci.descent) == \
                (g.lsb, g.rsb, g.width, g.ascent, g.descent), (i, ci)
        props = {d.get_atom_name(p.name): p.value for p in q.properties}
        assert d.get_atom_name(props["FONT"]) == one.name and props["WEIGHT"] == 10, props
        # The screen's resolution went with the open.
        res = fs.details(fsmod.OP_SET_RESOLUTION)
        assert res and res[-1][0][:2] == (75, 75) or res[-1][0][0] > 0, res
        # Every glyph came at open time, in the format asked for.
        opened = fs.details(fsmod.OP_OPEN_BITMAP_FONT)[-1]
        assert opened[3] == one.name and opened[1] & 0x0C == 0, opened
        assert fs.details(fsmod.OP_QUERY_XBITMAPS16)[-1][2] == [], fs.details(fsmod.OP_QUERY_XBITMAPS16)

        text = b"Hello, font server! ~"
        got = render(d, font, text)
        want = expected(one, [(0, ch) for ch in text])
        assert got == want, (sorted(got - want)[:10], sorted(want - got)[:10])

        # Two-byte fonts load their glyphs on demand when DeferGlyphs says so:
        # here every glyph comes at open.
        font2 = d.open_font(two.name)
        chars = [(0x21, 0x30), (0x22, 0x41), (0x21, 0x7E)]
        got = render(d, font2, [r * 256 + c for r, c in chars], two_byte=True)
        assert got == expected(two, chars)

        # A KeepAlive event is answered with a Noop.
        fs.send(1, fsmod.struct.pack("<BBHII", 2, 0, 0, 3, 0))
        assert fs.wait_for(lambda: fsmod.OP_NOOP in fs.ops(1)), fs.ops(1)
        assert d.open_font(one.name) is not None
        d.close()
    finally:
        srv.close()
        fs.stop()


def glyphs_on_demand():
    fs = FontServer([one, two]).start()
    srv = start_server(profile={"DeferGlyphs": "1"}).start()
    try:
        d = display.Display(srv.display_name)
        set_path(d, fs)
        font1 = d.open_font(one.name)
        font2 = d.open_font(two.name)
        # The one-byte font came whole; the two-byte one without bitmaps.
        asked = fs.details(fsmod.OP_QUERY_XBITMAPS16)
        assert len(asked) == 1 and asked[0][2] == [], asked
        # Metrics alone load nothing.
        ext = font2.query_text_extents((0x2130, 0x2241))
        g1, g2 = two.glyphs[(0x21, 0x30)], two.glyphs[(0x22, 0x41)]
        assert ext.overall_width == g1.width + g2.width, ext
        assert len(fs.details(fsmod.OP_QUERY_XBITMAPS16)) == 1
        chars = [(0x21, 0x30), (0x22, 0x41), (0x22, 0x45)]
        got = render(d, font2, [r * 256 + c for r, c in chars], two_byte=True)
        assert got == expected(two, chars), (sorted(got ^ expected(two, chars))[:10])
        asked = fs.details(fsmod.OP_QUERY_XBITMAPS16)[1:]
        cells = {(r, c) for (_, _, rs) in asked for (r0, c0, r1, c1) in rs
                 for r in range(r0, r1 + 1) for c in range(c0, c1 + 1)}
        # The default glyph, and the sixteen columns around each character.
        assert (0x21, 0x21) in cells and {(0x21, c) for c in range(0x30, 0x40)} <= cells, sorted(cells)
        assert {(0x22, c) for c in range(0x40, 0x50)} <= cells and (0x22, 0x50) not in cells, sorted(cells)
        # Drawn again: nothing more is asked for.
        n = len(fs.details(fsmod.OP_QUERY_XBITMAPS16))
        assert render(d, font2, [0x2241, 0x2130], two_byte=True) == expected(two, [(0x22, 0x41), (0x21, 0x30)])
        assert len(fs.details(fsmod.OP_QUERY_XBITMAPS16)) == n
        assert render(d, font1, b"abc") == expected(one, [(0, c) for c in b"abc"])
        d.close()
    finally:
        srv.close()
        fs.stop()


def two_clients_share_a_font():
    # The server says the second open names a font open already: the new ID
    # is closed and both clients get the one font.
    fs = FontServer([one], share_opens=True).start()
    srv = start_server().start()
    try:
        d1 = display.Display(srv.display_name)
        d2 = display.Display(srv.display_name)
        set_path(d1, fs)
        fs.faults.append(lambda n, op, body: ("delay", 0.3) if op == fsmod.OP_OPEN_BITMAP_FONT else None)
        from Xlib.protocol import request
        f1, f2 = d1.display.allocate_resource_id(), d2.display.allocate_resource_id()
        request.OpenFont(display=d1.display, fid=f1, name=one.name)
        d1.flush()
        request.OpenFont(display=d2.display, fid=f2, name=one.name)
        d2.flush()
        q1 = d1.create_resource_object("font", f1).query()
        q2 = d2.create_resource_object("font", f2).query()
        assert (q1.max_char_or_byte2, q2.max_char_or_byte2) == (126, 126)
        opens = fs.details(fsmod.OP_OPEN_BITMAP_FONT)
        closes = fs.details(fsmod.OP_CLOSE_FONT)
        assert len(opens) == 2 and len(fs.details(fsmod.OP_QUERY_XINFO)) == 1, fs.ops()
        assert fsmod.struct.unpack("<I", closes[0])[0] == opens[1][0], (opens, closes)
        assert render(d2, d2.create_resource_object("font", f2), b"ab") == expected(one, [(0, 97), (0, 98)])
        d1.close()
        d2.close()
    finally:
        srv.close()
        fs.stop()


def catalogues():
    fs = FontServer([one], catalogues=("c1", "c2")).start()
    srv = start_server().start()
    try:
        d = display.Display(srv.display_name)
        set_path(d, fs, "/c1+c2")
        assert fs.details(fsmod.OP_SET_CATALOGUES) == [["c1", "c2"]], fs.details(fsmod.OP_SET_CATALOGUES)
        assert xlsfonts(srv, "-fn", "-fsgen-*") == [one.name]
        # A catalogue the server does not have: the element is refused (and
        # left out of the path that is installed).
        errors = []
        d.set_error_handler(lambda e, r: errors.append(e))
        d.set_font_path([MISC, fs.element + "/c1+nosuch"])
        d.sync()
        assert errors and isinstance(errors[0], error.BadValue), errors
        assert d.get_font_path() == [MISC], d.get_font_path()

        # After one ':', and without "tcp/" before catalogues, the name
        # reaches the same server.
        for form in (":tcp/127.0.0.1:%d" % fs.port, "127.0.0.1:%d/c2" % fs.port):
            before = fs.connections
            d.set_font_path([MISC, form])
            d.sync()
            assert d.get_font_path() == [MISC, form] and fs.connections == before + 1, (form, d.get_font_path())
            assert xlsfonts(srv, "-fn", "-fsgen-*") == [one.name], form
        d.close()
    finally:
        srv.close()
        fs.stop()


def a_closed_connection_is_reconnected_or_given_up():
    fs = FontServer([one, other]).start()
    srv = start_server().start()
    ctl = Control(srv.control_path)
    try:
        d = display.Display(srv.display_name)
        set_path(d, fs)
        seen = len(ctl("msgboxes"))
        # The font server closes when asked for a font's information; the
        # user is asked and says yes: the server connects again, and the
        # client's open, woken, goes to the new connection.
        once = []

        def close_on_info(n, op, body):
            if op == fsmod.OP_QUERY_XINFO and not once:
                once.append(n)
                return "close"
        fs.faults.append(close_on_info)
        ctl("msgbox %d" % IDYES)
        font = d.open_font(one.name)
        q = font.query()
        assert (q.min_char_or_byte2, q.max_char_or_byte2) == (32, 126)
        boxes = boxes_since(ctl, seen)
        assert len(boxes) == 1 and "再接続しますか" in boxes[0] and fs.element in boxes[0], boxes
        assert fs.connections == 2, fs.connections
        assert render(d, font, b"ok") == expected(one, [(0, c) for c in b"ok"])

        # Closed again; this time the answer is no: the element leaves the
        # path, and its fonts can no longer be opened.
        fs.faults[:] = [lambda n, op, body: "close" if op == fsmod.OP_OPEN_BITMAP_FONT else None]
        ctl("msgbox %d" % IDNO)
        assert d.open_font(other.name) is None
        deadline = time.time() + 5
        while fs.element in d.get_font_path() and time.time() < deadline:
            time.sleep(0.05)
        assert d.get_font_path() == [MISC], d.get_font_path()
        boxes = boxes_since(ctl, seen)
        assert len(boxes) == 2, boxes
        # The font opened before still draws.
        assert render(d, font, b"ok") == expected(one, [(0, c) for c in b"ok"])
        d.close()
    finally:
        srv.close()
        fs.stop()


def a_stalled_server_brings_up_the_read_error():
    fs = FontServer([one]).start()
    srv = start_server().start()
    ctl = Control(srv.control_path)
    try:
        d = display.Display(srv.display_name)
        set_path(d, fs)
        seen = len(ctl("msgboxes"))
        # The answer's header comes, its body 11 s later: after 10 s the
        # read error is shown, Retry waits on, and the font opens.
        once = []

        def stall(n, op, body):
            if op == fsmod.OP_QUERY_XINFO and not once:
                once.append(1)
                return ("stall", 11)
        fs.faults.append(stall)
        ctl("msgbox %d" % IDRETRY)
        start = time.time()
        font = d.open_font(one.name)
        assert font.query().max_char_or_byte2 == 126
        assert time.time() - start > 10
        boxes = boxes_since(ctl, seen)
        assert len(boxes) == 1 and "リードエラー" in boxes[0], boxes
        assert srv.alive()
        d.close()
    finally:
        srv.close()
        fs.stop()


def malformed_lengths_drop_the_connection():
    fs = FontServer(variants).start()
    srv = start_server().start()
    ctl = Control(srv.control_path)
    try:
        d = display.Display(srv.display_name)
        set_path(d, fs)
        seen = len(ctl("msgboxes"))
        # (answer, request it answers, whether the stream is lost): a length
        # that cannot be drops the connection, which is made again when the
        # user says so, and the woken open goes to the new one; counts that
        # do not fit a sound answer only fail the open.
        pack = fsmod.struct.pack
        cases = [
            (lambda seq: pack("<BBHI", 0, 0, seq, 1), fsmod.OP_QUERY_XINFO, True),
            (lambda seq: pack("<BBHII", 0, 0, seq, 3, 100000), fsmod.OP_QUERY_XEXTENTS16, False),
            (lambda seq: pack("<BBHI", 0, 0, seq, 0xFFFFFFFF), fsmod.OP_OPEN_BITMAP_FONT, True),
            (lambda seq: pack("<BBHIII", 0, 0, seq, 4, 0, 7), fsmod.OP_QUERY_XINFO, False),
        ]
        connections = fs.connections
        for i, (make, op, lost) in enumerate(cases):
            fired = []

            def fault(n, o, body, op=op, make=make, fired=fired):
                if o == op and not fired:
                    fired.append(n)
                    return ("send", make)
            fs.faults[:] = [fault]
            if lost:
                ctl("msgbox %d" % IDYES)
                connections += 1
            name = variants[i].name
            f = d.open_font(name)
            assert fired and fs.connections == connections, (i, fired, fs.connections)
            assert srv.alive(), i
            if lost:
                assert f and f.query().max_char_or_byte2 == 126, i
            else:
                assert f is None, i
                f = d.open_font(name)
                assert f and f.query().max_char_or_byte2 == 126, i
        boxes = boxes_since(ctl, seen)
        assert len(boxes) == 2 and all("再接続" in b for b in boxes), boxes
        d.close()
    finally:
        srv.close()
        fs.stop()


for test in (listing_opening_and_drawing, glyphs_on_demand, two_clients_share_a_font, catalogues,
             a_closed_connection_is_reconnected_or_given_up, malformed_lengths_drop_the_connection,
             a_stalled_server_brings_up_the_read_error):
    test()
    print("ok", test.__name__)
