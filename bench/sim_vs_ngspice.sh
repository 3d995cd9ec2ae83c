#!/usr/bin/env bash
# Whole-process timing of `veltrane call run_sim` against `ngspice -b` on the same circuits:
# RC ladders and MOS inverter chains of 5, 20, 50 and 100 unknowns, in op, AC and transient.
# Usage: bench/sim_vs_ngspice.sh [path/to/veltrane] [runs per case]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
veltrane="${1:-$root/build/src/shell/veltrane}"
runs="${2:-10}"
command -v ngspice >/dev/null || { echo "ngspice is not installed" >&2; exit 1; }
[ -x "$veltrane" ] || { echo "no veltrane binary at $veltrane" >&2; exit 1; }

python3 - "$veltrane" "$runs" <<'PY'
import json, os, statistics, subprocess, sys, tempfile, time

veltrane, runs = sys.argv[1], int(sys.argv[2])

# The circuits of bench/sim_circuits.h.
def rc_ladder(n, card):
    s = "* rc ladder\nv1 n0 0 dc 1 ac 1 pulse(0 1 0 1n 1n 50n 100n)\n"
    for k in range(1, n):
        s += f"r{k} n{k-1} n{k} 1k\nc{k} n{k} 0 1p\n"
    return s + card + "\n"

def inverter_chain(n, card):
    s = "* inverter chain\nvdd vdd 0 1.8\nvin x0 0 dc 0.9 ac 1 pulse(0 1.8 1n 0.1n 0.1n 5n 10n)\n"
    for k in range(1, n - 3):
        s += (f"mp{k} x{k} x{k-1} vdd vdd pch w=4u l=0.18u\n"
              f"mn{k} x{k} x{k-1} 0 0 nch w=2u l=0.18u\nc{k} x{k} 0 5f\nr{k} x{k} 0 2k\n")
    s += ".model nch nmos level=1 vto=0.45 kp=300u lambda=0.05\n"
    s += ".model pch pmos level=1 vto=-0.45 kp=100u lambda=0.05\n"
    return s + card + "\n"

cards = {"op": ".op", "ac": ".ac dec 10 1k 1g", "tran": ".tran 0.1n 20n"}
env = dict(os.environ)

def median_time(cmd):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        times.append(time.perf_counter() - t0)
        if r.returncode not in (0, 1):
            raise SystemExit(f"{cmd[0]} failed: {r.stderr.decode()[:200]}")
    return statistics.median(times)

with tempfile.TemporaryDirectory() as tmp:
    env["XDG_DATA_HOME"] = tmp
    # What a process of ours costs before any simulation: start-up and one trivial command.
    base = median_time([veltrane, "call", "app_info"])
    print(f"veltrane start-up (call app_info): {base*1e3:.2f} ms")
    print(f"{'circuit':<16}{'analysis':<9}{'unknowns':>9}{'veltrane ms':>13}{'ngspice ms':>12}"
          f"{'ratio':>8}{'ratio w/o start-up':>20}")
    ratios, net_ratios = [], []
    for name, build in (("rc_ladder", rc_ladder), ("inverter_chain", inverter_chain)):
        for n in (5, 20, 50, 100):
            for kind, card in cards.items():
                text = build(n, card)
                args = os.path.join(tmp, "args.json")
                with open(args, "w") as f:
                    json.dump({"netlist": text + ".end\n"}, f)
                deck = os.path.join(tmp, "deck.cir")
                with open(deck, "w") as f:
                    f.write(text + ".control\nrun\n.endc\n.end\n")
                ours = median_time([veltrane, "call", "run_sim", "@" + args])
                theirs = median_time(["ngspice", "-b", deck])
                ratios.append(ours / theirs)
                net = max(ours - base, 1e-4) / theirs
                net_ratios.append(net)
                print(f"{name:<16}{kind:<9}{n:>9}{ours*1e3:>13.2f}{theirs*1e3:>12.2f}"
                      f"{ours/theirs:>8.2f}{net:>20.3f}")
    print(f"geometric mean ratio (veltrane / ngspice): {statistics.geometric_mean(ratios):.2f}")
    print(f"the same without our start-up: {statistics.geometric_mean(net_ratios):.3f}")
PY
