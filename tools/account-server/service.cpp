/*
 * Serves the account protocol over HTTP requests that arrive already parsed. Service::open()
 * prepares the database and the P-256 key, after which handle() plays any scripted fault for the
 * path or picks the operation. A client fetches a captcha and the public key, registers through
 * bootstrap() under a key agreed by ECDH, then sends rpc() envelopes sealed under a key derived
 * from its password. A login spends a captcha and yields a token, which the profile and password
 * operations then need. Database work on requests, the failure counts and the captcha marks share
 * mutex_; helpers that touch them expect the caller to hold it.
 */
#include "tools/account-server/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "src/account/envelope.h"
#include "src/account/registration.h"
#include "src/account/server_choice.h"
#include "tools/account-server/captcha_image.h"

namespace vt::standin {
namespace {

using Json = nlohmann::json;
using account::Bytes;
using account::SecretKey;

// Wall-clock seconds, for values compared with a client's timestamp or stored across restarts.
// Back-off uses steady_ms() instead, so setting the system clock neither shortens nor extends a
// wait.
std::int64_t now() { return account::system_unix_secs(); }
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The one answer to a sign-in that is refused: an unknown account, a wrong password and a wrong
// or used captcha look alike, so neither accounts nor passwords can be told apart without
// solving a captcha.
const std::string kRefused(account::kRefusedText);
// Failure counts are forgotten after this long without a failure.
constexpr std::int64_t kFailureMemoryMs = 15 * 60 * 1000;

// Addresses of one host share one back-off: all of 127.0.0.0/8 (and ::1) is this machine, and an
// IPv6 host holds at least its whole /64.
std::string address_block(const std::string& remote) {
  in_addr v4{};
  if (::inet_pton(AF_INET, remote.c_str(), &v4) == 1) {
    return reinterpret_cast<const unsigned char*>(&v4.s_addr)[0] == 127 ? "127.0.0.0/8" : remote;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, remote.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return "127.0.0.0/8";
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      char text[INET_ADDRSTRLEN] = "";
      ::inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
      return address_block(text);
    }
    // The first 8 bytes are the /64 prefix, so addresses that differ only in their lower half
    // share one key.
    return account::to_hex(v6.s6_addr, 8) + "::/64";
  }
  // Text that parses as neither family is still used as a key, so its failures are counted too.
  return remote;
}

// Protocol errors also go out with status 200 and are told by their "error" member; in handle()
// only an unknown route passes 404.
Response json_response(const Json& v, int status = 200) {
  return Response{status, json::write_compact(v)};
}
// An unsealed error, for requests refused before there is a result to seal.
Response plain_error(const std::string& text, bool relogin = false) {
  Json v{{"error", text}};
  if (relogin) v["relogin"] = true;
  return json_response(v);
}

// The argument counts bytes, and the text is twice as long: random_hex(24) gives a 48-character
// token.
std::string random_hex(std::size_t bytes) {
  Bytes b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  return account::to_hex(b);
}

// Tokens are stored and looked up by this digest, so the database holds no token that could be
// presented as it stands.
std::string sha256_hex(std::string_view s) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_sha256(), nullptr);
  return account::to_hex(md, len);
}

// Input that is not exactly 32 bytes of hex leaves the key as SecretKey constructs it, without an
// error. init() therefore checks the server scalar's length before it calls this.
SecretKey key_from_hex(const std::string& hex) {
  SecretKey k;
  if (auto b = account::from_hex(hex); b && b->size() == 32) {
    std::copy(b->begin(), b->end(), k.bytes.begin());
  }
  return k;
}

