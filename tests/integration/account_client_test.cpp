// The account client against the stand-in server on loopback ports: health checks, the server
// choice, every transport error text, the remote call's faults, captcha and registration.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/json.h"
#include "src/account/envelope.h"
#include "src/account/http.h"
#include "src/account/registration.h"
#include "src/account/rpc.h"
#include "src/account/server_choice.h"
#include "tests/integration/account_register.h"
#include "tests/integration/account_standin.h"

namespace vt::account {
namespace {

using Json = nlohmann::json;
using vt::testing::dead_url;
using vt::testing::fresh_dir;
using vt::testing::StandIn;

HttpOptions quick() {
  HttpOptions o;
  o.timeout = std::chrono::milliseconds(800);
  return o;
}

// Nothing is remembered in a new context, so a test that builds one starts with no last good
// server. The iteration count is the one the tests pass to derive_account_key; a different count
// would give a different key for the same password.
AccountContext context(const std::string& default_url, const std::string& fallback_url) {
  AccountContext ctx;
  ctx.config.default_url = default_url;
  ctx.config.fallback_url = fallback_url;
  ctx.config.http = quick();
  ctx.config.kdf_iterations = vt::testing::kTestIterations;
  return ctx;
}

// Searching backwards from position 0 can match at the very start only, so the rest of the string
// is not scanned.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

TEST(AccountClient, HealthCheckOutcomes) {
  auto dir = fresh_dir("health");
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    bool healthy;
  };
  // The string "true" and the number 1 are here to catch a loose truth test, and the 500 row to
  // catch a check that reads the body without looking at the status.
  const Case cases[] = {
      {"normal", {}, true},
      {"ok true with more members",
       {"--fault", R"(/api/health=raw:200:{"ok":true,"x":[1,{}]})"},
       true},
      {"ok the string true", {"--fault", R"(/api/health=raw:200:{"ok":"true"})"}, false},
      {"ok one", {"--fault", R"(/api/health=raw:200:{"ok":1})"}, false},
      {"array", {"--fault", "/api/health=raw:200:[true]"}, false},
      {"empty body", {"--fault", "/api/health=raw:200:"}, false},
      {"status 500 with ok true", {"--fault", R"(/api/health=raw:500:{"ok":true})"}, false},
      {"stall past the time-out", {"--fault", "/api/health=stall"}, false},
      {"connection dropped", {"--fault", "/api/health=drop"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn s(dir, c.fault);
    EXPECT_EQ(check_server_health(s.url(), quick()), c.healthy);
  }
  // With nothing listening the check answers false like the other failures.
  EXPECT_FALSE(check_server_health(dead_url(), quick()));
}

TEST(AccountClient, ServerChoiceOrder) {
  auto dir = fresh_dir("choice");
  StandIn user(dir), def(dir), fallback(dir);
  const std::string dead1 = dead_url(), dead2 = dead_url(), dead3 = dead_url();
  struct Case {
    const char* name;
    std::string input, default_url, fallback_url;
    std::string want;  // the chosen address, or the error text (a prefix when it ends in "：")
  };
  const Case cases[] = {
      {"user's address first", user.url(), def.url(), fallback.url(), user.url()},
      {"user's address with blanks and slash", "  " + user.url() + "/// ", def.url(),
       fallback.url(), user.url()},
      {"host without scheme", user.url().substr(7), def.url(), fallback.url(), user.url()},
      // A typed address is the only one tried: no built-in address stands in for it.
      {"a dead typed address is not replaced by the default", dead1, def.url(), fallback.url(),
       "无法连接服务器 " + dead1 + "：网络请求失败："},
      {"nor by the fallback", dead1, dead2, fallback.url(),
       "无法连接服务器 " + dead1 + "：网络请求失败："},
      {"the default typed goes on to the fallback", dead2, dead2, fallback.url(), fallback.url()},
      {"blank input takes the default", "   ", def.url(), fallback.url(), def.url()},
      {"blank input then the fallback", "", dead2, fallback.url(), fallback.url()},
      {"slashes only take the default", "///", def.url(), fallback.url(), def.url()},
      {"blank with none healthy names two", "", dead2, dead3,
       "无法连接服务器（已尝试：" + dead2 + " / " + dead3 + "）"},
      {"the default plus slash collapses", dead2 + "/", dead2, dead3,
       "无法连接服务器（已尝试：" + dead2 + " / " + dead3 + "）"},
      {"an https default never falls back to http", "", "https" + dead2.substr(4), fallback.url(),
       "无法连接服务器（已尝试：https" + dead2.substr(4) + "）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A context per row keeps an address remembered by an earlier row from being tried in this
    // one.
    AccountContext ctx = context(c.default_url, c.fallback_url);
    auto r = resolve_server(ctx, c.input);
    // The error texts do not begin with "http", so the expected text itself tells a success row
    // from a failure row. A success must also be remembered, and a failure must leave the memory
    // empty.
    if (starts_with(c.want, "http")) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.want);
      EXPECT_EQ(ctx.last_good_server.get(), c.want);
    } else {
      ASSERT_FALSE(r.ok());
      // In these rows the client's own description follows the colon and is not fixed here, so the
      // comparison stops at the prefix.
      if (c.want.ends_with("：")) {
        EXPECT_TRUE(starts_with(r.error(), c.want)) << r.error();
      } else {
        EXPECT_EQ(r.error(), c.want);
      }
      EXPECT_FALSE(ctx.last_good_server.get().has_value());
    }
  }
}

TEST(AccountClient, TypedAddressWinsOverTheRememberedOne) {
  auto dir = fresh_dir("remember");
  StandIn first(dir), other(dir);
  // Both built-in addresses are dead, so a success below can come only from a typed or a
  // remembered address.
  AccountContext ctx = context(dead_url(), dead_url());
  ASSERT_EQ(resolve_server(ctx, first.url()).value(), first.url());
  // Counted after the first choice, whose own requests are already in it. An equal count after the
  // second choice proves that the remembered server was not even asked.
  std::size_t first_before = first.requests().size();
  EXPECT_EQ(resolve_server(ctx, other.url()).value(), other.url());
  EXPECT_EQ(first.requests().size(), first_before);
  // Blank input: the remembered address (now the other one) comes first.
  EXPECT_EQ(resolve_server(ctx, "").value(), other.url());
}

TEST(AccountClient, UnhealthyRememberedAddressIsTriedAgainForBlankInput) {
  auto dir = fresh_dir("remember2");
  std::string d = dead_url(), f = dead_url();
  AccountContext ctx = context(d, f);
  std::string remembered;
  {
    StandIn gone(dir);
    remembered = gone.url();
    ASSERT_TRUE(resolve_server(ctx, remembered).ok());
  }
  auto r = resolve_server(ctx, "");
  ASSERT_FALSE(r.ok());
  // The text fixes the order of the attempts for blank input: remembered, default, fallback.
  EXPECT_EQ(r.error(), "无法连接服务器（已尝试：" + remembered + " / " + d + " / " + f + "）");
  // Never cleared.
  EXPECT_EQ(ctx.last_good_server.get(), remembered);
  // A non-blank input does not name it.
  auto r2 = resolve_server(ctx, "http://127.0.0.1:1");
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().find(remembered), std::string::npos);
}

// Checks text and error kind together for failures at each stage: before the headers, by status,
// in the body and in the JSON.
TEST(AccountClient, TransportErrorTexts) {
  auto dir = fresh_dir("transport");
  const std::string long_body(200, 'x');
  using vt::ErrKind;
  struct Case {
    const char* name;
    std::string fault;  // for /api/x
    bool post;
    std::string want;  // exact text, or a prefix when it ends with "…"
    ErrKind kind;
  };
  // The same 401 is read in two ways: on a POST it means that the session has ended, on a GET it
  // is an ordinary HTTP status. A body is quoted up to 160 characters, so of the 200 sent here the
  // last 40 must be gone. A 500 stays an error even when its body is valid JSON.
  const Case cases[] = {
      {"200 not JSON", "raw:200:not json", false, "服务器返回异常：not json",
       ErrKind::server_answer_odd},
      {"500 empty", "raw:500:", false, "服务器返回 HTTP 500 Internal Server Error：<空响应>",
       ErrKind::server_http_status},
      {"401 on POST", "raw:401:nope", true, "登录状态已失效，请重新登录（nope）",
       ErrKind::session_invalid},
      {"403 on POST", "raw:403:no", true, "登录状态已失效，请重新登录（no）",
       ErrKind::session_invalid},
      {"401 on GET", "raw:401:nope", false, "服务器返回 HTTP 401 Unauthorized：nope",
       ErrKind::server_http_status},
      {"502 body cut to 160", "raw:502:" + long_body, true,
       "服务器返回 HTTP 502 Bad Gateway：" + long_body.substr(0, 160), ErrKind::server_http_status},
      {"unknown status", "raw:599:x", false, "服务器返回 HTTP 599 <unknown status code>：x",
       ErrKind::server_http_status},
      {"500 JSON body is not parsed", R"(raw:500:{"ok":true})", true,
       R"(服务器返回 HTTP 500 Internal Server Error：{"ok":true})", ErrKind::server_http_status},
      {"stall before headers", "stall", false, "网络请求失败：…", ErrKind::request_failed},
      {"drop before headers", "drop", true, "网络请求失败：…", ErrKind::request_failed},
      {"stall in the body", "stall-body", false, "读取响应失败：…", ErrKind::response_read_failed},
      {"drop in the body", "drop-body", true, "读取响应失败：…", ErrKind::response_read_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn s(dir, {"--fault", "/api/x=" + c.fault});
    auto r = c.post ? post_json(s.url() + "/api/x", Json{{"a", 1}}, quick())
                    : get_json(s.url() + "/api/x", quick());
    ASSERT_FALSE(r.ok());
    const std::string ellipsis = "…";
    // Compares bytes, as "…" takes several in UTF-8. The size test comes first because the
    // subtraction would wrap around for a shorter text, such as an empty one.
    if (c.want.size() > ellipsis.size() &&
        c.want.compare(c.want.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
      std::string prefix = c.want.substr(0, c.want.size() - ellipsis.size());
      EXPECT_TRUE(starts_with(r.error(), prefix)) << r.error();
      EXPECT_GT(r.error().size(), prefix.size()) << "the client's description is carried";
    } else {
      EXPECT_EQ(r.error(), c.want);
    }
    EXPECT_EQ(r.error_kind(), c.kind);
  }
  // An address where nothing listens and a URL without a host must both come back as a failed
  // request, with the same opening text as a stall.
  auto dead = get_json(dead_url() + "/api/health", quick());
  ASSERT_FALSE(dead.ok());
  EXPECT_TRUE(starts_with(dead.error(), "网络请求失败：")) << dead.error();
  auto bad_url = get_json("http://", quick());
  ASSERT_FALSE(bad_url.ok());
  EXPECT_TRUE(starts_with(bad_url.error(), "网络请求失败：")) << bad_url.error();
}

// A 200 body may be any JSON value, since the transport layer hands it on without asking for an
// object.
TEST(AccountClient, SuccessBodiesOfAnyTypeAndLimits) {
  auto dir = fresh_dir("bodies");
  {
    // The blanks around null must not matter, and a null result must still count as success.
    StandIn s(dir, {"--fault", "/api/x=raw:200: null "});
    auto r = get_json(s.url() + "/api/x", quick());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
  }
  {
    StandIn s(dir, {"--fault", "/api/x=raw:200:42"});
    EXPECT_EQ(post_json(s.url() + "/api/x", Json::object(), quick()).value(), 42);
  }
  {
    // Redirects are not followed.
    StandIn s(dir, {"--fault", "/api/x=raw:302:moved"});
    auto r = get_json(s.url() + "/api/x", quick());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "服务器返回 HTTP 302 Found：moved");
  }
  {
    // A body over the cap is refused while reading.
    StandIn s(dir, {"--fault", "/api/x=raw:200:[" + std::string(3000, '1') + "]"});
    // The body is 3002 bytes, 3000 digits and two brackets, against a cap of 1024. The error must
    // be the one for reading, which shows that the answer was refused before it was parsed.
    HttpOptions small = quick();
    small.max_body_bytes = 1024;
    auto r = get_json(s.url() + "/api/x", small);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(starts_with(r.error(), "读取响应失败：")) << r.error();
  }
}

// An account on a shared folder, reachable through stand-ins with faults of their own.
class AccountRpcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir("rpc");
    main_ = std::make_unique<StandIn>(dir_, std::vector<std::string>{"--fixed-captcha", "4321"});
    ctx_ = std::make_unique<AccountContext>(context(dead_url(), dead_url()));
    auto reg = register_solved(*ctx_, main_->url(), kEmail, kPassword, "Bob", "4321");
    ASSERT_TRUE(reg.ok()) << reg.error();
    key_ = derive_account_key(kEmail, kPassword, vt::testing::kTestIterations);
  }
  // A fresh context (nothing remembered) aimed at `url`.
  Result<Json> call(const std::string& url, const Json& payload) {
    AccountContext ctx = context(dead_url(), dead_url());
    return call_rpc(ctx, payload, url, kEmail, key_);
  }
  // Fetches a new captcha from the given server for each call, because a captcha belongs to the
  // server that issued it and is used up by a sign-in. The check is an EXPECT since ASSERT macros
  // need a function that returns void; after a failed fetch the id is empty.
  Json login_payload(const std::string& url, const std::string& text = "4321") {
    AccountContext ctx = context(dead_url(), dead_url());
    auto c = fetch_captcha(ctx, url);
    EXPECT_TRUE(c.ok());
    return Json{{"captcha_id", c.ok() ? (*c)["id"] : Json("")},
                {"captcha_text", text},
                {"op", "login"},
                {"version", "1.0.1"}};
  }

