#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "base/cpu.h"

namespace vt {
namespace {

// Sets the calling thread's mask for the test's span and puts the old one back.
class MaskTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0); }
  void TearDown() override { sched_setaffinity(0, sizeof saved_, &saved_); }
  std::vector<int> allowed() const {
    std::vector<int> out;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &saved_)) out.push_back(c);
    }
    return out;
  }
  cpu_set_t saved_;
};

TEST_F(MaskTest, CountsTheProcessorsOfTheMaskNotOfTheMachine) {
  const std::vector<int> cpus = allowed();
  EXPECT_EQ(usable_cpus(), cpus.size());
  // One, two and three processors of the mask, as `taskset -c` would leave them.
  for (std::size_t want : {1u, 2u, 3u}) {
    if (want > cpus.size()) break;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t k = 0; k < want; ++k) CPU_SET(cpus[k], &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(usable_cpus(), want);
  }
}

TEST_F(MaskTest, NeverBelowOne) {
  EXPECT_GE(usable_cpus(), 1u);
  EXPECT_LE(usable_cpus(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace vt
