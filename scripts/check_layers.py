#!/usr/bin/python3
"""Checks that product code uses only the layers below it.

Two graphs are read: the include graph (every `#include "dir/file.h"` line
of the product sources) and the link graph (which object's undefined
symbols another folder's objects define, from `nm` over the objects of the
built static libraries). A use that runs against the layer order below is
an upward use. The libraries link in layer order: each names the lower
libraries it uses in its CMakeLists (`xt_library(... USES ...)`); a library
that names one not below it, or takes symbols from one it does not name,
fails the check too, and so does a cycle in either folder graph. Today's
upward uses are listed in a baseline file; the check
fails on an upward use the baseline lacks (a new one) and on a baseline
entry that no longer occurs (so the file stays exact and shrinks as the
layers are mended). With the link graph it also fails on a header that
declares a function or variable which only folders above the header's
define: a contract lives with its callers (a hook record) or with its
definition, never in a lower folder's header (no baseline for these).

  check_layers.py --build build             check (what CTest runs)
  check_layers.py --build build --update    rewrite the baseline
  check_layers.py --build build --summary   print the folder graphs
  check_layers.py --no-symbols ...          the include graph alone

docs/architecture.md explains the layers.
"""

import argparse
import collections
import json
import os
import re
import shlex
import subprocess
import sys

# The layers, bottom first. A folder may use the folders of lower rank. Of
# folders with the same rank, those of an open group use each other freely;
# the others are peers that use neither of each other. A folder not named here (a new one) is an error, so that it gets
# its place on purpose.
LAYERS = [
    # (rank, folder or "prefix/*", open group)
    (0, "platform/win32", False),
    (1, "platform/*", False),  # comms, config, batchdraw, gl, display, vendor
    (2, "core/base", False),
    # The core's own folders, each over the ones before it.
    (3, "core/os", False),  # transport, I/O, auth, timers, allocation, the protocol's constants
    (4, "core/wire", False),  # the protocol's wire layer
    (5, "core/region", False),
    (6, "core/font", False),  # the font record and the font path
    (7, "core/protocol", False),  # requests, resources, windows, the request loop
    (8, "mi", False),
    (8, "fonts", False),
    (9, "gdi", False),
    (10, "host", False),
    (11, "wm", False),
    (12, "ext/*", False),
    (12, "glx", False),
    (12, "im", False),
    (13, "app", False),  # the program: its entry and the start-up wiring
]
PRODUCT_ROOTS = ("platform", "core", "mi", "fonts", "gdi", "host", "wm", "ext", "glx", "im", "app")
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The layer folder of a repository-relative path, or None outside product code."""
    parts = path.split("/")
    if parts[0] not in PRODUCT_ROOTS or len(parts) < 2:
        return None
    if parts[0] in ("platform", "core", "ext"):
        return "/".join(parts[:2]) if len(parts) > 2 else parts[0]
    return parts[0]


def place(folder):
    """(rank, open) of a folder."""
    for rank, name, group in LAYERS:
        if name == folder or (name.endswith("/*") and folder.startswith(name[:-1])):
            return rank, group
    raise SystemExit(f"check_layers: folder {folder} has no layer: give it one in {__file__}")


def allowed(user, used):
    if user == used:
        return True
    (ru, gu), (rd, _) = place(user), place(used)
    if ru != rd:
        return ru > rd
    # Same rank: only an open group's members (the same prefix) share.
    return gu and user.split("/")[0] == used.split("/")[0]


def product_sources(root):
    for top in PRODUCT_ROOTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def include_uses(root):
    """[(file, included path)] for every quoted include of a product folder."""
    uses = []
    for rel in product_sources(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                if folder_of(target) is None:
                    # A name beside the file: resolve it to its folder.
                    beside = os.path.normpath(os.path.join(os.path.dirname(rel), target))
                    if os.path.exists(os.path.join(root, beside)):
                        target = beside
                if folder_of(target) is not None:
                    uses.append((rel, target))
    return uses


def library_objects(root, build):
    """[(source, library, object)] for the objects of the build's static libraries."""
    path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(path):
        raise SystemExit(f"check_layers: {path} missing: configure the build first")
    libraries = set()
    for dirpath, _, filenames in os.walk(build):
        for name in filenames:
            if name.startswith("lib") and name.endswith(".a"):
                libraries.add(name[3:-2])
    out = []
    with open(path, encoding="utf-8") as f:
        commands = json.load(f)
    for entry in commands:
        args = shlex.split(entry["command"])
        if "-o" not in args:
            continue
        obj = os.path.normpath(os.path.join(entry["directory"], args[args.index("-o") + 1]))
        m = re.search(r"/CMakeFiles/([^/]+)\.dir/", obj)
        if not m or m.group(1) not in libraries:
            continue
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        rel = os.path.relpath(source, root)
        if rel.startswith(".."):
            rel = os.path.relpath(source, build)  # generated in the build tree
        if folder_of(rel) is None:
            continue
        if not os.path.exists(obj):
            raise SystemExit(f"check_layers: {obj} missing: build first")
        out.append((rel, m.group(1), obj))
    return out


