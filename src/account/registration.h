#pragma once
// The two calls made before anyone is signed in: the captcha and the registration, whose data
// travels sealed under a key agreed on P-256 with the server's published key.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/account/hex.h"
#include "src/account/secret.h"
#include "src/account/server_choice.h"

namespace vt::account {

// {debug_code, expires_at, id, image, png_base64} from GET /api/captcha.
Result<nlohmann::json> fetch_captcha(AccountContext& ctx, std::string_view server);

// The Captcha object of a reply whose `ok` is true (members copied unchanged, defaults for the
// absent ones, png_base64 the text after the last "," of a string image).
nlohmann::json captcha_from_reply(const nlohmann::json& reply);

// Creates the account; answers the opened reply when its `ok` is true.
// The captcha is checked by the server before anything else; it then stays good for one sign-in.
Result<nlohmann::json> register_account(AccountContext& ctx, std::string_view server,
                                        std::string_view email, std::string_view password,
                                        std::string_view name, std::string_view captcha_id,
                                        std::string_view captcha_text);

// A P-256 point from hexadecimal: SEC 1 uncompressed (04), compressed (02/03), or the compact
// form 05 (x only, y the smaller root). Returns the uncompressed 65 bytes.
// "服务器公钥格式错误" for bad hexadecimal, "服务器公钥无效" for anything that is not a point.
Result<Bytes> decode_p256_point(std::string_view hex);

// A P-256 key pair: the secret scalar (big-endian, in [1, n)) and its uncompressed point.
struct P256KeyPair {
  SecretKey scalar;
  Bytes public_key;  // 65 bytes
};
P256KeyPair p256_generate();
// The uncompressed public point of a scalar, as hexadecimal.
std::string p256_public_from_scalar(const SecretKey& scalar);
// The big-endian x of scalar * peer (elliptic-curve Diffie-Hellman of SEC 1).
SecretKey p256_shared_x(const SecretKey& scalar, const Bytes& peer_uncompressed);

// One-time key agreement: a fresh key pair and the shared secret's x with the peer's point.
struct KeyAgreement {
  Bytes public_key;    // 65 bytes, uncompressed
  SecretKey shared_x;  // big-endian x of scalar * peer
};
KeyAgreement agree_p256(const Bytes& peer_uncompressed);

// The registration key: HMAC-SHA-256(shared x, registration label).
SecretKey registration_key(const SecretKey& shared_x);

}  // namespace vt::account
