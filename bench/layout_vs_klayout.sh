#!/usr/bin/env bash
# Whole-process time and peak memory of `veltrane call check_layout @FILE` against KLayout
# reading the same layout's GDSII (written by `veltrane call export_gds`) and running a width and
# a space check per layer, at 300,000 and 1,000,000 shapes, plus a dense layout with very many
# violations (420,000 shapes, 1.68M violations). Peak memory is the maximum resident set size of /usr/bin/time -v;
# "B/shape" is the peak beyond the start-up's (an empty layout for veltrane, an empty script for
# KLayout) per shape. check_layout also runs pinned to one and to CORES processors (taskset), and
# "scaling" is the one-processor time over the CORES-processor time, on the first of CPUS and on
# all of them (a taskset list; on a shared machine, name processors the other work leaves idle).
# Usage: bench/layout_vs_klayout.sh [path/to/veltrane] [shape counts...]
#        (CORES=6 and CPUS=0-{CORES-1} by default; ANSWERS=DIR keeps each case's answer there as
#        NAME.json, to compare two builds' answers byte for byte)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
veltrane="${1:-$root/build/src/shell/veltrane}"
shift || true
counts="${*:-300000 1000000}"
command -v klayout >/dev/null || { echo "klayout is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 1; }
[ -x "$veltrane" ] || { echo "no veltrane binary at $veltrane" >&2; exit 1; }

python3 - "$veltrane" $counts <<'PY'
import json, os, random, re, shutil, subprocess, sys, tempfile

veltrane, counts = sys.argv[1], [int(c) for c in sys.argv[2:]]
cores = int(os.environ.get("CORES", "6"))
cpus = os.environ.get("CPUS", f"0-{cores - 1}")
cores = len(os.sched_getaffinity(0) & set(
    c for part in cpus.split(",")
    for c in (range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))))
first_cpu = int(re.split("[,-]", cpus)[0])
LAYERS = ["M1", "M2", "M3", "M4", "POLY", "DIFF", "NWELL", "VIA", "MIM"]

# About 40 µm² of chip per shape (bench/layout_bench.cpp's layout), coordinates on the 1 nm
# grid as a drawing holds them.
def layout(n, dense=False):
    if dense:
        return dense_array(n)
    rng = random.Random(20260)
    rng_uniform = rng.uniform
    rng.uniform = lambda a, b: round(rng_uniform(a, b), 3)
    side = (n * 40.0) ** 0.5
    shapes = []
    for k in range(n):
        s = {"id": f"s{k}", "layer": LAYERS[rng.randrange(9)], "net": f"n{rng.randrange(64)}"}
        x, y = rng.uniform(0, side), rng.uniform(0, side)
        pick = rng.randrange(20)
        if pick < 2:
            pts, px, py = [[x, y]], x, y
            for p in range(3):
                if p % 2: py += rng.uniform(-6, 6)
                else: px += rng.uniform(-6, 6)
                pts.append([px, py])
            s.update(kind="path", width=rng.uniform(0.1, 1), points=pts)
        elif pick < 3:
            s.update(kind="poly", points=[[x, y], [x + rng.uniform(0.1, 4), y],
                                          [x, y + rng.uniform(0.1, 4)]])
        else:
            s.update(kind="rect", x=x, y=y, w=rng.uniform(0.1, 4), h=rng.uniform(0.1, 4))
        shapes.append(s)
    ports = [{"name": "in", "x": 0, "y": 0}, {"name": "out", "x": side, "y": side}]
    return {"cell": "bench", "shapes": shapes, "ports": ports}