def read_symbols(objects):
    """{object: (defined strong, defined weak, undefined)} of mangled names."""
    table = {o: (set(), set(), set()) for _, _, o in objects}
    names = [o for _, _, o in objects]
    for i in range(0, len(names), 200):
        text = subprocess.run(["nm", "-A", "-P"] + names[i:i + 200], check=True,
                              capture_output=True, text=True).stdout
        for line in text.splitlines():
            head, _, rest = line.partition(": ")
            fields = rest.split()
            if len(fields) < 2 or head not in table:
                continue
            name, kind = fields[0], fields[1]
            strong, weak, undefined = table[head]
            if kind in ("U", "w", "v"):
                undefined.add(name)
            elif kind in ("T", "D", "B", "R", "G", "S", "C", "i", "u"):
                strong.add(name)
            elif kind in ("W", "V"):
                weak.add(name)
    return table


def demangle(names):
    names = sorted(names)
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", check=True,
                         capture_output=True, text=True).stdout.splitlines()
    return dict(zip(names, out))


def symbol_uses(objects, table):
    """[(source, user library, used folder, used library, symbol)] across folders."""
    strong, weak = collections.defaultdict(set), collections.defaultdict(set)
    for source, lib, obj in objects:
        where = (folder_of(source), lib)
        for name in table[obj][0]:
            strong[name].add(where)
        for name in table[obj][1]:
            weak[name].add(where)
    raw = []
    for source, lib, obj in objects:
        folder = folder_of(source)
        own = table[obj][0] | table[obj][1]
        for name in table[obj][2]:
            if name in own:
                continue
            for used, used_lib in sorted(strong.get(name) or weak.get(name) or ()):
                if used != folder:
                    raw.append((source, lib, used, used_lib, name))
    names = demangle({r[4] for r in raw})
    return [(s, l, u, ul, names[n]) for s, l, u, ul, n in raw]


# What a header declares, read by a scanner that knows just enough C++ for
# this tree's headers: namespace-scope statements, bodies skipped whole.
DECL_TOKEN = re.compile(r'[A-Za-z_]\w*|::|\S')
SKIP_FIRST = {"typedef", "using", "template", "static_assert", "friend", "return", "namespace"}
LOCAL = {"static", "inline", "constexpr", "consteval", "constinit"}
KEYWORDS = {"void", "int", "char", "bool", "unsigned", "signed", "short", "long", "float", "double", "auto",
            "const", "volatile", "operator", "decltype", "sizeof", "alignof", "noexcept", "extern", "struct",
            "class", "enum", "union", "typename"}
SKIP_GROUP = {"__attribute__", "alignas", "decltype", "__declspec", "noexcept", "throw"}


def strip_code(text):
    """Text without comments, preprocessor lines and the insides of literals."""
    out, i, n = [], 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            while i < n:
                j = text.find("\n", i)
                if j < 0:
                    i = n
                    break
                cont = text[i:j].rstrip().endswith("\\")
                i = j + 1
                if not cont:
                    break
            out.append("\n")
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(" STR ")
            i = j + 1
            continue
        if c == "\n":
            line_start = True
        out.append(c)
        i += 1
    return "".join(out)


