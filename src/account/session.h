#pragma once
// The signed-in session, held in memory only under AppState's session lock.

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vt::account {

struct Session {
  std::string server;
  std::string email;  // normalised (trimmed, lower-cased)
  // The derived account key stands in for the password: every remote call needs only the key.
  std::array<unsigned char, 32> account_key{};
  std::string token;
  nlohmann::json user = nlohmann::json::object();
  nlohmann::json settings = nlohmann::json::object();
  std::int64_t expires_at = 0;  // Unix seconds; 0 or less means no expiry
};

}  // namespace vt::account
