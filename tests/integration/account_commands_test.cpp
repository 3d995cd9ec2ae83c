// The six account commands through the dispatcher's task path, against the stand-in: sign-in,
// settings and session afterwards, profile refresh, password change, expiry and refusals.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "src/account/server_choice.h"
#include "src/app/dispatcher.h"
#include "src/app/state.h"
#include "tests/integration/account_standin.h"

namespace vt::app {
namespace {

using vt::testing::dead_url;
using vt::testing::fresh_dir;
using vt::testing::StandIn;

// Seconds added to the real clock. It is a global so that the captureless lambda given to
// set_clock can read it, and atomic because a command's task may read the time on another thread
// while the test changes it.
std::atomic<std::int64_t> g_offset{0};

class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    server_dir_ = fresh_dir("cmd-server");
    data_dir_ = fresh_dir("cmd-data");
    server_ = std::make_unique<StandIn>(server_dir_, std::vector<std::string>{"--dev"});
    state_ = setup_app_state(data_dir_);
    g_offset = 0;
    // The offset is read at each call of the clock, so a test can move time after sign-in just by
    // assigning g_offset.
    set_clock(*state_, [] { return account::system_unix_secs() + g_offset.load(); });
    auto& cfg = state_->account.config;
    cfg.default_url = server_->url();
    cfg.fallback_url = dead_url();
    // The timeout has to stay above the 400 ms delay used by the sign-out test and well below the
    // 10 and 30 second waits, so that a stalled request ends by itself before a test gives up on
    // it.
    cfg.http.timeout = std::chrono::milliseconds(800);
    cfg.kdf_iterations = vt::testing::kTestIterations;
  }

  // Starts one command; its answer arrives, from whichever thread gives it, in the future.
  std::future<CommandResult> start(const std::string& name, Json args = Json::object()) {
    // The callback shares ownership of the promise because the answer may come after start() has
    // returned. It must be called once only: a second set_value would throw.
    auto done = std::make_shared<std::promise<CommandResult>>();
    auto fut = done->get_future();
    bool handled = dispatch_command(*state_, name, std::move(args),
                                    [done](CommandResult r) { done->set_value(std::move(r)); });
    EXPECT_TRUE(handled);
    return fut;
  }
  // Runs one command and waits for its answer.
  CommandResult call(const std::string& name, Json args = Json::object()) {
    auto fut = start(name, std::move(args));
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return fut.get();
  }
  // For commands that must succeed. On an unexpected error it records the failure and returns a
  // null Json, so the caller goes on without touching a missing value.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : Json();
  }
  // For commands that must fail; returns the error text, or an empty string after recording an
  // unexpected success.
  std::string err(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok()) << name << " answered " << (r.ok() ? r.value().dump() : "");
    return r.ok() ? "" : r.error();
  }
  // Like err() but returns the error's kind. It runs the command anew, so a test that checks both
  // text and kind makes two separate calls.
  vt::ErrKind kind(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok()) << name;
    return r.ok() ? vt::ErrKind::plain : r.error_kind();
  }
  // The captcha has to be requested first, because its id and its code go into the registration.
  // The ASSERT leaves only this helper; the calling test continues.
  void register_user(const std::string& email, const std::string& password) {
    Json c = ok("captcha", {{"server", ""}});
    Json r = ok("register", {{"server", ""},
                             {"email", email},
                             {"password", password},
                             {"name", "Ann"},
                             {"captcha_id", c["id"]},
                             {"captcha_text", c["debug_code"]}});
    ASSERT_EQ(r["ok"], true);
  }
  // Fetches a new captcha on each call, so every sign-in attempt built here has its own id. The
  // captcha request uses an empty server, even when the caller later points the sign-in itself at
  // another one.
  Json login_args(const std::string& email, const std::string& password) {
    Json c = ok("captcha", {{"server", ""}});
    return {{"server", ""},
            {"email", email},
            {"password", password},
            {"captcha_id", c["id"]},
            {"captcha_text", c["debug_code"]}};
  }

  // Only for steering calls at a scripted stand-in: the program itself never forgets.
  void forget_server() { state_->account.last_good_server = account::ServerMemory{}; }
  // The stored session's calls go to `url` from now on.
  void steer_session_to(const std::string& url) {
    // The earlier sign-in may have left a remembered server; clearing it keeps that memory from
    // deciding where the next call goes. A session must already be stored, since it is
    // dereferenced below.
    forget_server();
    std::lock_guard<std::mutex> lock(state_->session_mutex);
    state_->session->server = url;
  }
  // A stand-in on the same accounts whose remote calls answer `reply`, sealed properly.
  std::unique_ptr<StandIn> scripted(const Json& reply) {
    // The fault names a path and the reply text, so {"ok":true} becomes
    // /api/rpc=reply:{"ok":true}. Only that path is scripted.
    return std::make_unique<StandIn>(
        server_dir_,
        std::vector<std::string>{"--dev", "--fault", "/api/rpc=reply:" + reply.dump()});
  }

  void TearDown() override {
    // A test may already have stopped the server itself; resetting an empty pointer does nothing.
    server_.reset();
    state_.reset();
  }

  std::filesystem::path server_dir_, data_dir_;
  std::unique_ptr<StandIn> server_;
  std::unique_ptr<AppState> state_;
};