def declared_names(text):
    """The functions and extern variables a header declares at namespace scope
    and does not define there: [(qualified name, 'function' | 'variable')]."""
    tokens = DECL_TOKEN.findall(strip_code(text))
    out, scopes, stmt, i = [], [], [], 0
    while i < len(tokens):
        t = tokens[i]
        i += 1
        if t == "}":
            if scopes:
                scopes.pop()
            stmt = []
            continue
        if t == "{":
            if stmt and stmt[0] == "namespace":
                scopes.append("::".join(x for x in stmt[1:] if x != "::") or "(anonymous)")
            elif stmt[:2] == ["extern", "STR"]:
                scopes.append("")
            else:
                depth = 1  # a body or initializer: skip it whole
                while i < len(tokens) and depth:
                    depth += {"{": 1, "}": -1}.get(tokens[i], 0)
                    i += 1
                if i < len(tokens) and tokens[i] == ";":
                    i += 1
            stmt = []
            continue
        if t != ";":
            stmt.append(t)
            continue
        found = statement_names(stmt)
        stmt = []
        if "(anonymous)" in scopes:
            continue
        prefix = "::".join(s for s in scopes if s)
        for name, kind in found:
            out.append((f"{prefix}::{name}" if prefix else name, kind))
    return out


def statement_names(stmt):
    """[(name, kind)] that one namespace-scope statement (its tokens, without
    the ';') declares: a function, extern variables, or nothing."""
    if stmt[:2] == ["extern", "STR"]:
        stmt = stmt[2:]
    if not stmt or stmt[0] in SKIP_FIRST or LOCAL & set(stmt):
        return []
    # Drop the parentheses of attributes, decltype and noexcept.
    toks, i = [], 0
    while i < len(stmt):
        t = stmt[i]
        if t in SKIP_GROUP and i + 1 < len(stmt) and stmt[i + 1] == "(":
            depth, i = 0, i + 1
            while i < len(stmt):
                depth += {"(": 1, ")": -1}.get(stmt[i], 0)
                i += 1
                if depth == 0:
                    break
            continue
        toks.append(t)
        i += 1
    if "(" in toks:
        at = toks.index("(")
        if "=" in toks[:at] or at == 0:
            return []
        if toks[at + 1:at + 2] == ["*"]:  # a pointer to a function
            name = toks[at + 2] if at + 3 < len(toks) and toks[at + 3] == ")" else ""
            return [(name, "variable")] if toks[0] == "extern" and re.match(r"[A-Za-z_]\w*$", name) else []
        name = toks[at - 1]
        if not re.match(r"[A-Za-z_]\w*$", name) or name in KEYWORDS or "operator" in toks[:at]:
            return []
        j = at - 1
        while j >= 2 and toks[j - 1] == "::" and re.match(r"[A-Za-z_]\w*$", toks[j - 2]):
            j -= 2
        return [("".join(toks[j:at]), "function")]
    if toks[0] != "extern":
        return []
    names, depth, last = [], 0, None
    for t in toks[1:] + [","]:
        if t in "([<":
            depth += 1
        elif t in ")]>":
            depth -= 1
        elif depth == 0 and t in (",", "="):
            if last:
                names.append((last, "variable"))
            last = None
            if t == "=":
                break
        elif depth == 0 and re.match(r"[A-Za-z_]\w*$", t) and t not in KEYWORDS:
            last = t
    return names


def header_declarations(root):
    """[(header, qualified name, kind)] of every product header."""
    out = []
    for rel in product_sources(root):
        if rel.endswith((".h", ".hpp", ".inc")):
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                out.extend((rel, name, kind) for name, kind in declared_names(f.read()))
    return out


def definition_folders(objects, table):
    """{qualified name: folders whose objects define it} of the functions
    (their arguments dropped) and variables the libraries define."""
    where = collections.defaultdict(set)
    for source, _, obj in objects:
        for name in table[obj][0] | table[obj][1]:
            where[name].add(folder_of(source))
    out = collections.defaultdict(set)
    for mangled, plain in demangle(where).items():
        if " " in plain.split("(")[0] or "(anonymous namespace)" in plain:
            continue  # vtables, guards, typeinfo, file-local names
        out[re.sub(r"\[abi:\w+\]", "", plain.split("(")[0])] |= where[mangled]
    return out


