#pragma once
// Routes a named command with its JSON arguments to its handler and answers exactly once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/app/state.h"

namespace vt::app {

using Json = nlohmann::json;
using CommandResult = Result<Json>;

// Carries the answer back to the caller. Called exactly once per call, possibly from a worker
// thread for the account commands (front ends post it back to their main loop).
using Responder = std::function<void(CommandResult)>;

// The arguments of one call, decoded by key with the dispatcher's error texts:
//   "invalid args `{key}` for command `{name}`: {decoder text}"
//   decoder text for an absent key: "command {name} missing required key {key}"
class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const;                       // a JSON string
  Result<double> number(std::string_view key) const;                          // any JSON number
  Result<std::uint64_t> count(std::string_view key) const;                    // integer 0..2^64-1
  Result<std::optional<double>> optional_number(std::string_view key) const;  // absent/null: none
  Result<Json> value(std::string_view key) const;                             // any JSON value
  Result<std::vector<std::string>> text_list(std::string_view key) const;

 private:
  std::string_view command_;
  const Json& args_;
};

enum class Runs { main_thread, task };

struct Command {
  std::string_view name;
  Runs runs;
  // Decodes its arguments in table order through `args` and runs the body.
  CommandResult (*handler)(AppState& state, const Args& args);
};

// The command table (command_table.cpp).
const std::vector<Command>& command_table();

// Handles one call: true when the name is a command (the call is then answered through
// `respond`, now or from a worker for a task command); false when it is not (nothing answered;
// the front end answers "Command {} not found").
bool dispatch_command(AppState& state, std::string_view name, Json args, Responder respond);
// The same against a given table (tests bring their own).
bool dispatch_command(const std::vector<Command>& table, AppState& state, std::string_view name,
                      Json args, Responder respond);

// Compact JSON text of an answer: keys in byte order, non-finite numbers as null.
std::string answer_text(const Json& value);

}  // namespace vt::app
