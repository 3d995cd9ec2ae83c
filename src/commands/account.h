#pragma once
// The account commands: the six that reach the account server run as tasks on the workers.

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
                                    const std::string& name);
// Passwords come by value: the command wipes its copy once the key is derived or sent.
app::CommandResult login(app::AppState& state, const std::string& server, const std::string& email,
                         std::string password, const std::string& captcha_id,
                         const std::string& captcha_text);
app::CommandResult refresh_profile(app::AppState& state);
app::CommandResult change_password(app::AppState& state, std::string new_password);
app::CommandResult probe_server(app::AppState& state);

}  // namespace vt::commands
