#!/usr/bin/env python3
"""The main window under Xvfb: title, size, icon, bridge, refused navigation, close, and the
pages in it at both window sizes.

usage: shell_window_test.py VELTRANE WINDOW_PROBE WM_CLOSE OUT_DIR
"""

import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

VELTRANE = PROBE = WM_CLOSE = OUT_DIR = None

TITLE = "Veltrane — 模拟 / 射频 IC 设计工作台"
SCREEN_W, SCREEN_H = 1920, 1080


def first_size(screen_w, screen_h):
    """The window's first inner size on a screen with no panels: about 90 % of it, at least
    1120 x 700 where the screen has room, never more than the screen."""
    def side(work, least):
        return min(work, max(int(work * 0.9 + 0.5), least))
    return side(screen_w, 1120), side(screen_h, 700)
ICON_ARGB = 0xFFD97757  # _NET_WM_ICON holds ARGB cardinals
TOOLS = ["Xvfb", "xdotool", "xwininfo", "xprop", "import", "convert"]


def missing_tools():
    return [t for t in TOOLS if not shutil.which(t)]


class Xvfb:
    """A private X server on the first free display number."""

    def __init__(self, width=SCREEN_W, height=SCREEN_H):
        self.width, self.height = width, height

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             "%dx%dx24" % (self.width, self.height), "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def env_for(display, data_home):
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=data_home)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def x(env, *args):
    return subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=60)


