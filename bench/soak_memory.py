#!/usr/bin/python3
"""Resident memory of the server (the shipped profile) under a soak:
clients that keep making and dropping windows, pixmaps, GCs, fonts,
cursors, colours, properties, selections, images and text, that now and
then leave and come back, and that run short-lived programs (xdpyinfo,
xprop, xterm, glxgears...). Prints the resident size as it goes, split
into the server's own memory (heap, arena) and the pages of the files it
maps (the renderer's libraries are most of it: their code comes in as GL
clients first use it), and what it grew by after the first minute (the
warm-up: caches, pools, the arena's first pages).

Usage: soak_memory.py [build-dir] [--minutes M] [--clients N] [--tools all|nogl|none] [--short]
"""
import argparse
import multiprocessing
import os
import random
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "harness"))

import Xlib.X as X  # noqa: E402
import Xlib.display  # noqa: E402
import Xlib.error  # noqa: E402

from xtharness import XtServer  # noqa: E402


def mapped_kb(pid):
    """Resident kB of the process's own memory (its heap, the server's arena,
    other anonymous mappings) and of the files it maps (libraries)."""
    own = files = 0
    anonymous = True
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and len(head) >= 5 and not line.startswith(("Rss", "Size")):
                anonymous = len(head) < 6 or head[5].startswith("[")
            elif line.startswith("Rss:"):
                if anonymous:
                    own += int(head[1])
                else:
                    files += int(head[1])
    return own, files


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def one_round(d, rng, n, fonts):
    """One round of ordinary client work, everything made also dropped."""
    screen = d.screen()
    root = screen.root
    top = root.create_window(rng.randrange(0, 400), rng.randrange(0, 300), 120, 90, 1, screen.root_depth,
                             background_pixel=screen.white_pixel,
                             event_mask=X.ExposureMask | X.StructureNotifyMask | X.PropertyChangeMask)
    top.set_wm_name("soak %d" % n)
    top.change_property(d.intern_atom("XT_SOAK_%d" % (n % 64)), d.intern_atom("STRING"), 8,
                        b"x" * rng.randrange(1, 600))
    kids = [top.create_window(i * 10, i * 8, 30, 20, 0, screen.root_depth, background_pixel=screen.black_pixel)
            for i in range(rng.randrange(1, 8))]
    top.map()
    top.map_sub_windows()
    top.configure(width=rng.randrange(60, 200), height=rng.randrange(40, 150))
    pix = top.create_pixmap(64, 48, screen.root_depth)
    gc = pix.create_gc(foreground=screen.black_pixel, background=screen.white_pixel, line_width=rng.randrange(0, 4))
    font = d.open_font(rng.choice(fonts) if fonts and rng.random() < 0.5 else "fixed")
    gc.change(font=font)
    pix.fill_rectangle(gc, 0, 0, 64, 48)
    pix.poly_line(gc, X.CoordModeOrigin, [(rng.randrange(64), rng.randrange(48)) for _ in range(6)])
    pix.poly_arc(gc, [(4, 4, 30, 20, 0, 360 * 64)])
    pix.draw_text(gc, 2, 20, "soak")
    top.copy_area(gc, pix, 0, 0, 64, 48, 5, 5)
    img = pix.get_image(0, 0, 16, 16, X.ZPixmap, 0xFFFFFFFF)
    pix.put_image(gc, 20, 20, 16, 16, X.ZPixmap, screen.root_depth, 0, img.data)
    cmap = screen.default_colormap
    colours = [cmap.alloc_color(rng.randrange(65536), rng.randrange(65536), rng.randrange(65536)).pixel
               for _ in range(4)]
    cmap.free_colors(colours, 0)
    glyphs = d.open_font("cursor")
    cursor = glyphs.create_glyph_cursor(glyphs, 68, 69, (0, 0, 0), (65535, 65535, 65535))
    glyphs.close()
    top.change_attributes(cursor=cursor)
    sel = d.intern_atom("XT_SOAK_SELECTION_%d" % (n % 8))
    top.set_selection_owner(sel, X.CurrentTime)
    top.convert_selection(sel, d.intern_atom("STRING"), d.intern_atom("XT_SOAK_PROP"), X.CurrentTime)
    d.sync()
    while d.pending_events():
        d.next_event()
    cursor.free()
    font.close()
    gc.free()
    pix.free()
    for k in kids[: len(kids) // 2]:
        k.destroy()
    top.destroy()
    d.sync()


# Programs that come and go as users' tools do; GLX ones through the
# indirect renderer, as Mesa's clients need here.
TOOLS = [
    ["xdpyinfo"],
    ["xprop", "-root"],
    ["xwininfo", "-root", "-tree"],
    ["xlsfonts", "-fn", "*-r-*"],
    ["xlsatoms"],
    ["glxinfo"],
    ["timeout", "2", "glxgears"],
    ["timeout", "2", "xclock", "-update", "1"],
    ["timeout", "3", "xterm", "-e", "ls", "/"],
]


def run_tool(display, rng, tools):
    tool = rng.choice(tools)
    if not shutil.which(tool[0]) or (tool[0] == "timeout" and not shutil.which(tool[2])):
        return
    env = dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_INDIRECT="1")
    subprocess.run(tool, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def client(display, deadline, seed, tools):
    rng = random.Random(seed)
    n = 0
    while time.time() < deadline:
        if tools and rng.random() < 0.3:
            run_tool(display, rng, tools)
            continue
        d = Xlib.display.Display(display)
        d.set_error_handler(lambda *a: None)
        fonts = d.list_fonts("*", 400)
        # Clients leave now and then, some without a word.
        rounds = rng.randrange(5, 60)
        try:
            for _ in range(rounds):
                if time.time() >= deadline:
                    break
                one_round(d, rng, n, fonts)
                n += 1
        except Xlib.error.ConnectionClosedError:
            pass
        d.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--short", action="store_true", help="a quick run: 15 s, 4 clients")
    ap.add_argument("--profile", action="append", default=[], help="KEY=VALUE over the shipped profile")
    ap.add_argument("--tools", default="all", choices=["all", "none", "nogl"],
                    help="which of the short-lived programs the clients also run")
    args = ap.parse_args()
    if args.short:
        args.minutes, args.clients = 0.25, 4
    os.environ.setdefault("XT_INSTALL_DIR", os.path.join(os.path.abspath(args.build), "xtavrin-root"))
    profile = dict(p.split("=", 1) for p in args.profile)
    with XtServer(shipped=True, profile=profile) as srv:
        pid = srv.proc.pid
        seconds = args.minutes * 60
        step = 2 if args.short else 10
        start = time.time()
        deadline = start + seconds
        tools = {"all": TOOLS, "none": [], "nogl": [t for t in TOOLS if "gl" not in " ".join(t)]}[args.tools]
        procs = [multiprocessing.Process(target=client, args=(srv.display_name, deadline, i, tools))
                 for i in range(args.clients)]
        for p in procs:
            p.start()
        base = None
        samples = []
        while time.time() < deadline:
            time.sleep(step)
            t = time.time() - start
            rss = status_kb(pid, "VmRSS")
            own, files = mapped_kb(pid)
            samples.append((t, rss))
            if base is None and t >= min(60, seconds / 3):
                base = rss
            print("%6.0f s  resident %7d kB: its own %7d kB, mapped files %7d kB" % (t, rss, own, files), flush=True)
        for p in procs:
            p.join(30)
        if not srv.alive():
            print("the server died")
            return 1
        end = samples[-1][1] if samples else 0
        base = base or (samples[0][1] if samples else 0)
        print("resident memory after the warm-up %d kB, at the end %d kB: %+d kB over %.0f s with %d clients"
              % (base, end, end - base, seconds, args.clients))
    return 0


if __name__ == "__main__":
    sys.exit(main())
