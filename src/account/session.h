#pragma once
// The signed-in session, held in memory only under AppState's session lock.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "src/account/secret.h"

namespace vt::account {

struct Session {
  std::string server;
  std::string email;  // normalised (trimmed, lower-cased)
  // The derived account key stands in for the password: every remote call needs only the key,
  // so the password itself is never kept. Wiped when the session goes away.
  SecretKey account_key;
  std::string token;
  nlohmann::json user = nlohmann::json::object();
  nlohmann::json settings = nlohmann::json::object();
  std::int64_t expires_at = 0;  // Unix seconds; 0 or less means no expiry
};

}  // namespace vt::account
