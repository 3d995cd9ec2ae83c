#pragma once
// Helpers of the application tests: files and a synchronous call (temporary folders come from
// the harness).

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/dispatcher.h"
#include "src/app/state.h"
#include "tests/harness/harness.h"

namespace vt::testing {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Calls a command through the dispatcher and waits for its one answer (task commands too).
// A name that is not a command answers "Command {} not found", as the front ends do.
inline state::CommandResult call(state::AppState& state, const std::string& name,
                                 nlohmann::json args = nlohmann::json::object()) {
  std::promise<state::CommandResult> done;
  auto answer = done.get_future();
  const bool handled =
      app::dispatch_command(state, name, std::move(args),
                            [&done](state::CommandResult r) { done.set_value(std::move(r)); });
  if (!handled) return Err("Command " + name + " not found");
  return answer.get();
}

// The compact text of a call's answer, or "error: {text}".
inline std::string answer_or_error(state::AppState& state, const std::string& name,
                                   nlohmann::json args = nlohmann::json::object()) {
  auto r = call(state, name, std::move(args));
  return r ? app::answer_text(*r) : "error: " + r.error();
}

}  // namespace vt::testing
