/*
 * Turns a plaintext into a hex-encoded box and back with HMAC-SHA-256 alone, and converts the
 * record around that box to and from JSON. Sealing encrypts first and then computes the tag over
 * nonce and ciphertext; opening decodes the hex, checks the lengths, compares the tag, and
 * decrypts last. The slot key is derived from the account key, the address and the slice number.
 * Nothing is kept between calls, so both ends must feed the same parts in the same order to reach
 * the same keys and tags.
 */
#include "src/account/envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

#include "base/json.h"
#include "base/text.h"

namespace vt::account {
namespace {

// Streaming HMAC-SHA-256 over several parts without joining them first.
class Hmac {
 public:
  Hmac(const unsigned char* key, std::size_t size) {
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    ctx_ = mac_ ? EVP_MAC_CTX_new(mac_) : nullptr;
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a char*; the size 0 below
    // makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                           OSSL_PARAM_construct_end()};
    // A failed fetch leaves ctx_ null, so this one test covers the fetch, the context and the key
    // setup.
    if (!ctx_ || EVP_MAC_init(ctx_, key, size, params) != 1) {
      throw std::runtime_error("HMAC-SHA-256 unavailable");
    }
  }
  // A copy would free the same context twice.
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;
  ~Hmac() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }
  // Parts run together without a boundary: "ab" then "c" gives the same digest as "abc". Empty
  // parts are skipped, so the null pointer of an empty vector is not handed to OpenSSL.
  void update(const void* data, std::size_t size) {
    if (size > 0) EVP_MAC_update(ctx_, static_cast<const unsigned char*>(data), size);
  }
  void update(std::string_view s) { update(s.data(), s.size()); }
  void update(const Bytes& b) { update(b.data(), b.size()); }
  // Ends the computation, so call it once, after the last update.
  SecretKey finish() {
    SecretKey out;
    std::size_t len = 0;
    EVP_MAC_final(ctx_, out.data(), &len, out.size());
    return out;
  }

 private:
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
};

}  // namespace

std::string normalise_email(std::string_view email) { return text::to_lower(text::trim(email)); }

SecretKey hmac_sha256(const unsigned char* key, std::size_t key_size, std::string_view message) {
  Hmac h(key, key_size);
  h.update(message);
  return h.finish();
}

SecretKey derive_account_key(std::string_view email, std::string_view password,
                             std::uint32_t iterations) {
  std::string salt(kAccountLabel);
  salt += normalise_email(email);
  SecretKey out;
  // OpenSSL keys the HMAC once and reuses its inner and outer states for every iteration.
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                    static_cast<int>(out.size()), out.data());
  return out;
}

// The "|" keeps the address and the decimal slice apart. Without it, an address ending in "1" with
// slice 23 and the same address ending in "12" with slice 3 would feed identical bytes.
SecretKey derive_slot_key(const SecretKey& account_key, std::string_view email,
                          std::uint64_t slice) {
  Hmac h(account_key.data(), account_key.size());
  h.update(kAccountLabel);
  h.update(normalise_email(email));
  h.update("|");
  h.update(std::to_string(slice));
  return h.finish();
}

// Block number i is the HMAC of label, nonce and i, and covers 32 bytes of data. A 70-byte input
// takes blocks 0, 1 and 2, the last giving 6 bytes. The same key and nonce repeat the same
// keystream, so a nonce must not be reused for another message under one key.
Bytes keystream_xor(const SecretKey& key, const Bytes& nonce, const Bytes& data) {
  Bytes out(data.size());
  std::uint32_t counter = 0;
  for (std::size_t pos = 0; pos < data.size(); pos += 32, ++counter) {
    Hmac h(key.data(), key.size());
    h.update(kKeystreamLabel);
    h.update(nonce);
    // Shifts fix the byte order whatever the host's is: counter 258 becomes 02 01 00 00.
    const unsigned char le[4] = {
        static_cast<unsigned char>(counter), static_cast<unsigned char>(counter >> 8),
        static_cast<unsigned char>(counter >> 16), static_cast<unsigned char>(counter >> 24)};
    h.update(le, sizeof le);
    SecretKey block = h.finish();
    std::size_t n = std::min<std::size_t>(32, data.size() - pos);
    for (std::size_t i = 0; i < n; ++i) out[pos + i] = data[pos + i] ^ block.bytes[i];
  }
  return out;
}

