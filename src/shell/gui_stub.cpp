// Stands in for the window and browser front ends in builds without them.

#include <cstdio>

#include "src/shell/modes.h"

namespace vt::shell {

namespace {
int fail_start(const char* reason) {
  std::fprintf(stderr, "Veltrane 启动失败: %s\n", reason);
  return 101;
}
}  // namespace

int run_serve(const std::vector<std::string>&) {
  return fail_start("this build has no browser mode");
}

int run_window() { return fail_start("this build has no window"); }

}  // namespace vt::shell