def wait_for_window(env, pid, timeout=120):
    """The visible top-level window of process `pid`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = x(env, "xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", ".")
        ids = r.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    raise AssertionError("no window of pid %d appeared" % pid)


def geometry(env, wid):
    info = x(env, "xwininfo", "-id", wid).stdout
    def field(name):
        return int(re.search(r"%s:\s+(-?\d+)" % re.escape(name), info).group(1))
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"))


def icon_images(env, wid):
    """_NET_WM_ICON as a list of (width, height, pixels)."""
    out = x(env, "xprop", "-len", "4000000", "-id", wid, "-notype", "32c", "_NET_WM_ICON").stdout
    values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])]
    images = []
    while values:
        w, h = values[0], values[1]
        images.append((w, h, values[2:2 + w * h]))
        values = values[2 + w * h:]
    return images


class XvfbTestCase(unittest.TestCase):
    """One private X server per class, a fresh data folder per test."""

    @classmethod
    def setUpClass(cls):
        harness.require(missing_tools())
        cls.xvfb = Xvfb().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.__exit__(None, None, None)

    def setUp(self):
        self.data_home = harness.temp_dir("veltrane-window-")
        self.env = env_for(self.xvfb.display, self.data_home)

    def tearDown(self):
        shutil.rmtree(self.data_home, ignore_errors=True)


class WindowTest(XvfbTestCase):
    def close_and_wait(self, proc, wid):
        r = subprocess.run([WM_CLOSE, wid], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        proc.communicate(timeout=60)
        return proc.returncode

    def test_main_window_opens_as_configured_and_closes_with_0(self):
        proc = subprocess.Popen([VELTRANE], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            wid = wait_for_window(self.env, proc.pid)
            self.assertEqual(x(self.env, "xdotool", "getwindowname", wid).stdout.strip(), TITLE)
            left, top, width, height = geometry(self.env, wid)
            want_w, want_h = first_size(SCREEN_W, SCREEN_H)
            self.assertEqual((width, height), (want_w, want_h))
            self.assertEqual((left, top), ((SCREEN_W - want_w) // 2, (SCREEN_H - want_h) // 2))

            hints = x(self.env, "xprop", "-id", wid, "WM_NORMAL_HINTS").stdout
            self.assertIn("program specified minimum size: 1120 by 700", hints)
            self.assertNotIn("maximum size", hints)
            role = x(self.env, "xprop", "-id", wid, "WM_WINDOW_ROLE").stdout
            self.assertIn('"main"', role)

            images = icon_images(self.env, wid)
            self.assertEqual(sorted(w for w, _, _ in images), [16, 24, 32, 48, 64, 256])
            for w, h, pixels in images:
                with self.subTest(icon=w):
                    self.assertEqual(h, w)
                    self.assertEqual(len(pixels), w * h)
                    self.assertEqual(set(pixels), {ICON_ARGB})

            # The page has drawn: the window is not one flat colour. Kept for people to look at.
            shot = os.path.join(OUT_DIR, "shell_window.png")
            deadline = time.time() + 30
            spread = 0.0
            while time.time() < deadline and spread == 0.0:
                time.sleep(0.5)
                x(self.env, "import", "-window", wid, shot)
                spread = float(x(self.env, "convert", shot, "-format",
                                 "%[fx:standard_deviation]", "info:").stdout or 0)
            self.assertGreater(spread, 0.0, "the window stayed blank")

            self.assertEqual(self.close_and_wait(proc, wid), 0)
            # Start-up and a look at the pages write nothing into the data folder.
            folder = os.path.join(self.data_home, "com.veltrane.desktop")
            self.assertEqual([n for n in os.listdir(folder) if n.endswith(".json")], [])
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()

    def test_bridge_answers_the_page_and_nothing_else_loads(self):
        proc = subprocess.Popen([PROBE], env=self.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                bufsize=1)

        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout], daemon=True).start()

        def next_line(timeout=60):
            try:
                return lines.get(timeout=timeout).rstrip("\n")
            except queue.Empty:
                raise AssertionError("the page did not answer") from None

        def run(body):
            proc.stdin.write(body + "\n")
            proc.stdin.flush()
            line = next_line()
            self.assertTrue(line.startswith("OK "), line)
            return json.loads(line[3:])

        outcome = ("try { return ['resolved', await window.__VELTRANE_IPC__.invoke(%s)]; } "
                   "catch (e) { return [typeof e, e]; }")
        try:
            self.assertEqual(next_line(timeout=120), "READY")
            wid = wait_for_window(self.env, proc.pid)

            info = run("return await window.__VELTRANE_IPC__.invoke('app_info', {});")
            self.assertEqual(info["version"], "1.0.1")
            self.assertEqual(info["data_dir"],
                             os.path.join(self.data_home, "com.veltrane.desktop"))

            cases = [
                ("unknown command", "'nope', {}", ["string", "Command nope not found"]),
                ("argument error", "'create_cell', {library: 'L'}",
                 ["string", "invalid args `cell` for command `create_cell`: "
                            "command create_cell missing required key cell"]),
                ("answer value", "'create_cell', {library: 'NoSuchLib', cell: 'c'}", None),
            ]
            for name, call, want in cases:
                with self.subTest(name):
                    got = run(outcome % call)
                    if want is not None:
                        self.assertEqual(got, want)
                    else:
                        self.assertIn(got[0], ("resolved", "string"))

            # A task command answers from a worker thread, brought back to the page's loop.
            got = run(outcome % "'probe_server', {}")
            self.assertIn(got[0], ("resolved", "string"))
            if got[0] == "string":
                self.assertTrue(got[1].startswith("无法连接服务器"), got)

            where = run("return [location.href, document.characterSet, document.title, "
                        "typeof window.__VELTRANE_IPC__.invoke];")
            self.assertEqual(where, ["veltrane://app/index.html", "UTF-8", TITLE, "function"])

            for target in ["https://example.com/", "file:///etc/hostname",
                           "data:text/html,<p>x</p>", "veltrane://elsewhere/index.html"]:
                with self.subTest(navigate=target):
                    got = run("location.href = %s; await new Promise(r => setTimeout(r, 800)); "
                              "return location.href;" % json.dumps(target))
                    self.assertEqual(got, "veltrane://app/index.html")

            got = run("return window.open('https://example.com/') === null;")
            self.assertTrue(got)
            got = run("const f = document.createElement('iframe'); "
                      "f.src = 'https://example.com/'; document.body.appendChild(f); "
                      "await new Promise(r => setTimeout(r, 800)); "
                      "const href = f.contentWindow.location.href; f.remove(); return href;")
            self.assertEqual(got, "about:blank")

            before = run("return [innerWidth, innerHeight, devicePixelRatio];")
            self.assertEqual(before, list(first_size(SCREEN_W, SCREEN_H)) + [1])
            x(self.env, "xdotool", "mousemove", "--window", wid, "700", "450")
            x(self.env, "xdotool", "key", "--window", wid, "ctrl+plus", "ctrl+equal",
              "ctrl+KP_Add", "ctrl+minus")
            x(self.env, "xdotool", "keydown", "ctrl", "click", "4", "click", "4", "click", "5",
              "click", "4", "keyup", "ctrl")
            time.sleep(0.5)
            self.assertEqual(run("return [innerWidth, innerHeight, devicePixelRatio];"), before)

            self.assertEqual(self.close_and_wait(proc, wid), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()


class PageProbe:
    """The window under the probe: each call runs a script body in the page and answers its value."""

    def __init__(self, case, env):
        self.case = case
        self.proc = subprocess.Popen([PROBE], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(l) for l in self.proc.stdout],
                         daemon=True).start()

    def next_line(self, timeout=60):
        try:
            return self.lines.get(timeout=timeout).rstrip("\n")
        except queue.Empty:
            raise AssertionError("the page did not answer") from None

    def run(self, body, timeout=60):
        self.proc.stdin.write(body + "\n")
        self.proc.stdin.flush()
        line = self.next_line(timeout)
        self.case.assertTrue(line.startswith("OK "), line)
        return json.loads(line[3:])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


FIT_CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "fit_check.js")

# Each page with what its user does first, as script bodies run in the page.
PAGE_ACTIONS = [
    ("home", ""),
    ("sch", "await loadSchView();"),
    ("layout", "await loadLayoutView();"),
    ("sim", "await runSim(); Sim.kind = 0; renderSimAll();"),
    ("ade", "await runAde();"),
    ("rf", "await runInductor();"),
    ("ads", "await adsLoad(); await adsCosim();"),
    ("mw", "await mwFilter(); await mwSweep();"),
    ("bench", ""),
    ("tools", ""),
    ("acct", ""),
]


class PageWindowTestCase(XvfbTestCase):
    """A window with the page probe: each test gets a fresh window showing the pages."""

    def setUp(self):
        super().setUp()
        self.page = PageProbe(self, self.env)
        self.assertEqual(self.page.next_line(timeout=120), "READY")
        self.wid = wait_for_window(self.env, self.page.proc.pid)

    def tearDown(self):
        self.page.stop()
        super().tearDown()


class WindowPagesTest(PageWindowTestCase):
    """The pages in WebKitGTK, whose fonts differ from chromium's."""

    def close(self):
        r = subprocess.run([WM_CLOSE, self.wid], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_closing_with_unsaved_edits_asks_the_page_first(self):
        run = self.page.run
        self.assertTrue(run("S.sch = schEmpty('draft'); markClean('sch'); "
                            "S.sch.components.push({id: 'r1', kind: 'R', name: 'R1', x: 100, "
                            "y: 100, rot: 0}); renderDirty(); return isDirty('sch');"))
        asked = ("await new Promise(r => setTimeout(r, 300)); "
                 "return [$('modal').classList.contains('on'), $('modalTitle').textContent];")
        # Cancel keeps the window and the edit.
        self.close()
        self.assertEqual(run(asked), [True, "未保存的修改"])
        self.assertIsNone(self.page.proc.poll())
        run("$('askCancel').click(); return true;")
        time.sleep(0.5)
        self.assertIsNone(self.page.proc.poll())
        self.assertEqual(run("return [isDirty('sch'), $('modal').classList.contains('on')];"),
                         [True, False])
        # A second close while the question is open asks only once; discard closes with 0.
        self.close()
        self.assertEqual(run(asked), [True, "未保存的修改"])
        self.close()
        self.assertEqual(run("return $$('#modalBody #askDiscard').length;"), 1)
        self.page.proc.stdin.write("$('askDiscard').click(); return true;\n")
        self.page.proc.stdin.flush()
        self.page.proc.wait(timeout=30)
        self.assertEqual(self.page.proc.returncode, 0)

    def test_every_page_fits_the_window_at_both_sizes(self):
        run = self.page.run
        with open(FIT_CHECK, encoding="utf-8") as f:
            check = f.read()
        # The probe runs one line: the check goes in as a string, defined in the page's scope.
        run("(0, eval)(%s); " % json.dumps(check) +
            "$('auth').classList.remove('on'); $('shell').classList.add('on'); "
            "await reloadWorkspace(); const lib = S.ws.libraries[0]; "
            "selectCell(lib.name, lib.cells[0].name); return true;")
        faults = {}
        for width, height in [(1460, 940), (1120, 700), (1280, 800), (1366, 768), (1920, 1080)]:
            x(self.env, "xdotool", "windowsize", self.wid, str(width), str(height))
            # At the screen's corner, so a window as large as the screen is captured whole.
            x(self.env, "xdotool", "windowmove", self.wid, "0", "0")
            deadline = time.time() + 20
            while run("return [innerWidth, innerHeight];") != [width, height]:
                self.assertLess(time.time(), deadline, "the window kept its size")
                time.sleep(0.2)
            for tab, action in PAGE_ACTIONS:
                found = run("goto('%s'); %s await new Promise(r => setTimeout(r, 400)); "
                            "window.scrollTo(0, 0); $('toast').classList.remove('on'); "
                            "return pageOverflow();" % (tab, action), timeout=120)
                if found:
                    faults["%s %dx%d" % (tab, width, height)] = found
                # Kept for people to look at, once the view has painted what the script did.
                time.sleep(1.0)
                x(self.env, "import", "-window", self.wid,
                  os.path.join(OUT_DIR, "window-%s-%dx%d.png" % (tab, width, height)))
        # The operating point's table shows its value column whole.
        cut = run("goto('sim'); Sim.kind = 0; renderSimAll(); "
                  "const box = $('simTbl').parentElement.getBoundingClientRect(); "
                  "return $$('#simTbl td.num').filter(c => c.getBoundingClientRect().right > "
                  "box.right + 0.5 || c.scrollWidth > c.clientWidth + 1).length;")
        self.assertEqual(cut, 0)
        self.assertEqual(faults, {})


KLAYOUT_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "layout_klayout_read.py")

