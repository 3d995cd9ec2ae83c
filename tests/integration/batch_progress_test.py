#!/usr/bin/env python3
"""A long sweep reports how far it is and stops on request: through `veltrane serve` (the
page's channel) and on the standard error of `veltrane call`.

usage: batch_progress_test.py VELTRANE
"""

import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

VELTRANE = None
URL_LINE = re.compile(r"^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32,})$")

NETLIST = "\n".join([
    "* common source with RC load",
    "VDD vdd 0 dc 1.8",
    "VIN in 0 dc 0.9 ac 1",
    "RD vdd out 4k",
    "M1 out in 0 0 nmos W=10u L=1u",
    "CL out 0 500f",
    ".model nmos nmos level=1 vto=0.5 kp=200u lambda=0.05",
    ".op",
    ".end",
])

# 30 points x 5 corners = 150 runs, each a long transient, so the batch takes seconds.
BATCH = {
    "netlist": NETLIST,
    "sweeps": [{"param": "RD", "values": [1000 + 100 * i for i in range(30)]}],
    "corners": ["TT", "FF", "SS", "FS", "SF"],
    "analyses": [".op", ".tran 1n 400u"],
}


class ServeProgressTest(unittest.TestCase):
    def setUp(self):
        self.data_home = harness.temp_dir("veltrane-progress-")
        env = dict(os.environ, XDG_DATA_HOME=self.data_home)
        self.proc = subprocess.Popen([VELTRANE, "serve", "--port", "0"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline().decode().strip()
        m = URL_LINE.match(line)
        self.assertIsNotNone(m, line)
        self.port, self.token = int(m.group(1)), m.group(2)

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=30)
        shutil.rmtree(self.data_home, ignore_errors=True)

    def invoke(self, cmd, args, timeout=120):
        host = "127.0.0.1:%d" % self.port
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            body = json.dumps({"cmd": cmd, "args": args}).encode()
            conn.request("POST", "/invoke", body, {
                "Host": host, "Origin": "http://" + host, "X-Veltrane-Token": self.token,
                "Content-Type": "application/json"})
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            return json.loads(r.read().decode())
        finally:
            conn.close()

    def test_progress_rises_and_cancel_answers_the_finished_runs(self):
        answer = {}
        args = dict(BATCH, job="sweep-1")
        runner = threading.Thread(target=lambda: answer.update(self.invoke("run_ade", args)))
        runner.start()
        seen = []
        deadline = time.time() + 120
        # Read the progress until some runs are done, then ask the batch to stop.
        while time.time() < deadline:
            p = self.invoke("job_progress", {"job": "sweep-1"})
            if p["ok"]:
                self.assertEqual(p["value"]["total"], 150)
                seen.append(p["value"]["done"])
                if p["value"]["done"] >= 3:
                    break
            time.sleep(0.05)
        self.assertTrue(seen and seen[-1] >= 3, seen)
        self.assertEqual(seen, sorted(seen))
        stop = self.invoke("cancel_job", {"job": "sweep-1"})
        self.assertEqual(stop, {"ok": True, "value": {"cancelled": True, "ok": True}})
        runner.join(timeout=120)
        self.assertFalse(runner.is_alive())
        self.assertTrue(answer["ok"], answer)
        out = answer["value"]
        self.assertTrue(out["cancelled"])
        self.assertEqual(out["total"], 150)
        runs = out["results"]
        # Every run that had finished is there, whole; the batch stopped well before its end.
        self.assertGreaterEqual(len(runs), seen[-1])
        self.assertLess(len(runs), 150)
        for r in runs:
            self.assertIsNone(r["error"])
            self.assertEqual(r["analysis_kinds"], ["op", "tran"])
            self.assertTrue(any(m[0].startswith("tran.") for m in r["metrics"]))
        p = self.invoke("job_progress", {"job": "sweep-1"})["value"]
        self.assertEqual([p["finished"], p["cancelled"], p["done"]], [True, True, len(runs)])
        # A finished job cannot be stopped again; an unknown one is named.
        self.assertEqual(self.invoke("cancel_job", {"job": "sweep-1"})["value"]["cancelled"], False)
        self.assertEqual(self.invoke("job_progress", {"job": "nope"}),
                         {"ok": False, "error": "没有这个任务: nope"})


class CallProgressTest(unittest.TestCase):
    def test_call_writes_progress_on_standard_error(self):
        data_home = harness.temp_dir("veltrane-progress-call-")
        try:
            small = dict(BATCH, analyses=[".op"])
            r = subprocess.run([VELTRANE, "call", "run_ade", json.dumps(small)],
                               capture_output=True, timeout=300,
                               env=dict(os.environ, XDG_DATA_HOME=data_home))
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stderr.decode().splitlines()
            counts = []
            for line in lines:
                m = re.fullmatch(r"已完成 (\d+) / 150 个工况", line)
                self.assertIsNotNone(m, line)
                counts.append(int(m.group(1)))
            self.assertEqual(counts[0], 0)
            self.assertEqual(counts[-1], 150)
            self.assertEqual(counts, sorted(counts))
            out = json.loads(r.stdout.decode())
            self.assertEqual([len(out["results"]), out["cancelled"]], [150, False])
        finally:
            shutil.rmtree(data_home, ignore_errors=True)


if __name__ == "__main__":
    VELTRANE = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
