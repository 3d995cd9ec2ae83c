/*
 * Fetches a captcha and registers an account over a key agreed with the server. register_account
 * gets the server's public point, checks it, makes a key pair for this one request, derives a key
 * from the shared x coordinate, seals the details with it and opens the reply with the same key.
 * The P-256 helpers build their own group and context per call and share no state. A malformed
 * server key comes back as an error result, while a missing curve or a failed random source
 * throws.
 */
#include "src/account/registration.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "base/json.h"
#include "src/account/envelope.h"
#include "src/account/rpc.h"

namespace vt::account {
namespace {

// Carrying the free function in the type keeps these pointers as small as raw ones. BIGNUMs go
// through BN_clear_free, which zeroes the number before releasing it, as some of them hold private
// scalars.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using CtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;

GroupPtr p256() {
  GroupPtr g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!g) throw std::runtime_error("P-256 unavailable");
  return g;
}

// The 65 bytes are 0x04, then 32 bytes of x and 32 of y. The point at infinity encodes to a single
// byte, so it ends in the throw.
Bytes encode_uncompressed(const EC_GROUP* g, const EC_POINT* p, BN_CTX* ctx) {
  Bytes out(65);
  if (EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx) != 65) {
    throw std::runtime_error("P-256 encoding failed");
  }
  return out;
}

// A reply that is not an object, a missing key and a value of another type all become "". The
// callers' decoders then refuse it: decode_p256_point finds no bytes, and open_sealed finds wrong
// lengths.
std::string member_text(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// The first byte selects the form and with it the exact length, and the result is in uncompressed
// form whichever came in. For example, 66 digits starting with "02" are 33 bytes, pass the length
// test and return as 65 bytes.
Result<Bytes> decode_p256_point(std::string_view hex) {
  auto raw = from_hex(hex);
  if (!raw) return Err(ErrKind::server_key_malformed, {});
  const Err invalid("服务器公钥无效");
  if (raw->empty()) return invalid;
  std::size_t want = 0;
  switch ((*raw)[0]) {
    case 0x00:
      want = 1;
      break;
    case 0x02:
    case 0x03:
    case 0x05:
      want = 33;
      break;
    case 0x04:
      want = 65;
      break;
    default:
      return invalid;
  }
  if (raw->size() != want || want == 1) return invalid;  // 00 alone is the point at infinity

  GroupPtr g = p256();
  CtxPtr ctx(BN_CTX_new());
  PointPtr point(EC_POINT_new(g.get()));
  if ((*raw)[0] == 0x05) {
    // Compact form: the even root is one of the two; take the smaller of y and p - y.
    BnPtr x(BN_bin2bn(raw->data() + 1, 32, nullptr));
    BnPtr p(BN_new()), y(BN_new()), neg(BN_new());
    EC_GROUP_get_curve(g.get(), p.get(), nullptr, nullptr, ctx.get());
    // Refuses an x that is not reduced modulo the prime, the same rule that the other branch gets
    // from EC_POINT_oct2point.
    if (BN_cmp(x.get(), p.get()) >= 0) return invalid;
    // The 0 asks for the even y. The call fails when no point on the curve has this x.
    if (EC_POINT_set_compressed_coordinates(g.get(), point.get(), x.get(), 0, ctx.get()) != 1) {
      return invalid;
    }
    EC_POINT_get_affine_coordinates(g.get(), point.get(), nullptr, y.get(), ctx.get());
    // The two roots are y and p - y, and the prime is odd, so they differ. With a small prime of
    // 23 and an even root of 18, the other is 5, and 5 is taken.
    BN_sub(neg.get(), p.get(), y.get());
    if (BN_cmp(neg.get(), y.get()) < 0) {
      if (EC_POINT_set_affine_coordinates(g.get(), point.get(), x.get(), neg.get(), ctx.get()) !=
          1) {
        return invalid;
      }
    }
  } else if (EC_POINT_oct2point(g.get(), point.get(), raw->data(), raw->size(), ctx.get()) != 1) {
    // OpenSSL checks that coordinates lie below the prime and that the point is on the curve.
    return invalid;
  }
  if (EC_POINT_is_at_infinity(g.get(), point.get()) ||
      EC_POINT_is_on_curve(g.get(), point.get(), ctx.get()) != 1) {
    return invalid;
  }
  return encode_uncompressed(g.get(), point.get(), ctx.get());
}

P256KeyPair p256_generate() {
  GroupPtr g = p256();
  CtxPtr ctx(BN_CTX_new());
  BnPtr order(BN_new());
  EC_GROUP_get_order(g.get(), order.get(), ctx.get());
  // A uniform scalar in [1, n): draw 32 bytes again while out of range.
  BnPtr scalar(BN_secure_new());
  P256KeyPair out;
  // Drawing again, rather than reducing modulo the order, keeps all scalars equally likely. The
  // order lies just under 2^256, so a second draw is rare. A redraw overwrites out.scalar, which
  // therefore holds the accepted value when the loop ends.
  do {
    if (RAND_priv_bytes(out.scalar.data(), 32) != 1) {
      throw std::runtime_error("random source failed");
    }
    BN_bin2bn(out.scalar.data(), 32, scalar.get());
  } while (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), order.get()) >= 0);
  PointPtr pub(EC_POINT_new(g.get()));
  // The third argument multiplies the curve's generator; the null pair means that no second point
  // is added.
  EC_POINT_mul(g.get(), pub.get(), scalar.get(), nullptr, nullptr, ctx.get());
  out.public_key = encode_uncompressed(g.get(), pub.get(), ctx.get());
  return out;
}