def misplaced_declarations(declarations, defined):
    """A contract lives with its callers or with what defines it, never
    below the definition: a header's declaration of a function or variable
    that only folders above the header's (or its peers) define."""
    out = []
    for header, name, kind in declarations:
        folders = defined.get(name)
        folder = folder_of(header)
        if folders and not any(allowed(folder, d) for d in folders):
            out.append(f"{header} declares the {kind} {name}, which only {' '.join(sorted(folders, key=order_key))} "
                       f"(not below it) defines: declare it in a header there, or call it through a hook record")
    return out


XT_LIBRARY = re.compile(r"\bxt_library\(\s*(xt_\w+)([^)]*)\)")


def declared_links(root):
    """{library: set of the libraries its xt_library call names after USES}."""
    out = {}
    for top in PRODUCT_ROOTS:
        path = os.path.join(root, top, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            for m in XT_LIBRARY.finditer(f.read()):
                words = m.group(2).split()
                out[m.group(1)] = set(words[words.index("USES") + 1:]) if "USES" in words else set()
    return out


def link_problems(declared, symbols):
    """What breaks linking in layer order: a declared use that is not below
    its library, and a library's use of symbols of one it does not name."""
    out = []
    for lib, uses in sorted(declared.items()):
        for used in sorted(uses):
            if used not in declared:
                out.append(f"{lib} names {used} in USES, which is no library of the tree")
            elif order_key(used)[0] >= order_key(lib)[0]:
                out.append(f"{lib} names {used} in USES, which is not below it")
    for lib, used in sorted({(l, ul) for _, l, _, ul, _ in symbols if l != ul}):
        if used not in declared.get(lib, ()):
            out.append(f"{lib} uses symbols of {used} without naming it in USES")
    return out


def entries(includes, symbols):
    """The upward uses, as baseline lines."""
    out = set()
    for source, target in includes:
        if not allowed(folder_of(source), folder_of(target)):
            out.add(f"include {source} -> {target}")
    for source, _, used, _, name in symbols:
        if not allowed(folder_of(source), used):
            out.add(f"symbol {source} -> {used} {name}")
    return out


def read_baseline(path, with_symbols):
    if not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8") as f:
        lines = {l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")}
    return lines if with_symbols else {l for l in lines if l.startswith("include ")}


BASELINE_HEAD = """\
# Upward uses that the layer check (scripts/check_layers.py) still allows:
# the includes and symbol uses of today's tree that run against the layer
# order of docs/architecture.md. Each step of the layering work removes
# lines; the check fails on a use missing here and on a line that no
# longer occurs. Rewrite with: scripts/check_layers.py --build build --update
"""


def sccs(edges):
    """Strongly connected components of more than one node (the cycles)."""
    graph = collections.defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
        graph[b]
    index, low, stack, on, out = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp, key=order_key))
    for v in sorted(graph, key=order_key):
        if v not in index:
            visit(v)
    return out


def order_key(folder):
    """(rank, name) of a folder, or of a library (xt_core: its lowest folder's)."""
    if folder.startswith("xt_"):
        folder = folder[3:]
    ranks = [rank for rank, name, _ in LAYERS if name == folder or name.split("/")[0] == folder]
    return (min(ranks) if ranks else 99, folder)


def print_graph(title, counts, upward):
    print(f"\n{title}: user -> used  count  (^ marks an upward edge)")
    for (a, b), n in sorted(counts.items(), key=lambda kv: (order_key(kv[0][0]), order_key(kv[0][1]))):
        mark = "^" if (a, b) in upward else " "
        print(f"  {mark} {a:18} -> {b:18} {n:5}")
    for comp in sccs(counts):
        print(f"  cycle of {len(comp)}: {' '.join(comp)}")
    if not sccs(counts):
        print("  no cycle")


def folder_edges(includes, symbols):
    """The include graph and the link graph by folder, as Counters of (user, used)."""
    inc, sym = collections.Counter(), collections.Counter()
    for source, target in includes:
        a, b = folder_of(source), folder_of(target)
        if a != b:
            inc[(a, b)] += 1
    for source, _, used, _, _ in symbols or ():
        sym[(folder_of(source), used)] += 1
    return inc, sym