  static constexpr const char* kEmail = "  Bob@Example.COM ";
  static constexpr const char* kPassword = "s3cret pass";
  std::filesystem::path dir_;
  std::unique_ptr<StandIn> main_;
  std::unique_ptr<AccountContext> ctx_;
  SecretKey key_;
};

// Follows one session from sign-in to profile, then checks that a bad token, a bad password and an
// unknown address all end in the same text.
TEST_F(AccountRpcFixture, LoginProfileAndRefusals) {
  auto login = call(main_->url(), login_payload(main_->url()));
  ASSERT_TRUE(login.ok()) << login.error();
  EXPECT_EQ((*login)["ok"], true);
  std::string token = (*login)["token"];
  EXPECT_FALSE(token.empty());
  EXPECT_EQ((*login)["user"]["email"], "bob@example.com");
  EXPECT_TRUE((*login)["session"]["expires_at"].is_number_integer());

  auto profile = call(main_->url(), {{"op", "profile"}, {"token", token}});
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ((*profile)["user"]["name"], "Bob");

  // A token the server does not know gets the one refusal of every credential.
  auto stale = call(main_->url(), {{"op", "profile"}, {"token", "nope"}});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "邮箱、密码或验证码错误");

  // The wrong password does not open on the server.
  AccountContext ctx = context(dead_url(), dead_url());
  // Only a blank at the end differs from the right password. The refusal shows that passwords are
  // not trimmed, unlike addresses.
  auto wrong = call_rpc(ctx, login_payload(main_->url()), main_->url(), kEmail,
                        derive_account_key(kEmail, "s3cret pass ", vt::testing::kTestIterations));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "邮箱、密码或验证码错误");

  // An unknown account gets the very same answer: accounts cannot be told from outside.
  auto nobody =
      call_rpc(ctx, login_payload(main_->url()), main_->url(), "nobody@example.com", key_);
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error(), wrong.error());
}

