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
#include <unistd.h>

#include "base/result.h"
#endif

namespace {

#ifdef VELTRANE_GUI_MODULE

// The module beside the running executable. Its folder comes from the kernel's link to the
// executable, never from argv[0], the working directory or the environment.
vt::Result<std::string> gui_module_path() {
  std::string exe(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n < 0) return vt::Err("无法确定程序所在的文件夹 (/proc/self/exe)");
    if (static_cast<std::size_t>(n) < exe.size()) {
      exe.resize(static_cast<std::size_t>(n));
      break;
    }
    exe.resize(exe.size() * 2);
  }
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return vt::Err("无法确定程序所在的文件夹 (" + exe + ")");
  return exe.substr(0, slash + 1) + vt::shell::kGuiModuleFile;
}

// Loads the module (it stays loaded until the process ends) and finds `entry` in it. The module
// is linked with immediate binding, so one that does not fit the executable fails here, with
// the loader's text, instead of in the middle of the run; the GUI libraries bind lazily.
vt::Result<void*> gui_entry(const char* entry) {
  auto path = gui_module_path();
  if (!path) return std::move(path).take_error();
  void* module = dlopen(path->c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    return vt::Err(why ? why : "cannot load " + *path);
  }
  dlerror();
  void* symbol = dlsym(module, entry);
  if (!symbol) {
    const char* why = dlerror();
    return vt::Err(why ? why : *path + ": no " + entry);
  }
  return symbol;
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
