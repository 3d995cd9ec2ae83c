#!/usr/bin/env python3
"""Which libraries each front end maps, and where the modules come from.

`veltrane call` must run with the C++ runtime, ICU and the engine's libraries only: no GTK, WebKit or libsoup, and no
libcurl or OpenSSL. `serve` and the window load the GUI module, and the first account command
the account module, from the executable's own folder, never from the working directory or the
environment.

usage: shell_startup_test.py VELTRANE
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

VELTRANE = None
MODULE = "veltrane_gui.so"
ACCOUNT_MODULE = "veltrane_account.so"
# What a call of a command other than the account ones may map: the loader, the C and C++
# run-times, ICU and the simulator's sparse solver (KLU with its orderings, SuiteSparse).
CORE_LIBRARIES = re.compile(
    r"/(ld-linux[^/]*|libc|libm|libstdc\+\+|libgcc_s|libicuuc|libicui18n|libicudata|"
    r"libklu|libamd|libcolamd|libbtf|libsuitesparseconfig)\.so[.0-9]*$")
GUI_LIBRARIES = re.compile(
    r"libwebkit2gtk|libjavascriptcoregtk|libgtk-3|libgdk-3|libsoup-3|" + re.escape(MODULE))
URL_LINE = re.compile(r"^http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32,}$")
FAILURE = "Veltrane 启动失败: "


def loaded_libraries(loader_log):
    """The files the dynamic loader opened, from its LD_DEBUG=libs report."""
    return set(re.findall(r"calling init: (\S+)", loader_log))


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = harness.temp_dir("veltrane-startup-")
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.tmp, "data"))
        self.env.pop("LD_DEBUG", None)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_veltrane(self, binary, *args, env=None, cwd=None):
        return subprocess.run([binary, *args], capture_output=True, env=env or self.env,
                              cwd=cwd or self.tmp, timeout=60)

    def start_serve(self, binary, env):
        """Starts `serve --port 0`; returns the process and its first stdout line."""
        proc = subprocess.Popen([binary, "serve", "--port", "0"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, cwd=self.tmp)
        line = proc.stdout.readline().decode().strip()
        return proc, line

    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=30)
        return proc.returncode, err.decode(errors="replace")

    def lone_copy(self):
        """The executable copied into a folder of its own, without the module beside it."""
        folder = os.path.join(self.tmp, "lone")
        os.mkdir(folder)
        copy = os.path.join(folder, "veltrane")
        shutil.copy2(VELTRANE, copy)
        return copy

    def test_call_maps_only_the_runtime_icu_and_the_engine(self):
        env = dict(self.env, LD_DEBUG="libs")
        r = self.run_veltrane(VELTRANE, "call", "app_info", env=env)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-2000:])
        answer = json.loads(r.stdout)
        self.assertEqual(answer["platform"], "linux")
        libs = loaded_libraries(r.stderr.decode(errors="replace"))
        # The report is there at all: the C library is always initialised.
        self.assertTrue(any("libc.so" in lib for lib in libs), libs)
        self.assertEqual(sorted(lib for lib in libs if not CORE_LIBRARIES.search(lib)), [])

    def test_account_command_loads_its_module_from_beside_the_executable(self):
        env = dict(self.env, LD_DEBUG="libs")
        r = self.run_veltrane(VELTRANE, "call", "probe_server", env=env)
        err = r.stderr.decode(errors="replace")
        libs = {os.path.realpath(lib) for lib in loaded_libraries(err)}
        module = os.path.join(os.path.dirname(os.path.realpath(VELTRANE)), ACCOUNT_MODULE)
        self.assertIn(module, libs, err[-2000:])
        self.assertTrue(any("libcurl" in lib for lib in libs), libs)
        self.assertNotIn("无法加载账户模块", err)

    def test_serve_loads_module_from_beside_the_executable(self):
        proc, line = self.start_serve(VELTRANE, dict(self.env, LD_DEBUG="libs"))
        code, err = self.stop(proc)
        self.assertRegex(line, URL_LINE, err[-2000:])
        self.assertEqual(code, 0)
        libs = loaded_libraries(err)
        module = os.path.join(os.path.dirname(os.path.realpath(VELTRANE)), MODULE)
        self.assertIn(module, {os.path.realpath(lib) for lib in libs})
        self.assertTrue(any("libsoup-3" in lib for lib in libs), libs)

    def test_started_through_a_link_elsewhere(self):
        link = os.path.join(self.tmp, "veltrane")
        os.symlink(VELTRANE, link)
        proc, line = self.start_serve(link, self.env)
        code, err = self.stop(proc)
        self.assertRegex(line, URL_LINE, err[-2000:])
        self.assertEqual(code, 0)

    def test_missing_module_is_a_start_up_failure(self):
        copy = self.lone_copy()
        build_dir = os.path.dirname(os.path.realpath(VELTRANE))
        # The real module sits in the working directory and on the library path: neither counts.
        env = dict(self.env, LD_LIBRARY_PATH=build_dir)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        for args in (["serve", "--port", "0"], []):
            with self.subTest(args=args):
                r = self.run_veltrane(copy, *args, env=env, cwd=build_dir)
                self.assertEqual(r.returncode, 101)
                self.assertEqual(r.stdout, b"")
                err = r.stderr.decode()
                self.assertTrue(err.startswith(FAILURE), err)
                self.assertIn(os.path.join(os.path.dirname(copy), MODULE), err)
        # The headless front end needs no module.
        r = self.run_veltrane(copy, "call", "app_info", env=env, cwd=build_dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["platform"], "linux")
        # An account command answers the loader's text, naming the file beside the copy.
        r = self.run_veltrane(copy, "call", "probe_server", env=env, cwd=build_dir)
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode()
        self.assertTrue(err.startswith("无法加载账户模块: "), err)
        self.assertIn(os.path.join(os.path.dirname(copy), ACCOUNT_MODULE), err)


if __name__ == "__main__":
    VELTRANE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