// Without a solved captcha or a live token nothing tells a right password from a wrong one or
// a known account from an unknown one, whatever the operation: every case answers the same body.
TEST_F(AccountRpcFixture, OneRefusalForEveryCredentialWhateverTheOperation) {
  // These two keys differ from key_ in one input each, the password or the address, so the three
  // callers below cover a right key, a wrong key and an account that does not exist.
  const SecretKey wrong_key = derive_account_key(kEmail, "not it", vt::testing::kTestIterations);
  const SecretKey nobody_key =
      derive_account_key("nobody@example.com", kPassword, vt::testing::kTestIterations);
  struct Who {
    const char* name;
    std::string email;
    const SecretKey* key;
  };
  const Who whos[] = {{"right password", kEmail, &key_},
                      {"wrong password", kEmail, &wrong_key},
                      {"unknown account", "nobody@example.com", &nobody_key}};
  struct Op {
    const char* name;
    Json payload;  // a login's captcha is added below
  };
  const Op ops[] = {
      {"profile without a token", {{"op", "profile"}, {"token", ""}}},
      {"profile with a made-up token", {{"op", "profile"}, {"token", "abc"}}},
      {"change_password without a token",
       {{"op", "change_password"}, {"token", ""}, {"new_password", "another1"}}},
      {"unknown operation", {{"op", "export_all"}}},
      {"no operation", Json::object()},
      {"login with a wrong captcha", {{"op", "login"}, {"captcha_text", "9999"}}},
      {"login with no captcha", {{"op", "login"}, {"captcha_id", ""}, {"captcha_text", ""}}},
  };
  // A generous back-off threshold is not needed: one stand-in per operation keeps counts low.
  for (const auto& op : ops) {
    StandIn s(dir_, {"--fixed-captcha", "4321"});
    for (const auto& who : whos) {
      SCOPED_TRACE(std::string(op.name) + ", " + who.name);
      Json payload = op.payload;
      // The row with a wrong code has no id and is given a real one here, so its code is the only
      // thing wrong. The row without a captcha already holds an empty id and keeps it.
      if (payload.value("op", "") == "login" && !payload.contains("captcha_id")) {
        AccountContext cctx = context(dead_url(), dead_url());
        payload["captcha_id"] = fetch_captcha(cctx, s.url()).value()["id"];
      }
      // Seals the request by hand instead of through call_rpc, so that the raw answer can be
      // compared. The slot is the Unix time in whole minutes: second 125 falls in slot 2.
      SecretKey slot = derive_slot_key(*who.key, who.email, system_unix_secs() / 60);
      SealedBox box = seal(slot, json::write_compact(payload));
      Envelope e{1,
                 normalise_email(who.email),
                 static_cast<std::uint64_t>(system_unix_secs()),
                 box.n,
                 box.d,
                 box.t};
      auto reply = post_json(s.url() + "/api/rpc", envelope_to_json(e), quick());
      ASSERT_TRUE(reply.ok()) << reply.error();
      // Compares the whole object, so an extra member that gave away which case it was would fail
      // the test too.
      EXPECT_EQ(*reply, (Json{{"error", "邮箱、密码或验证码错误"}}));
    }
  }
}

