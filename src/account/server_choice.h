#pragma once
// The client's settings and the choice of the account server's base address.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "src/account/http.h"
#include "src/account/protocol.h"

namespace vt::account {

// Unix time in whole seconds from the system clock; 0 before 1970.
std::int64_t system_unix_secs();

// What the account client needs besides its arguments. The program uses the build's defaults;
// tests point the built-in addresses at stand-in servers and shorten the time-out.
struct ClientConfig {
  std::string default_url{kDefaultServerUrl};
  std::string fallback_url{kFallbackServerUrl};
  HttpOptions http;
  std::uint32_t kdf_iterations = kKdfIterations;
  std::function<std::int64_t()> clock = &system_unix_secs;

  std::int64_t now() const { return clock ? clock() : system_unix_secs(); }
};

// The address that most recently passed the health check as a candidate. Held under a lock of
// its own only while it is read or replaced; never cleared and never written to disk.
class ServerMemory {
 public:
  ServerMemory() = default;
  ServerMemory(const ServerMemory& other) : value_(other.get()) {}
  ServerMemory& operator=(const ServerMemory& other) {
    if (this != &other) {
      auto v = other.get();
      std::lock_guard<std::mutex> lock(mutex_);
      value_ = std::move(v);
    }
    return *this;
  }
  std::optional<std::string> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void set(std::string base) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(base);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

// The client's settings with the remembered address: one per process, in AppState.
struct AccountContext {
  ClientConfig config;
  ServerMemory last_good_server;
};

// A typed address (one that is not a built-in address) is the only one tried: it is answered
// when healthy, else "无法连接服务器 {address}：{reason}". With nothing typed: the remembered
// address when healthy; else the first healthy candidate of the remembered (or default) address,
// the default and the fallback, never a plain-text one after an https one. Error:
// "无法连接服务器（已尝试：{a / b / c}）".
Result<std::string> resolve_server(AccountContext& ctx, std::string_view input);

// The candidate address of an input: trimmed, trailing "/" removed, "http://" put in front
// unless it starts with "http://" or "https://"; empty when nothing is left.
std::string normalise_server_input(std::string_view input);

}  // namespace vt::account
