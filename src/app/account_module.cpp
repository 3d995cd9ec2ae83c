#include "src/app/detail/account_module.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include "src/app/module.h"
#include "src/commands/account.h"

// Defined when the account commands are linked into the process; the executable leaves it
// undefined (null) and loads the module instead.
extern "C" __attribute__((weak)) const vt::commands::AccountCommands* veltrane_account_commands();

namespace vt::app::account_module {

namespace {

// The commands, from the process itself or from the module, found once.
Result<const commands::AccountCommands*> commands_table() {
  static std::once_flag once;
  static Result<const commands::AccountCommands*> found = Err(ErrKind::account_module_missing, {});
  std::call_once(once, [] {
    if (veltrane_account_commands) {
      found = veltrane_account_commands();
      return;
    }
    // Bound at load (the module is linked with immediate binding): a module that does not fit
    // the executable fails here, with the loader's text.
    auto entry = module_entry(kFile, kEntry, RTLD_NOW | RTLD_LOCAL);
    if (!entry) {
      found = Err(ErrKind::account_module_missing, {entry.error()});
      return;
    }
    found = reinterpret_cast<decltype(&::veltrane_account_commands)>(*entry)();
  });
  return found;
}

}  // namespace

CommandResult captcha(AppState& state, const std::string& server) {
  VT_TRY(auto m, commands_table());
  return m->captcha(state, server);
}

CommandResult register_account(AppState& state, const std::string& server, const std::string& email,
                               std::string password, const std::string& name,
                               const std::string& captcha_id, const std::string& captcha_text) {
  VT_TRY(auto m, commands_table());
  return m->register_account(state, server, email, std::move(password), name, captcha_id,
                             captcha_text);
}

CommandResult login(AppState& state, const std::string& server, const std::string& email,
                    std::string password, const std::string& captcha_id,
                    const std::string& captcha_text) {
  VT_TRY(auto m, commands_table());
  return m->login(state, server, email, std::move(password), captcha_id, captcha_text);
}

CommandResult refresh_profile(AppState& state) {
  VT_TRY(auto m, commands_table());
  return m->refresh_profile(state);
}

CommandResult change_password(AppState& state, std::string new_password) {
  VT_TRY(auto m, commands_table());
  return m->change_password(state, std::move(new_password));
}

CommandResult probe_server(AppState& state) {
  VT_TRY(auto m, commands_table());
  return m->probe_server(state);
}

}  // namespace vt::app::account_module