def folder_cycles(includes, symbols):
    """The folders that use each other round a cycle (upward uses the
    baseline still allows can close one), in either graph."""
    inc, sym = folder_edges(includes, symbols)
    out = [f"include graph: {' '.join(c)}" for c in sccs(inc)]
    return out + [f"link graph: {' '.join(c)}" for c in sccs(sym)]


def summary(includes, symbols):
    inc, sym = folder_edges(includes, symbols)
    up = {e for e in inc if not allowed(*e)}
    print_graph("Include graph (include lines)", inc, up)
    if symbols is None:
        return
    lib, lib_syms = collections.Counter(), set()
    for source, user_lib, used, used_lib, name in symbols:
        if user_lib != used_lib:
            lib_syms.add((user_lib, used_lib, name))
    for a, b, _ in lib_syms:
        lib[(a, b)] += 1
    print_graph("Link graph by folder (object, symbol) pairs", sym, {e for e in sym if not allowed(*e)})
    lib_up = {e for e in lib if order_key(e[0])[0] < order_key(e[1])[0]}
    print_graph("Link graph by library (library, symbol) pairs", lib, lib_up)
    n_up = {(a, b, s) for a, b, s in lib_syms if (a, b) in lib_up}
    print(f"\n  upward library uses: {len(n_up)} (library, symbol) pairs of {len({s for _, _, s in n_up})} symbols")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--source", default=os.path.dirname(here), help="the repository (default: this one)")
    ap.add_argument("--build", help="a built build tree, for the link graph")
    ap.add_argument("--baseline", default=os.path.join(here, "layers-baseline.txt"))
    ap.add_argument("--no-symbols", action="store_true", help="check the include graph alone")
    ap.add_argument("--update", action="store_true", help="rewrite the baseline with today's upward uses")
    ap.add_argument("--summary", action="store_true", help="print the folder graphs and their cycles")
    args = ap.parse_args()
    root = os.path.abspath(args.source)
    with_symbols = not args.no_symbols
    if with_symbols and not args.build:
        ap.error("--build is needed for the link graph (or --no-symbols)")

    includes = include_uses(root)
    symbols, misplaced = None, []
    if with_symbols:
        objects = library_objects(root, os.path.abspath(args.build))
        table = read_symbols(objects)
        symbols = symbol_uses(objects, table)
        misplaced = misplaced_declarations(header_declarations(root), definition_folders(objects, table))
    found = entries(includes, symbols or [])
    if args.summary:
        summary(includes, symbols)
    if args.update:
        if not with_symbols:
            ap.error("--update needs the link graph too")
        with open(args.baseline, "w", encoding="utf-8") as f:
            f.write(BASELINE_HEAD)
            for line in sorted(found):
                f.write(line + "\n")
        print(f"check_layers: wrote {len(found)} entries to {args.baseline}")
        return 0

    links = link_problems(declared_links(root), symbols) if with_symbols else []
    for line in links:
        print(f"LINK ORDER: {line}")
    for line in misplaced:
        print(f"DECLARED BELOW ITS DEFINITION: {line}")
    cycles = folder_cycles(includes, symbols)
    for line in cycles:
        print(f"CYCLE: {line}")
    baseline = read_baseline(args.baseline, with_symbols)
    new, gone = sorted(found - baseline), sorted(baseline - found)
    for line in new:
        print(f"NEW upward use: {line}")
    for line in gone:
        print(f"GONE from the tree, remove it from the baseline: {line}")
    kinds = collections.Counter(l.split()[0] for l in baseline & found)
    print(f"check_layers: {len(baseline & found)} known upward uses remain "
          f"({kinds['include']} includes, {kinds['symbol']} symbol uses); "
          f"{len(new)} new, {len(gone)} gone")
    if new:
        print("A new upward use: call through a hook record or move the code down (docs/architecture.md).")
    return 1 if new or gone or links or cycles or misplaced else 0


if __name__ == "__main__":
    sys.exit(main())
