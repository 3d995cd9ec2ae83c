/*
 * Sends one account request as a sealed envelope and turns the answer into opened JSON or a typed
 * error. call_rpc resolves the server, seals the payload and posts it, then hands the reply to
 * open_rpc_reply together with the request's nonce. That step sorts out plain error objects first,
 * then checks the version and the nonce, and tries up to three slot keys through try_open.
 * server_refusal maps the server's words to an error kind.
 */
#include "src/account/rpc.h"

#include "base/json.h"
#include "src/account/envelope.h"
#include "src/account/protocol.h"

namespace vt::account {
namespace {

// One try with one slot key. The nonce may have any length; the tag must be 16 bytes.
std::optional<nlohmann::json> try_open(const SecretKey& slot, const Envelope& e) {
  auto nonce = from_hex(e.n);
  auto ct = from_hex(e.d);
  auto tag = from_hex(e.t);
  if (!nonce || !ct || !tag || tag->size() != kTagBytes) return std::nullopt;
  // The tag is compared before anything is decrypted, so a wrong slot key ends here and the caller
  // moves on to the next slice.
  if (!tags_equal(envelope_tag(slot, *nonce, *ct), *tag)) return std::nullopt;
  Bytes plain = keystream_xor(slot, *nonce, *ct);
  auto v = json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  wipe(plain.data(), plain.size());
  if (!v) return std::nullopt;
  return std::move(v).value();
}

}  // namespace

// server_refusal drops the server's text for this kind, which loses nothing only while the kind's
// own format is that same text.
static_assert(err_kind_row(ErrKind::credentials_refused).format == kRefusedText);

Err server_refusal(std::string text) {
  if (text == kRefusedText) return Err(ErrKind::credentials_refused, {});
  return Err(ErrKind::server_refused, {std::move(text)});
}

Result<nlohmann::json> open_rpc_reply(const nlohmann::json& reply, std::string_view email,
                                      const SecretKey& account_key,
                                      const std::string& request_nonce) {
  if (reply.is_object() && reply.contains("error") && !reply.contains("ts")) {
    const auto& err = reply["error"];
    std::string text =
        err.is_string() ? err.get<std::string>() : err_kind_text(ErrKind::server_rejected, {});
    auto relogin = reply.find("relogin");
    bool relog = relogin != reply.end() && relogin->is_boolean() && relogin->get<bool>();
    // The server marks a gone account only by its words; they are read here, once.
    if (relog || text.find("账号不存在") != std::string::npos) {
      return Err(ErrKind::session_invalid, {text});
    }
    if (!err.is_string()) return Err(ErrKind::server_rejected, {});
    return server_refusal(std::move(text));
  }
  auto env = envelope_from_json(reply);
  if (!env) return Err(ErrKind::reply_malformed, {env.error()});
  if (env->v != kEnvelopeVersion) return Err(ErrKind::protocol_unsupported, {});
  // Our own request sent back to us would open under our keys: refuse it.
  auto nonce = from_hex(env->n);
  auto ours = from_hex(request_nonce);
  if (nonce && ours && *nonce == *ours) return Err(ErrKind::authentication_failed, {});

  std::uint64_t base = env->ts / kSliceSeconds;
  // Slices count from the reply's own ts. With one-minute slices, ts 125 gives base 2 and tries 1,
  // 2, 3; base 0 tries 0, 0, 1, since an unsigned 0 - 1 would wrap.
  for (int offset : {-1, 0, 1}) {
    std::uint64_t slice = base;
    if (offset < 0) slice = base == 0 ? 0 : base - 1;
    if (offset > 0) slice = base + 1;
    SecretKey slot = derive_slot_key(account_key, email, slice);
    if (auto v = try_open(slot, *env)) return std::move(*v);
  }
  return Err(ErrKind::authentication_failed, {});
}

Result<nlohmann::json> call_rpc(AccountContext& ctx, const nlohmann::json& payload,
                                std::string_view server, std::string_view email,
                                const SecretKey& account_key) {
  VT_TRY(std::string base, resolve_server(ctx, server));
  // Read after resolve_server, whose health checks can take time. The same ts picks the slot key
  // and goes into the envelope, so both name one slice.
  std::int64_t now = ctx.config.now();
  std::uint64_t ts = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  SecretKey slot = derive_slot_key(account_key, email, ts / kSliceSeconds);
  std::string plaintext = json::write_compact(payload);
  SealedBox box = seal(slot, plaintext);
  wipe(plaintext);

  Envelope e;
  e.u = normalise_email(email);
  e.ts = ts;
  e.n = box.n;
  e.d = box.d;
  e.t = box.t;
  VT_TRY(nlohmann::json reply, post_json(base + "/api/rpc", envelope_to_json(e), ctx.config.http));
  return open_rpc_reply(reply, email, account_key, box.n);
}

}  // namespace vt::account
