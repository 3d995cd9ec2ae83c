// Stands in for the window and browser front ends in builds without them.

#include "src/shell/modes.h"

namespace vt::shell {

int run_serve(const std::vector<std::string>&) {
  return fail_start("this build has no browser mode");
}

int run_window() { return fail_start("this build has no window"); }

}  // namespace vt::shell
