#include "src/app/dispatcher.h"

#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "base/json.h"
#include "src/app/tasks.h"

namespace vt::app {

namespace {

std::string missing_key(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s += command;
  s += " missing required key ";
  s += key;
  return s;
}

Err arg_error(std::string_view command, std::string_view key, std::string_view text) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += text;
  return Err(std::move(s));
}

// Runs a handler so that nothing it throws escapes: the call is then answered with one text.
CommandResult run_guarded(const Command& command, AppState& state, const Json& args) {
  try {
    Args decoded(command.name, args);
    return command.handler(state, decoded);
  } catch (const std::exception& e) {
    return Err(std::string("内部错误: ") + e.what());
  } catch (...) {
    return Err("内部错误");
  }
}

void answer(const Responder& respond, CommandResult result) {
  try {
    respond(std::move(result));
  } catch (...) {
    // The responder belongs to the front end; its failure must not answer the call twice.
  }
}

TaskPool& task_pool(AppState& state) {
  std::call_once(state.tasks_once, [&state] {
    state.tasks = std::make_shared<TaskPool>(std::thread::hardware_concurrency());
  });
  return *state.tasks;
}

}  // namespace

// ---- Args ---------------------------------------------------------------------------------

namespace {
const Json* find_member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A required argument through one of the typed decoders; both its absence and the decoder's
// error name the argument and the command.
template <typename T>
Result<T> required_arg(std::string_view command, const Json& args, std::string_view key,
                       Result<T> (*decode)(const Json&)) {
  const Json* v = find_member(args, key);
  if (!v) return arg_error(command, key, missing_key(command, key));
  auto r = decode(*v);
  if (!r) return arg_error(command, key, r.error());
  return r;
}
}  // namespace

Result<std::string> Args::text(std::string_view key) const {
  return required_arg(command_, args_, key, &json::to_string);
}

Result<double> Args::number(std::string_view key) const {
  return required_arg(command_, args_, key, &json::to_f64);
}

Result<std::uint64_t> Args::count(std::string_view key) const {
  return required_arg(command_, args_, key, &json::to_u64);
}

Result<std::optional<double>> Args::optional_number(std::string_view key) const {
  const Json* v = find_member(args_, key);
  if (!v || v->is_null()) return std::optional<double>();
  auto r = json::to_f64(*v);
  if (!r) return arg_error(command_, key, r.error());
  return std::optional<double>(*r);
}

Result<Json> Args::value(std::string_view key) const {
  const Json* v = find_member(args_, key);
  if (!v) return arg_error(command_, key, missing_key(command_, key));
  return *v;
}

Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  const Json* v = find_member(args_, key);
  if (!v) return arg_error(command_, key, missing_key(command_, key));
  if (!v->is_array()) return arg_error(command_, key, json::invalid_type(*v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& element : *v) {
    auto r = json::to_string(element);
    if (!r) return arg_error(command_, key, r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// ---- dispatch -----------------------------------------------------------------------------

bool dispatch_command(AppState& state, std::string_view name, Json args, Responder respond) {
  return dispatch_command(command_table(), state, name, std::move(args), std::move(respond));
}

bool dispatch_command(const std::vector<Command>& table, AppState& state, std::string_view name,
                      Json args, Responder respond) {
  const Command* command = nullptr;
  for (const Command& c : table) {
    if (c.name == name) {
      command = &c;
      break;
    }
  }
  if (!command) return false;

  if (command->runs == Runs::main_thread) {
    answer(respond, run_guarded(*command, state, args));
    return true;
  }

  TaskPool* pool = nullptr;
  try {
    pool = &task_pool(state);
  } catch (const std::exception& e) {
    // No worker could be started: answer here rather than never.
    answer(respond, Err(std::string("内部错误: ") + e.what()));
    return true;
  }
  pool->post([command, &state, args = std::move(args), respond = std::move(respond)]() {
    answer(respond, run_guarded(*command, state, args));
  });
  return true;
}

std::string answer_text(const Json& value) { return json::write_compact(value); }

}  // namespace vt::app
