#!/usr/bin/env bash
# Peak resident memory of a long transient whose answer is far larger than memory: the 1000-node
# random RC tree `.tran 1p 400n` (400,001 points of 1002 traces, about 10 GB of answer), run by
# `veltrane call run_sim` with its answer to /dev/null, and by `veltrane serve` answering one
# POST /invoke that a client reads to its end. Each process runs under /usr/bin/time -v; the
# table shows its wall time, its peak (Maximum resident set size) and the answer's bytes.
# Usage: bench/answer_memory.sh [veltrane] [nodes] [card]
#   e.g. bench/answer_memory.sh build/src/shell/veltrane 1000 ".tran 1p 40n"
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
veltrane="${1:-$root/build/src/shell/veltrane}"
nodes="${2:-1000}"
card="${3:-.tran 1p 400n}"
[ -x "$veltrane" ] || { echo "no veltrane binary at $veltrane" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed" >&2; exit 1; }

python3 - "$veltrane" "$nodes" "$card" <<'PY'
import http.client, json, os, random, re, signal, subprocess, sys, tempfile, time

veltrane, nodes, card = sys.argv[1], int(sys.argv[2]), sys.argv[3]

# The tree of bench/sim_vs_ngspice.sh: node k hangs from a node drawn among the ones before it.
rng = random.Random(nodes)
lines = ["* random rc tree", "v1 t0 0 dc 1 ac 1 pulse(0 1 0 1n 1n 5n 10n)"]
for k in range(1, nodes):
    lines += [f"r{k} t{rng.randrange(k)} t{k} {rng.uniform(0.5, 2):.3f}k",
              f"c{k} t{k} 0 {rng.uniform(0.5, 2):.3f}p"]
netlist = "\n".join(lines) + "\n" + card + "\n.end\n"

def peak_mib(report):
    with open(report) as f:
        text = f.read()
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    return int(m.group(1)) / 1024.0 if m else float("nan")

class Counter:
    def __init__(self):
        self.n = 0
    def write(self, b):
        self.n += len(b)

with tempfile.TemporaryDirectory() as tmp:
    env = dict(os.environ, XDG_DATA_HOME=tmp)
    args = os.path.join(tmp, "args.json")
    with open(args, "w") as f:
        json.dump({"netlist": netlist}, f)
    report = os.path.join(tmp, "time.txt")
    print(f"{'front end':<10}{'seconds':>9}{'peak MiB':>10}{'answer bytes':>16}  {card}, {nodes} nodes")

    # call: the answer goes to standard output, here counted through a pipe.
    t0 = time.perf_counter()
    p = subprocess.Popen(["/usr/bin/time", "-v", "-o", report, veltrane, "call", "run_sim",
                          "@" + args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    counted = 0
    while True:
        piece = p.stdout.read(1 << 20)
        if not piece:
            break
        counted += len(piece)
    err = p.stderr.read()
    p.wait()
    took = time.perf_counter() - t0
    status = "" if p.returncode == 0 else "failed: " + err.decode(errors="replace")[-80:]
    print(f"{'call':<10}{took:>9.1f}{peak_mib(report):>10.0f}{counted:>16}  {status}", flush=True)

    # serve: one call, its chunked answer read to its end by this client.
    p = subprocess.Popen(["/usr/bin/time", "-v", "-o", report, veltrane, "serve", "--port", "0"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    m = re.match(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", p.stdout.readline().decode())
    port, token = int(m.group(1)), m.group(2)
    t0 = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.request("POST", "/invoke", json.dumps({"cmd": "run_sim", "args": {"netlist": netlist}}),
                 {"Host": f"127.0.0.1:{port}", "X-Veltrane-Token": token,
                  "Content-Type": "application/json"})
    r = conn.getresponse()
    counted, head = 0, b""
    while True:
        piece = r.read(1 << 20)
        if not piece:
            break
        if not head:
            head = piece[:40]
        counted += len(piece)
    conn.close()
    took = time.perf_counter() - t0
    # Stopped through its own signal, so that /usr/bin/time writes its report.
    with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
        for child in f.read().split():
            os.kill(int(child), signal.SIGTERM)
    p.communicate(timeout=60)
    status = "" if head.startswith(b'{"ok":true') else "answer: " + head.decode(errors="replace")
    print(f"{'serve':<10}{took:>9.1f}{peak_mib(report):>10.0f}{counted:>16}  {status}", flush=True)
PY