Tag envelope_tag(const SecretKey& key, const Bytes& nonce, const Bytes& ciphertext) {
  Hmac h(key.data(), key.size());
  h.update(kTagLabel);
  h.update(nonce);
  h.update(ciphertext);
  SecretKey full = h.finish();
  Tag tag;
  std::memcpy(tag.data(), full.data(), tag.size());
  return tag;
}

// The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides and
// would run past the end of a shorter b.
bool tags_equal(const Tag& a, const Bytes& b) {
  return b.size() == a.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes random_nonce() {
  Bytes n(kNonceBytes);
  // OpenSSL's generator is seeded from the operating system and kept per thread.
  if (RAND_bytes(n.data(), static_cast<int>(n.size())) != 1) {
    // Going on without random bytes could repeat a nonce, and with it the keystream.
    throw std::runtime_error("secure random source unavailable");
  }
  return n;
}

SealedBox seal_with_nonce(const SecretKey& key, const Bytes& nonce, std::string_view plaintext) {
  Bytes data(plaintext.begin(), plaintext.end());
  Bytes ct = keystream_xor(key, nonce, data);
  // The working copy of the plaintext is erased as soon as the ciphertext exists; the caller's own
  // text is left as it was.
  wipe(data.data(), data.size());
  Tag tag = envelope_tag(key, nonce, ct);
  return SealedBox{to_hex(nonce), to_hex(ct), to_hex(tag.data(), tag.size())};
}

SealedBox seal(const SecretKey& key, std::string_view plaintext) {
  return seal_with_nonce(key, random_nonce(), plaintext);
}

Result<Bytes> open_sealed(const SecretKey& key, std::string_view n, std::string_view d,
                          std::string_view t) {
  auto nonce = from_hex(n);
  if (!nonce) return Err(ErrKind::envelope_nonce_malformed, {});
  auto ct = from_hex(d);
  if (!ct) return Err(ErrKind::envelope_ciphertext_malformed, {});
  auto tag = from_hex(t);
  if (!tag) return Err(ErrKind::envelope_tag_malformed, {});
  // The tag input joins nonce and ciphertext without a boundary, so the fixed nonce size settles
  // where one ends and the other begins.
  if (nonce->size() != kNonceBytes || tag->size() != kTagBytes)
    return Err(ErrKind::envelope_lengths_wrong, {});
  if (!tags_equal(envelope_tag(key, *nonce, *ct), *tag))
    return Err(ErrKind::authentication_failed, {});
  return keystream_xor(key, *nonce, *ct);
}

nlohmann::json envelope_to_json(const Envelope& e) {
  return nlohmann::json{{"v", e.v}, {"u", e.u}, {"ts", e.ts}, {"n", e.n}, {"d", e.d}, {"t", e.t}};
}

// After the record opens, the fields are decoded in the order v, u, ts, n, d, t, and the first one
// that is absent or of the wrong type ends the decoding with its error.
Result<Envelope> envelope_from_json(const nlohmann::json& v) {
  VT_TRY(auto reader, json::RecordReader::open(v, "Envelope", {"v", "u", "ts", "n", "d", "t"}));
  Envelope e;
  VT_TRY(const nlohmann::json* jv, reader.required("v"));
  VT_TRY(std::uint64_t version, json::to_u64(*jv));
  // Must come before the cast, which would turn 256 into version 0.
  if (version > 255) return json::value_error(*jv, "u8");
  e.v = static_cast<std::uint8_t>(version);
  VT_TRY(const nlohmann::json* ju, reader.required("u"));
  VT_TRY(e.u, json::to_string(*ju));
  VT_TRY(const nlohmann::json* jts, reader.required("ts"));
  VT_TRY(e.ts, json::to_u64(*jts));
  VT_TRY(const nlohmann::json* jn, reader.required("n"));
  VT_TRY(e.n, json::to_string(*jn));
  VT_TRY(const nlohmann::json* jd, reader.required("d"));
  VT_TRY(e.d, json::to_string(*jd));
  VT_TRY(const nlohmann::json* jt, reader.required("t"));
  VT_TRY(e.t, json::to_string(*jt));
  return e;
}

Result<Envelope> envelope_from_text(std::string_view text) {
  json::ReadOptions options;
  // Duplicates have to be caught while parsing, since the finished JSON object holds one value per
  // key.
  options.reject_duplicate_keys = true;
  VT_TRY(auto v, json::parse(text, options));
  return envelope_from_json(v);
}

}  // namespace vt::account
