#!/usr/bin/env bash
# Whole-process time and peak memory of `veltrane call run_sim` against `ngspice -b -r FILE` (both
# write every vector) on the same netlists. Families, each with its own sizes and analyses:
#   ladder, mesh, bank  RC ladder, 2-D RC mesh, bank of 10-stage CMOS inverter chains on one
#                       supply; about 400, 1600, 6400, 25,600 unknowns; op, ac (101 points), tran
#                       (1000 steps)
#   tree                random RC trees of 1k, 10k and 100k nodes; ac `.ac dec 10 1k 1g`, tran
#                       (100 steps); long: the 1000-node tree `.tran 1p 400n` (400k steps)
#   ring                CMOS ring oscillators of 11 to 5001 stages; tran (2000 steps)
#   lc                  a 10-node LC ladder with ten `.ac dec 100 1 10g` cards (10,010 points)
#   sram                6T SRAM arrays of 8x8 to 64x64 cells; op, tran (500 steps)
# Median time of RUNS runs (the long case runs once); a case that takes longer than TIMEOUT
# seconds or fails is shown as such. Build Release for figures worth comparing.
# Usage: bench/sim_vs_ngspice.sh [veltrane] [runs] [sizes] [circuits] [analyses] [timeout]
#   sizes "auto" (default) takes each family's own; a list applies to every family chosen.
#   e.g. bench/sim_vs_ngspice.sh build-release/src/shell/veltrane 3 auto tree,ring ac,tran
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
veltrane="${1:-$root/build/src/shell/veltrane}"
runs="${2:-3}"
sizes="${3:-auto}"
circuits="${4:-ladder,mesh,bank,tree,ring,lc,sram}"
analyses="${5:-op,ac,tran,long}"
timeout="${6:-300}"
command -v ngspice >/dev/null || { echo "ngspice is not installed" >&2; exit 1; }
[ -x "$veltrane" ] || { echo "no veltrane binary at $veltrane" >&2; exit 1; }

python3 - "$veltrane" "$runs" "$sizes" "$circuits" "$analyses" "$timeout" <<'PY'
import json, math, os, signal, statistics, subprocess, sys, tempfile, time

veltrane, runs = sys.argv[1], int(sys.argv[2])
sizes = None if sys.argv[3] == "auto" else [int(s) for s in sys.argv[3].split(",")]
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

def tree(n):
    # Node k hangs from a node drawn among the ones before it; a fixed seed keeps the deck.
    import random
    rng = random.Random(n)
    s = ["* random rc tree", "v1 t0 0 dc 1 ac 1 pulse(0 1 0 1n 1n 5n 10n)"]
    for k in range(1, n):
        s += [f"r{k} t{rng.randrange(k)} t{k} {rng.uniform(0.5, 2):.3f}k",
              f"c{k} t{k} 0 {rng.uniform(0.5, 2):.3f}p"]
    return "\n".join(s) + "\n", n + 1

def ring(n):
    # An odd ring of CMOS inverters whose first stage is a NAND with an enable: held low in the
    # operating point, the ring is a plain chain; the enable rising at 0.1 ns starts it. Each
    # stage is loaded by 5 fF and 5 kohm.
    stages = n | 1
    s = ["* ring oscillator", "vdd vdd 0 1.8", "ven en 0 dc 0 pulse(0 1.8 0.1n 0.05n 0.05n 1 2)",
         "mpe r1 en vdd vdd pch w=4u l=0.18u", "mpa r1 r0 vdd vdd pch w=4u l=0.18u",
         "mna r1 r0 m0 0 nch w=4u l=0.18u", "mne m0 en 0 0 nch w=4u l=0.18u",
         "c0 r1 0 5f", "rl0 r1 0 5k"]
    for k in range(1, stages):
        a, b = f"r{k}", f"r{(k + 1) % stages}"
        s += [f"mp{k} {b} {a} vdd vdd pch w=4u l=0.18u", f"mn{k} {b} {a} 0 0 nch w=2u l=0.18u",
              f"c{k} {b} 0 5f", f"rl{k} {b} 0 5k"]
    s += [".model nch nmos level=1 vto=0.45 kp=300u lambda=0.05",
          ".model pch pmos level=1 vto=-0.45 kp=100u lambda=0.05"]
    return "\n".join(s) + "\n", stages + 4

def lc(n):
    s = ["* lc ladder", "v1 l0 0 dc 0 ac 1", "rs l0 l1 50"]
    for k in range(1, n):
        s += [f"l{k} l{k} l{k+1} 10n", f"c{k} l{k+1} 0 4p"]
    s.append(f"rl l{n} 0 50")
    return "\n".join(s) + "\n", 2 * n + 1

