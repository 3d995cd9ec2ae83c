// The settings: the strict reader, the written form and the activity list.

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "src/store/settings.h"

namespace vt::store {
namespace {

using nlohmann::json;
using vt::testing::read_text;
using vt::testing::TempDir;

// Pins how settings travel between text, JSON values and the settings.json file, and how the
// activity list inside them grows. Text and values go through separate readers that apply the same
// field rules, but only the text reader can say where it stopped. Results are flattened to one
// string, so a success and an error message are compared in the same way. The later tests fill a
// Store by hand, with its own clock or data folder, and check what recording or saving leaves
// behind.
const std::string kFull =
    R"({"server_url":"http://s","last_email":"a@b","recent":["1|x"],"grid":false,"snap":true})";

std::string describe(const Settings& s) {
  std::string r = s.server_url + "|" + s.last_email + "|" + std::to_string(s.recent.size()) + "|" +
                  (s.grid ? "grid" : "nogrid") + "|" + (s.snap ? "snap" : "nosnap");
  return r;
}

// All five keys are required, in any order. The error column is where reading stopped: a missing
// key is noticed at the closing brace, a repeated one at the end of its second key.
TEST(ParseSettings, AllFiveKeysStrictly) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The columns count bytes from 1. kFull is 86 bytes long, so the x appended to it is reported at
  // column 87. With both server_url and last_email absent, the first in field order is named.
  const Case cases[] = {
      {"full", kFull, "http://s|a@b|1|nogrid|snap"},
      {"any order and white space",
       " \n{\"snap\":false,\"grid\":true,\"recent\":[],\"last_email\":\"\",\"server_url\":\"\"}"
       "\r\n",
       "||0|grid|nosnap"},
      {"unknown key skipped",
       R"({"theme":{"a":[1]},"server_url":"u","last_email":"","recent":[],"grid":true,"snap":true})",
       "u||0|grid|snap"},
      {"missing snap", R"({"server_url":"u","last_email":"e","recent":[],"grid":true})",
       "error: missing field `snap` at line 1 column 59"},
      {"first missing key in field order", R"({"grid":true,"snap":true})",
       "error: missing field `server_url` at line 1 column 25"},
      {"repeated grid",
       R"({"server_url":"u","last_email":"","recent":[],"grid":true,"grid":false,"snap":true})",
       "error: duplicate field `grid` at line 1 column 64"},
      {"grid not a boolean",
       R"({"server_url":"u","last_email":"","recent":[],"grid":1,"snap":true})",
       "error: invalid type: integer `1`, expected a boolean at line 1 column 54"},
      {"recent holds a number",
       R"({"server_url":"u","last_email":"","recent":["a",2],"grid":true,"snap":true})",
       "error: invalid type: integer `2`, expected a string at line 1 column 49"},
      {"text after the object", kFull + "x", "error: trailing characters at line 1 column 87"},
      {"byte-order mark", "\xEF\xBB\xBF" + kFull, "error: expected value at line 1 column 1"},
      {"null", "null", "error: invalid type: null, expected struct Settings at line 1 column 4"},
      {"empty", "", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parse_settings(c.text);
    EXPECT_EQ(s ? describe(*s) : "error: " + s.error(), c.want);
  }
}

// A json value carries no text positions, so the messages end before the "at line" part. Repeated
// keys have no case here because a parsed object holds each key once.
TEST(SettingsFromValue, SameRulesWithoutPositions) {
  struct Case {
    const char* name;
    json value;
    std::string want;
  };
  const Case cases[] = {
      {"full", json::parse(kFull), "http://s|a@b|1|nogrid|snap"},
      {"without recent",
       json::parse(R"({"server_url":"u","last_email":"","grid":true,"snap":true})"),
       "error: missing field `recent`"},
      {"string", json("x"), "error: invalid type: string \"x\", expected struct Settings"},
      {"recent not a list",
       json::parse(R"({"server_url":"u","last_email":"","recent":{},"grid":true,"snap":true})"),
       "error: invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = settings_from_value(c.value);
    EXPECT_EQ(s ? describe(*s) : "error: " + s.error(), c.want);
  }
}

TEST(SettingsText, FieldOrderAndEmptyList) {
  // The expected texts are joined by literal concatenation, so VT_DEFAULT_SERVER_URL must be a
  // string literal and must need no JSON escaping.
  Settings s = default_settings();
  EXPECT_EQ(s.server_url, VT_DEFAULT_SERVER_URL);
  EXPECT_EQ(settings_to_pretty_json(s), "{\n  \"server_url\": \"" VT_DEFAULT_SERVER_URL
                                        "\",\n  \"last_email\": \"\",\n  \"recent\": [],\n"
                                        "  \"grid\": true,\n  \"snap\": true\n}");
  s.recent = {"2|b", "1|a"};
  s.grid = false;
  EXPECT_EQ(settings_to_pretty_json(s), "{\n  \"server_url\": \"" VT_DEFAULT_SERVER_URL
                                        "\",\n  \"last_email\": \"\",\n  \"recent\": [\n"
                                        "    \"2|b\",\n    \"1|a\"\n  ],\n"
                                        "  \"grid\": false,\n  \"snap\": true\n}");
  // The pages see the keys in byte order.
  EXPECT_EQ(
      settings_to_json(s).dump(),
      R"({"grid":false,"last_email":"","recent":["2|b","1|a"],"server_url":")" VT_DEFAULT_SERVER_URL
      R"(","snap":true})");
}

// A new entry is the clock's seconds, a bar and the message. Only the first bar separates, so a
// message may contain bars itself, and a negative clock is written as 0.
TEST(RecordActivity, PutsTheNewestFirstAndCutsAtSixty) {
  struct Case {
    const char* name;
    std::size_t before;
    std::int64_t now;
    std::string message;
    std::size_t want_size;
    std::string want_first;
    std::string want_last;
  };
  // With 60 entries, old0 to old59, the insertion makes 61 and the cut drops old59, leaving old58
  // last. With 100 entries the same cut to 60 again ends at old58.
  const Case cases[] = {
      {"empty list", 0, 1700000000, "新建库 A", 1, "1700000000|新建库 A", "1700000000|新建库 A"},
      {"message with a bar", 1, 5, "a|b", 2, "5|a|b", "old0"},
      {"clock before 1970", 0, -30, "x", 1, "0|x", "0|x"},
      {"full list drops the oldest", 60, 9, "m", 60, "9|m", "old58"},
      {"long list from a file is cut", 100, 9, "m", 60, "9|m", "old58"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    for (std::size_t i = 0; i < c.before; ++i)
      store.settings.recent.push_back("old" + std::to_string(i));
    // The clock captures a copy of the time, so each case runs at a fixed moment.
    const std::int64_t now = c.now;
    store.clock = [now] { return now; };
    record_activity(store, c.message);
    ASSERT_EQ(store.settings.recent.size(), c.want_size);
    EXPECT_EQ(store.settings.recent.front(), c.want_first);
    EXPECT_EQ(store.settings.recent.back(), c.want_last);
  }
}

TEST(SaveSettingsFile, WritesAndReportsFailure) {
  TempDir dir;
  Store store;
  store.data_dir = dir.path();
  store.settings = default_settings();
  ASSERT_TRUE(save_settings_file(store).ok());
  EXPECT_EQ(read_text(dir.path() / "settings.json"), settings_to_pretty_json(store.settings));

  // A directory at the target's name makes the save fail without touching permissions, which would
  // not stop a test run as root.
  std::filesystem::remove(dir.path() / "settings.json");
  std::filesystem::create_directory(dir.path() / "settings.json");
  auto failed = save_settings_file(store);
  ASSERT_FALSE(failed.ok());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the system text open.
  EXPECT_EQ(failed.error().rfind("保存设置失败: ", 0), 0u) << failed.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "settings.json"));
}

}  // namespace
}  // namespace vt::store
