// Server public-key forms, the key agreement and the captcha record.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"

#include "src/account/envelope.h"
#include "src/account/registration.h"

namespace vt::account {
namespace {

using Json = nlohmann::json;

// The x of a point and whether its y is odd, from the uncompressed form.
struct Parts {
  // 64 hex digits, ready to follow a one-byte prefix.
  std::string x_hex;
  // Decides between the prefixes 02 (even) and 03 (odd) of the compressed form.
  bool y_odd;
};
// Expects 65 bytes: the prefix, then x in bytes 1 to 32 and y in bytes 33 to 64. Numbers are
// big-endian, so the lowest bit of byte 64 tells whether y is odd.
Parts parts(const Bytes& uncompressed) {
  return {to_hex(uncompressed.data() + 1, 32), (uncompressed[64] & 1) != 0};
}

// An unreadable file gives an empty array, which the caller's check on the number of cases turns
// into a failure.
Json p256_vectors() {
  std::ifstream in(std::string(VT_ACCOUNT_FIXTURES) + "/envelope_vectors.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  return v.ok() ? (*v)["p256"] : Json::array();
}

// The hex must decode to exactly one key's length, as the copy checks no bounds.
SecretKey key_of(const std::string& hex) {
  SecretKey k;
  Bytes b = from_hex(hex).value();
  std::copy(b.begin(), b.end(), k.bytes.begin());
  return k;
}

// Vectors from plain integer arithmetic on the curve (make_vectors.py).
TEST(AccountRegistration, KeyAgreementKnownAnswers) {
  const Json cases = p256_vectors();
  ASSERT_EQ(cases.size(), 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["scalar"].get<std::string>());
    SecretKey scalar = key_of(c["scalar"]);
    EXPECT_EQ(p256_public_from_scalar(scalar), c["public"].get<std::string>());
    Bytes peer = from_hex(c["peer"].get<std::string>()).value();
    // The result is the bare x coordinate of the shared point; registration_key then turns it into
    // the key actually used.
    SecretKey shared = p256_shared_x(scalar, peer);
    EXPECT_EQ(to_hex(shared.data(), 32), c["shared_x"].get<std::string>());
    EXPECT_EQ(to_hex(registration_key(shared).data(), 32),
              c["registration_key"].get<std::string>());
    auto compressed = decode_p256_point(c["peer_compressed"].get<std::string>());
    ASSERT_TRUE(compressed.ok());
    EXPECT_EQ(to_hex(*compressed), c["peer"].get<std::string>());
    // The compact form carries x without the parity of y, so decoding may give the other root.
    // That is why it has its own expected point, while the compressed form must give back the peer
    // itself.
    auto compact = decode_p256_point(c["peer_compact"].get<std::string>());
    ASSERT_TRUE(compact.ok());
    EXPECT_EQ(to_hex(*compact), c["peer_compact_point"].get<std::string>());
  }
}

TEST(AccountRegistration, PublicKeyForms) {
  P256KeyPair pair = p256_generate();
  Parts p = parts(pair.public_key);
  std::string full = to_hex(pair.public_key);
  std::string compressed = (p.y_odd ? "03" : "02") + p.x_hex;
  // For one x the two roots are y and p - y. As p is odd, one is even and the other odd, so the
  // other prefix names a valid but different point.
  std::string wrong_parity = (p.y_odd ? "02" : "03") + p.x_hex;
  struct Case {
    const char* name;
    std::string hex;
    std::string want;  // "same", "other" (the point with the other y), or an error text
  };
  std::string upper = full;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string off_curve = full;
  // x stays and y changes, so the pair no longer satisfies the curve equation.
  off_curve.back() = off_curve.back() == '0' ? '1' : '0';
  // Text that is not whole bytes of hex gets the format error; text that decodes but gives no
  // usable point gets the invalid-key error. Empty text belongs to the second group, since it
  // decodes to no bytes.
  const Case cases[] = {
      {"uncompressed", full, "same"},
      {"uncompressed upper-case", upper, "same"},
      {"compressed", compressed, "same"},
      {"compressed other parity", wrong_parity, "other"},
      {"129 digits", full.substr(1), "服务器公钥格式错误"},
      {"not hex", "zz" + full.substr(2), "服务器公钥格式错误"},
      {"first byte 07", "07" + full.substr(2), "服务器公钥无效"},
      {"empty", "", "服务器公钥无效"},
      {"point at infinity", "00", "服务器公钥无效"},
      {"off the curve", off_curve, "服务器公钥无效"},
      {"04 with 33 bytes", "04" + p.x_hex, "服务器公钥无效"},
      {"x above the prime", "02" + std::string(64, 'f'), "服务器公钥无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_p256_point(c.hex);
    if (c.want == "same" || c.want == "other") {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(parts(*r).x_hex, p.x_hex);
      // The line above has fixed x, so a difference here for the "other" row comes from y.
      EXPECT_EQ(to_hex(*r) == full, c.want == "same");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST(AccountRegistration, CompactFormTakesTheSmallerRoot) {
  P256KeyPair pair = p256_generate();
  Parts p = parts(pair.public_key);
  // Prefix 05 is followed by x alone, so the decoder has to choose a root by rule. The roots add
  // up to p: with a small prime of 23 and roots 7 and 16, it would take 7.
  auto r = decode_p256_point("05" + p.x_hex);
  ASSERT_TRUE(r.ok()) << r.error();
  // Both candidates share x; the chosen y is at most p - y, i.e. below the other root.
  Bytes y(r->begin() + 33, r->end());
  // Asks for the parity the result does not have, which gives the second root for the same x.
  auto other = decode_p256_point(((r->at(64) & 1) ? "02" : "03") + p.x_hex);
  ASSERT_TRUE(other.ok());
  Bytes y2(other->begin() + 33, other->end());
  EXPECT_LT(y, y2);  // big-endian byte order is numeric order
}

// Each agree_p256 call makes its own key pair and returns the public half with the shared x. The
// server reaches the same x from its scalar and that public half.
TEST(AccountRegistration, KeyAgreementIsSymmetric) {
  P256KeyPair server = p256_generate();
  KeyAgreement a = agree_p256(server.public_key);
  KeyAgreement b = agree_p256(server.public_key);
  EXPECT_NE(a.public_key, b.public_key);  // fresh every time
  // One prefix byte and two coordinates of 32 bytes each.
  EXPECT_EQ(a.public_key.size(), 65u);
  EXPECT_EQ(a.public_key[0], 0x04);
  EXPECT_EQ(p256_shared_x(server.scalar, a.public_key), a.shared_x);
  EXPECT_EQ(p256_shared_x(server.scalar, b.public_key), b.shared_x);
  EXPECT_FALSE(a.shared_x == b.shared_x);
}

// Missing text fields become empty strings and a missing expires_at becomes 0, but a field that is
// present keeps its value, even null. png_base64 is what follows the last comma of image: "a,b,"
// gives an empty string, "abc" is taken whole, and an image that is not a string gives an empty
// string.
TEST(AccountRegistration, CaptchaRecord) {
  struct Case {
    const char* name;
    // A braced list becomes a Json object when each element is a pair starting with a string,
    // which is how the rows below are written.
    Json reply, want;
  };
  const Case cases[] = {
      {"id and data URL",
       {{"ok", true}, {"id", "c1"}, {"image", "data:image/png;base64,iVBORw0K"}},
       {{"debug_code", ""},
        {"expires_at", 0},
        {"id", "c1"},
        {"image", "data:image/png;base64,iVBORw0K"},
        {"png_base64", "iVBORw0K"}}},
      {"ok alone",
       {{"ok", true}},
       {{"debug_code", ""}, {"expires_at", 0}, {"id", ""}, {"image", ""}, {"png_base64", ""}}},
      {"null id stays null",
       {{"ok", true}, {"id", nullptr}, {"expires_at", 99}, {"debug_code", "1234"}},
       {{"debug_code", "1234"},
        {"expires_at", 99},
        {"id", nullptr},
        {"image", ""},
        {"png_base64", ""}}},
      {"no comma",
       {{"ok", true}, {"image", "abc"}},
       {{"debug_code", ""},
        {"expires_at", 0},
        {"id", ""},
        {"image", "abc"},
        {"png_base64", "abc"}}},
      {"trailing comma",
       {{"ok", true}, {"image", "a,b,"}},
       {{"debug_code", ""}, {"expires_at", 0}, {"id", ""}, {"image", "a,b,"}, {"png_base64", ""}}},
      {"image a number",
       {{"ok", true}, {"image", 5}},
       {{"debug_code", ""}, {"expires_at", 0}, {"id", ""}, {"image", 5}, {"png_base64", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole records are compared, so an extra key fails as well; ok, for one, must not be carried
    // over from the reply.
    EXPECT_EQ(captcha_from_reply(c.reply), c.want);
  }
}

}  // namespace
}  // namespace vt::account
