#pragma once
// Routes a named command with its JSON arguments to its handler and answers exactly once.

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "src/state/app_state.h"
#include "src/state/args.h"

namespace vt::app {

// The state library's types, by their short names in this layer.
using state::AppState;
using state::Args;
using state::ArgTexts;
using state::CommandResult;
using state::Json;

// Carries the answer back to the caller. Called exactly once per call, possibly from a worker
// thread for the account commands (front ends post it back to their main loop).
using Responder = std::function<void(CommandResult)>;

enum class Runs { main_thread, task };

// The kinds of argument a command declares, each read from the member named `key`.
// A `document` is any JSON value that a front end holding the arguments as text may pass on as
// its text (a large layout, decoded in one pass by the command).
enum class Kind { text, number, count, optional_number, optional_text, value, text_list, document };

struct Param {
  std::string_view key;
  Kind kind;
  bool operator==(const Param&) const = default;
};

struct Command {
  std::string_view name;
  Runs runs;
  // Decodes the arguments in declared order through `args` and runs the body.
  std::function<CommandResult(AppState& state, const Args& args)> handler;
  // The declared arguments, in decoding order (empty for a hand-written handler).
  std::vector<Param> params;
};

// Argument declarations of a table row: arg::text("library"), arg::number("w_um"), ...
namespace arg {
template <Kind K>
struct Decl {
  std::string_view key;
  static constexpr Kind kind = K;
};
constexpr Decl<Kind::text> text(std::string_view key) { return {key}; }
constexpr Decl<Kind::number> number(std::string_view key) { return {key}; }
constexpr Decl<Kind::count> count(std::string_view key) { return {key}; }
constexpr Decl<Kind::optional_number> optional_number(std::string_view key) { return {key}; }
constexpr Decl<Kind::optional_text> optional_text(std::string_view key) { return {key}; }
constexpr Decl<Kind::value> value(std::string_view key) { return {key}; }
constexpr Decl<Kind::text_list> text_list(std::string_view key) { return {key}; }
constexpr Decl<Kind::document> document(std::string_view key) { return {key}; }
}  // namespace arg

namespace detail {

template <Kind K>
auto decode(const Args& a, arg::Decl<K> d) {
  if constexpr (K == Kind::text) return a.text(d.key);
  if constexpr (K == Kind::number) return a.number(d.key);
  if constexpr (K == Kind::count) return a.count(d.key);
  if constexpr (K == Kind::optional_number) return a.optional_number(d.key);
  if constexpr (K == Kind::optional_text) return a.optional_text(d.key);
  if constexpr (K == Kind::value) return a.value(d.key);
  if constexpr (K == Kind::text_list) return a.text_list(d.key);
  if constexpr (K == Kind::document) return a.document(d.key);
}

// All arguments decoded: the body, with the state first when it takes one.
template <auto Fn, typename... V>
CommandResult call_body(AppState& state, const Args&, std::tuple<V...>&& decoded) {
  return std::apply(
      [&](V&&... v) -> CommandResult {
        if constexpr (std::is_invocable_v<decltype(Fn), AppState&, V&&...>) {
          return Fn(state, std::forward<V>(v)...);
        } else {
          return Fn(std::forward<V>(v)...);
        }
      },
      std::move(decoded));
}

// Decodes the next argument; the first that fails answers the call.
template <auto Fn, typename... V, typename D, typename... Rest>
CommandResult call_body(AppState& state, const Args& args, std::tuple<V...>&& decoded, D d,
                        Rest... rest) {
  auto r = decode(args, d);
  if (!r) return std::move(r).take_error();
  return call_body<Fn>(state, args,
                       std::tuple_cat(std::move(decoded), std::make_tuple(std::move(r).value())),
                       rest...);
}

}  // namespace detail

// One row of the command table: the command `name` decodes the declared arguments in order and
// calls `Fn` with them (after the state, when `Fn` takes it). Texts and JSON values reach `Fn` as
// references into the call's arguments.
template <auto Fn, typename... D>
Command command(std::string_view name, Runs runs, D... decls) {
  return Command{name,
                 runs,
                 [decls...](AppState& state, const Args& args) -> CommandResult {
                   return detail::call_body<Fn>(state, args, std::tuple<>(), decls...);
                 },
                 {Param{decls.key, D::kind}...}};
}

// The command table (command_table.cpp).
const std::vector<Command>& command_table();

// Handles one call: true when the name is a command (the call is then answered through
// `respond`, now or from a worker for a task command); false when it is not (nothing answered;
// the front end answers "Command {} not found").
bool dispatch_command(AppState& state, std::string_view name, Json args, Responder respond);
// The same against a given table (tests bring their own).
bool dispatch_command(const std::vector<Command>& table, AppState& state, std::string_view name,
                      Json args, Responder respond);
// The same with some argument values kept as text (by a front end that read the arguments with
// json::parse_keeping_text and the command's document_keys); `args` holds the others. The texts
// must stay valid until the call is answered.
bool dispatch_command(AppState& state, std::string_view name, Json args, ArgTexts texts,
                      Responder respond);

// The keys of a command's document arguments (none for an unknown name): the values a front end
// holding the arguments as text may keep as text.
std::vector<std::string_view> document_keys(std::string_view name);

// The commands whose arguments carry a password (login, register, change_password): the
// dispatcher overwrites their argument texts once the command has run, and front ends their
// request texts once parsed.
bool carries_secret(std::string_view name);
// Overwrites a stretch of the calling thread's stack, where copies of a secret's characters
// left by finished calls may remain.
void scrub_stack();

// Compact JSON text of an answer: keys in byte order, non-finite numbers as null.
std::string answer_text(const Json& value);

}  // namespace vt::app
