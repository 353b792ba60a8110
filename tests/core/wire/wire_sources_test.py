"""The protocol's XML against the layouts still written by hand in the
sources: every request field a handler reads at a fixed offset must be a
field of that size at that offset in the XML, and the swap tests keep no
layout strings of their own. Also: our own XML keeps to xcb-proto's schema, and
the generator reads every module xcb-proto installs."""
import glob
import os
import re
import subprocess
import sys

SRC = os.environ.get("XT_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SRC, "core", "wire", "gen"))
import wiregen  # noqa: E402

XCB = "/usr/share/xcb"
OWN = os.path.join(SRC, "core", "wire", "xml")


def modules():
    """The modules the build generates, as core/CMakeLists.txt lists them."""
    text = open(os.path.join(SRC, "core", "CMakeLists.txt")).read()
    xcb = re.search(r"set\(XT_WIRE_XCB_MODULES ([^)]*)\)", text).group(1).split()
    own = re.search(r"set\(XT_WIRE_OWN_MODULES ([^)]*)\)", text).group(1).split()
    return [os.path.join(XCB, m + ".xml") for m in xcb] + [os.path.join(OWN, m + ".xml") for m in own]


reader = wiregen.Reader(modules())
rules = wiregen.Rules(os.path.join(OWN, "swap_rules.xml"))
for m in reader.modules.values():
    wiregen.shape(m)
    rules.apply(m)


def fixed_fields(layout):
    """{offset: (width, name)} of the values at fixed offsets, structures
    and arrays of a fixed count spelled out."""
    out = {}

    def walk(items, base):
        off = base
        for it in items:
            size = wiregen.item_size(it, off)
            if it.kind == "pad":
                for i in range(it.count):
                    out[off + i] = (1, "unused")
            if it.kind == "field":
                if isinstance(it.type, wiregen.Prim):
                    for i in range(it.count):
                        out[off + i * it.type.size] = (it.type.size, it.name)
                        for k in range(1, it.type.size):
                            out[off + i * it.type.size + k] = (-1, it.name)
                elif it.type.fixed and not it.type.isUnion:
                    walk(it.type.items, off)
                elif it.type.isUnion:
                    out[off] = (0, it.name)
            elif it.kind == "list":
                # A list's start is where a handler takes its data from.
                out.setdefault(off, (0, it.name))
                if isinstance(it.type, wiregen.Prim) and it.expr is not None and it.expr.op == "value":
                    for i in range(it.expr.args[0]):
                        out[off + i * it.type.size] = (it.type.size, it.name)
            if size is None:
                return
            off += size

    walk(layout.items, 0)
    return out


def requests_of(header):
    return {r.number: r for r in reader.modules[header].requests}


WIDTH = {"u8": 1, "i8": 1, "u16": 2, "i16": 2, "u32": 4, "i32": 4, "data": 0}
READ = re.compile(r"\br\.(u8|i8|u16|i16|u32|i32|data)\((\d+)\s*[,)]")


def functions(text):
    """{name: body} of the top-level functions of a C++ file."""
    out = {}
    for m in re.finditer(r"^(?:static )?(?:int|bool|void) (\w+)\(([^)]*)\) \{$", text, re.M):
        depth, i = 0, m.end() - 1
        while i < len(text):
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
                if depth == 0:
                    break
            i += 1
        out[m.group(1)] = text[m.end():i]
    return out


# Which request each handler serves: the core's tables {opcode, handler,
# ...} and each extension's dispatcher `case minor: return handler(...)`.
DISPATCHERS = {"DispatchShape": "shape", "DispatchSync": "sync", "DispatchXTest": "xtest",
               "DispatchXCMisc": "xc_misc", "DispatchMITSundry": "mit_sundry", "DispatchResume": "resume",
               "DispatchSecurity": "security", "DispatchDbe": "dbe", "DispatchLbx": "lbx"}
sources = sorted(glob.glob(os.path.join(SRC, "core", "protocol", "*.cpp")) +
                 glob.glob(os.path.join(SRC, "core", "os", "*.cpp")) +
                 glob.glob(os.path.join(SRC, "ext", "**", "*.cpp"), recursive=True))
texts = {f: open(f, encoding="utf-8").read() for f in sources}
bodies = {}
served = {}   # handler -> [(header, opcode)]
inline = []   # (header, opcode, code) of cases that read the request themselves
core = requests_of("xproto")
for f, text in texts.items():
    bodies.update(functions(text))
    for m in re.finditer(r"\{(\d+), (\w+), (?:nullptr|\w+)\}", text):
        op, handler = int(m.group(1)), m.group(2)
        if op in core:
            served.setdefault(handler, []).append(("xproto", op))
for name, header in DISPATCHERS.items():
    body = bodies.get(name)
    if body is None:
        continue
    consts = {}
    for f, text in texts.items():
        for m in re.finditer(r"\b(k\w+) = (\d+)", text):
            consts.setdefault(m.group(1), int(m.group(2)))
    parts = re.split(r"\bcase (\w+):", body)
    labels = []
    for label, code in zip(parts[1::2], parts[2::2]):
        # Labels in a row share the code after the last of them.
        labels.append(int(label) if label.isdigit() else consts.get(label))
        if not code.strip():
            continue
        for minor in labels:
            if minor is None:
                continue
            for h in re.findall(r"return (?:[^;]*\? BadLength : )?(\w+)\(client\)", code):
                served.setdefault(h, []).append((header, minor))
            inline.append((header, minor, code))
        labels = []

checked, wrong, unattributed = 0, [], 0


def check(where, header, opcode, code):
    global checked
    req = requests_of(header).get(opcode)
    if req is None:
        wrong.append("%s: no request %d in %s" % (where, opcode, header))
        return
    fields = fixed_fields(req)
    for m in READ.finditer(code):
        kind, off = m.group(1), int(m.group(2))
        want = WIDTH[kind]
        got = fields.get(off)
        checked += 1
        if got is None or (want and got[0] != want):
            wrong.append("%s reads %s at %d of %s %s; the XML has %s" % (
                where, kind, off, header, req.name, got and "%s (%d bytes)" % (got[1], got[0])))



# The check itself finds a read of the wrong width: ChangeProperty's window
# is a 32-bit value at 4.
before = len(wrong)
check("probe", "xproto", 18, "r.u16(4)")
probe_found = len(wrong) == before + 1
del wrong[before:]
checked = 0
for handler, uses in served.items():
    body = bodies.get(handler)
    if body is None or "Req r(" not in body:
        continue
    for header, opcode in uses:
        check(handler, header, opcode, body)
for header, minor, code in inline:
    if "r." in code and "Req r(" in bodies.get(next(k for k, v in DISPATCHERS.items() if v == header), ""):
        check("%s minor %d" % (header, minor), header, minor, code)
# No handler of the core or the extensions reads its request at a numeric
# offset any more: a read that comes back fails, even one the XML agrees with.
reads_left = ["%s: %d" % (os.path.relpath(f, SRC), len(READ.findall(t))) for f, t in texts.items() if READ.search(t)]
unattributed_in = []
for name, body in bodies.items():
    if "Req r(" in body and name not in served and name not in DISPATCHERS and READ.findall(body):
        unattributed += len(READ.findall(body))
        unattributed_in.append(name)

# ---- the extensions' swapped dispatchers: those that swap by hand swap
# only fields of that size at fixed offsets; the others swap by the
# generated layouts (the known-packets test has their bytes)

SWAPPED = {"DispatchSwappedShape": "shape", "DispatchSwappedXCMisc": "xc_misc", "DispatchSwappedXTest": "xtest",
           "DispatchSwappedResume": "resume", "DispatchSwappedSecurity": "security", "DispatchSwappedDbe": "dbe",
           "DispatchSwappedLbx": "lbx", "DispatchSwappedSync": "sync"}
SWAP = re.compile(r"(?:SwapInPlace(16|32)\(b \+ (\d+)\)|s\.s(16|32)\((\d+)\))")
SWAP_LIST = re.compile(r"for \(uint64_t off : \{([\d, ]+)\}\) s\.s(16|32)\(off\)")
swaps, swap_wrong, by_layouts = 0, [], []
for name, header in SWAPPED.items():
    body = bodies.get(name)
    if body is None:
        swap_wrong.append("no %s" % name)
        continue
    if "SwapExtensionRequest(" in body:
        by_layouts.append(name)
        continue
    parts = re.split(r"\bcase (\w+):", body)
    labels = []
    for label, code in zip(parts[1::2], parts[2::2]):
        labels.append(consts.get(label) if not label.isdigit() else int(label))
        if not code.strip():
            continue
        found = [(int(a or c), int(b or d)) for a, b, c, d in SWAP.findall(code)]
        for offs, width in SWAP_LIST.findall(code):
            found += [(int(width), int(o)) for o in offs.split(",")]
        for minor in labels:
            req = requests_of(header).get(minor)
            if req is None:
                continue
            fields = fixed_fields(req)
            for width, off in found:
                swaps += 1
                got = fields.get(off)
                if got is None or got[0] != width // 8:
                    swap_wrong.append("%s minor %d swaps %d bits at %d; the XML has %s" % (name, minor, width, off, got))
        labels = []

# ---- GLX: its requests are swapped by their layouts before the plain
# handlers run; only Render and RenderLarge, which carry GL's commands, keep
# byte-swapped handlers of their own, and no hand swap of a request's
# fields comes back

GLX_OWN_SWAP = {"GlxSwapRender", "GlxSwapRenderLarge"}
GLX_TWIN = re.compile(r"\bint (GlxSwap\w+)\(GlxClientState\*")
GLX_HAND_SWAP = re.compile(r"\bSwapFields\(|\bSwapInPlace(?:16|32)\(req")
glx_texts = {rel: open(os.path.join(SRC, "glx", rel), encoding="utf-8").read()
             for rel in ("glx.h", "glx_dispatch.cpp", "glx_requests.cpp")}
glx_twins = sorted({name for text in glx_texts.values() for name in GLX_TWIN.findall(text)} - GLX_OWN_SWAP -
                   {"GlxSwapBuffers"})  # SwapBuffers' plain handler
glx_hand = ["%s: %s" % (rel, m.group(0)) for rel, text in glx_texts.items() for m in GLX_HAND_SWAP.finditer(text)]
glx_by_layouts = "SwapExtensionRequest(" in glx_texts["glx_dispatch.cpp"]
glx_probe = (GLX_TWIN.findall("int GlxSwapWaitX(GlxClientState* st, uint8_t* req) {") == ["GlxSwapWaitX"] and
             GLX_HAND_SWAP.search("  if (!SwapFields(st, req, 2, 1)) return BadLength;") is not None)

# The single requests too: no hand count of the fields to swap, no swap of
# a request's field, no byte-swapped twin of a single handler or its table.
SINGLE_BY_HAND = {
    "a hand count of fields": re.compile(r"\bSINGLE(?:_OF|_WITH_LIST)?\(\w+,\s*\d+"),
    "a swap in place": re.compile(r"\bSwapInPlace(?:16|32)\(|\bSwapWords(?:16|32)\(\w*req"),
    "a byte-swapped twin": re.compile(r"\bGlxSwapSingle"),
}
single_texts = dict(glx_texts, **{"glx_single.cpp": open(os.path.join(SRC, "glx", "glx_single.cpp"),
                                                          encoding="utf-8").read()})
single_hand = ["%s:%d: %s: %s" % (rel, text.count("\n", 0, m.start()) + 1, what, m.group(0))
               for rel, text in single_texts.items() for what, pattern in SINGLE_BY_HAND.items()
               for m in pattern.finditer(text)
               if what != "a swap in place" or rel == "glx_single.cpp"]
single_probe = all(SINGLE_BY_HAND[k].search(v) for k, v in {
    "a hand count of fields": "SINGLE(NewList, 2, false) {",
    "a swap in place": "      for (int i = 0; i < fields; ++i) SwapInPlace32(r + 8 + 4 * i);",
    "a byte-swapped twin": "const GlxRequestHandler GlxSwapSingleTable[kGlxSingleCount] = SINGLE_ROW(GlxSwapSingle);",
}.items())

# The headers of the GL commands Render and RenderLarge carry are read
# through their layouts (glx_render.xml) in the client's order: no read or
# swap of a header by offset comes back to the walks.
RENDER_WALKS = ("RenderWalk", "RenderLargeWalk")
RENDER_BY_OFFSET = re.compile(r"\b(?:GetLE(?:16|32)|SwapInPlace(?:16|32)|Read32)\(|\bbswap(?:16|32)\b")
RENDER_VIEWS = re.compile(r"\b(?:CommandHeaderAt|LargeHeaderAt)<O>\(")
render_text = open(os.path.join(SRC, "glx", "glx_render.cpp"), encoding="utf-8").read()
render_bodies = functions(render_text)
render_hand = ["glx_render.cpp: %s: %s" % (name, m.group(0)) for name in RENDER_WALKS
               for m in RENDER_BY_OFFSET.finditer(render_bodies.get(name, ""))]
render_views = sum(len(RENDER_VIEWS.findall(render_bodies.get(name, ""))) for name in RENDER_WALKS)
render_module = "glx_render" in re.search(r"set\(XT_WIRE_OWN_MODULES ([^)]*)\)",
                                          open(os.path.join(SRC, "core", "CMakeLists.txt")).read()).group(1).split()
render_probe = (RENDER_BY_OFFSET.search("    int64_t len = GetLE16(p);") is not None and
                RENDER_BY_OFFSET.search("      SwapInPlace32(data + 4);") is not None and
                set(functions("int RenderWalk(GlxClientState* st, uint8_t* req) {\n  int op = GetLE16(p + 2);\n}\n")) ==
                {"RenderWalk"})

# ---- the swap tests lay their packets out by the generated layouts: no
# layout string of their own is left to drift from the XML

tests_text = open(os.path.join(SRC, "tests", "core", "protocol", "swap_requests_test.cpp")).read()
strings = len(re.findall(r'\{(\d+), "([^"]+)", "([^"]+)", (Exact|AtLeast|Unchecked)', tests_text))

# ---- files that read and write through the generated layer alone: no
# read at a fixed offset, no request reader of its own, no reply put
# together by offset comes back in them

CLEARED = ["core/protocol/font_requests.cpp", "core/protocol/text_requests.cpp", "glx/glx_single.cpp",
           "glx/glx_requests.cpp", "glx/glx_usexfont.cpp", "ext/lbx/lbx_graphics.cpp", "ext/lbx/lbx_delta.cpp",
           "ext/lbx/lbx_tags.cpp", "ext/lbx/lbx_main.cpp", "ext/lbx/lbx_colormap.cpp", "ext/lbx/lbx_output.cpp",
           "ext/lbx/lbx_options.cpp", "ext/lbx/lbx_zlib.cpp"]
# Render commands are GL's, not X requests: glx_render.cpp reads their
# headers through layouts of their own (below), and the requests that
# carry them through the views.
REQUESTS_CLEARED = ["glx/glx_render.cpp"]
BY_OFFSET = {
    "a read at a fixed offset": re.compile(r"\.(?:u8|i8|u16|i16|u32|i32|f32|data)\(\d+\s*[,)]"),
    "a request reader of its own": re.compile(r"\bReq\b|GetLE(?:16|32)\(req \+ \d+\)"),
    "a reply begun by hand": re.compile(r"\bBeginReply\("),
    "a value put at an offset": re.compile(r"\b(?:Lbx)?Put(?:LE)?(?:16|32)\(\w+ \+ \d+"),
    "a byte set at an offset": re.compile(r"^\s+[a-z]\w*\[\d+\] = ", re.M),
}
came_back = []
for rel in CLEARED + REQUESTS_CLEARED:
    text = open(os.path.join(SRC, rel), encoding="utf-8").read()
    kinds = BY_OFFSET if rel in CLEARED else {k: v for k, v in BY_OFFSET.items() if k != "a read at a fixed offset"}
    for what, pattern in kinds.items():
        for m in pattern.finditer(text):
            came_back.append("%s:%d: %s: %s" % (rel, text.count("\n", 0, m.start()) + 1, what, m.group(0).strip()))
# LBX's handlers read their requests through the views, the opcodes too:
# no byte of a request read by its index comes back in ext/lbx.
BY_INDEX = re.compile(r"\b(?:req|requestBuffer)\[\d+\]")
for rel in sorted(os.path.relpath(f, SRC) for f in glob.glob(os.path.join(SRC, "ext", "lbx", "*.cpp"))):
    text = open(os.path.join(SRC, rel), encoding="utf-8").read()
    for m in BY_INDEX.finditer(text):
        came_back.append("%s:%d: a request read by index: %s" % (rel, text.count("\n", 0, m.start()) + 1, m.group(0)))
# LBX's files whose values at fixed offsets all go through the layouts:
# no load, store or swap of a value by hand, and no message type read as a
# byte, comes back in them.
LBX_CLEARED = ["ext/lbx/lbx_tags.cpp", "ext/lbx/lbx_main.cpp", "ext/lbx/lbx_colormap.cpp",
               "ext/lbx/lbx_graphics.cpp", "ext/lbx/lbx_output.cpp"]
LBX_BY_HAND = re.compile(r"\b(?:SwapInPlace(?:16|32)|GetLE(?:16|32)|PutLE(?:16|32)|LbxGet(?:16|32)|LbxPut(?:16|32))\(|"
                         r"\bm\[0\]")
for rel in LBX_CLEARED:
    text = open(os.path.join(SRC, rel), encoding="utf-8").read()
    for m in LBX_BY_HAND.finditer(text):
        came_back.append("%s:%d: a value by hand: %s" % (rel, text.count("\n", 0, m.start()) + 1, m.group(0)))
lbx_by_hand_finds = all(LBX_BY_HAND.search(v) for v in ("SwapInPlace32(d + 48);", "uint32_t infos = GetLE32(d + 48);",
                                                         "PutLE32(out, w);", "LbxGet16(p + 2, big)",
                                                         "LbxPut32(word, mask, cbig);", "if (m[0] == 1) {"))
by_index_finds = all(BY_INDEX.search(v) for v in ("  int pairs = req[4];", "  if (req[1] == 3) {",
                                                   "  uint8_t minor = client->requestBuffer[1];"))
# The patterns find what they look for.
probes = {"a read at a fixed offset": "r.u32(4)", "a request reader of its own": "Req r(client);",
          "a reply begun by hand": "BeginReply(rep, c, 0);", "a value put at an offset": "PutLE32(rep + 8, v);",
          "a byte set at an offset": "  buf[1] = 3;", "a value put at an offset by LBX": "LbxPut16(req + 2, n, big);"}
patterns_find = all(BY_OFFSET[k.replace(" by LBX", "")].search(v) for k, v in probes.items())

# ---- our XML and the schema; every xcb-proto module read

ours = sorted(f for f in glob.glob(os.path.join(OWN, "*.xml")) if not f.endswith("swap_rules.xml"))
schema = subprocess.run(["xmllint", "--noout", "--schema", os.path.join(XCB, "xcb.xsd")] + ours,
                        capture_output=True, text=True)
everything = wiregen.Reader(sorted(glob.glob(os.path.join(XCB, "*.xml"))), lenient=True)
generated = {os.path.basename(p)[:-4] for p in modules()}
notes = [n for n in everything.notes if n.split(":")[0] in generated]

# ---- the files whose handlers read their requests through the generated
# views only: no read at a fixed offset, no hand-made request reader, and
# no reply byte written at an offset comes back to them

VIEWS_ONLY = ["colormap.cpp", "colormap_alloc.cpp", "colormap_cells.cpp", "colormap_names.cpp", "cursor.cpp",
              "draw_requests.cpp", "event_delivery.cpp", "focus.cpp", "gc_requests.cpp", "grab_requests.cpp",
              "host_requests.cpp", "mapping_requests.cpp", "misc_requests.cpp", "pointer_requests.cpp",
              "property.cpp", "setup.cpp", "window_requests.cpp"]
BY_HAND = re.compile(r"\bReq r\(|\bBeginReply\(")
by_hand = []
for name in VIEWS_ONLY:
    text = texts[os.path.join(SRC, "core", "protocol", name)]
    found = len(READ.findall(text)) + len(BY_HAND.findall(text))
    if found:
        by_hand.append("%s: %d reads or replies by offset" % (name, found))
print("files read through the views only: %d, %d with reads by offset left" % (len(VIEWS_ONLY), len(by_hand)))

print("handler reads: %d of %d agree with the XML (%d reads in handlers of no known request)" % (
    checked - len(wrong), checked, unattributed))
print("  not attributed: " + " ".join(sorted(unattributed_in)))
print("reads by offset left in the core and the extensions: %s" % (", ".join(reads_left) or "none"))
print("extension swaps at fixed offsets: %d of %d agree with the XML (%d dispatchers swap by the layouts)" % (
    swaps - len(swap_wrong), swaps, len(by_layouts)))
print("GLX byte-swapped handlers besides Render's: %s; hand swaps: %d; swapped by the layouts: %s" % (
    ", ".join(glx_twins) or "none", len(glx_hand), "yes" if glx_by_layouts else "no"))
print("test layout strings: %d (the swap tests take the generated layouts)" % strings)
print("xcb-proto modules read: %d; our XML: %s" % (len(everything.modules), schema.stderr.strip().replace("\n", "; ")))
print("files read and written through the generated layer: %d, by offset in them: %d" % (
    len(CLEARED) + len(REQUESTS_CLEARED), len(came_back)))
print("GLX single requests swapped by hand: %d; render command headers read by offset: %d, through the views: %d" % (
    len(single_hand), len(render_hand), render_views))
for line in wrong + swap_wrong + notes + by_hand + came_back + glx_hand + single_hand + render_hand:
    print("  " + line)
# Every swapped dispatcher now swaps by the generated layouts (GLX's too,
# but for Render and RenderLarge), and the swap tests take the generated
# layouts too.
# Handlers that read through the generated views have no reads left here;
# those that still read by offset (LBX's, the drawing requests') are
# checked, and the probe shows the check finds a wrong one.
ok = (not wrong and not swap_wrong and len(by_layouts) == len(SWAPPED) and schema.returncode == 0 and not notes and
      probe_found and not reads_left and strings == 0 and not by_hand and not came_back and patterns_find and
      by_index_finds and lbx_by_hand_finds and
      not glx_twins and not glx_hand and glx_by_layouts and glx_probe and not single_hand and single_probe and
      not render_hand and render_views == 3 and render_module and render_probe)
sys.exit(0 if ok else 1)
