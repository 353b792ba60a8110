#!/usr/bin/python3
"""The layer check keeps the core's own folders in their order: a use of a
folder above fails, a use of one below passes, and a pair of folders that
use each other is reported as a cycle. Each case builds a small tree of
product folders and runs scripts/check_layers.py over its include lines."""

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
