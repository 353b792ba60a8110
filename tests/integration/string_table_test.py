"""Every string the server's code loads from its string table is there: the
ids are read from the calls in the sources (a literal id, or the base of a
computed one), and the profile keys' names. A running server then shows
what it loads: the release line of the log carries the product and its
version, and a second server on a profile in use says which profile."""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from xtharness import XtServer, install_dir, source_dir  # noqa: E402

# Functions that take a string-table id, and which argument it is.
LOADERS = {"LoadStringRes": 0, "LoadString": 1, "StringOr": 0, "LoadText": 0, "SjisLoad": 0, "TableText": 0,
           "TableTextWith": 0, "AskYesNo": 0, "ReportMessage": 0, "HostMessageBoxId": 0, "ConfirmBox": 1,
           "SystemWarningBox": 1, "AppendLabelled": 3, "FindMenuItemByLabel": 1}
# A box whose text is a string id.
ID_AS_TEXT = re.compile(r"reinterpret_cast<const char\*>\(static_cast<uintptr_t>\((\d+)\)\)")
# Calls whose id is not written at the call, with the ids they can take
# (none: a wrapper, whose own callers are read).
INDIRECT = {
    ("core/os/connections.cpp", "o.stringId"): [1455, 1470, 1480, 1485],
    ("fonts/substitution.cpp", "id"): [1570, 1571, 1572],
}
WRAPPERS = {"id", "stringId", "reinterpret_cast<uintptr_t>(text)", "id & 0xFFFF"}


def arguments(text, open_paren):
    """The top-level arguments of the call whose "(" is at open_paren."""
    depth, cur, out = 0, "", []
    for c in text[open_paren:]:
        if c in "([{":
            depth += 1
            if depth == 1:
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                out.append(cur.strip())
                return out
        elif c == "," and depth == 1:
            out.append(cur.strip())
            cur = ""
            continue
        cur += c
    return out


def used_ids(root):
    ids, bases, unknown = {}, {}, []
    for top in ("core", "mi", "gdi", "host", "fonts", "wm", "ext", "glx", "im", "platform"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                text = open(path, encoding="utf-8", errors="replace").read()
                for m in ID_AS_TEXT.finditer(text):
                    ids.setdefault(int(m.group(1)), rel)
                for fn, index in LOADERS.items():
                    for m in re.finditer(r"(?<![\w.>:])%s\s*\(" % fn, text):
                        args = arguments(text, m.end() - 1)
                        if len(args) <= index:
                            continue
                        arg = args[index]
                        arg = re.sub(r"^static_cast<\w+>\((.*)\)$", r"\1", arg)
                        if re.match(r"^(UINT|unsigned|int|const char\*|HINSTANCE|HWND|HMENU|UINT_PTR)\b", arg):
                            continue  # the declaration or definition
                        lit = re.match(r"^(\d+)$", arg)
                        base = re.match(r"^(\d+)\s*\+", arg)
                        if lit:
                            ids.setdefault(int(lit.group(1)), rel)
                        elif base:
                            bases.setdefault(int(base.group(1)), rel)
                        elif (rel, arg) in INDIRECT:
                            for i in INDIRECT[(rel, arg)]:
                                ids.setdefault(i, rel)
                        elif arg not in WRAPPERS:
                            unknown.append("%s: %s(%s)" % (rel, fn, arg))
    # Profile keys: the names are the string table's.
    profile_h = open(os.path.join(root, "platform", "config", "profile.h")).read()
    for m in re.finditer(r"\bkKey\w+\s*=\s*(\d+)", profile_h):
        ids.setdefault(int(m.group(1)), "platform/config/profile.h")
    return ids, bases, unknown


def table(path):
    out = {}
    for line in open(path, encoding="utf-8"):
        if line.startswith("#") or "\t" not in line:
            continue
        key, text = line.rstrip("\n").split("\t", 1)
        out[int(key)] = text
    return out


strings = table(os.path.join(install_dir(), "strings.txt"))
ids, bases, unknown = used_ids(source_dir())
assert not unknown, "string ids the test cannot read: %s" % unknown
assert len(ids) > 100, len(ids)
missing = sorted((i, where) for i, where in ids.items() if i not in strings)
assert not missing, missing
# A computed id (a base plus a request, error or class number) reaches
# entries from its base on.
assert not [b for b in bases if not any(i in strings for i in range(b, b + 256))], bases

# What a running server loads.
with XtServer(profile={"Extensions": "0"}) as srv:
    release = "Release: %s (Async)" % strings[424]
    log = srv.wait_log(release)
    assert release in log, log
    # A second server on the same profile is refused, and told which.
    env = dict(os.environ, XT_PROFILE_DIR=os.path.join(srv.tmp, "profiles"), XT_INSTALL_DIR=install_dir())
    second = subprocess.run([os.path.join(install_dir(), "xtavrin"), ":%d" % (srv.display + 1), "-profile",
                             "harness"], env=env, capture_output=True, timeout=60)
    out = (second.stdout + second.stderr).decode("utf-8", "replace") + srv.log_text()
    assert second.returncode == 255, (second.returncode, out)
    assert "プロファイルharnessは既に使用されています" in out, out
    assert srv.alive()
print("string table: ok")
