#!/usr/bin/env python3
"""tools/check_includes: the includes the library graph allows pass, the others fail and are named.

usage: check_includes_test.py CHECK_INCLUDES
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

CHECK = None


def run_on(files):
    """Runs the check on a source tree made of `files` (path -> text)."""
    with harness.temporary_folder("veltrane-includes-") as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stderr


class CheckIncludes(unittest.TestCase):
    def test_graph(self):
        cases = [
            # (name, file, its include, wanted message or None for a pass)
            ("own folder", "eda/sim/a.cpp", "eda/sim/a.h", None),
            ("below, through another", "src/commands/a.cpp", "eda/netlist/parser.h", None),
            ("base from the top", "src/shell/a.cpp", "base/json.h", None),
            ("subfolder of base", "base/detail/a.h", "base/json.h", None),
            ("state below commands", "src/commands/a.h", "src/state/args.h", None),
            ("commands on app", "src/commands/a.h", "src/app/state.h",
             "src/commands does not build on src/app"),
            ("sideways in eda", "eda/layout/a.cpp", "eda/sim/sim.h",
             "eda/layout does not build on eda/sim"),
            ("engine on the store", "eda/sim/a.cpp", "src/store/store.h",
             "eda/sim does not build on src/store"),
            ("store on account", "src/store/a.cpp", "src/account/rpc.h",
             "src/store does not build on src/account"),
            ("library on a test", "src/app/a.cpp", "tests/unit/demo_netlist.h",
             "outside the library graph"),
            ("bare name, no such file", "src/app/a.cpp", "state.h", "not root-relative"),
            ("own private header", "src/store/a.cpp", "src/store/detail/guard.h", None),
            ("private header from above", "src/state/a.cpp", "src/store/detail/guard.h",
             "a private header of src/store"),
            ("private header of base", "src/app/a.cpp", "base/detail/a.h",
             "a private header of base"),
        ]
        for name, rel, target, want in cases:
            with self.subTest(name):
                code, err = run_on({rel: f'#include <vector>\n#include "{target}"\n'})
                if want is None:
                    self.assertEqual(code, 0, err)
                else:
                    self.assertEqual(code, 1)
                    self.assertIn(f'{rel}:2: "{target}": {want}', err)

    def test_angle_brackets(self):
        cases = [
            # (name, file, its include line, wanted message or None for a pass)
            ("outside header", "eda/layout/a.cpp", "#include <nlohmann/json.hpp>", None),
            ("outside header named like a folder", "eda/layout/a.cpp", "#include <base>", None),
            ("project header below", "src/commands/a.cpp", "#include <eda/rf/rf.h>", None),
            ("project header sideways", "eda/layout/a.cpp", "#include <eda/sim/sim.h>",
             "<eda/sim/sim.h>: eda/layout does not build on eda/sim"),
            ("project header above", "src/state/a.h", " #  include <src/app/table.h>",
             "<src/app/table.h>: src/state does not build on src/app"),
            ("library on a test", "src/app/a.cpp", "#include <tests/unit/demo.h>",
             "<tests/unit/demo.h>: outside the library graph"),
        ]
        for name, rel, line, want in cases:
            with self.subTest(name):
                code, err = run_on({rel: f"#include <vector>\n{line}\n"})
                if want is None:
                    self.assertEqual(code, 0, err)
                else:
                    self.assertEqual(code, 1)
                    self.assertIn(f"{rel}:2: {want}", err)

    def test_bare_name_of_the_same_folder(self):
        code, err = run_on({"src/app/a.cpp": '#include "b.h"\n', "src/app/b.h": ""})
        self.assertEqual(code, 0, err)

    def test_unknown_folder_fails(self):
        code, err = run_on({"eda/new/a.cpp": '#include "base/json.h"\n'})
        self.assertEqual(code, 1)
        self.assertIn("eda/new/: folder not in the library graph", err)

    def test_source_tree_passes(self):
        root = os.path.join(os.path.dirname(CHECK), "..")
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()
