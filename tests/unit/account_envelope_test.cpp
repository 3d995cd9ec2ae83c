// Known answers of the envelope, computed independently by tests/fixtures/account/make_vectors.py
// (Python's hashlib and hmac), and the edge cases of sealing, opening and the JSON form.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "src/account/envelope.h"

namespace vt::account {
namespace {

using Json = nlohmann::json;

// The fixture file is read on the first call and kept for the whole run, so the tests share one
// parsed tree and must not change it. EXPECT is used because ASSERT needs a void function. A file
// that won't open gives empty text, which fails to parse, records a failure and leaves an empty
// object.
const Json& vectors() {
  static const Json v = [] {
    std::ifstream in(std::string(VT_ACCOUNT_FIXTURES) + "/envelope_vectors.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = json::parse(ss.str());
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? parsed.value() : Json::object();
  }();
  return v;
}

// Hex in the fixtures lets a message or password hold bytes that a JSON string could not carry.
// The value is taken without a check, so this is for fixture text known to be hex.
Bytes hex(const Json& v) { return from_hex(v.get<std::string>()).value(); }
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
// The hex must decode to exactly the size of a key: std::copy checks no bounds, and a shorter
// value would fill just the front of the array.
SecretKey key_of(const Json& v) {
  SecretKey k;
  Bytes b = hex(v);
  std::copy(b.begin(), b.end(), k.bytes.begin());
  return k;
}
// Keys are compared as hex so that a failed check prints both values in the form the fixtures use.
std::string hex_of(const SecretKey& k) { return to_hex(k.data(), k.size()); }

// A changed label or count also breaks the known answers below; this test then points to the
// cause.
TEST(AccountEnvelope, ProtocolConstantsAreTheBuildDefaults) {
  // The vectors were made with these; a deployment that changes them regenerates the vectors.
  EXPECT_EQ(kAccountLabel, "veltrane-a1:");
  EXPECT_EQ(kRegistrationLabel, "veltrane-reg-v1:");
  EXPECT_EQ(kKeystreamLabel, "ks");
  EXPECT_EQ(kTagLabel, "tag");
  EXPECT_EQ(kKdfIterations, 600000u);
}

TEST(AccountEnvelope, HmacKnownAnswers) {
  // Without this check an empty list would skip the loop and the test would pass having compared
  // nothing.
  ASSERT_FALSE(vectors()["hmac"].empty());
  for (const auto& c : vectors()["hmac"]) {
    SecretKey k = key_of(c["key"]);
    EXPECT_EQ(hex_of(hmac_sha256(k, str(hex(c["msg"])))), c["mac"].get<std::string>());
  }
}

TEST(AccountEnvelope, NormaliseEmailMatchesUnicodeLowerCase) {
  ASSERT_FALSE(vectors()["normalise"].empty());
  for (const auto& c : vectors()["normalise"]) {
    SCOPED_TRACE(c["input"].get<std::string>());
    EXPECT_EQ(normalise_email(c["input"].get<std::string>()), c["want"].get<std::string>());
  }
  // Final sigma after a capital alpha, the ordinary sigma alone, dotted capital I in two.
  EXPECT_EQ(normalise_email("\u0391\u03a3@x"), "\u03b1\u03c2@x");
  // Being the last letter before the @ is not enough for the final form: sigma must also follow a
  // letter, and here none comes before it.
  EXPECT_EQ(normalise_email("\u03a3@x"), "\u03c3@x");
  EXPECT_EQ(normalise_email("\u0130@x"), "i\u0307@x");
}

TEST(AccountEnvelope, AccountKeyKnownAnswers) {
  // The checks after the loop pick rows by index up to v[7], so both the number and the order of
  // the fixture rows matter.
  ASSERT_EQ(vectors()["account_key"].size(), 8u);
  for (const auto& c : vectors()["account_key"]) {
    std::string email = c["email"].get<std::string>();
    SCOPED_TRACE(email + " / " + c["password_hex"].get<std::string>());
    SecretKey k = derive_account_key(email, str(hex(c["password_hex"])),
                                     c["iterations"].get<std::uint32_t>());
    EXPECT_EQ(hex_of(k), c["key"].get<std::string>());
  }
  // These checks compare fixture rows with each other. They say something about the code because
  // the loop above has already matched derive_account_key to each row.
  const auto& v = vectors()["account_key"];
  // Blanks and capitals in the address give the same key; in the password they do not.
  EXPECT_EQ(v[0]["key"], v[1]["key"]);
  EXPECT_NE(v[0]["key"], v[2]["key"]);
  EXPECT_NE(v[0]["key"], v[3]["key"]);
  // A password over 64 bytes keys HMAC through its digest.
  EXPECT_EQ(v[5]["key"], v[6]["key"]);
  // The build's own count is the default.
  EXPECT_EQ(hex_of(derive_account_key("alice@example.com", "correct horse")),
            v[7]["key"].get<std::string>());
}

TEST(AccountEnvelope, SlotKeyKnownAnswers) {
  for (const auto& c : vectors()["slot_key"]) {
    SCOPED_TRACE(c["slice"].dump());
    // The account key comes from the fixture and not from derive_account_key, so a fault in the
    // password step cannot show up here as a slot key failure.
    SecretKey k = derive_slot_key(key_of(c["account_key"]), c["email"].get<std::string>(),
                                  c["slice"].get<std::uint64_t>());
    EXPECT_EQ(hex_of(k), c["key"].get<std::string>());
  }
}

TEST(AccountEnvelope, KeystreamUsesLittleEndianCounterAndCutsTheLastBlock) {
  const auto& blocks = vectors()["keystream_blocks"];
  ASSERT_EQ(blocks.size(), 2u);
  // One key and nonce serve both blocks, so the two fixture rows must share them and differ just
  // in the counter.
  SecretKey k = key_of(blocks[0]["key"]);
  Bytes nonce = hex(blocks[0]["nonce"]);
  // XOR of zeros is the keystream itself: 33 bytes are block 0 and the first byte of block 1.
  Bytes ks = keystream_xor(k, nonce, Bytes(33, 0));
  // Two hex digits are one byte, giving 32 + 1 = 33 bytes in all. A counter of zero looks the same
  // in either byte order, so it is the byte from block 1 that shows the order is right.
  std::string want =
      blocks[0]["block"].get<std::string>() + blocks[1]["block"].get<std::string>().substr(0, 2);
  EXPECT_EQ(to_hex(ks), want);
  EXPECT_TRUE(keystream_xor(k, nonce, {}).empty());
}

TEST(AccountEnvelope, SealWithNonceKnownAnswersAndOpen) {
  for (const auto& c : vectors()["seal"]) {
    SCOPED_TRACE(c["plain"].get<std::string>());
    SecretKey k = key_of(c["key"]);
    // Passing the nonce in makes the result repeatable; seal picks its own, so its output could
    // not be compared with stored values.
    SealedBox box = seal_with_nonce(k, hex(c["nonce"]), str(hex(c["plain"])));
    EXPECT_EQ(box.n, c["nonce"].get<std::string>());
    EXPECT_EQ(box.d, c["d"].get<std::string>());
    EXPECT_EQ(box.t, c["t"].get<std::string>());
    // The box just compared with the fixture is opened again, so sealing and opening are both tied
    // to the same outside answer and not merely to each other.
    auto opened = open_sealed(k, box.n, box.d, box.t);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(to_hex(*opened), c["plain"].get<std::string>());
  }
}

TEST(AccountEnvelope, SealIsFreshEveryTime) {
  SecretKey k = derive_slot_key(SecretKey{}, "a@b", 1);
  SealedBox a = seal(k, "same text");
  SealedBox b = seal(k, "same text");
  EXPECT_NE(a.n, b.n);
  // Key and text are the same in both calls, so a different ciphertext shows that the nonce feeds
  // the keystream.
  EXPECT_NE(a.d, b.d);
  EXPECT_NE(a.t, b.t);
  // 32 hex digits are 16 bytes, the length open_sealed requires of both nonce and tag.
  EXPECT_EQ(a.n.size(), 32u);
  EXPECT_EQ(a.t.size(), 32u);
  // Empty text gives an empty ciphertext but still a full tag, so opening it succeeds with no
  // bytes and is not an error.
  SealedBox empty = seal(k, "");
  EXPECT_EQ(empty.d, "");
  auto opened = open_sealed(k, empty.n, empty.d, empty.t);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());
}

TEST(AccountEnvelope, OpenSealedChecksInOrder) {
  SecretKey k = derive_slot_key(SecretKey{}, "a@b", 7);
  SealedBox box = seal(k, "{\"ok\":true}");
  std::string bad_last = box.t;
  // The new digit is chosen to differ from the old one, whatever the random nonce made it.
  // Changing the last digit catches a comparison that stops before the end of the tag.
  bad_last.back() = bad_last.back() == '0' ? '1' : '0';
  auto upper = [](std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    const char* name;
    std::string n, d, t;
    std::string want;  // error text, or "" for success
  };
  // Apart from the last row, each failing row spoils one field and leaves the other two good, so
  // the error can come from that field alone. The 32 letters g have the right length, which leaves
  // the digits as the reason for refusal.
  const Case cases[] = {
      {"upper-case hex opens", upper(box.n), upper(box.d), upper(box.t), ""},
      {"three-digit nonce", "abc", box.d, box.t, "nonce 格式错误"},
      {"non-hex nonce", std::string(32, 'g'), box.d, box.t, "nonce 格式错误"},
      {"odd ciphertext", box.n, box.d + "0", box.t, "密文格式错误"},
      {"non-hex tag", box.n, box.d, "zz" + box.t.substr(2), "tag 格式错误"},
      {"15-byte nonce", box.n.substr(2), box.d, box.t, "nonce/tag 长度错误"},
      {"17-byte nonce", box.n + "00", box.d, box.t, "nonce/tag 长度错误"},
      {"15-byte tag", box.n, box.d, box.t.substr(2), "nonce/tag 长度错误"},
      {"tag differs in its last byte", box.n, box.d, bad_last, "认证失败"},
      // The nonce is checked before the ciphertext and the tag.
      {"first failure wins", "abc", "x", "y", "nonce 格式错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_sealed(k, c.n, c.d, c.t);
    if (c.want.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(str(*r), "{\"ok\":true}");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

// Follows a request from end to end: address and password give the account key, that key and the
// minute give the slot key, and the slot key seals the payload that goes into the envelope.
TEST(AccountEnvelope, FullRequestKnownAnswer) {
  const auto& c = vectors()["envelope"][0];
  SecretKey ak = derive_account_key(c["email"].get<std::string>(), c["password"].get<std::string>(),
                                    c["iterations"].get<std::uint32_t>());
  std::uint64_t ts = c["ts"].get<std::uint64_t>();
  // Integer division gives the whole minute, so 119 falls in slice 1 and 120 in slice 2.
  SecretKey slot = derive_slot_key(ak, c["email"].get<std::string>(), ts / 60);
  Json payload{
      {"op", "login"}, {"version", "1.0.1"}, {"captcha_text", "AB12"}, {"captcha_id", "c1"}};
  std::string text = json::write_compact(payload);
  // Ciphertext and tag depend on each byte of this text, so it is checked first. Json keeps object
  // keys sorted, which puts captcha_id first although op is written first above.
  EXPECT_EQ(text, c["payload"].get<std::string>());
  SealedBox box = seal_with_nonce(slot, hex(c["nonce"]), text);
  // The fields are filled by position, and n, d and t are all strings, so swapping two of them
  // would still compile.
  Envelope e{1, normalise_email(c["email"].get<std::string>()), ts, box.n, box.d, box.t};
  EXPECT_EQ(e.u, c["u"].get<std::string>());
  EXPECT_EQ(box.d, c["d"].get<std::string>());
  EXPECT_EQ(box.t, c["t"].get<std::string>());
  // Keys in byte order in the compact text.
  EXPECT_EQ(json::write_compact(envelope_to_json(e)),
            "{\"d\":\"" + box.d + "\",\"n\":\"" + box.n + "\",\"t\":\"" + box.t +
                "\",\"ts\":" + std::to_string(ts) + ",\"u\":\"" + e.u + "\",\"v\":1}");
}

TEST(AccountEnvelope, RegistrationKeyKnownAnswer) {
  const auto& c = vectors()["registration_key"][0];
  SecretKey shared = key_of(c["shared_x"]);
  // The shared x is the HMAC key and the label is the message; swapping the two would give another
  // key.
  EXPECT_EQ(hex_of(hmac_sha256(shared, kRegistrationLabel)), c["key"].get<std::string>());
}

// An envelope may be an object, with unknown keys ignored, or an array of exactly six values. A
// repeated field has to be noticed during reading, since a finished Json object holds one value
// per key.
TEST(AccountEnvelope, EnvelopeReading) {
  struct Case {
    const char* name;
    const char* text;
    const char* want_error;  // nullptr: reads as v=1 u="a" ts=5 n="b" d="c" t="d"
  };
  // 256 is one more than the 8 bits of v can hold, and -1 is below the range of the unsigned ts,
  // so both must be refused and not wrapped round.
  const Case cases[] = {
      {"object", R"({"v":1,"u":"a","ts":5,"n":"b","d":"c","t":"d"})", nullptr},
      {"any order, extra key", R"({"x":[1],"t":"d","d":"c","n":"b","ts":5,"u":"a","v":1})",
       nullptr},
      {"array in field order", R"([1,"a",5,"b","c","d"])", nullptr},
      {"ts twice", R"({"v":1,"u":"a","ts":5,"ts":6,"n":"b","d":"c","t":"d"})",
       "duplicate field `ts`"},
      {"missing t", R"({"v":1,"u":"a","ts":5,"n":"b","d":"c"})", "missing field `t`"},
      {"five values", R"([1,"a",5,"b","c"])", "struct Envelope with 6 elements"},
      {"seven values", R"([1,"a",5,"b","c","d","e"])", "invalid length 7"},
      {"v too large", R"({"v":256,"u":"a","ts":5,"n":"b","d":"c","t":"d"})", "u8"},
      {"negative ts", R"({"v":1,"u":"a","ts":-1,"n":"b","d":"c","t":"d"})", "invalid"},
      {"u not a string", R"({"v":1,"u":3,"ts":5,"n":"b","d":"c","t":"d"})",
       "invalid type: integer `3`"},
      {"a string", R"("envelope")", "struct Envelope"},
      {"null", "null", "struct Envelope"},
      {"field names are exact", R"({"V":1,"u":"a","ts":5,"n":"b","d":"c","t":"d"})",
       "missing field `v`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = envelope_from_text(c.text);
    if (!c.want_error) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->v, 1);
      EXPECT_EQ(r->u, "a");
      EXPECT_EQ(r->ts, 5u);
      EXPECT_EQ(r->n, "b");
      EXPECT_EQ(r->d, "c");
      EXPECT_EQ(r->t, "d");
    } else {
      ASSERT_FALSE(r.ok());
      // The expected text need only appear somewhere in the error, so the wording around it may
      // change without breaking the test.
      EXPECT_NE(r.error().find(c.want_error), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace vt::account