# A square array of 0.3 µm squares on M3 at a 0.4 µm pitch: every square is 0.1 µm from its four
# side neighbours and 0.14 µm from its four corner neighbours, all below the 0.2 µm spacing, so
# there are about four violations per shape.
def dense_array(n):
    side = int(n ** 0.5)
    shapes = [{"id": f"d{k}", "layer": "M3", "net": "a", "kind": "rect",
               "x": round(0.4 * (k % side), 3), "y": round(0.4 * (k // side), 3), "w": 0.3, "h": 0.3}
              for k in range(n)]
    return {"cell": "bench", "shapes": shapes, "ports": []}

# Width and space per layer, in database units (1 nm), numbered as the writer's default map.
KLAYOUT_SCRIPT = r'''
import pya
rules = {1: (140, 140), 2: (140, 160), 3: (200, 200), 4: (150, 180), 5: (150, 200),
         6: (600, 600), 7: (100, 100), 8: (200, 200), 9: (500, 500)}
ly = pya.Layout()
ly.read(gds)
top = ly.top_cell()
found = 0
for li in ly.layer_indexes():
    info = ly.get_info(li)
    if info.layer not in rules:
        continue
    width, space = rules[info.layer]
    region = pya.Region(top.begin_shapes_rec(li))
    found += region.width_check(width).count() + region.space_check(space).count()
print("edge pairs", found)
'''

def measured(cmd, env, cpus=None):
    pin = ["taskset", "-c", cpus] if cpus else []
    r = subprocess.run(pin + ["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, env=env)
    err = r.stderr.decode()
    if r.returncode != 0:
        raise SystemExit(f"{cmd[0]} failed: {err[-400:]}")
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", err)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1)) * 1024
    return seconds, rss

cases = [(n, False) for n in counts] + [(420000, True)]
with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, XDG_DATA_HOME=tmp)
    script = os.path.join(tmp, "check.py")
    with open(script, "w") as f:
        f.write(KLAYOUT_SCRIPT)
    empty = os.path.join(tmp, "empty.json")
    with open(empty, "w") as f:
        json.dump({"layout": {"cell": "bench", "shapes": [], "ports": []}}, f)
    _, base_rss = measured(["sh", "-c", f'exec "$0" call check_layout @"$1" > /dev/null', veltrane,
                            empty], env)
    idle = os.path.join(tmp, "idle.py")
    with open(idle, "w") as f:
        f.write("import pya\nly = pya.Layout()\n")
    _, kbase_rss = measured(["klayout", "-b", "-r", idle], env)
    print(f"{'layout':<16}{'input MiB':>10}{'veltrane s':>12}{'peak MiB':>10}{'peak/input':>12}"
          f"{'klayout s':>11}{'peak MiB':>10}{'time ratio':>12}{'peak ratio':>12}{'violations':>12}"
          f"{'B/shape':>9}{'klayout B/shape':>17}{'1 cpu s':>9}{f'{cores} cpus s':>11}{'scaling':>9}")
    for n, dense in cases:
        args = os.path.join(tmp, "args.json")
        with open(args, "w") as f:
            json.dump({"layout": layout(n, dense)}, f, separators=(",", ":"))
        size = os.path.getsize(args)
        out = os.path.join(tmp, "answer.json")
        t, rss = measured(["sh", "-c", f'exec "$0" call check_layout @"$1" > "$2"', veltrane,
                           args, out], env)
        with open(out) as f:
            violations = len(json.load(f)["violations"])
        name = f"{n // 1000}k{' dense' if dense else ''}"
        if os.environ.get("ANSWERS"):
            os.makedirs(os.environ["ANSWERS"], exist_ok=True)
            shutil.copyfile(out, os.path.join(os.environ["ANSWERS"], name.replace(" ", "_") + ".json"))
        gds_args = os.path.join(tmp, "gds.json")
        with open(args) as f:
            text = f.read()
        with open(gds_args, "w") as f:
            f.write(text[:-1] + ',"cell":"bench","profile":"generic"}')
        subprocess.run([veltrane, "call", "export_gds", "@" + gds_args], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        gds = os.path.join(tmp, "com.veltrane.desktop", "exports", "bench.gds")
        kt, krss = measured(["klayout", "-b", "-r", script, "-rd", "gds=" + gds], env)
        one, _ = measured(["sh", "-c", f'exec "$0" call check_layout @"$1" > /dev/null', veltrane,
                           args], env, str(first_cpu))
        many, _ = measured(["sh", "-c", f'exec "$0" call check_layout @"$1" > /dev/null',
                            veltrane, args], env, cpus)
        print(f"{name:<16}{size / 2**20:>10.1f}{t:>12.2f}{rss / 2**20:>10.0f}{rss / size:>12.1f}"
              f"{kt:>11.2f}{krss / 2**20:>10.0f}{t / kt:>12.2f}{rss / krss:>12.2f}{violations:>12}"
              f"{(rss - base_rss) / n:>9.0f}{(krss - kbase_rss) / n:>17.0f}{one:>9.2f}{many:>11.2f}"
              f"{one / many:>9.2f}",
              flush=True)
PY
