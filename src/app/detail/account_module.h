#pragma once
// The account commands as the command table calls them. The client they use (libcurl, OpenSSL)
// is the account module beside the executable, loaded on the first account command, so that
// every other command starts without mapping it. A process that has the account commands linked
// in (the test harnesses) calls those instead.

#include <string>

#include "src/state/app_state.h"
#include "src/state/args.h"

namespace vt::app::account_module {

using state::AppState;
using state::CommandResult;

// File name of the module and its entry point (veltrane_account_commands, src/commands).
inline constexpr const char* kFile = "veltrane_account.so";
inline constexpr const char* kEntry = "veltrane_account_commands";

CommandResult captcha(AppState& state, const std::string& server);
CommandResult register_account(AppState& state, const std::string& server, const std::string& email,
                               std::string password, const std::string& name,
                               const std::string& captcha_id, const std::string& captcha_text);
CommandResult login(AppState& state, const std::string& server, const std::string& email,
                    std::string password, const std::string& captcha_id,
                    const std::string& captcha_text);
CommandResult refresh_profile(AppState& state);
CommandResult change_password(AppState& state, std::string new_password);
CommandResult probe_server(AppState& state);

}  // namespace vt::app::account_module