TEST_F(AccountCommands, ArgumentsAreDecodedOnTheTask) {
  // Bad arguments arrive as the command's answer, not as a refusal to dispatch: start() still
  // expects the command to be handled.
  EXPECT_EQ(err("captcha"),
            "invalid args `server` for command `captcha`: command captcha missing required key "
            "server");
  // The captcha fields are missing too, but the error names only the password, the first argument
  // that fails to decode.
  EXPECT_EQ(err("login", {{"server", ""}, {"email", "a"}, {"password", 5}}),
            "invalid args `password` for command `login`: invalid type: integer `5`, expected a "
            "string");
  // Nobody is signed in here, yet the missing key is what gets reported, so arguments are decoded
  // before the session is looked at.
  EXPECT_EQ(err("change_password"),
            "invalid args `new_password` for command `change_password`: command change_password "
            "missing required key new_password");
  Json probe = ok("probe_server");
  // Comparing text instead of values also fixes the key order and the absence of spaces.
  EXPECT_EQ(answer_text(probe), "{\"default\":\"" + server_->url() +
                                    "\",\"ok\":true,\"server\":\"" + server_->url() + "\"}");
}

TEST_F(AccountCommands, SignInStoresSessionAndSettings) {
  {
    std::lock_guard<std::mutex> lock(state_->store_mutex);
    // Two spaces, not an empty string, so that whitespace alone is shown to count as blank.
    state_->store.settings.server_url = "  ";
  }
  register_user("ann@example.com", "secret1");
  // The address has outer spaces and mixed case. The answer echoes it as typed, while the user
  // record, the session and last_email hold the trimmed lower-case form.
  Json answer = ok("login", login_args(" Ann@Example.COM ", "secret1"));
  EXPECT_EQ(answer["email"], " Ann@Example.COM ");  // as typed
  EXPECT_EQ(answer["server"], server_->url());
  EXPECT_FALSE(answer["token"].get<std::string>().empty());
  EXPECT_EQ(answer["user"]["email"], "ann@example.com");
  // The full key list is compared, so an extra field in the sign-in answer fails the test as much
  // as a missing one.
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "expires_at", "server", "settings", "token",
                                            "user"}));

  Json info = ok("session_info");
  EXPECT_EQ(info["email"], "ann@example.com");
  EXPECT_EQ(info["token"], answer["token"]);
  // A few seconds of slack cover the time between signing in and asking.
  EXPECT_NEAR(info["seconds_left"].get<double>(), 86400, 5);
  EXPECT_FALSE(info.contains("password"));

  Json settings = ok("get_settings");
  EXPECT_EQ(settings["last_email"], "ann@example.com");
  EXPECT_EQ(settings["server_url"], server_->url());  // blank became the default
  ASSERT_FALSE(settings["recent"].empty());
  std::string first = settings["recent"][0];
  // Only the part from the first bar onwards is compared, so whatever stands before it is free to
  // vary.
  EXPECT_EQ(first.substr(first.find('|')), "|登录成功");
  // Reading the file back shows that the sign-in wrote the settings to disk and did not just
  // change them in memory.
  std::ifstream in(data_dir_ / "settings.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto file = json::parse(ss.str());
  ASSERT_TRUE(file.ok());
  EXPECT_EQ((*file)["last_email"], "ann@example.com");
}

