#pragma once
// The account commands: the six that reach the account server run as tasks on the workers;
// each decodes its own arguments there.

#include "base/result.h"
#include "src/account/session.h"
#include "src/app/dispatcher.h"

namespace vt::commands {

// A copy of the stored session; "未登录" when none, the expiry text when it has expired (the
// session then stays stored).
Result<account::Session> current_session(app::AppState& state);

app::CommandResult account_captcha(app::AppState& state, const app::Args& args);
app::CommandResult account_register(app::AppState& state, const app::Args& args);
app::CommandResult account_login(app::AppState& state, const app::Args& args);
app::CommandResult account_refresh_profile(app::AppState& state, const app::Args& args);
app::CommandResult account_change_password(app::AppState& state, const app::Args& args);
app::CommandResult account_probe_server(app::AppState& state, const app::Args& args);

}  // namespace vt::commands
