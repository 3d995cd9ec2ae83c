// A test that needs the program named by VT_PROBE_PROGRAM: how the harness treats a missing tool.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/harness/harness.h"

TEST(Harness, NeedsTheProgram) {
  const char* program = std::getenv("VT_PROBE_PROGRAM");
  ASSERT_NE(program, nullptr);
  VT_REQUIRE_PROGRAM(std::string(program));
  SUCCEED() << "found";
}