// A prepared statement with bound parameters only; finalised on scope exit.
class Stmt {
 public:
  // A failed prepare leaves s_ null, which step_row() and run() report as failure, so callers need
  // no separate check.
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers bind temporaries such as "r:" +
    // nonce, which are gone before a later step would read them.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  bool step_row() { return s_ && sqlite3_step(s_) == SQLITE_ROW; }
  // False also means a broken constraint. The replay checks rely on this: inserting a nonce that
  // is already a primary key fails, and that failure is the detection.
  bool run() {
    int rc = s_ ? sqlite3_step(s_) : SQLITE_ERROR;
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }
  // A NULL column reads as an empty string. Valid only after step_row() returned true.
  std::string text(int col) {
    auto* p = sqlite3_column_text(s_, col);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }
  std::int64_t integer(int col) { return sqlite3_column_int64(s_, col); }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// key_hex is the key derived from email and password, from which envelope keys are made; the
// password itself is not stored.
struct Account {
  std::string email, name, key_hex, role;
};

// The comparison is byte for byte. Registration stores the normalised email, so a lookup has to
// use that same form.
std::optional<Account> find_account(sqlite3* db, const std::string& email) {
  Stmt s(db, "SELECT email, name, key_hex, role FROM accounts WHERE email = ?1");
  s.bind(1, email);
  if (!s.step_row()) return std::nullopt;
  return Account{s.text(0), s.text(1), s.text(2), s.text(3)};
}

// Leaves out key_hex, which must not reach a reply.
Json user_json(const Account& a) {
  return Json{{"email", a.email}, {"name", a.name}, {"role", a.role}};
}

// The server's public key in the form asked for (tests cover every form the client accepts).
std::string encode_pubkey(const Bytes& uncompressed, const std::string& form) {
  // The input is 65 bytes: a 0x04 prefix, X in bytes 1 to 32 and Y in bytes 33 to 64. The last bit
  // of byte 64 is thus Y's parity, which picks the 02 or 03 prefix; the compact form carries no
  // parity.
  std::string x = account::to_hex(uncompressed.data() + 1, 32);
  bool odd = uncompressed[64] & 1;
  if (form == "compressed") return (odd ? "03" : "02") + x;
  if (form == "compact") return "05" + x;
  return account::to_hex(uncompressed);
}

}  // namespace

// The constructor is private, so the object is built with new here rather than by make_unique.
// When init() fails, the destructor closes whatever handle sqlite3_open() left, as SQLite requires
// even after a failed open.
std::unique_ptr<Service> Service::open(ServiceOptions options, std::string& error) {
  std::unique_ptr<Service> s(new Service(std::move(options)));
  if (!s->init(error)) return nullptr;
  return s;
}

Service::~Service() {
  if (db_) sqlite3_close(db_);
}

// Runs once, before any request, and so takes no lock. On false, error holds the text for the
// operator.
bool Service::init(std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(options_.folder, ec);
  if (sqlite3_open((options_.folder / "accounts.sqlite").c_str(), &db_) != SQLITE_OK) {
    error = "cannot open the database in " + options_.folder.string();
    return false;
  }
  // Stand-ins started on one folder share the database; wait for each other's writes.
  sqlite3_busy_timeout(db_, 5000);
  const char* schema =
      "CREATE TABLE IF NOT EXISTS accounts (email TEXT PRIMARY KEY, name TEXT NOT NULL,"
      " key_hex TEXT NOT NULL, role TEXT NOT NULL, created INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS tokens (token_hash TEXT PRIMARY KEY, email TEXT NOT NULL,"
      " expires_at INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS captchas (id TEXT PRIMARY KEY, code TEXT NOT NULL,"
      " expires_at INTEGER NOT NULL);"
      // Nonces of accepted envelopes, kept while their envelope could still be replayed.
      "CREATE TABLE IF NOT EXISTS seen_nonces (nonce TEXT PRIMARY KEY, ts INTEGER NOT NULL);";
  if (sqlite3_exec(db_, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db_);
    return false;
  }
  // The server's own key: made at first start, kept in its folder readable by its owner only.
  auto key_path = options_.folder / "server_p256.key";
  // An existing key is always reused, so the public key clients see stays the same across
  // restarts.
  if (auto text = files::read_file(key_path)) {
    key_scalar_hex_ = text::trim(*text);
  } else {
    account::P256KeyPair pair = account::p256_generate();
    key_scalar_hex_ = account::to_hex(pair.scalar.data(), 32);
    // Created owner-only from the start, and only if no other process made it meanwhile.
    int fd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::string line = key_scalar_hex_ + "\n";
    bool written =
        fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (fd >= 0) ::close(fd);
    account::wipe(line);
    if (!written) {
      // If another process created the file first, O_EXCL makes open() fail and its key is adopted
      // here. Both processes then answer with one public key instead of two.
      if (auto again = files::read_file(key_path)) {
        key_scalar_hex_ = text::trim(*again);
      } else {
        error = "cannot keep the server key in " + key_path.string();
        return false;
      }
    }
  }
  // The public point from the scalar: agree with the generator's multiple by deriving it anew.
  auto scalar = account::from_hex(key_scalar_hex_);
  // The scalar must be 32 bytes, that is 64 hex digits after trimming. Stopping here keeps
  // key_from_hex() from passing a default key on.
  if (!scalar || scalar->size() != 32) {
    error = "the server key file is damaged: " + key_path.string();
    return false;
  }
  public_key_hex_ = account::p256_public_from_scalar(key_from_hex(key_scalar_hex_));
  // Drawn anew at each start and kept only in memory.
  decoy_key_hex_ = random_hex(32);
  return true;
}

