#!/usr/bin/env python3
"""Browser mode end to end: `veltrane serve` on a free port against a temporary data folder.

usage: shell_serve_test.py VELTRANE UI_DIR
"""

import hashlib
import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

VELTRANE = None
UI_DIR = None

# Independent of the server's own table: what a browser must be told for each kind of file.
EXPECTED_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
}

URL_LINE = re.compile(r"^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32,})$")


def ui_assets():
    """Every file the table must carry: ui/ minus hidden files, keyed as the server serves them."""
    out = {}
    for root, dirs, files in os.walk(UI_DIR):
        dirs[:] = [d for d in dirs if not d.startswith(".")]
        for name in files:
            if name.startswith("."):
                continue
            path = os.path.join(root, name)
            key = "/" + os.path.relpath(path, UI_DIR).replace(os.sep, "/")
            with open(path, "rb") as f:
                out[key] = f.read()
    return out


def start_serve(data_home, *args):
    env = dict(os.environ, XDG_DATA_HOME=data_home)
    return subprocess.Popen([VELTRANE, "serve", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)


def post_headers_then_push(port, host, headers, length, push=64 << 20):
    """Sends the headers of a POST /invoke whose body is `length` bytes (chunked when None),
    reads the status line that must come before any body byte, then pushes up to `push` bytes
    of body as a client that ignores the answer would. Returns the status."""
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    try:
        head = "POST /invoke HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n" % host
        for k, v in headers.items():
            head += "%s: %s\r\n" % (k, v)
        if length is not None:
            head += "Content-Length: %d\r\n" % length
        s.sendall((head + "\r\n").encode())
        answer = b""
        while b"\r\n" not in answer:
            got = s.recv(4096)
            if not got:
                break
            answer += got
        status = int(answer.split(b" ", 2)[1])
        chunk = b"x" * (1 << 20)
        try:
            for _ in range(push // len(chunk)):
                s.sendall(chunk)
        except OSError:
            pass  # the server has closed the connection: nothing more is read
        return status
    finally:
        s.close()


class ServeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data_home = harness.temp_dir("veltrane-serve-")
        cls.proc = start_serve(cls.data_home, "--port", "0")
        line = cls.proc.stdout.readline().decode().strip()
        m = URL_LINE.match(line)
        if not m:
            cls.proc.kill()
            raise AssertionError("serve printed %r, stderr %r" % (line, cls.proc.stderr.read()))
        cls.url = line
        cls.port = int(m.group(1))
        cls.token = m.group(2)
        cls.host = "127.0.0.1:%d" % cls.port
        cls.origin = "http://" + cls.host

    @classmethod
    def tearDownClass(cls):
        if cls.proc.poll() is None:
            cls.proc.send_signal(signal.SIGTERM)
        cls.proc.communicate(timeout=30)
        shutil.rmtree(cls.data_home, ignore_errors=True)

    # ---- helpers ------------------------------------------------------------------------

    def request(self, method, path, headers=None, body=None, host=None, timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            conn.putheader("Host", host if host is not None else self.host)
            for k, v in (headers or {}).items():
                conn.putheader(k, v)
            data = body.encode() if isinstance(body, str) else body
            if data is not None:
                conn.putheader("Content-Length", str(len(data)))
            conn.endheaders(data)
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def invoke(self, cmd, args=None, headers=None, **kw):
        h = {"X-Veltrane-Token": self.token, "Content-Type": "application/json",
             "Origin": self.origin}
        h.update(headers or {})
        payload = {"cmd": cmd} if args is None else {"cmd": cmd, "args": args}
        status, hdrs, body = self.request("POST", "/invoke", h, json.dumps(payload), **kw)
        return status, hdrs, json.loads(body.decode())

    def get(self, path, **kw):
        return self.request("GET", path, {"X-Veltrane-Token": self.token}, **kw)

    # ---- pages --------------------------------------------------------------------------

    def test_every_asset_answers_its_bytes_and_type(self):
        assets = ui_assets()
        self.assertIn("/index.html", assets)
        for key, want in sorted(assets.items()):
            with self.subTest(path=key):
                status, headers, body = self.get(key)
                self.assertEqual(status, 200)
                ext = os.path.splitext(key)[1].lower()
                if ext in EXPECTED_TYPES:
                    self.assertEqual(headers["content-type"], EXPECTED_TYPES[ext])
                if ext == ".html":
                    self.assert_injected(want, body)
                else:
                    self.assertEqual(body, want)

    def assert_injected(self, original, served):
        """The document is the file with one inline bridge script put before its own scripts."""
        start = served.find(b"<script>")
        end = served.find(b"</script>", start) + len(b"</script>")
        self.assertGreaterEqual(start, 0)
        bridge = served[start:end]
        self.assertIn(b"__VELTRANE_IPC__", bridge)
        self.assertIn(self.token.encode(), bridge)
        self.assertEqual(served[:start] + served[end:], original)
        first_own = original.find(b"<script")
        if first_own >= 0:
            self.assertLess(start, first_own)

    def test_root_is_the_document(self):
        _, _, root = self.get("/")
        _, _, index = self.get("/index.html")
        self.assertEqual(root, index)

    def test_unknown_paths_are_404(self):
        for path in ["/nope.js", "/Index.html", "/js/", "/js/core.js/", "/index.html.bak"]:
            with self.subTest(path=path):
                status, _, _ = self.get(path)
                self.assertEqual(status, 404)

    def test_opening_the_printed_address_lets_the_page_load_its_files(self):
        status, headers, _ = self.request("GET", "/?token=" + self.token)
        self.assertEqual(status, 200)
        cookie = headers["set-cookie"].split(";")[0]
        self.assertIn("HttpOnly", headers["set-cookie"])
        self.assertIn("SameSite=Strict", headers["set-cookie"])
        # Cookies of 127.0.0.1 reach every server on it: the page's cookie is not the token.
        self.assertNotIn(self.token, headers["set-cookie"])
        status, _, body = self.request("GET", "/style.css", {"Cookie": cookie})
        self.assertEqual(status, 200)
        self.assertEqual(body, ui_assets()["/style.css"])
        name = cookie.split("=")[0]
        for label, method, path, cookie_text in [
            # The cookie opens the files of the page, never the document (which carries the
            # token) nor the command endpoint.
            ("document", "GET", "/", cookie),
            ("document by name", "GET", "/index.html", cookie),
            ("command endpoint", "POST", "/invoke", cookie),
            # The token itself in the cookie opens nothing.
            ("token as cookie", "GET", "/style.css", name + "=" + self.token),
            ("cookie of another port", "GET", "/style.css",
             "veltrane_page_%d=%s" % (self.port + 1, cookie.split("=")[1])),
        ]:
            with self.subTest(label):
                body = json.dumps({"cmd": "app_info", "args": {}}) if method == "POST" else None
                status, _, raw = self.request(method, path,
                                              {"Cookie": cookie_text, "Origin": self.origin},
                                              body)
                self.assertEqual(status, 403)
                self.assertNotIn(self.token.encode(), raw)

    def test_pages_may_not_be_framed(self):
        for path in ["/", "/index.html", "/style.css", "/js/core.js"]:
            with self.subTest(path=path):
                status, headers, _ = self.get(path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-security-policy"], "frame-ancestors 'none'")
                self.assertEqual(headers["x-frame-options"], "DENY")

    # ---- commands -----------------------------------------------------------------------

    def test_known_command_answers_its_value(self):
        status, headers, reply = self.invoke("app_info", {})
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(reply["ok"], True)
        self.assertEqual(reply["value"]["version"], "1.0.1")
        self.assertEqual(reply["value"]["platform"], "linux")
        self.assertEqual(reply["value"]["data_dir"],
                         os.path.join(self.data_home, "com.veltrane.desktop"))

    def test_large_answer_is_sent_as_written(self):
        # About 14 MB of answer: the body is the envelope around the very bytes `call` writes.
        lines = ["* rc ladder", "v1 n0 0 pulse(0 1 0 1n 1n 5n 10n)"]
        for k in range(1, 50):
            lines += ["r%d n%d n%d 1k" % (k, k - 1, k), "c%d n%d 0 1p" % (k, k)]
        netlist = "\n".join(lines) + "\n.tran 1p 10n\n.end\n"
        h = {"X-Veltrane-Token": self.token, "Content-Type": "application/json",
             "Origin": self.origin}
        status, headers, body = self.request(
            "POST", "/invoke", h, json.dumps({"cmd": "run_sim", "args": {"netlist": netlist}}),
            timeout=120)
        self.assertEqual(status, 200)
        # Sent in chunks as it is written, with the headers of every other answer.
        self.assertEqual(headers.get("transfer-encoding"), "chunked")
        self.assertNotIn("content-length", headers)
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        self.assertEqual(headers["cache-control"], "no-store")
        head = b'{"ok":true,"value":'
        self.assertTrue(body.startswith(head))
        self.assertTrue(body.endswith(b"}"))
        other = harness.temp_dir("veltrane-serve-call-")
        try:
            out = subprocess.run([VELTRANE, "call", "run_sim", json.dumps({"netlist": netlist})],
                                 capture_output=True, timeout=120,
                                 env=dict(os.environ, XDG_DATA_HOME=other))
        finally:
            shutil.rmtree(other, ignore_errors=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertGreater(len(out.stdout), 8 << 20)
        self.assertEqual(body[len(head):-1], out.stdout.rstrip(b"\n"))

    def test_command_without_args_member_gets_an_empty_object(self):
        status, _, reply = self.invoke("get_workspace")
        self.assertEqual(status, 200)
        self.assertTrue(reply["ok"], reply)
        self.assertIn("libraries", reply["value"])

    def test_command_errors(self):
        cases = [
            ("unknown name", "no_such_command", {}, "Command no_such_command not found"),
            ("case matters", "App_info", {}, "Command App_info not found"),
            ("trailing blank", "app_info ", {}, "Command app_info  not found"),
            ("missing key", "create_cell", {"cell": "c"},
             "invalid args `library` for command `create_cell`: "
             "command create_cell missing required key library"),
            ("wrong type", "create_library", {"name": 42},
             "invalid args `name` for command `create_library`: "
             "invalid type: integer `42`, expected a string"),
        ]
        for name, cmd, args, want in cases:
            with self.subTest(name):
                status, _, reply = self.invoke(cmd, args)
                self.assertEqual(status, 200)
                self.assertEqual(reply, {"ok": False, "error": want})

    def test_malformed_requests_are_400(self):
        h = {"X-Veltrane-Token": self.token, "Origin": self.origin}
        for body in ["", "not json", "[1,2]", '{"args":{}}', '{"cmd":5}']:
            with self.subTest(body=body):
                status, _, raw = self.request("POST", "/invoke", h, body)
                self.assertEqual(status, 400)
                reply = json.loads(raw.decode())
                self.assertEqual(reply["ok"], False)
                self.assertTrue(reply["error"].startswith("请求格式错误"), reply)

    def test_wrong_methods_are_405(self):
        status, headers, _ = self.get("/invoke")
        self.assertEqual(status, 405)
        self.assertEqual(headers["allow"], "POST")
        status, headers, _ = self.request("POST", "/index.html",
                                          {"X-Veltrane-Token": self.token}, "{}")
        self.assertEqual(status, 405)

    # ---- who may ask --------------------------------------------------------------------

    def test_forbidden_requests_are_403(self):
        good = {"X-Veltrane-Token": self.token, "Content-Type": "application/json"}
        body = json.dumps({"cmd": "app_info", "args": {}})
        cases = [
            ("no token", {"Content-Type": "application/json"}, None),
            ("wrong token", dict(good, **{"X-Veltrane-Token": "0" * len(self.token)}), None),
            ("token prefix", dict(good, **{"X-Veltrane-Token": self.token[:-1]}), None),
            ("foreign origin", dict(good, Origin="http://evil.example"), None),
            ("other port origin", dict(good, Origin="http://127.0.0.1:%d" % (self.port + 1)),
             None),
            ("opaque origin", dict(good, Origin="null"), None),
            ("foreign host", good, "evil.example:%d" % self.port),
            ("name for loopback", good, "localhost:%d" % self.port),
            ("host without port", good, "127.0.0.1"),
        ]
        for name, headers, host in cases:
            with self.subTest(name):
                status, _, raw = self.request("POST", "/invoke", headers, body, host=host)
                self.assertEqual(status, 403)
                self.assertEqual(json.loads(raw.decode()), {"ok": False, "error": "禁止访问"})
        # The request target names the host too (absolute form): it must be this server.
        for name, method, target, want in [
            ("foreign target", "GET", "http://evil.example/index.html", 403),
            ("foreign target, own port", "GET", "http://evil.example:%d/index.html" % self.port,
             403),
            ("target without port", "GET", "http://127.0.0.1/index.html", 403),
            ("foreign command target", "POST", "http://evil.example/invoke", 403),
            ("own target", "GET", "http://%s/index.html" % self.host, 200),
        ]:
            with self.subTest(name):
                status, _, raw = self.request(method, target, good,
                                              body if method == "POST" else None)
                self.assertEqual(status, want)
                if want == 403:
                    self.assertNotIn(self.token.encode(), raw)
        for name, headers, host in [
            ("page without token", {}, None),
            ("page with wrong query token", {}, None),
            ("page through foreign host", {"X-Veltrane-Token": self.token}, "evil.example"),
            ("page for foreign origin", {"X-Veltrane-Token": self.token,
                                         "Origin": "http://evil.example"}, None),
        ]:
            with self.subTest(name):
                path = "/?token=deadbeef" if "query" in name else "/index.html"
                status, headers_out, raw = self.request("GET", path, headers, host=host)
                self.assertEqual(status, 403)
                self.assertNotIn(self.token.encode(), raw)
                self.assertNotIn("set-cookie", headers_out)
        # A refused HEAD is answered with headers only: read to the end of the connection.
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(("HEAD /index.html HTTP/1.1\r\nHost: %s\r\n\r\n" % self.host).encode())
            answer = b""
            while True:
                got = s.recv(65536)
                if not got:
                    break
                answer += got
        head, _, rest = answer.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 403 "), head)
        self.assertEqual(rest, b"")

    # ---- request bodies -----------------------------------------------------------------

    def test_refused_requests_cost_nothing_however_large_their_body(self):
        """Refusals come from the headers alone: the answer arrives before any body byte is
        sent, and the server's peak memory does not grow by what the client pushes after."""
        proc = start_serve(self.data_home + "-bodies", "--port", "0")
        try:
            m = URL_LINE.match(proc.stdout.readline().decode().strip())
            self.assertIsNotNone(m)
            port, token = int(m.group(1)), m.group(2)
            host = "127.0.0.1:%d" % port
            before = harness.peak_memory_kib(proc.pid)
            gib = 1 << 30
            cases = [
                ("foreign origin, no token", {"Origin": "http://evil.example"}, gib, 403),
                ("own origin, no token", {"Origin": "http://" + host}, gib, 403),
                ("wrong token", {"X-Veltrane-Token": "0" * len(token)}, gib, 403),
                ("token, body over the cap", {"X-Veltrane-Token": token}, (256 << 20) + 1, 413),
                ("token, body of unknown length",
                 {"X-Veltrane-Token": token, "Transfer-Encoding": "chunked"}, None, 411),
            ]
            for name, headers, length, want in cases:
                with self.subTest(name):
                    self.assertEqual(post_headers_then_push(port, host, headers, length), want)
            after = harness.peak_memory_kib(proc.pid)
            # Each case pushed up to 64 MiB after the headers.
            self.assertLess(after - before, 16 << 10, (before, after))
            # A body within the cap is still read and answered.
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            conn.request("POST", "/invoke", json.dumps({"cmd": "app_info", "args": {}}),
                         {"X-Veltrane-Token": token, "Host": host})
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            self.assertTrue(json.loads(r.read().decode())["ok"])
            conn.close()
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=30)
            shutil.rmtree(self.data_home + "-bodies", ignore_errors=True)

    # ---- the data folder ----------------------------------------------------------------

    def test_call_on_the_served_folder_is_refused_and_changes_nothing(self):
        env = dict(os.environ, XDG_DATA_HOME=self.data_home)
        arg = json.dumps({"name": "from-call"})
        out = subprocess.run([VELTRANE, "call", "create_library", arg], capture_output=True,
                             env=env, timeout=60)
        self.assertEqual(out.returncode, 1)
        self.assertEqual(out.stdout, b"")
        self.assertEqual(out.stderr.decode(), "数据文件夹正被另一个 Veltrane 进程使用\n")
        # A second server on the same folder does not start either.
        second = start_serve(self.data_home, "--port", "0")
        sout, serr = second.communicate(timeout=60)
        self.assertEqual(second.returncode, 101)
        self.assertEqual(sout, b"")
        self.assertEqual(serr.decode(),
                         "Veltrane 启动失败: 数据文件夹正被另一个 Veltrane 进程使用\n")
        _, _, reply = self.invoke("get_workspace")
        names = [lib["name"] for lib in reply["value"]["libraries"]]
        self.assertNotIn("from-call", names)

    # ---- threads ------------------------------------------------------------------------

    def test_slow_task_command_does_not_hold_back_synchronous_ones(self):
        # An account server that accepts and never answers: the health check of `captcha` hangs
        # on its worker until the connection drops.
        hang = socket.socket()
        hang.bind(("127.0.0.1", 0))
        hang.listen(8)
        accepted = threading.Event()
        conns = []

        def accept():
            try:
                while True:
                    c, _ = hang.accept()
                    conns.append(c)
                    accepted.set()
            except OSError:
                pass

        threading.Thread(target=accept, daemon=True).start()
        slow_url = "http://127.0.0.1:%d" % hang.getsockname()[1]
        slow_reply = {}

        def slow():
            slow_reply["r"] = self.invoke("captcha", {"server": slow_url}, timeout=120)

        t = threading.Thread(target=slow)
        t.start()
        try:
            self.assertTrue(accepted.wait(30), "captcha never reached the hanging server")
            status, _, reply = self.invoke("app_info", {})
            self.assertEqual(status, 200)
            self.assertTrue(reply["ok"])
            status, _, reply = self.invoke("create_library", {"name": "while-waiting"})
            self.assertTrue(reply["ok"], reply)
            self.assertTrue(t.is_alive(), "the slow command answered before it was let go")
        finally:
            for c in conns:
                c.close()
            hang.close()
        t.join(120)
        self.assertFalse(t.is_alive())
        status, _, reply = slow_reply["r"]
        # The answer came back from the worker through the main loop, as an envelope.
        self.assertEqual(status, 200)
        self.assertIn("ok", reply)
        if not reply["ok"]:
            self.assertIn(slow_url, reply["error"])

    # ---- the bridge script in a JavaScript engine --------------------------------------

    def test_http_bridge_script_resolves_values_and_rejects_with_strings(self):
        harness.require_programs("node")
        _, _, doc = self.get("/index.html")
        start = doc.find(b"<script>") + len(b"<script>")
        script = doc[start:doc.find(b"</script>", start)].decode()
        driver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shell_http_bridge.mjs")
        dead = socket.socket()
        dead.bind(("127.0.0.1", 0))
        dead_origin = "http://127.0.0.1:%d" % dead.getsockname()[1]
        dead.close()
        out = subprocess.run(["node", driver, self.origin, dead_origin], input=script.encode(),
                             capture_output=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        got = json.loads(out.stdout.decode())
        self.assertEqual(got["info"]["version"], "1.0.1")
        self.assertEqual(got["unknown"], ["string", "Command nope not found"])
        self.assertEqual(got["badArgs"][0], "string")
        self.assertTrue(got["badArgs"][1].startswith("invalid args `library`"), got)
        self.assertEqual(got["frozen"], True)
        self.assertEqual(got["offline"][0], "string")
        self.assertTrue(got["offline"][1].startswith("无法连接 Veltrane 服务: "), got)
        # An error of a kind rejects with an Error carrying it, whose text is the same string.
        text = "登录状态已失效，请重新登录（x）"
        self.assertEqual(got["kinded"], ["object", [text, text, text, "session_invalid", ["x"]]])


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.data_home = harness.temp_dir("veltrane-serve-start-")

    def tearDown(self):
        shutil.rmtree(self.data_home, ignore_errors=True)

    def test_port_in_use_fails_with_101(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        try:
            proc = start_serve(self.data_home, "--port", str(busy.getsockname()[1]))
            out, err = proc.communicate(timeout=30)
        finally:
            busy.close()
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(out, b"")
        self.assertTrue(err.decode().startswith("Veltrane 启动失败: "), err)

    def test_bad_arguments_fail_with_101(self):
        for args in [["--port"], ["--port", "http"], ["--port=70000"], ["--verbose"]]:
            with self.subTest(args=args):
                proc = start_serve(self.data_home, *args)
                out, err = proc.communicate(timeout=30)
                self.assertEqual(proc.returncode, 101)
                self.assertTrue(err.decode().startswith("Veltrane 启动失败: "), err)

    def test_fixed_port_and_clean_stop(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        proc = start_serve(self.data_home, "--port=%d" % port)
        line = proc.stdout.readline().decode().strip()
        m = URL_LINE.match(line)
        self.assertIsNotNone(m, line)
        self.assertEqual(int(m.group(1)), port)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0)
        # Start-up reads the data folder but writes no file into it besides its lock.
        self.assertEqual(os.listdir(os.path.join(self.data_home, "com.veltrane.desktop")),
                         ["veltrane.lock"])

    def test_tokens_differ_per_launch(self):
        tokens = set()
        for _ in range(2):
            proc = start_serve(self.data_home, "--port", "0")
            m = URL_LINE.match(proc.stdout.readline().decode().strip())
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=30)
            self.assertIsNotNone(m)
            tokens.add(m.group(2))
        self.assertEqual(len(tokens), 2)


def read_url_line(proc):
    line = proc.stdout.readline().decode().strip()
    m = URL_LINE.match(line)
    if not m:
        proc.kill()
        raise AssertionError("serve printed %r, stderr %r" % (line, proc.stderr.read()))
    return int(m.group(1)), m.group(2)


def invoke_on(port, token, cmd, args=None, timeout=30):
    """One /invoke call on a server of its own; answers (status, envelope)."""
    host = "127.0.0.1:%d" % port
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        body = json.dumps({"cmd": cmd, "args": args if args is not None else {}}).encode()
        conn.request("POST", "/invoke", body, {"Host": host, "Origin": "http://" + host,
                                               "X-Veltrane-Token": token,
                                               "Content-Type": "application/json"})
        r = conn.getresponse()
        return r.status, json.loads(r.read().decode())
    finally:
        conn.close()


class ListenerTest(unittest.TestCase):
    """A server under a small descriptor limit, flooded with plain connections."""

    LIMIT = 48

    def setUp(self):
        self.data_home = harness.temp_dir("veltrane-serve-flood-")
        limit = self.LIMIT

        def small_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        env = dict(os.environ, XDG_DATA_HOME=self.data_home)
        self.proc = subprocess.Popen([VELTRANE, "serve", "--port", "0"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, preexec_fn=small_limit)
        self.port, self.token = read_url_line(self.proc)

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        self.proc.communicate(timeout=30)
        shutil.rmtree(self.data_home, ignore_errors=True)

    def flood(self, count):
        """Opens up to `count` connections at once, holds them, then closes them all. Answers
        how many were opened; stops at the first one the server's queue no longer takes."""
        socks = []
        try:
            for _ in range(count):
                try:
                    socks.append(socket.create_connection(("127.0.0.1", self.port), timeout=2))
                except OSError:
                    break
        finally:
            for s in socks:
                s.close()
        return len(socks)

    def test_server_answers_after_a_burst_past_its_descriptor_limit(self):
        for burst in range(3):
            with self.subTest(burst=burst):
                opened = self.flood(self.LIMIT * 4)
                # More connections than the server has descriptors, and a queue that took them.
                self.assertGreaterEqual(opened, self.LIMIT * 2)
                status, reply = invoke_on(self.port, self.token, "app_info", timeout=15)
                self.assertEqual(status, 200)
                self.assertTrue(reply["ok"], reply)

    def test_listen_queue_holds_a_burst(self):
        # Nothing is accepted while the process is stopped: the queue alone takes the burst.
        self.proc.send_signal(signal.SIGSTOP)
        try:
            opened = self.flood(128)
        finally:
            self.proc.send_signal(signal.SIGCONT)
        self.assertEqual(opened, 128)
        status, reply = invoke_on(self.port, self.token, "app_info", timeout=15)
        self.assertEqual(status, 200)


class StreamedAnswerTest(unittest.TestCase):
    """A large answer reaches the client whole and byte for byte that of `call`, while the
    server holds no more than a small part of it."""

    def test_answer_far_larger_than_the_server_grows(self):
        # About 460 MB of answer; its traces (160 MB) pass the memory budget and spill.
        netlist = harness.rc_ladder(100, "190n")
        data_home = harness.temp_dir("veltrane-serve-stream-")
        proc = start_serve(data_home, "--port", "0")
        try:
            port, token = read_url_line(proc)
            host = "127.0.0.1:%d" % port
            before = harness.peak_memory_kib(proc.pid)
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            body = json.dumps({"cmd": "run_sim", "args": {"netlist": netlist}}).encode()
            conn.request("POST", "/invoke", body, {"Host": host, "X-Veltrane-Token": token,
                                                   "Content-Type": "application/json"})
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            self.assertEqual(r.getheader("Transfer-Encoding"), "chunked")
            served, size, first, last = hashlib.sha256(), 0, b"", b""
            while True:
                piece = r.read(1 << 20)
                if not piece:
                    break
                if not first:
                    first = piece[:64]
                last = (last + piece)[-64:]
                served.update(piece)
                size += len(piece)
            conn.close()
            grown = (harness.peak_memory_kib(proc.pid) - before) * 1024
            # The server goes on answering after a streamed answer.
            status, reply = invoke_on(port, token, "app_info")
            self.assertEqual((status, reply["ok"]), (200, True))
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=30)
            shutil.rmtree(data_home, ignore_errors=True)
        head = b'{"ok":true,"value":{"log":'
        self.assertTrue(first.startswith(head), first)
        self.assertTrue(last.endswith(b"]}]}}"), last)

        other = harness.temp_dir("veltrane-serve-call-")
        try:
            with open(os.path.join(other, "answer"), "wb") as out:
                done = subprocess.run([VELTRANE, "call", "run_sim", "-"], stdout=out,
                                      input=json.dumps({"netlist": netlist}).encode(),
                                      stderr=subprocess.PIPE, timeout=300,
                                      env=dict(os.environ, XDG_DATA_HOME=other))
            self.assertEqual(done.returncode, 0, done.stderr)
            called = hashlib.sha256(b'{"ok":true,"value":')
            with open(os.path.join(other, "answer"), "rb") as f:
                text = f.read().rstrip(b"\n")
            called.update(text)
            called.update(b"}")
            called_size = len(text) + 20
            del text
        finally:
            shutil.rmtree(other, ignore_errors=True)
        self.assertGreater(size, 400 << 20)
        self.assertEqual(size, called_size)
        self.assertEqual(served.hexdigest(), called.hexdigest())
        print("streamed %.0f MB; the server's peak grew by %.0f MB" % (size / 1e6, grown / 1e6))
        # The spilled traces' budget (64 MiB) and a few chunks, never the text.
        self.assertLess(grown, 160 << 20)

    def test_client_gone_mid_answer_leaves_the_server_answering(self):
        netlist = harness.rc_ladder(100, "100n")
        data_home = harness.temp_dir("veltrane-serve-gone-")
        proc = start_serve(data_home, "--port", "0")
        try:
            port, token = read_url_line(proc)
            host = "127.0.0.1:%d" % port
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            body = json.dumps({"cmd": "run_sim", "args": {"netlist": netlist}}).encode()
            s.sendall(("POST /invoke HTTP/1.1\r\nHost: %s\r\nX-Veltrane-Token: %s\r\n"
                       "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                       % (host, token, len(body))).encode() + body)
            got = s.recv(4096)
            self.assertTrue(got.startswith(b"HTTP/1.1 200"), got[:100])
            s.close()
            status, reply = invoke_on(port, token, "app_info", timeout=120)
            self.assertEqual((status, reply["ok"]), (200, True))
            self.assertIsNone(proc.poll())
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=30)
            shutil.rmtree(data_home, ignore_errors=True)


class BodyMemoryTest(unittest.TestCase):
    """An accepted body is parsed where it lies: the server's peak grows by little more than
    the body itself."""

    SIZE = 96 << 20

    def peak_growth(self, body):
        """A fresh server's peak growth for one call with this body, and the answer."""
        data_home = harness.temp_dir("veltrane-serve-body-")
        proc = start_serve(data_home, "--port", "0")
        try:
            port, token = read_url_line(proc)
            host = "127.0.0.1:%d" % port
            before = harness.peak_memory_kib(proc.pid)
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            conn.request("POST", "/invoke", body, {"Host": host, "X-Veltrane-Token": token,
                                                   "Content-Type": "application/json"})
            r = conn.getresponse()
            self.assertEqual(r.status, 200)
            reply = json.loads(r.read().decode())
            conn.close()
            return (harness.peak_memory_kib(proc.pid) - before) * 1024, reply
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=30)
            shutil.rmtree(data_home, ignore_errors=True)

    def test_peak_per_body(self):
        filler = "x" * self.SIZE
        cases = [
            # A document kept as text: the command reads it straight from the body.
            ("document",
             '{"cmd":"check_layout","args":{"layout":{"cell":"c","notes":"%s"}}}' % filler),
            # A large text argument, with escapes, decoded in place.
            ("text", '{"cmd":"import_project","args":{"text":"%s\\n\\u00e9"}}' % filler),
        ]
        for name, body in cases:
            with self.subTest(name):
                data = body.encode()
                grown, reply = self.peak_growth(data)
                self.assertIn("ok", reply)
                print("%s: peak grew by %.2f x the body" % (name, grown / len(data)))
                self.assertLessEqual(grown, 1.5 * len(data), name)


if __name__ == "__main__":
    VELTRANE, UI_DIR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