TEST_F(AccountCommands, FailedSignInLeavesEverythingAlone) {
  register_user("ann@example.com", "secret1");
  // A wrong password, an unknown account and a wrong captcha are one and the same refusal, and
  // the card shows it as such, never as an invalid session.
  Json bad_captcha = login_args("ann@example.com", "secret1");
  // Only the text is spoiled; the captcha id, email and password remain right, so the captcha
  // alone causes this refusal.
  bad_captcha["captcha_text"] = "x";
  for (const Json& args : {login_args("ann@example.com", "secret2"),
                           login_args("nobody@example.com", "secret1"), bad_captcha}) {
    EXPECT_EQ(err("login", args), "邮箱、密码或验证码错误") << args["email"];
  }
  EXPECT_TRUE(ok("session_info").is_null());
  // Registration ran before this, so the empty list shows that neither registering nor a refused
  // sign-in adds an entry.
  EXPECT_TRUE(ok("get_settings")["recent"].empty());
  {
    std::lock_guard<std::mutex> lock(state_->store_mutex);
    // A successful sign-in fills in the address only when it is blank; this one is set and must
    // survive.
    state_->store.settings.server_url = "http://kept.example";
  }
  ok("login", login_args("ann@example.com", "secret1"));
  EXPECT_EQ(ok("get_settings")["server_url"], "http://kept.example");
}

TEST_F(AccountCommands, ProfileRefreshAndSignOut) {
  EXPECT_EQ(err("refresh_profile"), "未登录");
  register_user("ann@example.com", "secret1");
  ok("login", login_args("ann@example.com", "secret1"));
  {
    std::lock_guard<std::mutex> lock(state_->session_mutex);
    // Planted so that the later match with the reply proves the refresh stored the new user, not
    // that the old one happened to be equal.
    state_->session->user = "stale";
  }
  Json reply = ok("refresh_profile");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(ok("session_info")["user"], reply["user"]);
  EXPECT_EQ(ok("logout"), (Json{{"ok", true}}));
  EXPECT_EQ(err("refresh_profile"), "未登录");
  EXPECT_EQ(kind("refresh_profile"), vt::ErrKind::not_signed_in);
}

TEST_F(AccountCommands, RefusedTokenAsksForSignInAgain) {
  register_user("ann@example.com", "secret1");
  ok("login", login_args("ann@example.com", "secret1"));
  {
    std::lock_guard<std::mutex> lock(state_->session_mutex);
    // Changed only in the app's memory, so the server receives a token it never issued.
    state_->session->token = "revoked";
  }
  // The server's own refusal text is kept in the brackets. It is the same text as for a wrong
  // password, but here it is wrapped because a session was in use.
  EXPECT_EQ(err("refresh_profile"), "登录状态已失效，请重新登录（邮箱、密码或验证码错误）");
  EXPECT_EQ(kind("refresh_profile"), vt::ErrKind::session_invalid);
  EXPECT_FALSE(ok("session_info").is_null());  // the session stays until the page signs out
}

TEST_F(AccountCommands, ExpiredSession) {
  register_user("ann@example.com", "secret1");
  ok("login", login_args("ann@example.com", "secret1"));
  // Ten seconds past the one-day lifetime of the session.
  g_offset = 86400 + 10;
  const std::string expired = "登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）";
  EXPECT_EQ(err("refresh_profile"), expired);
  EXPECT_EQ(err("change_password", {{"new_password", "whatever1"}}), expired);
  EXPECT_EQ(kind("refresh_profile"), vt::ErrKind::session_expired);
  // The new password is nine characters long, above the minimum of six, so expiry is the only
  // reason left for refusing.
  EXPECT_EQ(kind("change_password", {{"new_password", "whatever1"}}), vt::ErrKind::session_expired);
  Json info = ok("session_info");
  // About ten seconds overdue, yet the answer is 0: the remaining time does not go negative.
  EXPECT_EQ(info["seconds_left"], 0);
  // Signing in again replaces the expired session.
  g_offset = 0;
  ok("login", login_args("ann@example.com", "secret1"));
  EXPECT_TRUE(ok("refresh_profile")["ok"].get<bool>());
}

