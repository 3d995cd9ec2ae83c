"""What every Python test shares: temporary folders and the rule for a missing tool.

A test that needs an outside program (ngspice, KLayout, Xvfb, node, chromium) fails when it is
missing; only VELTRANE_ALLOW_SKIP=1 in the environment turns that failure into a skip.
"""

import os
import shutil
import tempfile
import unittest


def temp_dir(prefix="veltrane-"):
    """A new folder under the system's temporary folder (TMPDIR, else /tmp); the caller removes
    it (shutil.rmtree)."""
    return tempfile.mkdtemp(prefix=prefix)


def skipping_allowed():
    return os.environ.get("VELTRANE_ALLOW_SKIP") == "1"


def missing_text(missing):
    return ("missing " + ", ".join(missing) +
            " (scripts/install-deps installs it; VELTRANE_ALLOW_SKIP=1 skips this test instead)")


def require(missing):
    """Stops the test (or the class, from setUpClass) when `missing` names anything: a failure,
    or a skip when skipping is allowed."""
    if not missing:
        return
    if skipping_allowed():
        raise unittest.SkipTest("missing " + ", ".join(missing))
    raise AssertionError(missing_text(missing))


def require_programs(*programs):
    """require() for the programs that are not on PATH."""
    require([p for p in programs if shutil.which(p) is None])


def temporary_folder(prefix="veltrane-"):
    """A context manager: a new folder under the system's temporary folder, removed on exit."""
    return tempfile.TemporaryDirectory(prefix=prefix)


# The exit code of a skipped test script (the tests set SKIP_RETURN_CODE to it).
SKIPPED = 77


def exit_for_missing(*programs):
    """For a test script that is not a unittest: None when every program is on PATH (or is an
    existing file); else, after saying what is missing, the exit code: 1, or SKIPPED when
    skipping is allowed."""
    missing = [p for p in programs if shutil.which(p) is None]
    if not missing:
        return None
    if skipping_allowed():
        print("skipped: missing " + ", ".join(missing))
        return SKIPPED
    print("FAIL " + missing_text(missing))
    return 1


def peak_memory_kib(pid):
    """The process's peak resident memory (VmHWM) in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


def rc_ladder(sections, tstop):
    """An RC ladder of `sections` sections driven by a 10 ns pulse, with `.tran 1p tstop`: a
    netlist whose answer grows with tstop."""
    lines = ["* rc ladder", "v1 n0 0 pulse(0 1 0 1n 1n 5n 10n)"]
    for k in range(1, sections + 1):
        lines += ["r%d n%d n%d 1k" % (k, k - 1, k), "c%d n%d 0 1p" % (k, k)]
    return "\n".join(lines) + "\n.tran 1p %s\n.end\n" % tstop