// Milliseconds still to wait, the longer of the account's and the address's back-off, or 0 when
// neither is blocked. Registration passes an empty account; note_failure() keeps no entry for one,
// so only the address counts then.
std::int64_t Service::backoff_left_ms(const std::string& account, const std::string& address) {
  std::int64_t now_ms = steady_ms(), left = 0;
  for (const std::string& key : {"u:" + account, "a:" + address_block(address)}) {
    if (auto it = failures_.find(key); it != failures_.end()) {
      left = std::max(left, it->second.blocked_until_ms - now_ms);
    }
  }
  return left;
}

// Counts one refusal against both keys. Requests turned away by the back-off itself return before
// reaching this, so they do not lengthen the wait.
void Service::note_failure(const std::string& account, const std::string& address) {
  std::int64_t now_ms = steady_ms();
  for (auto it = failures_.begin(); it != failures_.end();) {
    // erase() returns the following element; advancing an erased iterator would be undefined.
    it = it->second.last_ms < now_ms - kFailureMemoryMs ? failures_.erase(it) : std::next(it);
  }
  auto count = [&](const std::string& key, int allowed) {
    Failures& f = failures_[key];
    f.count += 1;
    f.last_ms = now_ms;
    if (f.count >= allowed) {
      // With the defaults, the 5th account failure waits 2000 ms, the 6th 4000, the 9th 32000, and
      // the 10th would be 64000 but is cut to 60000. Limiting the doublings to 10 keeps the shift
      // small however high the count climbs.
      int doublings = std::min(f.count - allowed, 10);
      std::int64_t wait = std::min<std::int64_t>(options_.backoff_ms << doublings, 60000);
      f.blocked_until_ms = now_ms + wait;
    }
  };
  if (!account.empty()) count("u:" + account, options_.account_failures);
  count("a:" + address_block(address), options_.address_failures);
}

bool Service::captcha_solved(const std::string& id, const std::string& text, std::int64_t t) {
  Stmt find(db_, "SELECT code, expires_at FROM captchas WHERE id = ?1");
  find.bind(1, id);
  const bool found = find.step_row();
  const std::string code = found ? find.text(0) : std::string();
  const std::int64_t expires = found ? find.integer(1) : 0;
  // found must be tested as well: an unknown id leaves code empty, and an empty answer would
  // otherwise equal it. Surrounding blanks and ASCII case in the answer do not matter.
  return found && expires > t && !spent_captchas_.contains(id) &&
         text::equals_ascii_ci(text::trim(text), code);
}

void Service::spend_captcha(const std::string& id) {
  const std::int64_t t = now();
  // Both maps are pruned here, since marks past their time no longer serve a purpose.
  for (auto* held : {&spent_captchas_, &registered_captchas_}) {
    for (auto it = held->begin(); it != held->end();) {
      it = it->second <= t ? held->erase(it) : std::next(it);
    }
  }
  // The mark outlasts the captcha, whose lifetime began earlier. With a 300 s lifetime, one issued
  // at 1000 expires at 1300, and spending it at 1100 keeps the mark until 1400.
  spent_captchas_[id] = t + options_.captcha_ttl_secs;
}

