#pragma once
// The message envelope: an encrypt-then-MAC scheme built only on HMAC-SHA-256. The keystream is
// HMAC in counter mode, the tag a truncated HMAC over nonce and ciphertext, and the keys come
// from PBKDF2 and HMAC. The account server runs the same scheme with the same constants.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/account/hex.h"
#include "src/account/protocol.h"
#include "src/account/secret.h"

namespace vt::account {

using Tag = std::array<unsigned char, kTagBytes>;

// Trimmed of Unicode White_Space, then fully lower-cased (one character may become several; a
// capital sigma that ends a word takes the final form).
std::string normalise_email(std::string_view email);

// HMAC-SHA-256 over `message` with a key of any length.
SecretKey hmac_sha256(const unsigned char* key, std::size_t key_size, std::string_view message);
inline SecretKey hmac_sha256(const SecretKey& key, std::string_view message) {
  return hmac_sha256(key.data(), key.size(), message);
}

// PBKDF2-HMAC-SHA-256 of the password as typed, salted with the account label and the
// normalised address. `iterations` defaults to the build's count; tests pass a smaller one.
SecretKey derive_account_key(std::string_view email, std::string_view password,
                             std::uint32_t iterations = kKdfIterations);

// The key of one 60-second time slice. Normalises the address itself.
SecretKey derive_slot_key(const SecretKey& account_key, std::string_view email,
                          std::uint64_t slice);

// XOR with the keystream; the same call encrypts and decrypts. Any nonce length.
Bytes keystream_xor(const SecretKey& key, const Bytes& nonce, const Bytes& data);

// The first 16 bytes of HMAC(key, tag label || nonce || ciphertext).
Tag envelope_tag(const SecretKey& key, const Bytes& nonce, const Bytes& ciphertext);

// Constant-time comparison of two tags.
bool tags_equal(const Tag& a, const Bytes& b);

struct SealedBox {
  std::string n;  // hex of the 16-byte nonce
  std::string d;  // hex of the ciphertext
  std::string t;  // hex of the 16-byte tag
};

// Seals under a fresh random 16-byte nonce; hex in lower case.
SealedBox seal(const SecretKey& key, std::string_view plaintext);
// Seals under a given nonce (the stand-in server and the known-answer tests use it).
SealedBox seal_with_nonce(const SecretKey& key, const Bytes& nonce, std::string_view plaintext);

// Checks in order: "nonce 格式错误", "密文格式错误", "tag 格式错误", "nonce/tag 长度错误",
// "认证失败". No partial plaintext is ever returned.
Result<Bytes> open_sealed(const SecretKey& key, std::string_view n, std::string_view d,
                          std::string_view t);

// 16 bytes from the secure random source.
Bytes random_nonce();

// The sealed form of one remote-call message.
struct Envelope {
  std::uint8_t v = kEnvelopeVersion;
  std::string u;
  std::uint64_t ts = 0;
  std::string n;
  std::string d;
  std::string t;
};

nlohmann::json envelope_to_json(const Envelope& e);
// From an object (any key order, other keys skipped) or an array of the six values in field
// order; errors are the JSON decoder's texts naming "struct Envelope".
Result<Envelope> envelope_from_json(const nlohmann::json& v);
// From JSON text; a key given twice fails.
Result<Envelope> envelope_from_text(std::string_view text);

}  // namespace vt::account
