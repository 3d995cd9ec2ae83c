/*
 * Carries out the account commands: each builds a request, sends it through the account client and
 * turns the reply into an answer or an error. Signing in derives a key from the password and
 * stores a session; later signed-in calls work on a copy of that session, so the session mutex is
 * not held while the server is called. The session and the store have separate mutexes, which are
 * taken one after the other and never together. The commands leave the module as a table of
 * function pointers.
 */
#include "src/commands/account.h"

#include <limits>

#include "base/text.h"
#include "src/account/envelope.h"
#include "src/account/registration.h"
#include "src/account/rpc.h"
#include "src/account/server_choice.h"
#include "src/store/settings.h"
#include "src/store/store.h"

namespace vt::commands {
namespace {

using Json = nlohmann::json;

constexpr std::int64_t kDefaultSessionSeconds = 86400;

// True only for a JSON boolean true: a reply that is no object, a missing key, the number 1 or the
// text "true" all count as false.
bool is_true(const Json& v, const char* key) {
  if (!v.is_object()) return false;
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// The reply's string `error` as the server's refusal, else the fallback.
Err reply_error(const Json& v, ErrKind fallback) {
  if (v.is_object()) {
    auto it = v.find("error");
    if (it != v.end() && it->is_string()) return account::server_refusal(it->get<std::string>());
  }
  return Err(fallback, {});
}

// The sign-in reply's session.expires_at when it is an integer within 64 signed bits.
std::optional<std::int64_t> reply_expiry(const Json& reply) {
  auto s = reply.find("session");
  if (s == reply.end() || !s->is_object()) return std::nullopt;
  auto e = s->find("expires_at");
  if (e == s->end()) return std::nullopt;
  // Tested before the signed case because the library's is_number_integer also accepts unsigned
  // values. 9223372036854775808, one past the signed maximum, would turn negative in the cast, so
  // it counts as no expiry given.
  if (e->is_number_unsigned()) {
    auto u = e->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (e->is_number_integer()) return e->get<std::int64_t>();
  return std::nullopt;
}

// A signed-in call refused as a credential: the session's token (or the password behind its
// key) is no longer good, so the page is sent back to sign-in; any other error keeps its kind.
Err signed_in_refusal(Err e) {
  if (e.kind == ErrKind::credentials_refused) {
    return Err(ErrKind::session_invalid, {std::move(e.text)});
  }
  return e;
}

}  // namespace

Result<account::Session> current_session(state::AppState& state) {
  std::lock_guard<std::mutex> lock(state.session_mutex);
  if (!state.session) return Err(ErrKind::not_signed_in, {});
  // An expiry of zero or below means the session does not expire here. The bound itself is already
  // expired: with expires_at 1000, a clock of 999 passes and 1000 is refused.
  if (state.session->expires_at >= 1 && state.clock() >= state.session->expires_at) {
    return Err(ErrKind::session_expired, {});
  }
  return *state.session;
}

state::CommandResult captcha(state::AppState& state, const std::string& server) {
  return account::fetch_captcha(state.account, server);
}

state::CommandResult register_account(state::AppState& state, const std::string& server,
                                      const std::string& email, std::string password_text,
                                      const std::string& name, const std::string& captcha_id,
                                      const std::string& captcha_text) {
  account::SecretText password(std::move(password_text));
  return account::register_account(state.account, server, email, password.str(), name, captcha_id,
                                   captcha_text);
}

state::CommandResult login(state::AppState& state, const std::string& server,
                           const std::string& email, std::string password_text,
                           const std::string& captcha_id, const std::string& captcha_text) {
  account::SecretText password(std::move(password_text));

  account::AccountContext& ctx = state.account;
  // Resolved before the key is derived, so a server that cannot be resolved ends the command
  // without running the derivation's iterations.
  VT_TRY(std::string base, account::resolve_server(ctx, server));
  Json payload{{"captcha_id", captcha_id},
               {"captcha_text", captcha_text},
               {"op", "login"},
               {"version", std::string(account::kAppVersion)}};
  // The key is all the session keeps; the password is wiped as soon as it is derived.
  account::SecretKey key =
      account::derive_account_key(email, password.str(), ctx.config.kdf_iterations);
  account::wipe(password.str());
  VT_TRY(Json reply, account::call_rpc(ctx, payload, base, email, key));
  // Passing this test also proves that the reply is an object, which the member lookups below rely
  // on. Nothing in the session or the store has changed up to here.
  if (!is_true(reply, "ok")) return reply_error(reply, ErrKind::login_failed);

  account::Session session;
  session.server = base;
  // The session holds the normalised address, which later calls send and the settings remember;
  // the answer returns the address as the caller gave it.
  session.email = account::normalise_email(email);
  session.account_key = key;
  if (auto t = reply.find("token"); t != reply.end() && t->is_string()) {
    session.token = t->get<std::string>();
  }
  if (auto u = reply.find("user"); u != reply.end()) session.user = *u;
  if (auto s = reply.find("settings"); s != reply.end()) session.settings = *s;
  // Without a usable expiry the session lasts one day from now: a clock of 1000 gives 87400. An
  // expiry of 0 in the reply is a value, so it is kept and current_session then never expires the
  // session.
  session.expires_at = reply_expiry(reply).value_or(state.clock() + kDefaultSessionSeconds);

  Json answer{{"email", email},         {"expires_at", session.expires_at},
              {"server", base},         {"settings", session.settings},
              {"token", session.token}, {"user", session.user}};
  // Copied now because the session is moved into the state before the settings need the address.
  std::string normalised = session.email;
  {
    std::lock_guard<std::mutex> lock(state.session_mutex);
    state.session = std::move(session);
  }
  {
    std::lock_guard<std::mutex> lock(state.store_mutex);
    store::Settings& settings = state.store.settings;
    settings.last_email = normalised;
    // Fills in the configured default only when the setting is blank; a server address already
    // saved is kept, even if this sign-in used another.
    if (text::is_blank(settings.server_url)) settings.server_url = ctx.config.default_url;
    store::record_activity(state.store, "登录成功");
    VT_CHECK(store::save_settings_file(state.store));
  }
  return answer;
}

state::CommandResult refresh_profile(state::AppState& state) {
  VT_TRY(account::Session s, current_session(state));
  Json payload{{"op", "profile"}, {"token", s.token}};
  // The result is kept instead of returned at once, so that a refused credential can first be
  // turned into an invalid session.
  auto called = account::call_rpc(state.account, payload, s.server, s.email, s.account_key);
  if (!called) return signed_in_refusal(std::move(called).take_error());
  Json reply = std::move(called).value();
  if (!is_true(reply, "ok")) return reply_error(reply, ErrKind::refresh_failed);
  {
    // Only a session that is still stored is updated; a sign-out meanwhile wins.
    std::lock_guard<std::mutex> lock(state.session_mutex);
    if (state.session) {
      // Only the members present in the reply are replaced; the token, key and expiry stay as
      // sign-in set them.
      if (auto u = reply.find("user"); u != reply.end()) state.session->user = *u;
      if (auto st = reply.find("settings"); st != reply.end()) state.session->settings = *st;
    }
  }
  {
    std::lock_guard<std::mutex> lock(state.store_mutex);
    (void)store::save_settings_file(state.store);  // a failed write does not fail the refresh
  }
  return reply;
}

state::CommandResult change_password(state::AppState& state, std::string new_password_text) {
  account::SecretText new_password(std::move(new_password_text));
  VT_TRY(account::Session s, current_session(state));
  Json payload{{"new_password", new_password.str()}, {"op", "change_password"}, {"token", s.token}};
  auto reply = account::call_rpc(state.account, payload, s.server, s.email, s.account_key);
  // The JSON payload holds its own copy of the new password, apart from the SecretText. It is
  // wiped before the result is examined, so a failed call leaves no copy in the payload either.
  account::wipe(payload["new_password"].get_ref<std::string&>());
  // A call that fails returns here with the stored session untouched; only a reply that arrives
  // reaches the reset below.
  if (!reply) return signed_in_refusal(std::move(reply).take_error());
  {
    // Every reply that opens ends the session, whatever it says.
    std::lock_guard<std::mutex> lock(state.session_mutex);
    state.session.reset();
  }
  return std::move(reply).value();
}

state::CommandResult probe_server(state::AppState& state) {
  VT_TRY(std::string base, account::resolve_server(state.account, ""));
  // Reached only once the server has been resolved; a failure there is returned as the error, so
  // an answer with `ok` false is never built here.
  return Json{{"default", state.account.config.default_url}, {"ok", true}, {"server", base}};
}

}  // namespace vt::commands

// C linkage keeps the symbol name unmangled and default visibility exports it, so that a lookup by
// plain name can find it.
extern "C" __attribute__((visibility("default"))) const vt::commands::AccountCommands*
veltrane_account_commands() {
  using namespace vt::commands;
  // Filled by position, so the order must match the struct's fields. refresh_profile and
  // probe_server have the same type: swapping them would still compile and run the wrong command.
  // Being static, the table outlives the call and the returned pointer stays valid while the
  // module is loaded.
  static const AccountCommands commands{&captcha,         &register_account, &login,
                                        &refresh_profile, &change_password,  &probe_server};
  return &commands;
}
