#!/usr/bin/env python3
"""No copy of a secret outlives its call: a sign-in and logout through `veltrane serve` against
the account stand-in, then a scan of the server's whole memory (/proc/PID/mem) for the password
and the derived account key.

usage: account_serve_memory_test.py VELTRANE STANDIN ACCOUNT_LABEL KDF_ITERATIONS
"""

import hashlib
import http.client
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

VELTRANE = STANDIN = LABEL = None
ITERATIONS = 0
URL_LINE = re.compile(r"^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32,})$")
CAPTCHA = "2468"


def memory_hits(pid, needles):
    """How often each needle occurs in the readable memory of the process."""
    hits = {n: 0 for n in needles}
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            if "r" not in fields[1] or (len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]")):
                continue
            try:
                mem.seek(start)
                chunk = mem.read(end - start)
            except (OSError, ValueError):
                continue
            for n in needles:
                hits[n] += chunk.count(n)
    return hits


class ServeMemoryTest(unittest.TestCase):
    def setUp(self):
        self.home = harness.temp_dir("veltrane-memscan-")
        self.standin = subprocess.Popen(
            [STANDIN, "--data", os.path.join(self.home, "server"), "--port", "0", "--dev",
             "--fixed-captcha", CAPTCHA], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.standin.stdout.readline().decode().strip()
        self.assertTrue(line.startswith("listening http://"), line)
        self.server = line[len("listening "):]
        env = dict(os.environ, XDG_DATA_HOME=self.home)
        self.serve = subprocess.Popen([VELTRANE, "serve", "--port", "0"], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env)
        m = URL_LINE.match(self.serve.stdout.readline().decode().strip())
        self.assertIsNotNone(m)
        self.port, self.token = int(m.group(1)), m.group(2)

    def tearDown(self):
        for p in (self.serve, self.standin):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
            p.communicate(timeout=30)
        shutil.rmtree(self.home, ignore_errors=True)

    def invoke(self, cmd, args):
        host = "127.0.0.1:%d" % self.port
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request("POST", "/invoke", json.dumps({"cmd": cmd, "args": args}).encode(),
                         {"Host": host, "Origin": "http://" + host, "X-Veltrane-Token": self.token,
                          "Content-Type": "application/json"})
            reply = json.loads(conn.getresponse().read().decode())
        finally:
            conn.close()
        self.assertTrue(reply["ok"], (cmd, reply))
        return reply["value"]

    def sign_in(self, email, password):
        c = self.invoke("captcha", {"server": self.server})
        self.invoke("register", {"server": self.server, "email": email, "password": password,
                                 "name": "Mem", "captcha_id": c["id"], "captcha_text": CAPTCHA})
        c = self.invoke("captcha", {"server": self.server})
        self.invoke("login", {"server": self.server, "email": email, "password": password,
                              "captcha_id": c["id"], "captcha_text": CAPTCHA})

    def test_neither_password_nor_key_survives_sign_in_and_logout(self):
        # A short password (kept inside a string object) and a long one (on the heap).
        for size in (10, 40):
            with self.subTest(size=size):
                email = "mem%d@example.com" % size
                password = secrets.token_hex(size)[:size]
                key = hashlib.pbkdf2_hmac("sha256", password.encode(),
                                          (LABEL + email).encode(), ITERATIONS, 32)
                self.sign_in(email, password)
                # While signed in the session holds the key: the scan sees what it looks for.
                signed_in = memory_hits(self.serve.pid, [key])
                self.assertGreaterEqual(signed_in[key], 1)
                self.invoke("logout", {})
                for _ in range(10):
                    self.invoke("app_info", {})
                hits = memory_hits(self.serve.pid, [password.encode(), key])
                print("after logout: password %d, key %d" % (hits[password.encode()], hits[key]))
                self.assertEqual(hits[password.encode()], 0, "copies of the password")
                self.assertEqual(hits[key], 0, "copies of the account key")


if __name__ == "__main__":
    VELTRANE, STANDIN, LABEL, ITERATIONS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    unittest.main(argv=sys.argv[:1], verbosity=2)
