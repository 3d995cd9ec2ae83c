#pragma once
// The three front ends of the one executable. Each returns the process exit code.
//
// `call` runs inside the executable. The window and browser mode live in the GUI module
// (veltrane_gui.so, next to the executable), which the executable loads only for those two
// modes, so that `call` never maps GTK, WebKit or libsoup. The module takes the core (state,
// dispatcher, command table) from the executable: there is one copy of it in the process.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vt::shell {

// How every front end fails to start: "Veltrane 启动失败: {reason}" on stderr, exit code 101.
inline int fail_start(std::string_view reason) {
  std::fprintf(stderr, "Veltrane 启动失败: %.*s\n", static_cast<int>(reason.size()), reason.data());
  return 101;
}

// `veltrane call NAME [JSON | @FILE | -]`: `args` are the words after "call".
int run_call(const std::vector<std::string>& args);

// `veltrane serve [--port N]`: `args` are the words after "serve". In the GUI module, or in
// builds without it the start-up failure.
int run_serve(const std::vector<std::string>& args);

// `veltrane` with no argument: the main window. In the GUI module, or in builds without it the
// start-up failure.
int run_window();

// File name of the GUI module, looked for in the executable's own folder only, and the names
// of its two entry points (declared below).
inline constexpr const char* kGuiModuleFile = "veltrane_gui.so";
inline constexpr const char* kGuiWindowEntry = "veltrane_gui_window";
inline constexpr const char* kGuiServeEntry = "veltrane_gui_serve";

}  // namespace vt::shell

// Entry points of the GUI module: run_window(), and run_serve() with the `argc` words of `argv`
// (those after "serve", as on the command line).
extern "C" {
int veltrane_gui_window();
int veltrane_gui_serve(int argc, const char* const* argv);
}
