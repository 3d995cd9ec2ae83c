// The GUI module's entry points: the window and browser mode, called by the executable after it
// has loaded the module. Everything of the core they use is the executable's own.

#include <string>
#include <vector>

#include "src/shell/modes.h"

extern "C" __attribute__((visibility("default"))) int veltrane_gui_window() {
  return vt::shell::run_window();
}

extern "C" __attribute__((visibility("default"))) int veltrane_gui_serve(int argc,
                                                                         const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return vt::shell::run_serve(args);
}
