#!/usr/bin/env python3
"""run_sim answers, byte for byte, against the recorded ones in tests/fixtures/sim/golden.

Usage: sim_golden.py VELTRANE FIXTURES [--write]
Every golden/NAME.cir and the demo netlist (recorded as golden/demo.json) are run through
`veltrane call run_sim`; the answer text must equal golden/NAME.json exactly. With --write the
answers are recorded instead (after a deliberate change of results).
"""

import glob
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402


def answer(binary, home, netlist):
    args = os.path.join(home, "args.json")
    with open(args, "w", encoding="utf-8") as f:
        json.dump({"netlist": netlist}, f, ensure_ascii=False)
    env = dict(os.environ, XDG_DATA_HOME=home)
    r = subprocess.run([binary, "call", "run_sim", "@" + args], capture_output=True, env=env,
                       timeout=300)
    # Errors are answers too: exit code and both streams are recorded.
    return (f"exit {r.returncode}\n").encode() + r.stdout + b"\n--- stderr\n" + r.stderr


def main():
    binary, fixtures = sys.argv[1], sys.argv[2]
    write = "--write" in sys.argv[3:]
    golden = os.path.join(fixtures, "golden")
    cases = [(os.path.join(fixtures, "demo.cir"), os.path.join(golden, "demo.json"))]
    for cir in sorted(glob.glob(os.path.join(golden, "*.cir"))):
        cases.append((cir, cir[:-4] + ".json"))
    failures = []
    with harness.temporary_folder("veltrane-golden-") as home:
        for cir, want_path in cases:
            with open(cir, encoding="utf-8") as f:
                got = answer(binary, home, f.read())
            if write:
                with open(want_path, "wb") as f:
                    f.write(got)
                print("wrote", os.path.relpath(want_path, fixtures))
                continue
            if not os.path.exists(want_path):
                failures.append(f"{os.path.basename(cir)}: no recorded answer")
                continue
            with open(want_path, "rb") as f:
                want = f.read()
            if got != want:
                at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                          min(len(got), len(want)))
                failures.append(f"{os.path.basename(cir)}: differs from byte {at}: "
                                f"{got[max(0, at - 40):at + 40]!r} vs {want[max(0, at - 40):at + 40]!r}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
