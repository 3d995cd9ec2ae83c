#pragma once
// The three front ends of the one executable. Each returns the process exit code.

#include <string>
#include <vector>

namespace vt::shell {

// `veltrane call NAME [JSON | @FILE | -]`: `args` are the words after "call".
int run_call(const std::vector<std::string>& args);

// `veltrane serve [--port N]`: `args` are the words after "serve".
int run_serve(const std::vector<std::string>& args);

// `veltrane` with no argument: the main window.
int run_window();

}  // namespace vt::shell
