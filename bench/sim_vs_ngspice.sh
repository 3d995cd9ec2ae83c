#!/usr/bin/env bash
# Whole-process time and peak memory of `veltrane call run_sim` against `ngspice -b -r FILE` (both
# write every vector) on the same netlists: RC ladder, 2-D RC mesh and a bank of 10-stage CMOS
# inverter chains on one supply, at about 400, 1600, 6400 and 25,600 unknowns, in op, ac
# (101 points) and tran (1000 steps). Median time of RUNS runs; a case that takes longer than
# TIMEOUT seconds or fails is shown as such.
# Usage: bench/sim_vs_ngspice.sh [veltrane] [runs] [sizes] [circuits] [analyses] [timeout]
#   e.g. bench/sim_vs_ngspice.sh build/src/shell/veltrane 3 400,1600 ladder,mesh op,ac
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
veltrane="${1:-$root/build/src/shell/veltrane}"
runs="${2:-3}"
sizes="${3:-400,1600,6400,25600}"
circuits="${4:-ladder,mesh,bank}"
analyses="${5:-op,ac,tran}"
timeout="${6:-300}"
command -v ngspice >/dev/null || { echo "ngspice is not installed" >&2; exit 1; }
[ -x "$veltrane" ] || { echo "no veltrane binary at $veltrane" >&2; exit 1; }

python3 - "$veltrane" "$runs" "$sizes" "$circuits" "$analyses" "$timeout" <<'PY'
import json, math, os, signal, statistics, subprocess, sys, tempfile, time

veltrane, runs = sys.argv[1], int(sys.argv[2])
sizes = [int(s) for s in sys.argv[3].split(",")]
wanted_circuits = sys.argv[4].split(",")
wanted_analyses = sys.argv[5].split(",")
timeout = float(sys.argv[6])

# Each builder returns (netlist text without analysis card, unknowns).
def ladder(n):
    s = ["* rc ladder", "v1 n0 0 dc 1 ac 1 pulse(0 1 0 1n 1n 5n 10n)"]
    for k in range(1, n):
        s += [f"r{k} n{k-1} n{k} 1k", f"c{k} n{k} 0 1p"]
    return "\n".join(s) + "\n", n + 1

def mesh(n):
    side = max(2, round(math.sqrt(n)))
    s = ["* rc mesh", "v1 m0_0 0 dc 1 ac 1 pulse(0 1 0 1n 1n 5n 10n)"]
    for i in range(side):
        for j in range(side):
            if i + 1 < side: s.append(f"rv{i}_{j} m{i}_{j} m{i+1}_{j} 1k")
            if j + 1 < side: s.append(f"rh{i}_{j} m{i}_{j} m{i}_{j+1} 1k")
            if i or j: s.append(f"c{i}_{j} m{i}_{j} 0 1p")
    return "\n".join(s) + "\n", side * side + 1

def bank(n):
    chains = max(1, round((n - 4) / 10))
    s = ["* inverter bank", "vdd vdd 0 1.8", "vin in 0 dc 0 ac 1 pulse(0 1.8 1n 0.1n 0.1n 4n 10n)"]
    for c in range(chains):
        prev = "in"
        for k in range(1, 11):
            node = f"x{c}_{k}"
            s += [f"mp{c}_{k} {node} {prev} vdd vdd pch w=4u l=0.18u",
                  f"mn{c}_{k} {node} {prev} 0 0 nch w=2u l=0.18u", f"c{c}_{k} {node} 0 5f"]
            prev = node
    s += [".model nch nmos level=1 vto=0.45 kp=300u lambda=0.05",
          ".model pch pmos level=1 vto=-0.45 kp=100u lambda=0.05"]
    return "\n".join(s) + "\n", chains * 10 + 4

builders = {"ladder": ladder, "mesh": mesh, "bank": bank}
cards = {"op": ".op", "ac": ".ac dec 20 1k 100meg", "tran": ".tran 0.01n 10n"}

def measure(cmd, env, tmp):
    """Median wall time and largest peak resident memory (MiB) of `runs` runs, or a reason."""
    times, peak = [], 0.0
    mem = os.path.join(tmp, "mem.txt")
    for _ in range(runs):
        t0 = time.perf_counter()
        # A group of its own, so that a timeout ends the simulator and not only /usr/bin/time.
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", mem] + cmd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                             start_new_session=True)
        try:
            _, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
            return None, None, f">{timeout:.0f}s"
        times.append(time.perf_counter() - t0)
        if p.returncode != 0:
            return None, None, "failed: " + err.decode(errors="replace").strip()[-60:]
        with open(mem) as f:
            peak = max(peak, int(f.read().split()[-1]) / 1024.0)
    return statistics.median(times), peak, ""

with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, XDG_DATA_HOME=tmp)
    print(f"{'circuit':<8}{'analysis':<9}{'unknowns':>9}{'veltrane s':>12}{'ngspice s':>11}"
          f"{'time ratio':>11}{'veltrane MiB':>14}{'ngspice MiB':>13}{'mem ratio':>11}")
    for name in wanted_circuits:
        for n in sizes:
            text, unknowns = builders[name](n)
            for kind in wanted_analyses:
                card = cards[kind]
                args = os.path.join(tmp, "args.json")
                with open(args, "w") as f:
                    json.dump({"netlist": text + card + "\n.end\n"}, f)
                deck = os.path.join(tmp, "deck.cir")
                with open(deck, "w") as f:
                    f.write(text + card + "\n.end\n")
                ours, our_mem, why = measure([veltrane, "call", "run_sim", "@" + args], env, tmp)
                theirs, their_mem, their_why = measure(
                    ["ngspice", "-b", "-r", os.path.join(tmp, "out.raw"), deck], env, tmp)
                def fmt(v, w, form):
                    return f"{v:>{w}{form}}" if v is not None else f"{'-':>{w}}"
                ratio = ours / theirs if ours and theirs else None
                mratio = our_mem / their_mem if our_mem and their_mem else None
                print(f"{name:<8}{kind:<9}{unknowns:>9}{fmt(ours, 12, '.3f')}{fmt(theirs, 11, '.3f')}"
                      f"{fmt(ratio, 11, '.2f')}{fmt(our_mem, 14, '.0f')}{fmt(their_mem, 13, '.0f')}"
                      f"{fmt(mratio, 11, '.2f')}  {why}{(' ngspice ' + their_why) if their_why else ''}",
                      flush=True)
PY