// Addresses of one machine share one back-off: 127.0.0.1 and 127.0.0.2 are not two clients.
TEST_F(AccountRpcFixture, LoopbackAddressesShareOneBackOff) {
  // The back-off lasts a minute, far longer than the test needs, so it cannot run out before the
  // last check.
  StandIn s(dir_, {"--fixed-captcha", "4321", "--backoff-ms", "60000"});
  const std::string port = s.url().substr(s.url().rfind(':') + 1);
  // A registration with a wrong captcha is refused cheaply and counts against the address.
  auto post_from = [&](const char* source) {
    // A plain socket is used because the source address has to be chosen, which is done by binding
    // before connecting. The port of that address stays 0, so the system picks a free one.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string body = R"({"captcha_id":"x","captcha_text":"1"})";
    const std::string req =
        "POST /api/bootstrap HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nConnection: close\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it
    // SIGPIPE would end the test program.
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    std::string answer;
    char buf[4096];
    // The request asks for the connection to be closed, so reading until recv gives 0 collects the
    // whole answer. An error gives a negative value and ends the loop as well.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    ::close(fd);
    return answer;
  };
  // Twenty refusals, shared between two loopback addresses, start the address's back-off.
  for (int i = 0; i < 20; ++i) {
    const std::string a = post_from(i % 2 ? "127.0.0.2" : "127.0.0.1");
    EXPECT_NE(a.find("验证码错误或已失效"), std::string::npos) << i << ": " << a;
  }
  // This address has sent nothing yet, so being turned away at its first request shows that the
  // count is shared.
  EXPECT_NE(post_from("127.0.0.3").find("尝试次数过多"), std::string::npos);
}