def sram(n):
    # side x side 6T cells; every bit line pulled up through 10k, word line 0 pulsed, the others
    # low; a 1 Meg resistor on each cell picks its stored value.
    side = max(2, round(math.sqrt(n)))
    s = ["* sram array", "vdd vdd 0 1.8", "vwl0 wl0 0 dc 0 pulse(0 1.8 1n 0.1n 0.1n 2n 10n)"]
    for r in range(1, side):
        s.append(f"vwl{r} wl{r} 0 0")
    for c in range(side):
        s += [f"rpb{c} vdd bl{c} 10k", f"rpn{c} vdd bn{c} 10k", f"cb{c} bl{c} 0 50f",
              f"cn{c} bn{c} 0 50f"]
    for r in range(side):
        for c in range(side):
            q, qb, x = f"q{r}_{c}", f"qb{r}_{c}", f"{r}_{c}"
            s += [f"mpa{x} {q} {qb} vdd vdd pch w=1u l=0.18u", f"mna{x} {q} {qb} 0 0 nch w=2u l=0.18u",
                  f"mpb{x} {qb} {q} vdd vdd pch w=1u l=0.18u", f"mnb{x} {qb} {q} 0 0 nch w=2u l=0.18u",
                  f"mta{x} bl{c} wl{r} {q} 0 nch w=1u l=0.18u", f"mtb{x} bn{c} wl{r} {qb} 0 nch w=1u l=0.18u",
                  f"rk{x} {q} {'vdd' if (r + c) % 2 else '0'} 1meg"]
    s += [".model nch nmos level=1 vto=0.45 kp=300u lambda=0.05",
          ".model pch pmos level=1 vto=-0.45 kp=100u lambda=0.05"]
    return "\n".join(s) + "\n", 2 * side * side + 4 * side + 2

three = {"op": ".op", "ac": ".ac dec 20 1k 100meg", "tran": ".tran 0.01n 10n"}
# name: (builder, default sizes, {analysis: card, or {size: card} where only some sizes run it})
families = {
    "ladder": (ladder, [400, 1600, 6400, 25600], three),
    "mesh": (mesh, [400, 1600, 6400, 25600], three),
    "bank": (bank, [400, 1600, 6400, 25600], three),
    "tree": (tree, [1000, 10000, 100000],
             {"ac": ".ac dec 10 1k 1g", "tran": ".tran 0.1n 10n", "long": {1000: ".tran 1p 400n"}}),
    "ring": (ring, [11, 101, 1001, 5001], {"tran": ".tran 1p 2n"}),
    "lc": (lc, [10], {"ac": "\n".join([".ac dec 100 1 10g"] * 10)}),
    "sram": (sram, [64, 1024, 4096], {"op": ".op", "tran": ".tran 0.02n 10n"}),
}

def measure(cmd, env, tmp, runs):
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
        build, own_sizes, cards = families[name]
        for n in sizes or own_sizes:
            text, unknowns = build(n)
            for kind in wanted_analyses:
                card = cards.get(kind)
                if isinstance(card, dict):
                    card = card.get(n)
                if card is None:
                    continue
                times = 1 if kind == "long" else runs
                if kind in ("tran", "long"):
                    # Our transient adds the waveform to the DC value, ngspice's replaces it: a
                    # source at dc 0 runs the same waveform in both.
                    text_run = text.replace(" dc 1 ac 1 pulse(", " dc 0 ac 1 pulse(")
                else:
                    text_run = text
                args = os.path.join(tmp, "args.json")
                with open(args, "w") as f:
                    json.dump({"netlist": text_run + card + "\n.end\n"}, f)
                deck = os.path.join(tmp, "deck.cir")
                with open(deck, "w") as f:
                    f.write(text_run + card + "\n.end\n")
                ours, our_mem, why = measure([veltrane, "call", "run_sim", "@" + args], env, tmp, times)
                theirs, their_mem, their_why = measure(
                    ["ngspice", "-b", "-r", os.path.join(tmp, "out.raw"), deck], env, tmp, times)
                def fmt(v, w, form):
                    return f"{v:>{w}{form}}" if v is not None else f"{'-':>{w}}"
                ratio = ours / theirs if ours and theirs else None
                mratio = our_mem / their_mem if our_mem and their_mem else None
                print(f"{name:<8}{kind:<9}{unknowns:>9}{fmt(ours, 12, '.3f')}{fmt(theirs, 11, '.3f')}"
                      f"{fmt(ratio, 11, '.2f')}{fmt(our_mem, 14, '.0f')}{fmt(their_mem, 13, '.0f')}"
                      f"{fmt(mratio, 11, '.2f')}  {why}{(' ngspice ' + their_why) if their_why else ''}",
                      flush=True)
PY
