#!/usr/bin/env python3
"""`veltrane call run_sim` end to end: the demo netlist, an error, and the answer's form."""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402


def call(binary, data_home, *args, stdin=None):
    env = dict(os.environ, XDG_DATA_HOME=data_home)
    return subprocess.run([binary, "call", *args], input=stdin, capture_output=True, text=True,
                          env=env, timeout=60)


def main():
    binary, fixtures = sys.argv[1], sys.argv[2]
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    with harness.temporary_folder("veltrane-run-sim-") as home:
        with open(os.path.join(fixtures, "demo.cir"), encoding="utf-8") as f:
            demo = f.read()
        args_file = os.path.join(home, "args.json")
        with open(args_file, "w", encoding="utf-8") as f:
            json.dump({"netlist": demo}, f, ensure_ascii=False)

        r = call(binary, home, "run_sim", "@" + args_file)
        check(r.returncode == 0, f"demo exit code {r.returncode}: {r.stderr}")
        pairs = []
        answer = json.loads(r.stdout, object_pairs_hook=lambda p: pairs.append([k for k, _ in p]) or dict(p))
        check(all(keys == sorted(keys) for keys in pairs), "keys not in byte order")
        check(answer["log"] == ["工作点分析完成", ".ac 扫描完成（161 点）", ".dc 扫描 VIN 完成（19 点）"],
              f"log {answer['log']}")
        kinds = [res["kind"] for res in answer["results"]]
        check(kinds == ["op", "ac", "dc"], f"kinds {kinds}")
        ac = answer["results"][1]
        check(len(ac["sweep"]) == 161 and ac["sweep_name"] == "freq", "ac sweep")
        check(all(len(t["re"]) == 161 and len(t["im"]) == 161 for t in ac["traces"]), "ac traces")
        names = [m[0] for m in ac["metrics"]]
        check("V(out).gain_db" in names and "V(out).f3db_hz" in names, f"ac metrics {names}")
        op = answer["results"][0]
        check([t["name"] for t in op["traces"]] == ["V(vdd)", "V(in)", "V(out)", "I(VDD)", "I(VIN)"],
              "op trace names")
        check(abs(op["op"][0][1] - 1.8) < 1e-12, "V(vdd)")

        # The same text on standard input gives the same answer.
        s = call(binary, home, "run_sim", "-", stdin=json.dumps({"netlist": demo}))
        check(s.returncode == 0 and json.loads(s.stdout) == answer, "stdin answer differs")

        # Errors go to stderr with exit code 1, unchanged.
        e = call(binary, home, "run_sim", json.dumps({"netlist": "R1 (a, b) 1x"}))
        check(e.returncode == 1, f"error exit code {e.returncode}")
        check(e.stderr.strip() == "第 1 行: 未知单位后缀: 1x (R1  a  b  1x)"
              "（SPICE 网表的第一行常是标题；若是标题，在行首加 * 即成为注释）", f"error text {e.stderr!r}")

        # Nothing is written for a simulation.
        check(not os.path.exists(os.path.join(home, "com.veltrane.desktop", "exports")), "exports written")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
