#pragma once
// What every C++ test program shares: temporary folders and the rule for a missing tool.
//
// Temporary folders: TempDir (temp_dir.h). A test that needs an outside program (ngspice, KLayout,
// a display) fails when it is missing; only VELTRANE_ALLOW_SKIP=1 in the environment turns that
// failure into a skip.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/harness/temp_dir.h"

namespace vt::testing {

// True when the environment allows a test to skip for a missing tool.
inline bool skipping_allowed() {
  const char* v = std::getenv("VELTRANE_ALLOW_SKIP");
  return v != nullptr && std::string(v) == "1";
}

// True when `program` is on PATH.
inline bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace vt::testing

// In a test body: stops the test when `program` is not on PATH, as a failure unless skipping is
// allowed.
#define VT_REQUIRE_PROGRAM(program)                                                            \
  do {                                                                                         \
    if (!::vt::testing::on_path(program)) {                                                    \
      if (::vt::testing::skipping_allowed()) GTEST_SKIP() << (program) << " is not installed"; \
      FAIL() << (program) << " is not installed (scripts/install-deps installs it; "           \
             << "VELTRANE_ALLOW_SKIP=1 skips this test instead)";                              \
    }                                                                                          \
  } while (0)