TEST_F(AccountRpcFixture, CaptchaIsSingleUseAndChecked) {
  // The payload is kept so that the second call sends the same captcha again. Each call seals it
  // anew, so what is refused is the used captcha and not a repeated envelope.
  Json payload = login_payload(main_->url());
  ASSERT_TRUE(call(main_->url(), payload).ok());
  // A used, wrong or expired captcha is refused in the clear like a wrong password: a sealed
  // answer would confirm the password without a solved captcha.
  auto again = call(main_->url(), payload);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "邮箱、密码或验证码错误");
  auto wrong = call(main_->url(), login_payload(main_->url(), "0000"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "邮箱、密码或验证码错误");
  // A lifetime of 0 makes the captcha expire at once, although its code is right.
  StandIn expired(dir_, {"--fixed-captcha", "4321", "--captcha-ttl", "0"});
  auto late = call(expired.url(), login_payload(expired.url()));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "邮箱、密码或验证码错误");
}

TEST_F(AccountRpcFixture, ScriptedReplyFaults) {
  struct Case {
    const char* name;
    std::string fault;
    std::string want;  // "" when the reply opens
  };
  // The client accepts a reply sealed for the minute before or after its own, which allows for
  // clocks that differ a little; two minutes away fails like a bad tag. A reflected request must
  // fail too, or the client would take its own message for the server's answer.
  const Case cases[] = {
      {"sealed a minute before", "slice:-1", ""},
      {"sealed a minute after", "slice:1", ""},
      {"sealed two minutes after", "slice:2", "认证失败"},
      {"12-byte nonce", "nonce12", ""},
      {"bad tag", "badtag", "认证失败"},
      {"wrong version", "version", "协议版本不支持"},
      {"request reflected back", "reflect", "认证失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn s(dir_, {"--fixed-captcha", "4321", "--fault", "/api/rpc=" + c.fault});
    auto r = call(s.url(), login_payload(s.url()));
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ((*r)["ok"], true);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
  // These last two replies are scripted whole, so the payload needs no token or captcha. They show
  // that transport errors reach the caller of call_rpc with their text unchanged.
  StandIn bad_json(dir_, {"--fault", "/api/rpc=raw:200:{oops"});
  auto r = call(bad_json.url(), Json{{"op", "profile"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "服务器返回异常：{oops");
  StandIn stall(dir_, {"--fault", "/api/rpc=stall"});
  auto s = call(stall.url(), Json{{"op", "profile"}});
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(starts_with(s.error(), "网络请求失败：")) << s.error();
}

TEST_F(AccountRpcFixture, ReplayAndStaleEnvelopesAreRefused) {
  auto login = call(main_->url(), login_payload(main_->url()));
  ASSERT_TRUE(login.ok()) << login.error();
  const std::string profile =
      json::write_compact(Json{{"op", "profile"}, {"token", (*login)["token"]}});
  // The key's minute and the envelope's time come from the same number, so an old envelope is
  // consistent in itself and can be refused for its age alone.
  auto envelope_at = [&](std::uint64_t ts) {
    SecretKey k = derive_slot_key(key_, kEmail, ts / 60);
    SealedBox box = seal(k, profile);
    return envelope_to_json(Envelope{1, normalise_email(kEmail), ts, box.n, box.d, box.t});
  };
  // Kept as one value, because the replay has to repeat it exactly, nonce included. A second call
  // of envelope_at seals again and makes a different envelope.
  Json env = envelope_at(static_cast<std::uint64_t>(system_unix_secs()));
  auto first = post_json(main_->url() + "/api/rpc", env, quick());
  ASSERT_TRUE(first.ok());
  // A refusal is a bare object with "error", so the presence of "ts" tells a sealed answer from a
  // refusal without opening it.
  EXPECT_TRUE(first->contains("ts")) << *first;  // opened and answered sealed
  const Json replayed{{"error", "重复的请求已被拒绝"}};
  auto replay = post_json(main_->url() + "/api/rpc", env, quick());
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(*replay, replayed);
  // The nonces outlive the process: a restarted server on the same folder still refuses it,
  // while a fresh envelope is served as before.
  main_.reset();
  // The first server is gone before this one starts on the folder. The address is read from main_
  // again for each request, as the new server need not have the old port.
  main_ = std::make_unique<StandIn>(dir_, std::vector<std::string>{"--fixed-captcha", "4321"});
  auto after_restart = post_json(main_->url() + "/api/rpc", env, quick());
  ASSERT_TRUE(after_restart.ok());
  EXPECT_EQ(*after_restart, replayed);
  auto fresh = post_json(main_->url() + "/api/rpc",
                         envelope_at(static_cast<std::uint64_t>(system_unix_secs())), quick());
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->contains("ts")) << *fresh;
  // An hour back is sixty slots, far outside the one-minute tolerance. The envelope is new, so the
  // answer must be about its time and not about a repeat.
  auto stale =
      post_json(main_->url() + "/api/rpc",
                envelope_at(static_cast<std::uint64_t>(system_unix_secs()) - 3600), quick());
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(*stale, (Json{{"error", "请求时间超出允许范围，请校准系统时间"}}));
}

// Repeated refusals earn a back-off, per account (five) and per address (twenty); while it
// lasts even the right password is turned away, and once it ends sign-in works again.
TEST_F(AccountRpcFixture, RepeatedRefusalsBackOff) {
  // A second account with the right password is needed to tell the limit per account from the
  // limit per address.
  const char* other = "carol@example.com";
  ASSERT_TRUE(register_solved(*ctx_, main_->url(), other, kPassword, "Carol", "4321").ok());
  const SecretKey wrong_key = derive_account_key(kEmail, "not it", vt::testing::kTestIterations);
  const SecretKey other_key = derive_account_key(other, kPassword, vt::testing::kTestIterations);
  // Each attempt brings a new solved captcha and a new context, so a refusal comes from the key
  // and not from a used captcha.
  auto login_as = [&](const StandIn& s, const std::string& email, const SecretKey& key) {
    AccountContext ctx = context(dead_url(), dead_url());
    return call_rpc(ctx, login_payload(s.url()), s.url(), email, key);
  };
  auto refused = [](const Result<Json>& r) {
    return !r.ok() && r.error() == "邮箱、密码或验证码错误";
  };
  auto backing_off = [](const Result<Json>& r) {
    return !r.ok() && starts_with(r.error(), "尝试次数过多，请 ");
  };
  // A back-off far longer than the test, so nothing here races its end.
  {
    StandIn s(dir_, {"--fixed-captcha", "4321", "--backoff-ms", "60000"});
    // Five refusals reach the account's limit, and the sixth attempt has the right password, so
    // only the back-off can turn it away.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(refused(login_as(s, kEmail, wrong_key))) << i;
    EXPECT_TRUE(backing_off(login_as(s, kEmail, key_)));
    // Another account from the same address is not held up by this one.
    auto carol = login_as(s, other, other_key);
    ASSERT_TRUE(carol.ok()) << carol.error();
    EXPECT_EQ((*carol)["ok"], true);
    // Unknown accounts count against the address and are answered like the known one: after
    // twenty refusals every account from it waits.
    for (int i = 5; i < 20; ++i) {
      // Fifteen more refusals bring the address from five to twenty. Each uses a different account
      // name, so that no single account reaches its own limit of five on the way.
      std::string nobody = "nobody" + std::to_string(i) + "@example.com";
      EXPECT_TRUE(refused(
          login_as(s, nobody, derive_account_key(nobody, kPassword, vt::testing::kTestIterations))))
          << i;
    }
    EXPECT_TRUE(backing_off(login_as(s, other, other_key)));
  }
  // A short back-off ends by itself.
  StandIn s(dir_, {"--fixed-captcha", "4321", "--backoff-ms", "200"});
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(refused(login_as(s, kEmail, wrong_key))) << i;
  // Starts as an error so that the loop below runs at least once.
  Result<Json> later = Err("not tried");
  // Polls instead of sleeping for exactly 200 ms, up to 40 times 100 ms, so a slow machine does
  // not fail the test. A refusal other than the back-off stops it at once, since the password is
  // right.
  for (int i = 0; i < 40 && !later.ok(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    later = login_as(s, kEmail, key_);
    if (!later.ok()) {
      ASSERT_TRUE(backing_off(later)) << later.error();
    }
  }
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ((*later)["ok"], true);
}

TEST(AccountClientRegistration, EveryPublicKeyForm) {
  auto dir = fresh_dir("reg");
  int n = 0;
  std::set<std::string> xs;  // the key is made once and kept in the folder
  for (const char* form : {"uncompressed", "compressed", "compact"}) {
    SCOPED_TRACE(form);
    StandIn s(dir, {"--pubkey-form", form});
    AccountContext ctx = context(dead_url(), dead_url());
    auto key = get_json(s.url() + "/api/pubkey", quick());
    ASSERT_TRUE(key.ok());
    std::string hex = (*key)["pubkey"];
    // The uncompressed form is 65 bytes: a prefix byte and two coordinates of 32, which makes 130
    // hex digits. The others have a prefix and one coordinate, 33 bytes or 66 digits.
    EXPECT_EQ(hex.size(), std::string(form) == "uncompressed" ? 130u : 66u);
    // Skips the two digits of the prefix and takes the 64 of the x coordinate, the part that the
    // forms have in common. One entry in the set at the end means that it was the same key each
    // time.
    xs.insert(hex.substr(2, 64));
    // The counter gives each round its own address, as accounts from earlier rounds are still in
    // the shared folder.
    std::string email = " User" + std::to_string(n++) + "@Example.com ";
    auto r = register_solved(ctx, s.url(), email, " pass word ", "");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["ok"], true);
    // The server stored the trimmed, lower-cased address and the empty name as sent.
    EXPECT_EQ((*r)["user"]["email"], normalise_email(email));
    // Another name does not make another account: the address alone decides that it is taken.
    auto again = register_solved(ctx, s.url(), email, " pass word ", "x");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "该邮箱已注册");
  }
  EXPECT_EQ(xs.size(), 1u);
}

// Registration takes a solved captcha before any costly work, once per captcha, and a body is
// never taken twice; the captcha stays good for the one sign-in that follows.
TEST(AccountClientRegistration, CaptchaAndReplay) {
  auto dir = fresh_dir("regcaptcha");
  StandIn s(dir, {"--dev", "--fixed-captcha", "1357"});
  AccountContext ctx = context(dead_url(), dead_url());
  auto c = fetch_captcha(ctx, s.url());
  ASSERT_TRUE(c.ok());
  const std::string id = (*c)["id"];
  struct Case {
    const char* name;
    std::string id, code, want;  // want "" for success
  };
  // The rows depend on their order. The wrong code comes before the right one for the same id,
  // which shows that a wrong guess does not use the captcha up; the last row shows that a
  // successful registration does.
  const Case cases[] = {
      {"no captcha", "", "", "验证码错误或已失效"},
      {"wrong code", id, "2468", "验证码错误或已失效"},
      {"unknown id", "feedface", "1357", "验证码错误或已失效"},
      {"solved", id, "1357", ""},
      {"the same captcha again", id, "1357", "验证码错误或已失效"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = register_account(ctx, s.url(), std::string("reg-") + k.name + "@example.com",
                              "secret1", "R", k.id, k.code);
    if (k.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), k.want);
    }
  }
  // The registration's captcha signs the new account in once.
  SecretKey key =
      derive_account_key("reg-solved@example.com", "secret1", vt::testing::kTestIterations);
  // Uses the id that the "solved" row has already spent on registering. The address is the one
  // built from that row's name.
  auto in = call_rpc(
      ctx,
      Json{{"op", "login"}, {"captcha_id", id}, {"captcha_text", "1357"}, {"version", "1.0.1"}},
      s.url(), "reg-solved@example.com", key);
  ASSERT_TRUE(in.ok()) << in.error();

  // A captured body sent again is refused, before any key agreement.
  auto c2 = fetch_captcha(ctx, s.url());
  ASSERT_TRUE(c2.ok());
  // The key "04" is only a prefix without coordinates, so the server must refuse it. That refusal
  // is useful here: it can be reached only after the captcha was accepted.
  const Json body{{"captcha_id", (*c2)["id"]},
                  {"captcha_text", "1357"},
                  {"pubkey", "04"},
                  {"n", "00112233445566778899aabbccddeeff"},
                  {"d", "00"},
                  {"t", "00"}};
  auto first = post_json(s.url() + "/api/bootstrap", body, quick());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, (Json{{"error", "客户端公钥无效"}}));  // got past the captcha
  auto again = post_json(s.url() + "/api/bootstrap", body, quick());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, (Json{{"error", "验证码错误或已失效"}}));
  // A new captcha removes the reason for the refusal just above, and "n" is left as it was. What
  // is refused now is therefore the repeated nonce.
  Json other = body;
  auto c3 = fetch_captcha(ctx, s.url());
  other["captcha_id"] = (*c3)["id"];
  auto replayed_nonce = post_json(s.url() + "/api/bootstrap", other, quick());
  ASSERT_TRUE(replayed_nonce.ok());
  EXPECT_EQ(*replayed_nonce, (Json{{"error", "重复的请求已被拒绝"}}));
}

