#!/usr/bin/python3
"""The layer check keeps the core's own folders in their order: a use of a
folder above fails, a use of one below passes, and a pair of folders that
use each other is reported as a cycle. Each case builds a small tree of
product folders and runs scripts/check_layers.py over its include lines.
A header's declaration of what only a folder above defines fails too: those
cases compile their tree into a static library for the check's nm pass."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("XT_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(SOURCE, "scripts", "check_layers.py")

# (user folder, used folder, passes)
CASES = [
    ("core/os", "core/base", True),
    ("core/wire", "core/os", True),
    ("core/region", "core/os", True),
    ("core/font", "core/region", True),
    ("core/protocol", "core/os", True),
    ("core/protocol", "core/wire", True),
    ("core/protocol", "core/font", True),
    ("mi", "core/protocol", True),
    ("core/base", "core/os", False),
    ("core/os", "core/wire", False),
    ("core/os", "core/protocol", False),
    ("core/wire", "core/region", False),
    ("core/region", "core/font", False),
    ("core/font", "core/protocol", False),
    ("core/region", "core/protocol", False),
    ("core/protocol", "mi", False),
]


def run_check(uses):
    """Runs the check over a tree where each (user, used) pair is one include."""
    with tempfile.TemporaryDirectory() as root:
        folders = {f for pair in uses for f in pair}
        for folder in folders:
            os.makedirs(os.path.join(root, folder), exist_ok=True)
            with open(os.path.join(root, folder, "own.h"), "w") as f:
                f.write("#pragma once\n")
        for i, (user, used) in enumerate(uses):
            with open(os.path.join(root, user, f"use{i}.cpp"), "w") as f:
                f.write(f'#include "{used}/own.h"\n')
        baseline = os.path.join(root, "baseline.txt")
        open(baseline, "w").close()
        out = subprocess.run([sys.executable, CHECK, "--no-symbols", "--source", root, "--baseline", baseline],
                             capture_output=True, text=True)
        return out.returncode, out.stdout + out.stderr


def run_declaration_check(files):
    """Runs the whole check over a tree of {path: text}, its .cpp files
    compiled into one library as the build lays them out."""
    with tempfile.TemporaryDirectory() as root:
        build = os.path.join(root, "build")
        objdir = os.path.join(build, "core", "CMakeFiles", "xt_core.dir")
        commands, objects = [], []
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        for rel in sorted(files):
            if not rel.endswith(".cpp"):
                continue
            obj = os.path.join(objdir, rel + ".o")
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            command = f"g++ -std=c++20 -I{root} -c -o {obj} {os.path.join(root, rel)}"
            subprocess.run(command.split(), check=True)
            commands.append({"directory": build, "command": command, "file": os.path.join(root, rel)})
            objects.append(obj)
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(commands, f)
        subprocess.run(["ar", "rcs", os.path.join(build, "core", "libxt_core.a")] + objects, check=True)
        baseline = os.path.join(root, "baseline.txt")
        open(baseline, "w").close()
        out = subprocess.run([sys.executable, CHECK, "--source", root, "--build", build, "--baseline", baseline],
                             capture_output=True, text=True)
        return out.returncode, out.stdout + out.stderr


# The lower folder's header declares what each case's higher folder defines.
LOW_HEADER = """#pragma once
struct Record;
namespace xt { int Scoped(int n); }
int Plain(Record* r, int n);
extern int Count, Other;
extern int (*Hook)(int n);
inline int Inline(int n) { return n; }
struct Record { int Member(int n); };
"""
# Whole by itself, so that a folder below may hold it too.
HIGH_SOURCE = """struct Record { int Member(int n); };
namespace xt { int Scoped(int n) { return n; } }
int Plain(Record*, int n) { return n; }
int Count = 0, Other = 0;
int (*Hook)(int n) = nullptr;
int Record::Member(int n) { return n; }
"""

# (where the definitions live, the names the check must report)
DECLARATION_CASES = [
    ("core/protocol/high.cpp", {"xt::Scoped", "Plain", "Count", "Other", "Hook"}),
    ("core/os/low.cpp", set()),
    ("core/base/lower.cpp", set()),
]


class DeclarationsLiveWithTheirDefinitions(unittest.TestCase):
    def test_a_lower_header_may_not_declare_what_only_a_higher_folder_defines(self):
        for where, reported in DECLARATION_CASES:
            with self.subTest(defined_in=where):
                code, text = run_declaration_check({"core/os/low.h": LOW_HEADER, where: HIGH_SOURCE})
                found = {line.split(" declares the ")[1].split(",")[0].split()[1]
                         for line in text.splitlines() if line.startswith("DECLARED BELOW ITS DEFINITION")}
                self.assertEqual(found, reported, text)
                self.assertEqual(code == 0, not reported, text)


class CoreFolderOrder(unittest.TestCase):
    def test_each_use_passes_or_fails_by_the_order(self):
        for user, used, passes in CASES:
            with self.subTest(user=user, used=used):
                code, text = run_check([(user, used)])
                self.assertEqual(code == 0, passes, text)
                self.assertEqual("NEW upward use" in text, not passes, text)

    def test_folders_that_use_each_other_are_a_cycle(self):
        code, text = run_check([("core/os", "core/protocol"), ("core/protocol", "core/os")])
        self.assertNotEqual(code, 0, text)
        self.assertIn("CYCLE: include graph: core/os core/protocol", text)

    def test_a_folder_without_a_rank_is_refused(self):
        code, text = run_check([("core/newfolder", "core/os")])
        self.assertNotEqual(code, 0, text)
        self.assertIn("has no layer", text)


if __name__ == "__main__":
    unittest.main()