Response Service::handle(const Request& req) {
  if (!options_.request_log.empty()) {
    // The lock keeps lines of concurrent requests from mixing, and is released before the
    // operations below take it themselves.
    std::lock_guard<std::mutex> lock(mutex_);
    std::ofstream(options_.request_log, std::ios::app) << req.method << " " << req.path << "\n";
  }
  // Faults match on the path alone and come before routing, so they apply to any method. Modes not
  // handled here, such as "badtag", fall through to the normal operation.
  if (auto f = options_.faults.find(req.path); f != options_.faults.end()) {
    const std::string& mode = f->second;
    if (mode == "stall") return Response{200, "{}", "application/json", Delivery::stall};
    if (mode == "drop") return Response{200, "", "application/json", Delivery::drop};
    if (mode == "stall-body") {
      return Response{200, "{\"ok\":true,\"pad\":\"....\"}", "application/json",
                      Delivery::stall_body};
    }
    if (mode == "drop-body") {
      return Response{200, "{\"ok\":true,\"pad\":\"....\"}", "application/json",
                      Delivery::drop_body};
    }
    if (mode.rfind("raw:", 0) == 0) {
      // "raw:503:busy" has its second colon at index 7, giving status 503 and body "busy".
      // "raw:404" has none, so the rest is the status and the body is empty.
      std::size_t colon = mode.find(':', 4);
      int status = std::stoi(mode.substr(4, colon - 4));
      return Response{status, colon == std::string::npos ? "" : mode.substr(colon + 1)};
    }
  }
  if (req.path == "/api/health" && req.method == "GET") {
    return json_response({{"ok", true}, {"service", "veltrane-account-standin"}});
  }
  if (req.path == "/api/captcha" && req.method == "GET") return captcha();
  if (req.path == "/api/pubkey" && req.method == "GET") return pubkey();
  if (req.path == "/api/bootstrap" && req.method == "POST") return bootstrap(req);
  if (req.path == "/api/rpc" && req.method == "POST") {
    Response r = rpc(req);
    // A slow but otherwise normal reply, given after the work is done.
    if (auto f = options_.faults.find("/api/rpc");
        f != options_.faults.end() && f->second.rfind("delay:", 0) == 0) {
      // rpc() has returned and released mutex_, so the sleep holds up this reply but not other
      // requests' database work.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(f->second.substr(6))));
    }
    return r;
  }
  return json_response({{"error", "not found"}}, 404);
}

Response Service::captcha() {
  std::string code = options_.fixed_captcha;
  if (code.empty()) {
    unsigned char b[4];
    RAND_bytes(b, sizeof b);
    // Each random byte gives one digit, so a generated code has four: a byte of 123 becomes '3'.
    for (unsigned char c : b) code += static_cast<char>('0' + c % 10);
  }
  std::string id = random_hex(12);
  std::int64_t expires = now() + options_.captcha_ttl_secs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Expired captchas are cleared whenever a new one is issued, which keeps the table from
    // growing without end.
    Stmt(db_, "DELETE FROM captchas WHERE expires_at <= ?1").bind(1, now()).run();
    Stmt(db_, "INSERT INTO captchas (id, code, expires_at) VALUES (?1, ?2, ?3)")
        .bind(1, id)
        .bind(2, code)
        .bind(3, expires)
        .run();
  }
  Json reply{{"ok", true},
             {"id", id},
             {"image", "data:image/png;base64," + captcha_png_base64(code)},
             {"expires_at", expires}};
  // Only development mode reveals the code in text, so that automated clients need not read the
  // image.
  if (options_.dev) reply["debug_code"] = code;
  return json_response(reply);
}

Response Service::pubkey() {
  // Needs no lock: public_key_hex_ is set in init() and not changed afterwards.
  auto point = account::from_hex(public_key_hex_);
  return json_response({{"ok", true}, {"pubkey", encode_pubkey(*point, options_.pubkey_form)}});
}