// Breaks one step of registration at a time, first fetching the server's key and then the
// bootstrap answer, and expects the text that belongs to that step.
TEST(AccountClientRegistration, ServerSideFailures) {
  auto dir = fresh_dir("regfail");
  struct Case {
    const char* name;
    std::string fault;
    std::string want;
  };
  const std::string x_only(64, 'a');
  // The 129 digits cannot be whole bytes, so the format is at fault; with the first byte 07 the
  // length is right and the key itself is refused. An "error" member wins even when "n" is
  // present. An answer without nonce and tag fails on their length, while one with 32 digits in
  // each gets past that check and fails at authentication.
  const Case cases[] = {
      {"pubkey of odd length", "/api/pubkey=raw:200:{\"pubkey\":\"" + std::string(129, 'a') + "\"}",
       "服务器公钥格式错误"},
      {"pubkey with first byte 07",
       "/api/pubkey=raw:200:{\"pubkey\":\"07" + std::string(128, 'a') + "\"}", "服务器公钥无效"},
      {"pubkey missing", "/api/pubkey=raw:200:{\"ok\":true}", "服务器公钥无效"},
      {"pubkey GET fails", "/api/pubkey=raw:500:down",
       "服务器返回 HTTP 500 Internal Server Error：down"},
      {"bootstrap error text", "/api/bootstrap=raw:200:{\"error\":\"注册已关闭\",\"n\":\"00\"}",
       "注册已关闭"},
      {"bootstrap in clear text", "/api/bootstrap=raw:200:{\"ok\":true}", "nonce/tag 长度错误"},
      {"bootstrap 401", "/api/bootstrap=raw:401:x", "登录状态已失效，请重新登录（x）"},
      {"bootstrap sealed under another key",
       "/api/bootstrap=raw:200:{\"n\":\"" + std::string(32, '0') + "\",\"d\":\"00\",\"t\":\"" +
           std::string(32, '0') + "\"}",
       "认证失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn s(dir, {"--fault", c.fault});
    AccountContext ctx = context(dead_url(), dead_url());
    auto r = register_solved(ctx, s.url(), "a@b.c", "123456", "n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

// Looks first at real captchas, with and without --dev, and then at scripted answers that must be
// turned into an error.
TEST(AccountClientCaptcha, Fields) {
  auto dir = fresh_dir("captcha");
  {
    StandIn dev(dir, {"--dev", "--fixed-captcha", "2468"});
    AccountContext ctx = context(dead_url(), dead_url());
    auto c = fetch_captcha(ctx, dev.url());
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ((*c)["debug_code"], "2468");
    EXPECT_FALSE((*c)["id"].get<std::string>().empty());
    std::string image = (*c)["image"];
    ASSERT_TRUE(starts_with(image, "data:image/png;base64,"));
    // "data:image/png;base64," is 22 characters long, so the rest is the bare base64 text, which
    // the client offers as a member of its own.
    EXPECT_EQ((*c)["png_base64"], image.substr(22));
    EXPECT_TRUE(starts_with((*c)["png_base64"], "iVBORw0KGgo"));  // the PNG signature
    EXPECT_GT((*c)["expires_at"].get<std::int64_t>(), system_unix_secs());
    // The fixed code is the same for both captchas, so the id is what has to tell them apart.
    auto c2 = fetch_captcha(ctx, dev.url());
    ASSERT_TRUE(c2.ok());
    EXPECT_NE((*c2)["id"], (*c)["id"]);
  }
  {
    StandIn plain(dir);
    AccountContext ctx = context(dead_url(), dead_url());
    auto c = fetch_captcha(ctx, plain.url());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ((*c)["debug_code"], "");  // codes stay on the server outside --dev
  }
  struct Case {
    const char* name;
    std::string body, want;
  };
  // The server's own error text is passed on when there is one; otherwise a general text stands
  // in. As in the health check, "ok" must be the JSON value true, and an answer that is not an
  // object must give the error without failing in some other way.
  const Case cases[] = {
      {"ok false", R"({"ok":false})", "获取验证码失败"},
      {"ok false with error", R"({"ok":false,"error":"维护中"})", "维护中"},
      {"ok the string true", R"({"ok":"true"})", "获取验证码失败"},
      {"not an object", R"([1])", "获取验证码失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn s(dir, {"--fault", "/api/captcha=raw:200:" + c.body});
    AccountContext ctx = context(dead_url(), dead_url());
    auto r = fetch_captcha(ctx, s.url());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

}  // namespace
}  // namespace vt::account
