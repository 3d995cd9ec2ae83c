#pragma once
// The account of the account fuzz targets and of their seeds: cheap keys, a fixed clock.

#include <cstdint>
#include <string>

#include "base/json.h"
#include "src/account/envelope.h"
#include "src/account/registration.h"

namespace vt::fuzz {

inline constexpr const char* kEmail = "fuzz@example.com";
inline constexpr const char* kPassword = "fuzz password";
inline constexpr std::uint32_t kIterations = 1;
inline constexpr std::uint64_t kTs = 1798675200;  // the seeds' envelopes are sealed at this time

inline account::SecretKey account_key() {
  return account::derive_account_key(kEmail, kPassword, kIterations);
}

// An envelope of `payload` sealed for the fixture account at `ts`.
inline nlohmann::json sealed_envelope(const nlohmann::json& payload, std::uint64_t ts = kTs) {
  account::SecretKey slot =
      account::derive_slot_key(account_key(), kEmail, ts / account::kSliceSeconds);
  account::SealedBox box = account::seal(slot, json::write_compact(payload));
  return account::envelope_to_json(account::Envelope{1, kEmail, ts, box.n, box.d, box.t});
}

// The body of POST /api/bootstrap that registers the fixture account with a server whose
// public key is `server_pubkey_hex`.
inline std::string bootstrap_body(const std::string& server_pubkey_hex) {
  auto point = account::decode_p256_point(server_pubkey_hex);
  if (!point.ok()) return "{}";
  account::KeyAgreement agreed = account::agree_p256(*point);
  account::SecretKey key = account::registration_key(agreed.shared_x);
  nlohmann::json plain =
      nlohmann::ordered_json{{"email", kEmail}, {"name", "Fuzz"}, {"password", kPassword}};
  account::SealedBox box = account::seal(key, json::write_compact(plain));
  return json::write_compact(nlohmann::json{
      {"d", box.d}, {"n", box.n}, {"pubkey", account::to_hex(agreed.public_key)}, {"t", box.t}});
}

}  // namespace vt::fuzz