# The layout canvas's drawing area in window coordinates, and the point of (x, y) µm on it.
CANVAS_POINT = ("const cv = $('layCanvas'); const r = cv.getBoundingClientRect(); "
                "const s = edToScreen(Lay.view, %r, %r); "
                "return [Math.round(r.left + cv.clientLeft + s.x), Math.round(r.top + cv.clientTop + s.y)];")


class SmallScreenTest(PageWindowTestCase):
    """A 1280 x 800 screen: the window opens inside it, and a 0.18 um gate is drawn by real input."""

    @classmethod
    def setUpClass(cls):
        harness.require(missing_tools())
        cls.xvfb = Xvfb(1280, 800).__enter__()

    def point(self, x, y):
        return self.page.run(CANVAS_POINT % (x, y))

    def test_window_fits_and_a_gate_is_drawn_zoomed_saved_and_read_by_klayout(self):
        run = self.page.run
        want_w, want_h = first_size(1280, 800)
        self.assertEqual((want_w, want_h), (1152, 720))
        deadline = time.time() + 20
        while run("return [innerWidth, innerHeight];") != [want_w, want_h]:
            self.assertLess(time.time(), deadline, "the window did not open at its first size")
            time.sleep(0.2)
        left, top, width, height = geometry(self.env, self.wid)
        self.assertEqual((left, top, width, height),
                         ((1280 - want_w) // 2, (800 - want_h) // 2, want_w, want_h))

        run("$('auth').classList.remove('on'); $('shell').classList.add('on'); "
            "await inv('create_cell', {library: 'VELTRANE_DEMO', cell: 'gate'}); "
            "await reloadWorkspace(); selectCell('VELTRANE_DEMO', 'gate'); goto('layout'); "
            "await loadLayoutView(); "
            "$('layStep').value = '0.01'; $('layStep').dispatchEvent(new Event('change')); "
            "$$('#layLayers button').filter(b => b.getAttribute('data-layer') === 'POLY')[0].click(); "
            "await new Promise(r => setTimeout(r, 300)); return true;", timeout=60)
        self.assertEqual(run("return [Lay.step, Lay.layer, S.layout.shapes.length];"),
                         [0.01, "POLY", 0])

        # Pan (10, 10) um near the canvas's top left by the middle button, so the zoomed gate
        # fits below it.
        px, py = self.point(10, 10)
        tx, ty = run("const cv = $('layCanvas'); const r = cv.getBoundingClientRect(); "
                     "return [Math.round(r.left + 40), Math.round(r.top + 30)];")
        x(self.env, "xdotool", "mousemove", "--window", self.wid, str(px), str(py))
        x(self.env, "xdotool", "mousedown", "2")
        for k in (1, 2, 3, 4):
            x(self.env, "xdotool", "mousemove", "--window", self.wid,
              str(px + (tx - px) * k // 4), str(py + (ty - py) * k // 4))
            time.sleep(0.05)
        x(self.env, "xdotool", "mouseup", "2")
        time.sleep(0.2)
        nx, ny = self.point(10, 10)
        self.assertLessEqual(abs(nx - tx) + abs(ny - ty), 2, "the middle drag panned the view")

        # Wheel up over (10, 10) um until a hundredth of a micrometre is over a pixel.
        for _ in range(80):
            if run("return Lay.view.scale;") >= 150:
                break
            cx, cy = self.point(10, 10)
            x(self.env, "xdotool", "mousemove", "--window", self.wid, str(cx), str(cy))
            x(self.env, "xdotool", "click", "--repeat", "3", "--delay", "40", "4")
            time.sleep(0.15)
        scale = run("return Lay.view.scale;")
        self.assertGreaterEqual(scale, 150)
        self.assertLess(scale, 300)
        # The point stays under the pointer while zooming.
        cx, cy = self.point(10, 10)
        hx, hy = self.point(10.18, 12)
        self.assertLess(hy, run("const r = $('layCanvas').getBoundingClientRect(); return r.bottom;"))

        x(self.env, "xdotool", "mousemove", "--window", self.wid, str(cx), str(cy))
        x(self.env, "xdotool", "mousedown", "1")
        for k in (1, 2, 3, 4):
            x(self.env, "xdotool", "mousemove", "--window", self.wid,
              str(cx + (hx - cx) * k // 4), str(cy + (hy - cy) * k // 4))
            time.sleep(0.05)
        x(self.env, "xdotool", "mouseup", "1")
        time.sleep(0.3)
        gate = run("const s = S.layout.shapes[0]; return s ? [s.layer, s.x, s.y, s.w, s.h] : null;")
        self.assertEqual(gate, ["POLY", 10, 10, 0.18, 2])
        x(self.env, "import", "-window", self.wid, os.path.join(OUT_DIR, "window-layout-gate-1152x720.png"))

        self.assertTrue(run("return await saveLayoutView(true);"))
        stored = run("const v = await inv('load_view', {library: 'VELTRANE_DEMO', cell: 'gate', "
                     "kind: 'layout'}); return [v.shapes.length, v.shapes[0].w, v.shapes[0].h];")
        self.assertEqual(stored, [1, 0.18, 2])
        path = run("const r = await inv('export_gds', {layout: S.layout, cell: 'gate', "
                   "profile: LAY_PROFILE}); return r.path;")
        klayout = shutil.which("klayout")
        if not klayout:
            self.skipTest("klayout not installed")
        dump = os.path.join(self.data_home, "seen.json")
        r = subprocess.run([klayout, "-b", "-r", KLAYOUT_READER, "-rd", "gds=" + path,
                            "-rd", "out=" + dump], capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(dump, encoding="utf-8") as f:
            seen = json.load(f)
        self.assertEqual(seen["dbu"], 0.001)
        boxes = [s for s in seen["shapes"] if s["kind"] in ("box", "polygon")]
        self.assertEqual(len(boxes), 1, seen)
        xs = [p[0] for p in boxes[0]["points"]]
        ys = [p[1] for p in boxes[0]["points"]]
        self.assertEqual((max(xs) - min(xs), max(ys) - min(ys)), (180, 2000))
        self.assertEqual(min(xs), 10000)


# What the page makes of an answer: its log, and per result its kind, its points and, per
# trace, the name, the count and the sum of its real and imaginary values in order.
SUMMARY_JS = (
    "function summary(v) {"
    " function sum(xs) { let s = 0; for (const x of xs) s += x; return s; }"
    " return [v.log, v.results.map(r => [r.kind, r.sweep.length, sum(r.sweep),"
    " r.traces.map(t => [t.name, t.re.length, sum(t.re), t.im.length, sum(t.im)])])]; } ")


def summary(v):
    def total(xs):
        s = 0.0
        for x in xs:
            s += x
        return s
    return [v["log"], [[r["kind"], len(r["sweep"]), total(r["sweep"]),
                        [[t["name"], len(t["re"]), total(t["re"]), len(t["im"]), total(t["im"])]
                         for t in r["traces"]]] for r in v["results"]]]


class WindowAnswerTest(PageWindowTestCase):
    """A large answer reaches the page's script as `call` writes it, while the window's own
    process holds no more than a part of it."""

    def test_large_answer_reaches_the_page_whole(self):
        netlist = harness.rc_ladder(100, "40n")
        other = harness.temp_dir("veltrane-window-call-")
        try:
            done = subprocess.run([VELTRANE, "call", "run_sim", "-"], capture_output=True,
                                  input=json.dumps({"netlist": netlist}).encode(), timeout=300,
                                  env=dict(os.environ, XDG_DATA_HOME=other))
        finally:
            shutil.rmtree(other, ignore_errors=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        size = len(done.stdout)
        self.assertGreater(size, 64 << 20)
        want = summary(json.loads(done.stdout))
        del done

        before = harness.peak_memory_kib(self.page.proc.pid)
        got = self.page.run(SUMMARY_JS + "return summary(await window.__VELTRANE_IPC__.invoke("
                            "'run_sim', %s));" % json.dumps({"netlist": netlist}), timeout=300)
        grown = (harness.peak_memory_kib(self.page.proc.pid) - before) * 1024
        self.assertEqual(got, want)
        print("answer %.0f MB; the window's peak grew by %.0f MB" % (size / 1e6, grown / 1e6))
        # Its traces (about a third of the text) and a few chunks, never the text itself.
        self.assertLess(grown, size // 2)
        # Small answers come as before, and the page goes on calling.
        info = self.page.run("return await window.__VELTRANE_IPC__.invoke('app_info', {});")
        self.assertEqual(info["version"], "1.0.1")
        # An answer is fetched once: its address answers nothing afterwards.
        got = self.page.run("try { const r = await fetch('/answer/1'); return [r.status]; } "
                            "catch (e) { return ['refused']; }")
        self.assertEqual(got, ["refused"])


class NoDisplayTest(unittest.TestCase):
    def test_no_display_fails_with_101(self):
        data_home = harness.temp_dir("veltrane-nodisplay-")
        try:
            env = dict(os.environ, XDG_DATA_HOME=data_home)
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            r = subprocess.run([VELTRANE], env=env, capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 101)
            self.assertEqual(r.stdout, b"")
            self.assertTrue(r.stderr.decode().startswith("Veltrane 启动失败: "), r.stderr)
        finally:
            shutil.rmtree(data_home, ignore_errors=True)


if __name__ == "__main__":
    VELTRANE, PROBE, WM_CLOSE, OUT_DIR = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
