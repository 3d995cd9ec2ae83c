// Process entry: picks the front end from the first word of the command line.
//
// `call` runs here. In builds with the GUI the window and browser mode are in the GUI module,
// loaded only when one of them is asked for; builds without it answer those two with the
// start-up failure (gui_stub.cpp).

#include <cstdio>
#include <string>
#include <vector>

#include "src/shell/modes.h"

#ifdef VELTRANE_GUI_MODULE
#include <dlfcn.h>

#include "base/result.h"
#include "src/app/module.h"
#endif

namespace {

#ifdef VELTRANE_GUI_MODULE

// Loads the module (it stays loaded until the process ends) and finds `entry` in it. The module
// is linked with immediate binding, so one that does not fit the executable fails here, with
// the loader's text, instead of in the middle of the run; the GUI libraries bind lazily.
vt::Result<void*> gui_entry(const char* entry) {
  return vt::app::module_entry(vt::shell::kGuiModuleFile, entry, RTLD_LAZY | RTLD_LOCAL);
}

int start_window() {
  auto entry = gui_entry(vt::shell::kGuiWindowEntry);
  if (!entry) return vt::shell::fail_start(entry.error());
  return reinterpret_cast<decltype(&veltrane_gui_window)>(*entry)();
}

int start_serve(const std::vector<std::string>& args) {
  auto entry = gui_entry(vt::shell::kGuiServeEntry);
  if (!entry) return vt::shell::fail_start(entry.error());
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return reinterpret_cast<decltype(&veltrane_gui_serve)>(*entry)(static_cast<int>(args.size()),
                                                                 argv.data());
}

#else

int start_window() { return vt::shell::run_window(); }
int start_serve(const std::vector<std::string>& args) { return vt::shell::run_serve(args); }

#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  if (words.empty()) return start_window();
  const std::string mode = words.front();
  std::vector<std::string> rest(words.begin() + 1, words.end());
  if (mode == "call") return vt::shell::run_call(rest);
  if (mode == "serve") return start_serve(rest);
  std::fprintf(stderr,
               "usage: veltrane                      open the workbench window\n"
               "       veltrane serve [--port N]     serve the pages on 127.0.0.1\n"
               "       veltrane call NAME [JSON | @FILE | -]\n");
  return 2;
}
