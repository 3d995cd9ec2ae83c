// The transport's pure helpers: body preview, lossy UTF-8, status texts, server input rules.

#include <gtest/gtest.h>

#include "src/account/http.h"
#include "src/account/server_choice.h"

namespace vt::account {
namespace {

// Checks that the transport's helpers turn raw text, bytes and status numbers into exact strings.
// The table-driven tests pass each row to one helper and name the row through SCOPED_TRACE if the
// comparison fails. The builder below makes the long inputs and expected texts, so that a limit
// such as 160 characters is stated by count.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AccountTransport, BodyPreview) {
  struct Case {
    const char* name;
    std::string text, want;
  };
  const Case cases[] = {
      {"empty", "", "<空响应>"},
      {"blanks are kept", "   ", "   "},
      {"short", "oops", "oops"},
      {"160 ASCII kept whole", repeat("a", 160), repeat("a", 160)},
      {"161 ASCII cut", repeat("a", 161), repeat("a", 160)},
      {"200 Chinese characters give 160 (480 bytes)", repeat("错", 200), repeat("错", 160)},
      {"four-byte scalars count once", repeat("\U0001F600", 170), repeat("\U0001F600", 160)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_preview(c.text), c.want);
  }
  // The limit counts code points, not bytes: 错 takes three bytes in UTF-8, so 160 of them make
  // 480.
  EXPECT_EQ(body_preview(repeat("错", 200)).size(), 480u);
}

TEST(AccountTransport, Utf8Lossy) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // U+FFFD in UTF-8. One mark stands for a whole sequence that began well and broke off, such as
  // E9 94 before z; bytes that cannot form a valid start get one each, so ED A0 80 gives three.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"valid text unchanged", "ok 错 \U0001F600", "ok 错 \U0001F600"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"truncated three-byte", "a\xE9\x94z", "a" + r + "z"},
      {"overlong", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"cut at end", "\xF0\x9F\x98", r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.in), c.want);
  }
}

TEST(AccountTransport, StatusText) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(502), "502 Bad Gateway");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(AccountTransport, ServerInputNormalisation) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"host with slash and blanks", "  acct.example.org/ ", "http://acct.example.org"},
      {"https keeps scheme", "https://acct.example.org/", "https://acct.example.org"},
      {"capital scheme gets prefixed", "HTTP://acct.example.org", "http://HTTP://acct.example.org"},
      {"three slashes go", "http://h:1///", "http://h:1"},
      {"blanks only", " \u3000\t", ""},
      {"slashes only", "///", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalise_server_input(c.in), c.want);
  }
}

}  // namespace
}  // namespace vt::account
