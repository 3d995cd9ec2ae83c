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
Result<account::Session> current_session(app::AppState& state);

app::CommandResult captcha(app::AppState& state, const std::string& server);
// The command `register` (a reserved word of the language).
app::CommandResult register_account(app::AppState& state, const std::string& server,
                                    const std::string& email, std::string password,
                                    const std::string& name, const std::string& captcha_id,
                                    const std::string& captcha_text);
// Passwords come by value: the command wipes its copy once the key is derived or sent.
app::CommandResult login(app::AppState& state, const std::string& server, const std::string& email,
                         std::string password, const std::string& captcha_id,
                         const std::string& captcha_text);
app::CommandResult refresh_profile(app::AppState& state);
app::CommandResult change_password(app::AppState& state, std::string new_password);
app::CommandResult probe_server(app::AppState& state);

// The six commands as the account module hands them out.
struct AccountCommands {
  app::CommandResult (*captcha)(app::AppState&, const std::string&);
  app::CommandResult (*register_account)(app::AppState&, const std::string&, const std::string&,
                                         std::string, const std::string&, const std::string&,
                                         const std::string&);
  app::CommandResult (*login)(app::AppState&, const std::string&, const std::string&, std::string,
                              const std::string&, const std::string&);
  app::CommandResult (*refresh_profile)(app::AppState&);
  app::CommandResult (*change_password)(app::AppState&, std::string);
  app::CommandResult (*probe_server)(app::AppState&);
};

}  // namespace vt::commands

// The account module's entry point: its six commands.
extern "C" const vt::commands::AccountCommands* veltrane_account_commands();
