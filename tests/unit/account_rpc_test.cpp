// The rules of the remote call's reply: plain errors, relogin texts, envelope form, version,
// the three slices, reflected requests.

#include <gtest/gtest.h>

#include "base/json.h"
#include "src/account/envelope.h"
#include "src/account/rpc.h"

namespace vt::account {
namespace {

using Json = nlohmann::json;

constexpr const char* kEmail = "bob@example.com";

const SecretKey& key() {
  static const SecretKey k = derive_account_key(kEmail, "pw", 10);
  return k;
}

// A reply sealed by the server side: ts as given, keyed for `slice`.
Json sealed_reply(std::uint64_t ts, std::uint64_t slice, const std::string& plain,
                  Bytes nonce = random_nonce()) {
  SealedBox box = seal_with_nonce(derive_slot_key(key(), kEmail, slice), nonce, plain);
  return envelope_to_json(Envelope{1, kEmail, ts, box.n, box.d, box.t});
}

const std::string kRequestNonce(32, 'f');

TEST(AccountRpc, PlainErrorReplies) {
  using vt::ErrKind;
  struct Case {
    const char* name;
    Json reply;
    std::string want;
    ErrKind kind;
  };
  const Case cases[] = {
      {"relogin true",
       {{"error", "令牌过期"}, {"relogin", true}},
       "登录状态已失效，请重新登录（令牌过期）",
       ErrKind::session_invalid},
      {"relogin absent", {{"error", "令牌过期"}}, "令牌过期", ErrKind::server_refused},
      {"relogin 1", {{"error", "令牌过期"}, {"relogin", 1}}, "令牌过期", ErrKind::server_refused},
      {"relogin \"true\"",
       {{"error", "令牌过期"}, {"relogin", "true"}},
       "令牌过期",
       ErrKind::server_refused},
      {"error a number", {{"error", 5}}, "服务器拒绝请求", ErrKind::server_rejected},
      {"account missing inside the text",
       {{"error", "该账号不存在"}},
       "登录状态已失效，请重新登录（该账号不存在）",
       ErrKind::session_invalid},
      {"the refused credential",
       {{"error", "邮箱、密码或验证码错误"}},
       "邮箱、密码或验证码错误",
       ErrKind::credentials_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_rpc_reply(c.reply, kEmail, key(), kRequestNonce);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
    // Callers and the page act on the kind, given here where the server's words enter.
    EXPECT_EQ(r.error_kind(), c.kind);
  }
}

TEST(AccountRpc, MalformedReplies) {
  auto check = [](const Json& reply, const std::string& starts, const std::string& contains) {
    auto r = open_rpc_reply(reply, kEmail, key(), kRequestNonce);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(starts, 0), 0u) << r.error();
    EXPECT_NE(r.error().find(contains), std::string::npos) << r.error();
  };
  // error beside ts is read as an envelope and misses its other fields.
  check({{"error", "x"}, {"ts", 5}}, "响应格式错误: ", "missing field `v`");
  check(nullptr, "响应格式错误: ", "struct Envelope");
  check("text", "响应格式错误: ", "struct Envelope");
  Json v2 = sealed_reply(600, 10, "{\"ok\":true}");
  v2["v"] = 2;
  check(v2, "协议版本不支持", "");
}

TEST(AccountRpc, SlicesAroundTheReplyTime) {
  struct Case {
    const char* name;
    std::uint64_t ts, slice;
    bool opens;
  };
  const Case cases[] = {
      {"same minute", 6000, 100, true},
      {"minute before", 6000, 99, true},
      {"minute after", 6000, 101, true},
      {"two minutes after", 6000, 102, false},
      {"two minutes before", 6000, 98, false},
      {"ts below 60 tries 0, 0, 1", 59, 1, true},
      {"ts below 60, slice 2 fails", 59, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_rpc_reply(sealed_reply(c.ts, c.slice, "{\"ok\":true,\"n\":1}"), kEmail, key(),
                            kRequestNonce);
    if (c.opens) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ((*r)["n"], 1);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "认证失败");
    }
  }
}

TEST(AccountRpc, DamagedRepliesFailAuthentication) {
  Json good = sealed_reply(6000, 100, "{\"ok\":true}");
  Json bad_n = good, short_t = good, bad_t = good;
  bad_n["n"] = "zz";
  short_t["t"] = good["t"].get<std::string>().substr(2);
  std::string t = good["t"];
  t[0] = t[0] == '0' ? '1' : '0';
  bad_t["t"] = t;
  for (const Json& reply : {bad_n, short_t, bad_t, sealed_reply(6000, 100, "not json")}) {
    auto r = open_rpc_reply(reply, kEmail, key(), kRequestNonce);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "认证失败");
  }
}

TEST(AccountRpc, AnyNonceLengthAndAnyAddressOpen) {
  // A 12-byte nonce opens; the reply's `u` is compared with nothing.
  Json reply = sealed_reply(6000, 100, "[1,2]", Bytes(12, 7));
  reply["u"] = "someone-else@example.com";
  auto r = open_rpc_reply(reply, kEmail, key(), kRequestNonce);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json::parse("[1,2]"));
  // Upper-case hex opens too.
  Json upper = sealed_reply(6000, 100, "null");
  for (const char* f : {"n", "d", "t"}) {
    std::string s = upper[f];
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    upper[f] = s;
  }
  auto u = open_rpc_reply(upper, kEmail, key(), kRequestNonce);
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_TRUE(u->is_null());
}

TEST(AccountRpc, ReflectedRequestIsRefused) {
  // The request itself, sent back: same nonce, same keys, so it would otherwise open.
  Bytes nonce = random_nonce();
  Json echoed = sealed_reply(6000, 100, "{\"op\":\"login\"}", nonce);
  auto r = open_rpc_reply(echoed, kEmail, key(), to_hex(nonce));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "认证失败");
  // The same reply under another request nonce opens.
  EXPECT_TRUE(open_rpc_reply(echoed, kEmail, key(), kRequestNonce).ok());
}

}  // namespace
}  // namespace vt::account