TEST_F(AccountCommands, SignInReplyRules) {
  register_user("ann@example.com", "secret1");
  const std::int64_t day = 86400;
  // Rows that expect a refusal leave the want fields at their defaults, since the loop moves on
  // after comparing the error.
  struct Case {
    const char* name;
    Json reply;
    std::string error;  // "" when the sign-in succeeds
    Json want_token = "", want_user = nullptr, want_settings = nullptr;
    std::int64_t want_expiry = 0;  // 0: a day from now
  };
  // A missing user or settings key is answered as an empty object, while an explicit null user
  // stays null.
  const Json empty = Json::object();
  // An expiry counts only if it is an integer that fits 64 signed bits: 1 and -5 are kept, but
  // 1.7e9 parses as floating point and 2^63 is one above the maximum, so both fall back to a day
  // from now. A token of the wrong type becomes an empty string, and ok must be a real boolean.
  const Case cases[] = {
      {"ok alone", {{"ok", true}}, "", "", empty, empty, 0},
      {"user null", {{"ok", true}, {"user", nullptr}, {"token", "t"}}, "", "t", nullptr, empty, 0},
      {"expiry 1", {{"ok", true}, {"session", {{"expires_at", 1}}}}, "", "", empty, empty, 1},
      {"expiry -5", {{"ok", true}, {"session", {{"expires_at", -5}}}}, "", "", empty, empty, -5},
      {"expiry with exponent",
       {{"ok", true}, {"session", {{"expires_at", 1.7e9}}}},
       "",
       "",
       empty,
       empty,
       0},
      {"expiry 2^63", Json::parse(R"({"ok":true,"session":{"expires_at":9223372036854775808}})"),
       "", "", empty, empty, 0},
      {"token not a string",
       {{"ok", true}, {"token", 5}, {"settings", {{"k", 1}}}},
       "",
       "",
       empty,
       {{"k", 1}},
       0},
      {"ok false", {{"ok", false}}, "登录失败"},
      {"ok false, empty error", {{"ok", false}, {"error", ""}}, ""},
      {"ok the string true", {{"ok", "true"}}, "登录失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = scripted(c.reply);
    Json args = login_args("ann@example.com", "secret1");
    // Has to follow login_args, whose captcha request goes to the ordinary server and could be
    // remembered.
    forget_server();
    args["server"] = fake->url();
    std::int64_t before = account::system_unix_secs();
    auto r = call("login", args);
    // The error text alone cannot mark a refusal, because one refused row expects an empty text.
    // The type check comes before get, which would throw on the string "true".
    if (!c.error.empty() || !c.reply["ok"].is_boolean() || !c.reply["ok"].get<bool>()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["token"], c.want_token);
    EXPECT_EQ((*r)["user"], c.want_user);
    EXPECT_EQ((*r)["settings"], c.want_settings);
    std::int64_t exp = (*r)["expires_at"];
    if (c.want_expiry == 0) {
      // The exact second of sign-in is unknown, so the expiry is bounded by clock readings taken
      // before and after the call.
      EXPECT_GE(exp, before + day);
      EXPECT_LE(exp, account::system_unix_secs() + day);
    } else {
      EXPECT_EQ(exp, c.want_expiry);
    }
    EXPECT_EQ(ok("session_info")["expires_at"], exp);
  }
  // An already expired session answers the expiry text at once; a negative one never expires.
  auto fake = scripted({{"ok", true}, {"session", {{"expires_at", 1}}}});
  Json args = login_args("ann@example.com", "secret1");
  forget_server();
  args["server"] = fake->url();
  // Signing in with a long-past expiry is itself accepted; the refusal comes only when the session
  // is used.
  ok("login", args);
  EXPECT_EQ(err("refresh_profile"), "登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）");
}

TEST_F(AccountCommands, ProfileReplyRules) {
  register_user("ann@example.com", "secret1");
  ok("login", login_args("ann@example.com", "secret1"));
  // The values from a real sign-in are the baseline that the first rows must leave untouched.
  Json user = ok("session_info")["user"];
  struct Case {
    const char* name;
    Json reply;
    std::string error;
    Json want_user, want_settings;
  };
  const Json settings = ok("session_info")["settings"];
  // The rows share one session and depend on their order. The second sets settings to null, and
  // the third sets the user to the admin role; later rows expect both to persist, which shows that
  // a refused refresh changes nothing. An absent key keeps the old value, an explicit null
  // overwrites it.
  const Case cases[] = {
      {"ok alone changes nothing", {{"ok", true}}, "", user, settings},
      {"settings null", {{"ok", true}, {"settings", nullptr}}, "", user, nullptr},
      {"user replaced",
       {{"ok", true}, {"user", {{"role", "admin"}}}},
       "",
       {{"role", "admin"}},
       nullptr},
      {"ok false", {{"ok", false}}, "刷新失败", {{"role", "admin"}}, nullptr},
      {"ok false with error",
       {{"ok", false}, {"error", "稍后再试"}},
       "稍后再试",
       {{"role", "admin"}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = scripted(c.reply);
    steer_session_to(fake->url());
    auto r = call("refresh_profile");
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.reply);  // answered unchanged
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
    Json info = ok("session_info");
    EXPECT_EQ(info["user"], c.want_user);
    EXPECT_EQ(info["settings"], c.want_settings);
  }
}

TEST_F(AccountCommands, ProfileReplyAfterSignOutUpdatesNothing) {
  register_user("ann@example.com", "secret1");
  ok("login", login_args("ann@example.com", "secret1"));
  StandIn slow(server_dir_, {"--fault", "/api/rpc=delay:400"});
  steer_session_to(slow.url());
  auto fut = start("refresh_profile", Json::object());
  // Gives the request time to leave with the session still present. The sign-out then lands at
  // about 100 ms, before the reply held back for 400 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ok("logout");
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = fut.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["ok"], true);                // still answered
  EXPECT_TRUE(ok("session_info").is_null());  // and no session came back
}

TEST_F(AccountCommands, SlowServerDoesNotHoldOtherCalls) {
  StandIn slow(server_dir_, {"--fault", "/api/captcha=stall"});
  forget_server();
  auto fut = start("captcha", Json{{"server", slow.url()}});
  // The task waits on the network; synchronous calls answer meanwhile.
  EXPECT_TRUE(ok("session_info").is_null());
  EXPECT_EQ(ok("logout"), (Json{{"ok", true}}));
  // A zero wait only asks whether the answer is there. It must still be pending, which proves the
  // calls above did not queue behind the stalled one.
  EXPECT_EQ(fut.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = fut.get();
  ASSERT_FALSE(r.ok());
  // Only the start of the message is compared, as the network reason after it may vary.
  EXPECT_EQ(r.error().rfind("网络请求失败：", 0), 0u) << r.error();
}

TEST_F(AccountCommands, PasswordChange) {
  register_user("ann@example.com", "secret1");
  ok("login", login_args("ann@example.com", "secret1"));
  // A refused change is a normal answer and still ends the session.
  Json refused = ok("change_password", {{"new_password", "123"}});
  EXPECT_EQ(refused, (Json{{"error", "新密码至少 6 位"}, {"ok", false}}));
  EXPECT_TRUE(ok("session_info").is_null());

  ok("login", login_args("ann@example.com", "secret1"));
  // The outer spaces belong to the password: afterwards the trimmed form is refused and only the
  // exact text signs in, unlike the email, which is trimmed.
  Json changed = ok("change_password", {{"new_password", " new secret "}});
  EXPECT_EQ(changed, (Json{{"ok", true}}));
  EXPECT_TRUE(ok("session_info").is_null());
  EXPECT_EQ(err("login", login_args("ann@example.com", "secret1")), "邮箱、密码或验证码错误");
  EXPECT_EQ(err("login", login_args("ann@example.com", "new secret")), "邮箱、密码或验证码错误");
  ok("login", login_args("ann@example.com", " new secret "));
}

TEST_F(AccountCommands, FailedPasswordChangeKeepsTheSession) {
  register_user("ann@example.com", "secret1");
  ok("login", login_args("ann@example.com", "secret1"));
  {
    // A reply that does not open, and a plain refusal, leave the session stored.
    StandIn bad_tag(server_dir_, {"--fault", "/api/rpc=badtag"});
    steer_session_to(bad_tag.url());
    // In contrast to a properly answered refusal, which ends the session, a reply that cannot be
    // opened is a command error and the user stays signed in.
    EXPECT_EQ(err("change_password", {{"new_password", "another1"}}), "认证失败");
    EXPECT_FALSE(ok("session_info").is_null());
    StandIn refuse(server_dir_, {"--fault", R"(/api/rpc=raw:200:{"error":"维护中"})"});
    steer_session_to(refuse.url());
    EXPECT_EQ(err("change_password", {{"new_password", "another1"}}), "维护中");
    EXPECT_FALSE(ok("session_info").is_null());
  }
  server_.reset();  // the server goes away
  std::string e = err("change_password", {{"new_password", "another1"}});
  // The session's own server is the only one tried, and named with the reason.
  EXPECT_EQ(e.rfind("无法连接服务器 http://127.0.0.1:", 0), 0u) << e;
  // The port differs between runs, so the address prefix and the network reason are checked
  // separately.
  EXPECT_NE(e.find("：网络请求失败："), std::string::npos) << e;
  EXPECT_FALSE(ok("session_info").is_null());
}

}  // namespace
}  // namespace vt::app
