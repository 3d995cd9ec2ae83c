#!/usr/bin/env bash
# Start-up of a whole process, side by side: `veltrane call app_info` against a trivial
# `ngspice -b` run (one resistor, .op), medians of many runs, and what the dynamic loader does
# for each (LD_DEBUG=statistics: objects mapped, relocations, time in the loader).
# Usage: bench/startup.sh [path/to/veltrane] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
veltrane="${1:-$root/build/src/shell/veltrane}"
runs="${2:-200}"
command -v ngspice >/dev/null || { echo "ngspice is not installed" >&2; exit 1; }
[ -x "$veltrane" ] || { echo "no veltrane binary at $veltrane" >&2; exit 1; }

python3 - "$veltrane" "$runs" <<'PY'
import os, re, statistics, subprocess, sys, tempfile, time

veltrane, runs = sys.argv[1], int(sys.argv[2])

def median_ms(cmd, env):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        times.append(time.perf_counter() - t0)
        if r.returncode != 0:
            raise SystemExit(f"{' '.join(cmd)} failed with {r.returncode}")
    return statistics.median(times) * 1e3

def loader(cmd, env):
    """Objects mapped and the loader's own statistics for one run."""
    e = dict(env, LD_DEBUG="libs,statistics")
    err = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=e).stderr
    text = err.decode(errors="replace")
    objects = sorted(set(re.findall(r"calling init: (\S+)", text)))
    cycles = re.search(r"total startup time in dynamic loader: (\d+) cycles", text)
    relocs = re.search(r"final number of relocations: (\d+)", text)
    return objects, int(cycles.group(1)) if cycles else 0, int(relocs.group(1)) if relocs else 0

with tempfile.TemporaryDirectory(prefix="veltrane-bench-") as tmp:
    env = dict(os.environ, XDG_DATA_HOME=tmp)
    deck = os.path.join(tmp, "trivial.cir")
    with open(deck, "w") as f:
        f.write("trivial\nv1 a 0 1\nr1 a 0 1k\n.op\n.end\n")
    ours_cmd = [veltrane, "call", "app_info"]
    peer_cmd = ["ngspice", "-b", deck]
    # Warm both (page cache, first-run effects), then alternate so that both see the same load.
    median_ms(ours_cmd, env), median_ms(peer_cmd, env)
    ours, peer = [], []
    for _ in range(3):
        ours.append(median_ms(ours_cmd, env))
        peer.append(median_ms(peer_cmd, env))
    ours_ms, peer_ms = statistics.median(ours), statistics.median(peer)
    print(f"{'process':<28}{'median ms':>10}{'objects':>9}{'relocations':>13}{'loader cycles':>15}")
    for name, cmd, ms in (("veltrane call app_info", ours_cmd, ours_ms),
                          ("ngspice -b (one resistor)", peer_cmd, peer_ms)):
        objects, cycles, relocs = loader(cmd, env)
        print(f"{name:<28}{ms:>10.2f}{len(objects):>9}{relocs:>13}{cycles:>15}")
    print(f"ratio veltrane / ngspice: {ours_ms / peer_ms:.2f}")
    objects, _, _ = loader(ours_cmd, env)
    print("veltrane call app_info maps: " + " ".join(os.path.basename(o) for o in objects))
PY