// Registers an account. Refusals up to the opening of the box are plain; once the shared key has
// proven itself, results and errors alike are sealed under it.
Response Service::bootstrap(const Request& req) {
  auto body = json::parse(req.body);
  if (!body || !body->is_object()) return plain_error("请求格式错误");
  // A member that is missing or not a string reads as empty, and the checks below then refuse it.
  auto text_of = [&](const char* k) {
    auto it = body->find(k);
    return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  {
    // Before any of the costly work (a key agreement and the account key's derivation): a
    // solved captcha, one registration per captcha, a body never seen, and the back-off.
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::int64_t left = backoff_left_ms("", req.remote); left > 0) {
      // Rounds up, so the user is not told to retry too early: 1500 ms left gives 2499 / 1000 = 2
      // seconds.
      return plain_error("尝试次数过多，请 " + std::to_string((left + 999) / 1000) + " 秒后再试");
    }
    const std::string id = text_of("captcha_id");
    const std::int64_t t = now();
    if (!captcha_solved(id, text_of("captcha_text"), t) || registered_captchas_.contains(id)) {
      note_failure("", req.remote);
      return plain_error("验证码错误或已失效");
    }
    // The "r:" prefix keeps registration nonces apart from envelope nonces in the shared table.
    // Lower-casing matters because hex reads the same in either case: "AB12" and "ab12" must both
    // become "r:ab12".
    if (!Stmt(db_, "INSERT INTO seen_nonces (nonce, ts) VALUES (?1, ?2)")
             .bind(1, "r:" + text::ascii_lower(text_of("n")))
             .bind(2, t)
             .run()) {
      return plain_error("重复的请求已被拒绝");
    }
    // The captcha stays good for the one sign-in that follows a registration.
    registered_captchas_[id] = t + options_.captcha_ttl_secs;
  }
  auto peer = account::decode_p256_point(text_of("pubkey"));
  // Only the uncompressed form is taken from clients: 65 bytes starting with 0x04, written as 130
  // hex digits.
  if (!peer || (*peer)[0] != 0x04 || text_of("pubkey").size() != 130) {
    return plain_error("客户端公钥无效");
  }
  // The server's scalar and the client's point give the same X coordinate as the client's scalar
  // and the server's point, so both sides reach one registration key without sending it.
  SecretKey reg =
      account::registration_key(account::p256_shared_x(key_from_hex(key_scalar_hex_), *peer));
  auto opened = account::open_sealed(reg, text_of("n"), text_of("d"), text_of("t"));
  if (!opened) return plain_error("注册数据无法解密");
  account::SecretText plain(std::string(opened->begin(), opened->end()));
  account::wipe(opened->data(), opened->size());
  auto data = json::parse(plain.str());
  Json result;
  // On a non-const object operator[] adds a missing member as null, so absent and wrongly typed
  // members fail the same test.
  if (!data || !data->is_object() || !(*data)["email"].is_string() ||
      !(*data)["name"].is_string() || !(*data)["password"].is_string()) {
    result = {{"ok", false}, {"error", "注册数据格式错误"}};
  } else {
    std::string email = account::normalise_email((*data)["email"].get<std::string>());
    std::string name = (*data)["name"].get<std::string>();
    // A reference, not a copy, so that the wipe below clears the string inside the parsed document
    // itself.
    std::string& password = (*data)["password"].get_ref<std::string&>();
    if (email.find('@') == std::string::npos) {
      result = {{"ok", false}, {"error", "邮箱格式不正确"}};
    } else if (password.size() < 6) {
      result = {{"ok", false}, {"error", "密码至少 6 位"}};
    } else {
      // The derivation is slow by design and runs before the lock is taken, so other requests can
      // proceed meanwhile.
      SecretKey key = account::derive_account_key(email, password, options_.kdf_iterations);
      std::lock_guard<std::mutex> lock(mutex_);
      // The look-up and the insert stay under one lock; two registrations of one email handled at
      // once could otherwise both find it free.
      if (find_account(db_, email)) {
        result = {{"ok", false}, {"error", "该邮箱已注册"}};
      } else {
        Account a{email, name.empty() ? email : name, account::to_hex(key.data(), 32), "user"};
        Stmt(db_,
             "INSERT INTO accounts (email, name, key_hex, role, created) "
             "VALUES (?1, ?2, ?3, ?4, ?5)")
            .bind(1, a.email)
            .bind(2, a.name)
            .bind(3, a.key_hex)
            .bind(4, a.role)
            .bind(5, now())
            .run();
        result = {{"ok", true}, {"user", user_json(a)}};
      }
    }
    account::wipe(password);
  }
  account::SealedBox box = account::seal(reg, json::write_compact(result));
  return json_response({{"n", box.n}, {"d", box.d}, {"t", box.t}});
}

