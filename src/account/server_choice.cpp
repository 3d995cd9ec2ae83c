#include "src/account/server_choice.h"

#include <chrono>
#include <vector>

#include "base/text.h"

namespace vt::account {

std::string normalise_server_input(std::string_view input) {
  std::string s = text::trim(input);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty()) return s;
  if (s.starts_with("http://") || s.starts_with("https://")) return s;
  return "http://" + s;
}

Result<std::string> resolve_server(AccountContext& ctx, std::string_view input) {
  const HttpOptions& http = ctx.config.http;
  const std::string typed = normalise_server_input(input);
  // An address of the user's own is the only one tried: a failure there (a certificate that
  // does not verify, a refusal, a time-out) must never send the request somewhere else.
  if (!typed.empty() && typed != ctx.config.default_url && typed != ctx.config.fallback_url) {
    if (auto healthy = server_health(typed, http); !healthy) {
      return Err(ErrKind::server_unreachable, {typed, healthy.error()});
    }
    ctx.last_good_server.set(typed);
    return typed;
  }

  if (auto remembered = ctx.last_good_server.get()) {
    if (check_server_health(*remembered, http)) return *remembered;
  }
  std::string first = typed;
  if (first.empty()) first = ctx.last_good_server.get().value_or(ctx.config.default_url);

  std::vector<std::string> candidates;
  for (const std::string& c : {first, ctx.config.default_url, ctx.config.fallback_url}) {
    bool seen = false;
    for (const auto& earlier : candidates) seen = seen || earlier == c;
    // Once an address was to be reached over TLS, none is tried in plain text after it.
    const bool downgrade = !candidates.empty() && candidates.front().starts_with("https://") &&
                           !c.starts_with("https://");
    if (!seen && !downgrade) candidates.push_back(c);
  }
  std::string tried;
  for (const auto& c : candidates) {
    if (check_server_health(c, http)) {
      ctx.last_good_server.set(c);
      return c;
    }
    if (!tried.empty()) tried += " / ";
    tried += c;
  }
  return Err(ErrKind::servers_unreachable, {tried});
}

}  // namespace vt::account
