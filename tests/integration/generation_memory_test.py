"""Each time the last client leaves, the server resets; the objects of the
new generation live as long as it does. They must take the place of the
last generation's instead of being scattered a little further each time,
or the pages between them stay resident for good: after a few
generations of the same clients the server's own memory (its anonymous
mappings, the C library's heap aside) is what it was after the first.
A client of the last generation still draws right."""
import os
import time

from Xlib import X, display

from xtharness import XtServer

GENERATIONS = 5
# A generation's own noise is a page or two here and there; scattered
# objects kept 300 kB and more.
ALLOWED_KB = 160


def own_anonymous_kb(pid):
    """Resident kB of the anonymous mappings, the heap and stacks aside."""
    total, counted = 0, False
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and not head[0].endswith(":"):
                counted = len(head) < 6
            elif counted and head[0] == "Rss:":
                total += int(head[1])
    return total


def next_generation(srv, d):
    """Leaves as the last client; the connection that comes back once the
    server has reset (a client that came too early is still in the old one)."""
    marker = d.intern_atom("XT_GENERATION_MARK")
    d.screen().root.change_property(marker, d.intern_atom("INTEGER"), 32, [1])
    d.close()
    for _ in range(100):
        time.sleep(0.1)
        d = display.Display(srv.display_name)
        if d.screen().root.get_full_property(d.intern_atom("XT_GENERATION_MARK"), X.AnyPropertyType) is None:
            return d
        d.close()
    raise AssertionError("the server did not reset")


def work(d, generation):
    """What a session leaves behind: windows with properties, atoms of its
    own, pixmaps, GCs, fonts opened and drawn with."""
    s = d.screen()
    wins = []
    for i in range(60):
        w = s.root.create_window(i, i, 200, 100, 0, s.root_depth, background_pixel=s.white_pixel)
        w.change_property(d.intern_atom("XT_MEM_%d_%d" % (generation, i)), d.intern_atom("STRING"), 8,
                          b"x" * (100 + 37 * i))
        w.map()
        wins.append(w)
    gc = wins[0].create_gc(foreground=s.black_pixel)
    for _ in range(10):
        p = wins[0].create_pixmap(300, 200, s.root_depth)
        p.fill_rectangle(gc, 0, 0, 300, 200)
    for name in d.list_fonts("*", 60)[:40]:
        f = d.open_font(name)
        gc.change(font=f)
        wins[1].image_text(gc, 5, 20, "generation %d" % generation)
        f.close()
    d.sync()


def draws_right(d):
    s = d.screen()
    w = s.root.create_window(0, 0, 64, 32, 0, s.root_depth, background_pixel=s.black_pixel,
                             override_redirect=True)
    w.map()
    gc = w.create_gc(foreground=0x2040C0)
    p = w.create_pixmap(64, 32, s.root_depth)
    p.fill_rectangle(gc, 0, 0, 64, 32)
    gc.change(foreground=0xE0A020)
    p.fill_rectangle(gc, 32, 0, 32, 32)
    d.sync()
    time.sleep(0.2)
    w.copy_area(gc, p, 0, 0, 64, 32, 0, 0)
    bpp = next(f.bits_per_pixel for f in d.display.info.pixmap_formats if f.depth == s.root_depth) // 8
    order = "big" if d.display.info.image_byte_order == X.MSBFirst else "little"
    row = w.get_image(0, 0, 64, 1, X.ZPixmap, 0xFFFFFFFF).data
    left, right = (int.from_bytes(row[bpp * x:bpp * (x + 1)], order) & 0xFFFFFF for x in (5, 40))
    assert (left, right) == (0x2040C0, 0xE0A020), "drawn %06x %06x" % (left, right)


def main():
    # ServerOptions 0x10 (in the default 21): reset when the last client leaves.
    # The shipped profile: its extensions and fonts make a generation of the
    # size users have.
    with XtServer(shipped=True, profile={"DisplayMode": "0", "ServerOptions": "21"}) as srv:
        d = display.Display(srv.display_name)
        samples = []
        for generation in range(GENERATIONS):
            work(d, generation)
            d = next_generation(srv, d)
            # Past the pass that gives back what the clients left (5 s).
            time.sleep(5.5)
            samples.append(own_anonymous_kb(srv.proc.pid))
        # The sanitizer build allocates through its own allocator, which
        # keeps freed memory in quarantine: there the generations only run.
        with open("/proc/%d/maps" % srv.proc.pid) as f:
            sanitized = "libasan" in f.read()
        grown = max(samples[1:]) - samples[0]
        assert sanitized or grown < ALLOWED_KB, "its own memory after each generation (kB): %s" % samples
        draws_right(d)
        d.close()
        assert srv.alive(), srv.log_text()


if __name__ == "__main__":
    main()
    print("ok")
