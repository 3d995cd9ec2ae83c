// Process entry: picks the front end from the first word of the command line.

#include <cstdio>
#include <string>
#include <vector>

#include "src/shell/modes.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  if (words.empty()) return vt::shell::run_window();
  const std::string mode = words.front();
  std::vector<std::string> rest(words.begin() + 1, words.end());
  if (mode == "call") return vt::shell::run_call(rest);
  if (mode == "serve") return vt::shell::run_serve(rest);
  std::fprintf(stderr,
               "usage: veltrane                      open the workbench window\n"
               "       veltrane serve [--port N]     serve the pages on 127.0.0.1\n"
               "       veltrane call NAME [JSON | @FILE | -]\n");
  return 2;
}
