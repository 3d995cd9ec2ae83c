#pragma once
// The account stand-in's service: accounts, tokens and captchas in SQLite, the server's P-256
// key in its folder, and the server side of the envelope protocol.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/account/secret.h"

#include "tools/account-server/http_server.h"

struct sqlite3;

namespace vt::standin {

struct ServiceOptions {
  std::filesystem::path folder;
  bool dev = false;                // put the captcha code into `debug_code`
  std::string fixed_captcha;       // every code is this one (tests)
  std::uint32_t kdf_iterations;    // must equal the clients'
  std::int64_t window_secs = 300;  // accepted distance of an envelope's ts from the clock
  std::int64_t captcha_ttl_secs = 300;
  std::int64_t session_secs = 86400;
  // Sign-in refusals before a back-off starts, per account and per client address. Each
  // further refusal doubles the back-off, from `backoff_ms` up to a minute.
  int account_failures = 5;
  int address_failures = 20;
  std::int64_t backoff_ms = 2000;
  std::string pubkey_form = "uncompressed";  // or "compressed", "compact"
  // Scripted faults by path: "stall", "drop", "stall-body", "drop-body", "raw:STATUS:BODY";
  // for /api/rpc also "badtag", "version", "reflect", "nonce12", "slice:N" (seal N minutes off),
  // "reply:JSON" (seal JSON as the result), "delay:MS" (answer late).
  std::map<std::string, std::string> faults;
  // When set, one line "METHOD PATH" per request is appended here (never bodies).
  std::filesystem::path request_log;
};

class Service {
 public:
  // Opens (creating when needed) the database and the key in the folder.
  static std::unique_ptr<Service> open(ServiceOptions options, std::string& error);
  ~Service();

  Response handle(const Request& req);

 private:
  explicit Service(ServiceOptions options) : options_(std::move(options)) {}
  bool init(std::string& error);
  Response captcha();
  Response pubkey();
  Response bootstrap(const Request& req);
  Response rpc(const Request& req);

  // Refusals of one account or one address, and the back-off they earned (steady ms).
  struct Failures {
    int count = 0;
    std::int64_t last_ms = 0;
    std::int64_t blocked_until_ms = 0;
  };
  std::int64_t backoff_left_ms(const std::string& account, const std::string& address);
  void note_failure(const std::string& account, const std::string& address);
  // The captcha `id` when it is live, unspent and answered by `text`. Reads only.
  bool captcha_solved(const std::string& id, const std::string& text, std::int64_t now);
  void spend_captcha(const std::string& id);

  ServiceOptions options_;
  std::mutex mutex_;  // one request at a time touches the database and the failure counts
  sqlite3* db_ = nullptr;
  std::string key_scalar_hex_;
  std::string public_key_hex_;
  std::string decoy_key_hex_;  // tried for unknown accounts, so they cost what known ones do
  std::map<std::string, Failures> failures_;  // "u:" + account or "a:" + address block
  // Captchas used by a refused attempt, by id with their expiry: spent without a write, so a
  // refusal costs what every other refusal costs. Registration marks the ones it used.
  std::map<std::string, std::int64_t> spent_captchas_;
  std::map<std::string, std::int64_t> registered_captchas_;
};

}  // namespace vt::standin
