#pragma once
// The account commands: the six that reach the account server run as tasks on the workers.
// They live in the account module with the client they use; the command table reaches them
// through the module's one entry point.

#include <string>

#include "base/result.h"
#include "src/account/session.h"
#include "src/state/app_state.h"
#include "src/state/args.h"

namespace vt::commands {

// A copy of the stored session; "未登录" when none, the expiry text when it has expired (the
// session then stays stored).
Result<account::Session> current_session(state::AppState& state);

state::CommandResult captcha(state::AppState& state, const std::string& server);
// The command `register` (a reserved word of the language).
state::CommandResult register_account(state::AppState& state, const std::string& server,
                                      const std::string& email, std::string password,
                                      const std::string& name, const std::string& captcha_id,
                                      const std::string& captcha_text);
// Passwords come by value: the command wipes its copy once the key is derived or sent.
state::CommandResult login(state::AppState& state, const std::string& server,
                           const std::string& email, std::string password,
                           const std::string& captcha_id, const std::string& captcha_text);
state::CommandResult refresh_profile(state::AppState& state);
state::CommandResult change_password(state::AppState& state, std::string new_password);
state::CommandResult probe_server(state::AppState& state);

// The six commands as the account module hands them out.
struct AccountCommands {
  state::CommandResult (*captcha)(state::AppState&, const std::string&);
  state::CommandResult (*register_account)(state::AppState&, const std::string&, const std::string&,
                                           std::string, const std::string&, const std::string&,
                                           const std::string&);
  state::CommandResult (*login)(state::AppState&, const std::string&, const std::string&,
                                std::string, const std::string&, const std::string&);
  state::CommandResult (*refresh_profile)(state::AppState&);
  state::CommandResult (*change_password)(state::AppState&, std::string);
  state::CommandResult (*probe_server)(state::AppState&);
};

}  // namespace vt::commands

// The account module's entry point: its six commands.
extern "C" const vt::commands::AccountCommands* veltrane_account_commands();
