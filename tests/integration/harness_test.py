#!/usr/bin/env python3
"""The rule for a missing tool, in each of its forms: a test whose program is missing fails,
and only VELTRANE_ALLOW_SKIP=1 turns that into a skip.

usage: harness_test.py HARNESS_PROBE MISSING_TOOL_SCRIPT
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

PROBE = None
MISSING_TOOL = None
ABSENT = "veltrane-no-such-program"


def env_with(allow):
    env = dict(os.environ)
    env.pop("VELTRANE_ALLOW_SKIP", None)
    if allow is not None:
        env["VELTRANE_ALLOW_SKIP"] = allow
    return env


class MissingTool(unittest.TestCase):
    def test_cpp_tests(self):
        cases = [
            # (program, VELTRANE_ALLOW_SKIP, exit code, text in the output)
            (ABSENT, None, 1, ABSENT + " is not installed"),
            (ABSENT, "0", 1, ABSENT + " is not installed"),
            (ABSENT, "1", 0, "[  SKIPPED ]"),
            ("sh", None, 0, "[  PASSED  ] 1 test"),
        ]
        for program, allow, code, text in cases:
            with self.subTest(program=program, allow=allow):
                env = dict(env_with(allow), VT_PROBE_PROGRAM=program)
                done = subprocess.run([PROBE], env=env, capture_output=True, text=True)
                self.assertEqual(done.returncode, code, done.stdout)
                self.assertIn(text, done.stdout)

    def test_configure_time_stand_in(self):
        for allow, code in [(None, 1), ("yes", 1), ("1", harness.SKIPPED)]:
            with self.subTest(allow=allow):
                done = subprocess.run([MISSING_TOOL, "node", "chromium"], env=env_with(allow),
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode, code)
                self.assertIn("missing node chromium", done.stdout + done.stderr)

    def test_python_tests(self):
        saved = os.environ.pop("VELTRANE_ALLOW_SKIP", None)
        try:
            with self.assertRaisesRegex(AssertionError, "missing " + ABSENT):
                harness.require_programs("sh", ABSENT)
            self.assertEqual(harness.exit_for_missing(ABSENT), 1)
            harness.require_programs("sh")
            self.assertIsNone(harness.exit_for_missing("sh"))
            os.environ["VELTRANE_ALLOW_SKIP"] = "1"
            with self.assertRaises(unittest.SkipTest):
                harness.require_programs(ABSENT)
            self.assertEqual(harness.exit_for_missing(ABSENT), harness.SKIPPED)
        finally:
            os.environ.pop("VELTRANE_ALLOW_SKIP", None)
            if saved is not None:
                os.environ["VELTRANE_ALLOW_SKIP"] = saved


if __name__ == "__main__":
    MISSING_TOOL = sys.argv.pop(2)
    PROBE = sys.argv.pop(1)
    unittest.main()