// The scalar must lie in [1, n), as p256_generate delivers it. Zero would give the point at
// infinity, and the encoder throws on that.
std::string p256_public_from_scalar(const SecretKey& scalar_bytes) {
  GroupPtr g = p256();
  CtxPtr ctx(BN_CTX_new());
  BnPtr scalar(BN_secure_new());
  BN_bin2bn(scalar_bytes.data(), 32, scalar.get());
  PointPtr pub(EC_POINT_new(g.get()));
  EC_POINT_mul(g.get(), pub.get(), scalar.get(), nullptr, nullptr, ctx.get());
  return to_hex(encode_uncompressed(g.get(), pub.get(), ctx.get()));
}

SecretKey p256_shared_x(const SecretKey& scalar_bytes, const Bytes& peer_uncompressed) {
  GroupPtr g = p256();
  CtxPtr ctx(BN_CTX_new());
  BnPtr scalar(BN_secure_new());
  BN_bin2bn(scalar_bytes.data(), 32, scalar.get());
  PointPtr peer(EC_POINT_new(g.get()));
  // EC_POINT_oct2point refuses points off the curve but accepts the encoding of infinity, hence
  // the second test. This throws because register_account passes in bytes that decode_p256_point
  // has already checked.
  if (EC_POINT_oct2point(g.get(), peer.get(), peer_uncompressed.data(), peer_uncompressed.size(),
                         ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(g.get(), peer.get())) {
    throw std::runtime_error("peer point rejected");
  }
  PointPtr shared(EC_POINT_new(g.get()));
  EC_POINT_mul(g.get(), shared.get(), nullptr, peer.get(), scalar.get(), ctx.get());
  BnPtr x(BN_secure_new());
  EC_POINT_get_affine_coordinates(g.get(), shared.get(), x.get(), nullptr, ctx.get());
  SecretKey out;
  // Pads on the left to 32 bytes. An x that fits in 31 bytes gets a leading 00; without it the two
  // ends could key their HMACs with different bytes.
  BN_bn2binpad(x.get(), out.data(), 32);
  return out;  // the secure BIGNUMs are cleared when freed
}

// Makes a new key pair on each call. The private scalar is not part of the result, so a later call
// cannot rebuild the same shared x.
KeyAgreement agree_p256(const Bytes& peer_uncompressed) {
  P256KeyPair mine = p256_generate();
  return KeyAgreement{mine.public_key, p256_shared_x(mine.scalar, peer_uncompressed)};
}

SecretKey registration_key(const SecretKey& shared_x) {
  return hmac_sha256(shared_x, kRegistrationLabel);
}

// The result has all five keys whatever the reply holds, with defaults for those that are absent.
nlohmann::json captcha_from_reply(const nlohmann::json& reply) {
  auto member = [&](const char* key, nlohmann::json fallback) {
    auto it = reply.find(key);
    return it != reply.end() ? *it : fallback;
  };
  nlohmann::json image = member("image", "");
  std::string png;
  if (image.is_string()) {
    const auto& s = image.get_ref<const std::string&>();
    // Base64 has no comma, so the last one ends the data URL's prefix:
    // "data:image/png;base64,AAAA" gives "AAAA". Text without a comma is taken whole.
    auto comma = s.rfind(',');
    png = comma == std::string::npos ? s : s.substr(comma + 1);
  }
  return nlohmann::json{{"debug_code", member("debug_code", "")},
                        {"expires_at", member("expires_at", 0)},
                        {"id", member("id", "")},
                        {"image", image},
                        {"png_base64", png}};
}

Result<nlohmann::json> fetch_captcha(AccountContext& ctx, std::string_view server) {
  VT_TRY(std::string base, resolve_server(ctx, server));
  VT_TRY(nlohmann::json reply, get_json(base + "/api/captcha", ctx.config.http));
  if (reply.is_object()) {
    auto ok = reply.find("ok");
    // Only a real boolean true counts as success; "ok":1 goes on to the error text and, without
    // one, to the general captcha failure.
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return captcha_from_reply(reply);
    auto err = reply.find("error");
    if (err != reply.end() && err->is_string()) return server_refusal(err->get<std::string>());
  }
  return Err(ErrKind::captcha_failed, {});
}

Result<nlohmann::json> register_account(AccountContext& ctx, std::string_view server,
                                        std::string_view email, std::string_view password,
                                        std::string_view name, std::string_view captcha_id,
                                        std::string_view captcha_text) {
  VT_TRY(std::string base, resolve_server(ctx, server));
  VT_TRY(nlohmann::json key_reply, get_json(base + "/api/pubkey", ctx.config.http));
  VT_TRY(Bytes server_point, decode_p256_point(member_text(key_reply, "pubkey")));

  // Comes after the point has been checked, as agree_p256 throws on a bad one.
  KeyAgreement agreement = agree_p256(server_point);
  SecretKey key = registration_key(agreement.shared_x);

  // Keys in the order email, name, password; compact, as the server expects.
  nlohmann::ordered_json data{{"email", normalise_email(email)},
                              {"name", std::string(name)},
                              {"password", std::string(password)}};
  SecretText plaintext(json::write_compact(data));
  // The serialised text now holds the password, so the copy inside the JSON value is erased at
  // once instead of lasting until the function returns.
  wipe(data["password"].get_ref<std::string&>());
  SealedBox box = seal(key, plaintext.str());

  // The captcha fields travel outside the sealed box. Our public key goes along because the server
  // needs it to derive the same key.
  nlohmann::json body{{"captcha_id", std::string(captcha_id)},
                      {"captcha_text", std::string(captcha_text)},
                      {"d", box.d},
                      {"n", box.n},
                      {"pubkey", to_hex(agreement.public_key)},
                      {"t", box.t}};
  VT_TRY(nlohmann::json reply, post_json(base + "/api/bootstrap", body, ctx.config.http));
  // A refusal can arrive unsealed, so it is looked for before opening. Otherwise the missing n, d
  // and t would turn it into a wrong-lengths error and hide the server's text.
  if (reply.is_object()) {
    auto err = reply.find("error");
    if (err != reply.end() && err->is_string()) return server_refusal(err->get<std::string>());
  }
  VT_TRY(Bytes opened, open_sealed(key, member_text(reply, "n"), member_text(reply, "d"),
                                   member_text(reply, "t")));
  SecretText opened_text(std::string(opened.begin(), opened.end()));
  // The text above is a second copy, so the raw bytes are erased before the parse, which may
  // return early.
  wipe(opened.data(), opened.size());
  VT_TRY(nlohmann::json value, json::parse(opened_text.str()));
  // The sealed reply decides the outcome: ok true returns the whole object, an error string
  // becomes a refusal, and other shapes end in the general registration failure.
  if (value.is_object()) {
    auto ok = value.find("ok");
    if (ok != value.end() && ok->is_boolean() && ok->get<bool>()) return value;
    auto err = value.find("error");
    if (err != value.end() && err->is_string()) return server_refusal(err->get<std::string>());
  }
  return Err(ErrKind::register_failed, {});
}

}  // namespace vt::account
