#include "src/app/dispatcher.h"

#include <string.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "base/cpu.h"
#include "base/json.h"
#include "src/app/detail/tasks.h"

namespace vt::app {

namespace {

// Runs a handler so that nothing it throws escapes: the call is then answered with one text.
CommandResult run_guarded(const Command& command, AppState& state, const Json& args,
                          const ArgTexts* texts = nullptr) {
  try {
    Args decoded(command.name, args, texts);
    return command.handler(state, decoded);
  } catch (const std::exception& e) {
    return Err(ErrKind::internal_error, {e.what()});
  } catch (...) {
    return Err(ErrKind::internal_error_unknown, {});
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
  // Sized by the processors this process may use; the tasks mostly wait on account servers, so
  // a few workers stay even on one processor, lest one slow server hold back every other call.
  std::call_once(state.tasks_once, [&state] {
    state.tasks = std::make_shared<TaskPool>(std::max(4u, vt::usable_cpus()));
  });
  return *state.tasks;
}

// Every text of the arguments overwritten, once the command has read them.
void wipe_strings(Json& v) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    if (s.capacity() > 0) explicit_bzero(s.data(), s.capacity());
    s.clear();
  } else if (v.is_array() || v.is_object()) {
    for (auto& item : v) wipe_strings(item);
  }
}

void forget_secret_arguments(std::string_view name, Json& args) {
  if (!carries_secret(name)) return;
  wipe_strings(args);
  scrub_stack();
}

}  // namespace

bool carries_secret(std::string_view name) {
  return name == "login" || name == "register" || name == "change_password";
}

void scrub_stack() {
  // Cleared in place, calling nothing: a call from here would leave its own frame (and saved
  // registers holding recently copied text) below the cleared stretch.
  volatile unsigned char area[256 * 1024];
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = 0;
}

// ---- dispatch -----------------------------------------------------------------------------

bool dispatch_command(AppState& state, std::string_view name, Json args, Responder respond) {
  return dispatch_command(command_table(), state, name, std::move(args), std::move(respond));
}

namespace {

const Command* find_command(const std::vector<Command>& table, std::string_view name) {
  for (const Command& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool dispatch(const std::vector<Command>& table, AppState& state, std::string_view name, Json args,
              const ArgTexts* texts, Responder respond) {
  const Command* command = find_command(table, name);
  if (!command) return false;

  if (command->runs == Runs::main_thread) {
    CommandResult result = run_guarded(*command, state, args, texts);
    forget_secret_arguments(name, args);
    answer(respond, std::move(result));
    return true;
  }

  TaskPool* pool = nullptr;
  try {
    pool = &task_pool(state);
  } catch (const std::exception& e) {
    // No worker could be started: answer here rather than never.
    answer(respond, Err(ErrKind::internal_error, {e.what()}));
    return true;
  }
  std::optional<ArgTexts> kept;
  if (texts) kept = *texts;
  pool->post([command, &state, args = std::move(args), kept = std::move(kept),
              respond = std::move(respond)]() mutable {
    CommandResult result = run_guarded(*command, state, args, kept ? &*kept : nullptr);
    forget_secret_arguments(command->name, args);
    answer(respond, std::move(result));
  });
  return true;
}

}  // namespace

bool dispatch_command(const std::vector<Command>& table, AppState& state, std::string_view name,
                      Json args, Responder respond) {
  return dispatch(table, state, name, std::move(args), nullptr, std::move(respond));
}

bool dispatch_command(AppState& state, std::string_view name, Json args, ArgTexts texts,
                      Responder respond) {
  return dispatch(command_table(), state, name, std::move(args), &texts, std::move(respond));
}

std::vector<std::string_view> document_keys(std::string_view name) {
  std::vector<std::string_view> keys;
  if (const Command* command = find_command(command_table(), name)) {
    for (const Param& p : command->params) {
      if (p.kind == Kind::document) keys.push_back(p.key);
    }
  }
  return keys;
}

std::string answer_text(const Json& value) { return json::write_compact(value); }

}  // namespace vt::app