// Opens a client's envelope, checks the operation's proof, runs the operation and seals the reply.
// Format, version and clock errors are answered before the lock, as they need no shared state.
Response Service::rpc(const Request& req) {
  auto body = json::parse(req.body);
  if (!body) return plain_error("请求格式错误");
  auto env = account::envelope_from_json(*body);
  if (!env) return plain_error("请求格式错误");
  if (env->v != account::kEnvelopeVersion) return plain_error("协议版本不支持");
  const std::int64_t t = now();
  const std::int64_t ts = static_cast<std::int64_t>(env->ts);
  // Both ends are inclusive: with a 300 s window and the clock at 10000, timestamps from 9700 to
  // 10300 pass. This bound is also what lets old nonces be deleted later.
  if (ts < t - options_.window_secs || ts > t + options_.window_secs) {
    return plain_error("请求时间超出允许范围，请校准系统时间");
  }
  std::string fault;
  if (auto f = options_.faults.find("/api/rpc"); f != options_.faults.end()) fault = f->second;
  // Sends the client's own envelope back, to test that it does not take its request for a reply.
  if (fault == "reflect") return json_response(*body);

  std::lock_guard<std::mutex> lock(mutex_);
  // Repeated refusals earn a back-off before anything is checked.
  if (std::int64_t left = backoff_left_ms(env->u, req.remote); left > 0) {
    return plain_error("尝试次数过多，请 " + std::to_string((left + 999) / 1000) + " 秒后再试");
  }
  auto acct = find_account(db_, env->u);
  SecretKey account_key = key_from_hex(acct ? acct->key_hex : decoy_key_hex_);
  // The key depends on the time slice of the client's timestamp, not of the server's clock, so
  // both sides derive the same one even when their clocks differ within the window.
  SecretKey slot = account::derive_slot_key(account_key, env->u, env->ts / account::kSliceSeconds);
  auto opened = account::open_sealed(slot, env->n, env->d, env->t);

  // One path of one cost for every credential, whatever the operation: the payload is read and
  // the operation's proof (a captcha, a token) looked up whether or not the envelope opened, and
  // every failure gets the one refusal before anything is written.
  account::SecretText plain;
  if (opened) {
    plain.str().assign(opened->begin(), opened->end());
    account::wipe(opened->data(), opened->size());
  }
  auto payload = opened ? json::parse(plain.str()) : Result<Json>(Err(std::string()));
  const bool readable = payload && payload->is_object();
  auto member = [&](const char* k) {
    if (!readable) return std::string();
    auto it = payload->find(k);
    return it != payload->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string op = member("op");
  const bool by_captcha = op == "login";
  const bool by_token = op == "profile" || op == "change_password";
  bool proven = false;
  const std::string captcha_id = by_captcha ? member("captcha_id") : random_hex(12);
  if (by_token) {
    Stmt find(db_, "SELECT email, expires_at FROM tokens WHERE token_hash = ?1");
    find.bind(1, sha256_hex(member("token")));
    // The token must belong to the account whose key opened the envelope; another account's valid
    // token proves nothing here.
    proven = find.step_row() && acct && find.text(0) == acct->email && find.integer(1) > t;
  } else {
    // The captcha of a sign-in; for anything else the same look-up of an id that is no captcha.
    proven = captcha_solved(captcha_id, member("captcha_text"), t) && by_captcha;
  }
  if (!acct || !opened || !readable || !proven) {
    // A captcha tried is spent, with the code right or wrong.
    if (by_captcha && acct && opened) spend_captcha(captcha_id);
    note_failure(env->u, req.remote);
    return plain_error(kRefused);
  }

  // A replayed envelope carries a nonce already accepted inside the window. The nonces live in
  // the database, so a restart does not forget them.
  Stmt(db_, "DELETE FROM seen_nonces WHERE ts < ?1").bind(1, t - 2 * options_.window_secs).run();
  if (!Stmt(db_, "INSERT INTO seen_nonces (nonce, ts) VALUES (?1, ?2)")
           .bind(1, text::ascii_lower(env->n))
           .bind(2, ts)
           .run()) {
    return plain_error("重复的请求已被拒绝");
  }

  Json result;
  if (by_captcha) {
    // Single use: the code is gone after any attempt.
    Stmt(db_, "DELETE FROM captchas WHERE id = ?1").bind(1, captcha_id).run();
    // Success clears the account's count but not the address's, so one good login does not reset
    // failures made against other accounts from there.
    failures_.erase("u:" + env->u);
    std::string token = random_hex(24);
    std::int64_t session_end = t + options_.session_secs;
    Stmt(db_, "INSERT INTO tokens (token_hash, email, expires_at) VALUES (?1, ?2, ?3)")
        .bind(1, sha256_hex(token))
        .bind(2, acct->email)
        .bind(3, session_end)
        .run();
    result = {{"ok", true},
              {"token", token},
              {"user", user_json(*acct)},
              {"settings", {{"session_hours", options_.session_secs / 3600.0}}},
              {"session", {{"expires_at", session_end}}}};
  } else if (op == "profile") {
    result = {{"ok", true},
              {"user", user_json(*acct)},
              {"settings", {{"session_hours", options_.session_secs / 3600.0}}}};
  } else {
    account::SecretText np(member("new_password"));
    if (np.str().size() < 6) {
      result = {{"ok", false}, {"error", "新密码至少 6 位"}};
    } else {
      SecretKey nk = account::derive_account_key(acct->email, np.str(), options_.kdf_iterations);
      Stmt(db_, "UPDATE accounts SET key_hex = ?1 WHERE email = ?2")
          .bind(1, account::to_hex(nk.data(), 32))
          .bind(2, acct->email)
          .run();
      // Removes every token of the account, including the one that authorised this call, so all
      // sessions must sign in again with the new password.
      Stmt(db_, "DELETE FROM tokens WHERE email = ?1").bind(1, acct->email).run();
      result = {{"ok", true}};
    }
  }

  // A scripted result stands in for the operation's own (tests of the client's reply rules).
  if (fault.rfind("reply:", 0) == 0) {
    auto scripted = json::parse(fault.substr(6));
    // The real operation has already taken effect; only its reported result is replaced. JSON that
    // does not parse leaves the real one in place.
    if (scripted) result = *scripted;
  }

  // The reply is sealed with the old key even after a password change: the client opens it
  // with the key it sent.
  std::int64_t reply_ts = t;
  std::uint64_t slice = static_cast<std::uint64_t>(reply_ts) / account::kSliceSeconds;
  // Shifts only the key's slice, not the reply's timestamp, so the two disagree. N may be
  // negative: with "slice:-1" the unsigned sum wraps round to the previous slice.
  if (fault.rfind("slice:", 0) == 0) slice += std::stoll(fault.substr(6));
  Bytes nonce = account::random_nonce();
  if (fault == "nonce12") nonce.resize(12);
  SecretKey reply_slot = account::derive_slot_key(account_key, env->u, slice);
  account::SealedBox box = account::seal_with_nonce(reply_slot, nonce, json::write_compact(result));
  // Changing the first hex digit of the tag to a different one guarantees that authentication
  // fails, while the field stays well-formed hex.
  if (fault == "badtag") box.t[0] = box.t[0] == '0' ? '1' : '0';
  account::Envelope out{
      account::kEnvelopeVersion, env->u, static_cast<std::uint64_t>(reply_ts), box.n, box.d, box.t};
  // Set after sealing, so the version member is the only thing altered.
  if (fault == "version") out.v = 2;
  return json_response(account::envelope_to_json(out));
}

}  // namespace vt::standin
