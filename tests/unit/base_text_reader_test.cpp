// The pull reader for typed text decoders, exercised with a small workspace-like record set:
// Workspace {libraries: [Library]}, Library {name (required), cells: [Cell]},
// Cell {name (required), views: map of free values}.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"

namespace vt::json {
namespace {

struct Cell {
  std::string name;
  std::map<std::string, Json> views;
};
struct Library {
  std::string name;
  std::vector<Cell> cells;
};
struct Workspace {
  std::vector<Library> libraries;
};

Result<Cell> read_cell(TextReader& r) {
  Cell cell;
  VT_CHECK(read_record(r, "Cell", {{"name", true}, {"views"}}, [&](std::size_t field) -> Status {
    if (field == 0) {
      VT_TRY(cell.name, r.read_string());
      return ok_status();
    }
    return read_map(r, [&](std::string kind) -> Status {
      VT_TRY(Json v, r.read_value());
      cell.views[std::move(kind)] = std::move(v);
      return ok_status();
    });
  }));
  return cell;
}

Result<Library> read_library(TextReader& r) {
  Library lib;
  VT_CHECK(read_record(r, "Library", {{"name", true}, {"cells"}}, [&](std::size_t field) -> Status {
    if (field == 0) {
      VT_TRY(lib.name, r.read_string());
      return ok_status();
    }
    return read_array(r, [&]() -> Status {
      VT_TRY(Cell c, read_cell(r));
      lib.cells.push_back(std::move(c));
      return ok_status();
    });
  }));
  return lib;
}

Result<Workspace> parse_ws(std::string_view text) {
  TextReader r(text);
  Workspace ws;
  VT_CHECK(read_record(r, "Workspace", {{"libraries"}}, [&](std::size_t) -> Status {
    return read_array(r, [&]() -> Status {
      VT_TRY(Library lib, read_library(r));
      ws.libraries.push_back(std::move(lib));
      return ok_status();
    });
  }));
  VT_CHECK(r.finish());
  return ws;
}

TEST(TextReader, RecordErrorsWithPositions) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"wrong list type", R"({"libraries": 5})",
       "invalid type: integer `5`, expected a sequence at line 1 column 15"},
      {"wrong list type, longer number", R"({"libraries": 5.25 })",
       "invalid type: floating point `5.25`, expected a sequence at line 1 column 18"},
      {"wrong record type", R"({"libraries": ["lib"]})",
       "invalid type: string \"lib\", expected struct Library at line 1 column 20"},
      {"top-level type", "true",
       "invalid type: boolean `true`, expected struct Workspace at line 1 column 4"},
      {"map where list", R"({"libraries": {}})",
       "invalid type: map, expected a sequence at line 1 column 14"},
      {"missing name after brace", R"({"libraries": [{"cells": []}]})",
       "missing field `name` at line 1 column 28"},
      {"missing name multi-line", "{\"libraries\": [\n  {\"cells\": [{\"name\": \"c\"}]\n  }\n]}",
       "missing field `name` at line 3 column 3"},
      {"duplicate field", R"({"libraries": [], "libraries": []})",
       "duplicate field `libraries` at line 1 column 29"},
      {"duplicate field before colon", R"({"libraries": [], "libraries" : []})",
       "duplicate field `libraries` at line 1 column 30"},
      {"name not a string", R"({"libraries": [{"name": 7}]})",
       "invalid type: integer `7`, expected a string at line 1 column 25"},
      {"views null", R"({"libraries": [{"name": "a", "cells": [{"name": "c", "views": null}]}]})",
       "invalid type: null, expected a map at line 1 column 66"},
      {"positional library too short", "[[[]]]",
       "invalid length 0, expected struct Library with 2 elements at line 1 column 4"},
      {"positional element too many", "[[], 1]", "trailing characters at line 1 column 6"},
      {"positional trailing comma", "[[], ]", "trailing comma at line 1 column 6"},
      {"positional open", "[[]", "EOF while parsing a list at line 1 column 3"},
      {"unknown key still checked", R"({"x": [1,], "libraries": []})",
       "trailing comma at line 1 column 10"},
      {"second value", R"({"libraries": []} {})", "trailing characters at line 1 column 19"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"missing colon", R"({"libraries" []})", "expected `:` at line 1 column 14"},
      {"too deep in a view",
       R"({"libraries":[{"name":"a","cells":[{"name":"c","views":{"v":)" + std::string(122, '[') +
           std::string(122, ']') + "}}]}]}",
       "recursion limit exceeded at line 1 column 182"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_ws(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(TextReader, ReadsBothFormsAndSkipsUnknownKeys) {
  auto ws = parse_ws(R"(
    {"zz": {"deep": [1, {"a": null}]},
     "libraries": [
       {"name": "lib", "extra": 1, "cells": [
          {"views": {"b": 1, "a": {"y": 1, "x": 2}, "b": 2}, "name": "c1"},
          ["c2"],
          ["c3", {"rf": [1.5, -0.0, "中"]}]]},
       ["solo"],
       ["two", []],
       {"name": "lib"}]}  )");
  ASSERT_TRUE(ws.ok()) << ws.error();
  ASSERT_EQ(ws->libraries.size(), 4u);
  const Library& lib = ws->libraries[0];
  EXPECT_EQ(lib.name, "lib");
  ASSERT_EQ(lib.cells.size(), 3u);
  EXPECT_EQ(lib.cells[0].name, "c1");
  // A view kind given twice keeps the later value.
  EXPECT_EQ(write_compact(lib.cells[0].views.at("b")), "2");
  EXPECT_EQ(write_compact(lib.cells[0].views.at("a")), R"({"x":2,"y":1})");
  EXPECT_TRUE(lib.cells[1].views.empty());
  EXPECT_EQ(write_compact(lib.cells[2].views.at("rf")), R"([1.5,-0.0,"中"])");
  EXPECT_EQ(ws->libraries[1].name, "solo");
  EXPECT_TRUE(ws->libraries[1].cells.empty());
  EXPECT_EQ(ws->libraries[3].name, "lib");

  // A skipped member is checked for form only: its numbers' range and its escapes' code points
  // do not matter, while a kept view value must read as a value.
  auto skipped = parse_ws(R"({"x": [1e400, "\uDC00"], "libraries": []})");
  EXPECT_TRUE(skipped.ok()) << skipped.error();
  auto kept = parse_ws(R"({"libraries": [["l", [["c", {"v": [1e400]}]]]]})");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error(), "number out of range at line 1 column 40");

  for (const char* empty : {"{}", "[]", R"({"libraries": []})", " [ [ ] ] "}) {
    SCOPED_TRACE(empty);
    auto e = parse_ws(empty);
    ASSERT_TRUE(e.ok()) << e.error();
    EXPECT_TRUE(e->libraries.empty());
  }
}

TEST(TextReader, TypedScalars) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  auto show = [](const auto& r) {
    if (!r.ok()) return r.error();
    if constexpr (std::is_same_v<std::decay_t<decltype(r.value())>, std::string>) {
      return r.value();
    } else if constexpr (std::is_same_v<std::decay_t<decltype(r.value())>, double>) {
      return format_double(r.value());
    } else {
      return std::to_string(r.value());
    }
  };
  auto f64 = [&](const char* t) {
    TextReader r(t);
    return show(r.read_f64());
  };
  auto u64 = [&](const char* t) {
    TextReader r(t);
    return show(r.read_u64());
  };
  auto i64 = [&](const char* t) {
    TextReader r(t);
    return show(r.read_i64());
  };
  auto boolean = [&](const char* t) {
    TextReader r(t);
    return show(r.read_bool());
  };
  auto str = [&](const char* t) {
    TextReader r(t);
    return show(r.read_string());
  };
  const Case cases[] = {
      {"f64 integer", f64("3"), "3.0"},
      {"f64 fraction", f64(" 2.5"), "2.5"},
      {"f64 from null", f64("null"), "invalid type: null, expected f64 at line 1 column 4"},
      {"u64 negative", u64("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"u64 fraction", u64("2.5"),
       "invalid type: floating point `2.5`, expected u64 at line 1 column 3"},
      {"u64 largest", u64("18446744073709551615"), "18446744073709551615"},
      {"i64 too large", i64("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"i64 smallest", i64("-9223372036854775808"), "-9223372036854775808"},
      {"bool", boolean("false"), "0"},
      {"bool from string", boolean("\"true\""),
       "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {"string from sequence", str("[1]"),
       "invalid type: sequence, expected a string at line 1 column 0"},
      {"string from bad literal", str("nil"), "expected ident at line 1 column 2"},
      {"string at end", str(" "), "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(TextReader, PeekAndPositionsAcrossLines) {
  TextReader r("[\n  true, \"x\",\n  {\"k\": 1}]");
  ASSERT_TRUE(r.begin_array().ok());
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.peek().value(), TextReader::Kind::kBool);
  EXPECT_TRUE(r.read_bool().value());
  EXPECT_EQ(r.position().line, 2u);
  EXPECT_EQ(r.position().column, 6u);
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.read_string().value(), "x");
  ASSERT_TRUE(r.next_element().value());
  EXPECT_EQ(r.peek().value(), TextReader::Kind::kObject);
  EXPECT_EQ(r.invalid_type("a string").text,
            "invalid type: map, expected a string at line 3 column 2");
  ASSERT_TRUE(r.begin_object().ok());
  EXPECT_EQ(r.depth(), 2);
  std::string key;
  ASSERT_TRUE(r.next_key(key).value());
  EXPECT_EQ(key, "k");
  EXPECT_EQ(r.peek().value(), TextReader::Kind::kNumber);
  EXPECT_EQ(r.error("custom").text, "custom at line 3 column 8");
  ASSERT_TRUE(r.skip_value().ok());
  EXPECT_FALSE(r.next_key(key).value());
  EXPECT_FALSE(r.next_element().value());
  EXPECT_EQ(r.depth(), 0);
  EXPECT_TRUE(r.finish().ok());
}

TEST(TextReader, UnreadMemberValuesAreSkippedAndChecked) {
  std::string key;
  TextReader ok(R"({"a": [1, {"b": 2}], "c": true})");
  ASSERT_TRUE(ok.begin_object().ok());
  ASSERT_TRUE(ok.next_key(key).value());
  EXPECT_EQ(key, "a");
  ASSERT_TRUE(ok.next_key(key).value());
  EXPECT_EQ(key, "c");
  EXPECT_TRUE(ok.read_bool().value());
  EXPECT_FALSE(ok.next_key(key).value());
  EXPECT_TRUE(ok.finish().ok());

  TextReader bad(R"({"a": [1,], "c": true})");
  ASSERT_TRUE(bad.begin_object().ok());
  ASSERT_TRUE(bad.next_key(key).value());
  auto next = bad.next_key(key);
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error(), "trailing comma at line 1 column 10");
}

TEST(TextReader, StepsOutsideAContainerAreErrors) {
  TextReader r("1");
  std::string key;
  EXPECT_FALSE(r.next_element().ok());
  EXPECT_FALSE(r.next_key(key).ok());
  EXPECT_FALSE(r.end_array().ok());
  EXPECT_EQ(r.read_u64().value(), 1u);
  EXPECT_TRUE(r.finish().ok());
}

TEST(ParseKeepingText, KeptValuesAsTextTheRestAsParse) {
  struct Case {
    const char* name;
    std::string text;
    std::string want_kept;  // text of `doc`, or "-" when absent
  };
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  const Case cases[] = {
      {"object value", R"({"a":1, "doc" : {"x":[1,2.5,"s"]} ,"b":"t"})", R"({"x":[1,2.5,"s"]})"},
      {"later key wins", R"({"doc":[1],"a":null,"doc":"two","a":3})", R"("two")"},
      {"absent", R"({"a":{"doc":1}})", "-"},
      {"scalar", R"({"doc":-0.5e3})", "-0.5e3"},
      // Near the ends of the range: the largest finite magnitudes, and underflow to zero.
      {"range ends", R"({"doc":[1.7976931348623157e308,0.1e309,1e-400,-5e-324,1e+00300]})",
       "[1.7976931348623157e308,0.1e309,1e-400,-5e-324,1e+00300]"},
      {"deepest allowed below the top", "{\"doc\":" + deep + "}", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_keeping_text(c.text, {"doc"});
    ASSERT_TRUE(got.ok()) << got.error();
    auto whole = parse(c.text);
    ASSERT_TRUE(whole.ok());
    Json rest = *whole;
    rest.erase("doc");
    EXPECT_EQ(got->value, rest);
    if (c.want_kept == "-") {
      EXPECT_TRUE(got->texts.empty());
      continue;
    }
    ASSERT_EQ(got->texts.size(), 1u);
    EXPECT_EQ(got->texts[0].first, "doc");
    EXPECT_EQ(got->texts[0].second, c.want_kept);
    EXPECT_EQ(*parse(got->texts[0].second), (*whole)["doc"]);
  }
}

TEST(ParseKeepingText, ErrorsAreThoseOfParse) {
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  const std::string texts[] = {
      R"({"doc":{"x":1e999}})",  // out of range inside the kept value
      R"({"doc":[2e308]})",
      R"({"doc":[-0.000000000000000000000000000000000001e345]})",
      "{\"doc\":[1" + std::string(400, '0') + "]}",  // an integer too large for a double
      R"({"doc":{"x":1,}})",                         // syntax inside the kept value
      R"({"doc":[1,2] "a":1})",                      // missing comma after it
      R"({"doc":[]} x)",                             // trailing characters
      R"({"a":1e999,"doc":[]})",                     // a fault in a built value
      "{\"doc\":" + too_deep + "}",                  // nesting counted from the top
      R"({"doc":"\ud800"})",                         // a lone surrogate
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    auto whole = parse(text);
    ASSERT_FALSE(whole.ok());
    auto got = parse_keeping_text(text, {"doc"});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), whole.error());
  }
  // skip_value checks only the form of a number; check_value also its range.
  TextReader skip("1e999"), check("1e999");
  EXPECT_TRUE(skip.skip_value().ok());
  EXPECT_EQ(check.check_value().error(), parse("1e999").error());
}

TEST(ParseKeepingText, NotAnObjectIsParsedWhole) {
  for (const char* text : {"[1,{\"doc\":2}]", "null", " \"doc\" "}) {
    SCOPED_TRACE(text);
    auto got = parse_keeping_text(text, {"doc"});
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->value, *parse(text));
    EXPECT_TRUE(got->texts.empty());
  }
}

// A large array of objects whose texts hold the bytes the runs are split and joined by:
// brackets, braces, escaped quotes, commas (before a brace too when `brace_after_comma`, where a
// guessed start, a comma before the brace that starts the first element, may fall inside a
// text); over a mebibyte from 20,000 elements on.
std::string tricky_array(int count, bool brace_after_comma = false) {
  std::string text = "[";
  for (int k = 0; k < count; ++k) {
    if (k) text += k % 3 ? "," : " ,\n ";
    text += R"({"id":"e)" + std::to_string(k) + R"(","s":")";
    if (k % 4 == 0) {
      text += brace_after_comma ? R"(a,{\"b\":[1,{]})" : R"(a, [\"b\":{1,]})";
    } else if (k % 4 == 1) {
      text += brace_after_comma ? R"(,{,{,[)" : R"(,[,},[)";
    } else {
      text += "plain";
    }
    text += R"(","v":[)" + std::to_string(k) + R"(,[{"q":null},)" + std::to_string(k) + ".5]]}";
  }
  return text + "]";
}

// The elements as one reader reads them.
std::vector<Json> read_in_one(std::string_view text) {
  std::vector<Json> out;
  TextReader r(text);
  EXPECT_TRUE(read_array(r, [&]() -> Status {
                VT_TRY(Json v, r.read_value());
                out.push_back(std::move(v));
                return ok_status();
              }).ok());
  return out;
}

// `array` as the member "doc" of an object with a member after it that a reader goes on to read.
std::string inside_object(const std::string& array) {
  return R"({"doc":)" + array + R"(,"after":[true]})";
}

// Moves a reader of inside_object's text to the array.
void enter_doc(TextReader& r) {
  ASSERT_TRUE(r.begin_object().ok());
  std::string key;
  ASSERT_TRUE(r.next_key(key).value());
}

// Starts guessed inside a text fail to join: the runs are then not used and the cursor has not
// moved, or, where every guess held, they give what one reader gives.
TEST(ReadArrayAtOnce, GuessesInsideTextsAreNotTaken) {
  const std::string array = tricky_array(30000, true);
  const std::vector<Json> want = read_in_one(array);
  for (std::size_t blocks : {2u, 5u, 9u}) {
    SCOPED_TRACE(blocks);
    TextReader r(array);
    std::vector<std::vector<Json>> runs(blocks);
    auto used = read_array_at_once(r, blocks, 1024, [&](TextReader& e, std::size_t run) -> Status {
      VT_TRY(Json v, e.read_value());
      runs[run].push_back(std::move(v));
      return ok_status();
    });
    if (!used) {
      EXPECT_EQ(r.offset(), 0u);
      continue;
    }
    std::vector<Json> got;
    for (std::size_t b = 0; b < *used; ++b) got.insert(got.end(), runs[b].begin(), runs[b].end());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(r.finish().ok());
  }
}

TEST(ReadArrayAtOnce, RunsJoinAsOneReaderReads) {
  const std::string array = tricky_array(30000);
  ASSERT_GT(array.size(), std::size_t{1} << 20);
  const std::vector<Json> want = read_in_one(array);
  for (std::size_t blocks : {2u, 3u, 7u, 16u}) {
    SCOPED_TRACE(blocks);
    const std::string text = inside_object(array);
    TextReader r(text);
    ASSERT_NO_FATAL_FAILURE(enter_doc(r));
    std::string key;
    std::vector<std::vector<Json>> runs(blocks);
    auto used = read_array_at_once(r, blocks, 1024, [&](TextReader& e, std::size_t run) -> Status {
      VT_TRY(Json v, e.read_value());
      runs[run].push_back(std::move(v));
      return ok_status();
    });
    ASSERT_TRUE(used.has_value());
    EXPECT_GE(*used, 2u);
    std::vector<Json> got;
    for (std::size_t b = 0; b < *used; ++b) got.insert(got.end(), runs[b].begin(), runs[b].end());
    EXPECT_EQ(got, want);
    ASSERT_TRUE(r.next_key(key).value());
    EXPECT_EQ(key, "after");
    EXPECT_EQ(r.read_value().value(), Json::array({true}));
    EXPECT_FALSE(r.next_key(key).value());
    EXPECT_TRUE(r.finish().ok());
  }
}

// A fault anywhere, a text too short or not an array leaves the cursor where it was, for the one
// reader to read it (and name the fault).
TEST(ReadArrayAtOnce, FaultsLeaveTheCursor) {
  const std::string good = tricky_array(30000);
  // Where an element starts, past a third and past a half of the text.
  const std::size_t third = good.find("},{", good.size() / 3) + 2;
  const std::size_t half = good.find("},{", good.size() / 2) + 2;
  const std::string too_deep = std::string(127, '[') + std::string(127, ']');
  const std::string texts[] = {
      good.substr(0, good.size() - 1) + ",]",  // trailing comma
      good.substr(0, good.size() - 1),         // no closing bracket
      good.substr(0, half) + "x," + good.substr(half),
      good.substr(0, third) + R"({"a":1e999},)" + good.substr(third),
      good.substr(0, half) + too_deep + "," + good.substr(half),  // a level too deep
      "[1,2,3]",                                                  // below the size asked for
      R"({"a":[1,2]})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    ReadOptions options;
    options.check_skipped_values = true;
    TextReader r(text, options);
    auto used =
        read_array_at_once(r, 5, 1024, [](TextReader& e, std::size_t) { return e.check_value(); });
    EXPECT_FALSE(used.has_value());
    EXPECT_EQ(r.offset(), 0u);
    // The one reader then gives what parse gives.
    auto whole = parse(text);
    Status one = r.check_value();
    if (one.ok()) one = r.finish();
    ASSERT_EQ(one.ok(), whole.ok());
    if (!whole.ok()) {
      EXPECT_EQ(one.error(), whole.error());
    }
  }
}

// The counts of the runs are those the read then meets, for every number of runs, inside an
// object too, and the reader is left where it was.
TEST(CountArrayAtOnce, CountsWhatTheRunsRead) {
  for (bool brace_after_comma : {false, true}) {
    const std::string array = tricky_array(30000, brace_after_comma);
    for (std::size_t blocks : {2u, 3u, 7u, 16u}) {
      SCOPED_TRACE(blocks);
      const std::string text = inside_object(array);
      TextReader r(text);
      ASSERT_NO_FATAL_FAILURE(enter_doc(r));
      const std::size_t at = r.offset();
      auto counts = count_array_at_once(r, blocks, 1024);
      EXPECT_EQ(r.offset(), at);
      std::vector<std::size_t> read(blocks, 0);
      auto used = read_array_at_once(r, blocks, 1024, [&](TextReader& e, std::size_t run) {
        ++read[run];
        return e.skip_value();
      });
      if (!used) continue;  // a guess inside a text: the read is not used, whatever was counted
      ASSERT_TRUE(counts.has_value());
      ASSERT_EQ(counts->size(), *used);
      read.resize(*used);
      EXPECT_EQ(*counts, read);
    }
  }
}

// No counts where the read does not try (one run, a short text, no array, an empty one) or the
// text ends before the array does; counts of a broken text are not to be trusted, only refuted.
TEST(CountArrayAtOnce, NothingWhereTheReadDoesNotTryOrTheArrayIsOpen) {
  const std::string array = tricky_array(30000);
  const std::string padded_empty = "[" + std::string(4096, ' ') + "]";
  struct Case {
    std::string text;
    std::size_t blocks;
  };
  const Case cases[] = {
      {array, 1},
      {"[1,2,3]", 4},
      {R"({"a":)" + array + "}", 4},
      {padded_empty, 4},
      {array.substr(0, array.size() - 1), 4},  // no closing bracket
      {array.substr(0, array.size() - 1) + "}", 4},
  };
  for (const Case& c : cases) {
    TextReader r(c.text);
    EXPECT_FALSE(count_array_at_once(r, c.blocks, 1024).has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(r.offset(), 0u);
  }
}

// The Rss of the mapping that holds `at` (kB), from /proc/self/smaps.
// Under AddressSanitizer the pages given back stay counted in the mapping's resident size (seen
// in its build, not understood yet); what is read is checked there all the same.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kGivenBackPagesLeave = false;
#else
constexpr bool kGivenBackPagesLeave = true;
#endif

long mapping_rss_kb(const void* at) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  const auto addr = reinterpret_cast<std::uintptr_t>(at);
  while (std::getline(in, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(' ') > line.find('-')) {
      inside = addr >= lo && addr < hi;
      continue;
    }
    long kb = 0;
    if (inside && std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) return kb;
  }
  return -1;
}

// A given text (anonymous memory) has the pages its count and last read pass given back, the
// read filling again what the count gave back just ahead of its runs; a check leaves it whole,
// and a read that must start over fills it again first, so that the one reader meets the text
// as it was.
TEST(GivenText, PassedPagesAreGivenBackAndFilledAgainWhenRead) {
  const std::string array = tricky_array(200000);
  ASSERT_GT(array.size(), std::size_t{8} << 20);
  void* at =
      mmap(nullptr, array.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(at, MAP_FAILED);
  char* base = static_cast<char*>(at);
  const std::string_view text(base, array.size());
  std::size_t filled = 0, wholes = 0;
  auto fill = [&](std::size_t from, std::size_t size) {
    ASSERT_LE(from + size, array.size());
    std::copy(array.begin() + from, array.begin() + from + size, base + from);
    filled += size;
    wholes += from == 0 && size == array.size();
  };
  fill(0, array.size());
  const long before = mapping_rss_kb(at);
  EXPECT_GT(before, static_cast<long>(array.size() / 1024 * 9 / 10));
  set_given_text(text, fill);
  auto read = [&](bool give_back, std::size_t fail_at, std::vector<std::vector<Json>>& runs) {
    std::size_t seen = 0;
    TextReader r(text);
    return read_array_at_once(
        r, 4, 1024,
        [&](TextReader& e, std::size_t run) -> Status {
          VT_TRY(Json v, e.read_value());
          // An element that fails may be read again: the fault stays with the element.
          if (run == 3 && seen + 1 == fail_at) return Err("late fault");
          seen += run == 3 ? 1 : 0;
          runs[run].push_back(std::move(v));
          return ok_status();
        },
        give_back);
  };
  auto count = [&] {
    TextReader counter(text);
    return count_array_at_once(counter, 4, 1024, true).has_value();
  };

  // A check reads it all and leaves it resident and whole.
  std::vector<std::vector<Json>> checked(4);
  ASSERT_TRUE(read(false, 0, checked).has_value());
  EXPECT_GT(mapping_rss_kb(at), before * 9 / 10);
  EXPECT_EQ(filled, array.size());

  // A count gives it back; a last read that fails late gives the text back whole to the one
  // reader.
  ASSERT_TRUE(count());
  if (kGivenBackPagesLeave) {
    EXPECT_LT(mapping_rss_kb(at), before / 8);
  }
  std::vector<std::vector<Json>> failed(4);
  EXPECT_FALSE(read(true, 20000, failed).has_value());
  EXPECT_EQ(wholes, 2u);
  EXPECT_EQ(text, array);

  // After a count, the last read fills each run just ahead of its reader and gives back all but
  // a page or so at each run's ends.
  ASSERT_TRUE(count());
  filled = 0;
  std::vector<std::vector<Json>> runs(4);
  auto used = read(true, 0, runs);
  ASSERT_TRUE(used.has_value());
  EXPECT_EQ(wholes, 2u);
  EXPECT_GE(filled, array.size() * 9 / 10);
  if (kGivenBackPagesLeave) {
    EXPECT_LT(mapping_rss_kb(at), before / 8);
  }
  std::vector<Json> got;
  for (std::size_t b = 0; b < *used; ++b) got.insert(got.end(), runs[b].begin(), runs[b].end());
  EXPECT_EQ(got, read_in_one(array));
  // Filled whole again on request, once, and only when something was given back since.
  refill_given_text();
  refill_given_text();
  EXPECT_EQ(wholes, 3u);
  EXPECT_EQ(text, array);
  set_given_text({}, nullptr);
  munmap(at, array.size());
}

// The read after a count that gave its pages back cuts the runs the count counted, wherever a
// run's first comma falls against a page (the count keeps what the read's guess of the runs
// looks at); and it reads an element far longer than the text it keeps filled ahead, reading it
// again with more filled.
TEST(GivenText, TheReadAfterACountMeetsItsRunsAndLongElements) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string small = tricky_array(400);
  const std::string middle = tricky_array(100000);
  const std::size_t half = middle.find("},{", middle.size() / 2) + 2;
  const std::string long_element =
      middle.substr(0, half) + "\"" + std::string(6 << 20, 'x') + "\"," + middle.substr(half);
  const std::size_t room = long_element.size() + page;
  void* at = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(at, MAP_FAILED);
  char* base = static_cast<char*>(at);
  std::string source;
  auto fill = [&](std::size_t from, std::size_t size) {
    std::copy(source.begin() + from, source.begin() + from + size, base + from);
  };
  // The runs (elements of each) the count finds, and those the read meets after it.
  auto count_and_read = [&](const std::string& text, std::vector<std::size_t>& counted,
                            std::vector<std::size_t>& read) {
    source = text;
    fill(0, text.size());
    const std::string_view given(base, text.size());
    set_given_text(given, fill);
    TextReader counter(given);
    auto counts = count_array_at_once(counter, 4, 1024, true);
    TextReader r(given);
    read.assign(4, 0);
    auto used = read_array_at_once(
        r, 4, 1024,
        [&](TextReader& e, std::size_t run) -> Status {
          VT_CHECK(e.check_value());
          ++read[run];
          return ok_status();
        },
        true);
    set_given_text({}, nullptr);
    counted = counts ? *counts : std::vector<std::size_t>();
    read.resize(used ? *used : 0);
  };
  std::vector<std::size_t> counted, read;
  for (std::size_t pad = 0; pad < page; ++pad) {
    count_and_read(std::string(pad, ' ') + small, counted, read);
    ASSERT_EQ(counted.size(), 4u) << pad;
    ASSERT_EQ(read, counted) << pad;
  }
  count_and_read(long_element, counted, read);
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read, counted);
  munmap(at, room);
}

// Large kept arrays are checked on several readers: the same kept text, the same errors.
TEST(ParseKeepingText, LargeKeptValues) {
  const std::string array = tricky_array(30000);
  const std::string ok_text = R"({"a":1,"doc":{"cell":"c","shapes":)" + array + R"(,"n":[]}})";
  auto got = parse_keeping_text(ok_text, {"doc"});
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->texts.size(), 1u);
  EXPECT_EQ(got->texts[0].second.size(), ok_text.size() - 14);
  EXPECT_EQ(got->value, Json({{"a", 1}}));
  // The kept array stands three deep: an element may nest 124 more, not 125.
  const std::string deepest = std::string(124, '[') + std::string(124, ']');
  const std::string too_deep = std::string(125, '[') + std::string(125, ']');
  const std::size_t half = array.find("},{", array.size() / 2) + 2;
  const std::string deep_text =
      R"({"doc":{"shapes":)" + array.substr(0, half) + deepest + "," + array.substr(half) + "}}";
  auto deep_kept = parse_keeping_text(deep_text, {"doc"});
  ASSERT_TRUE(deep_kept.ok()) << deep_kept.error();
  EXPECT_EQ(deep_kept->texts.at(0).second.size(), deep_text.size() - 8);
  const std::string bad[] = {
      R"({"doc":{"shapes":)" + array.substr(0, array.size() - 1) + R"(,1e999]}})",
      R"({"doc":{"shapes":)" + array.substr(0, half) + R"("\ud800",)" + array.substr(half) + "}}",
      R"({"doc":{"shapes":)" + array.substr(0, half) + too_deep + "," + array.substr(half) + "}}",
  };
  for (const std::string& text : bad) {
    auto whole = parse(text);
    ASSERT_FALSE(whole.ok());
    auto kept = parse_keeping_text(text, {"doc"});
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error(), whole.error());
  }
}

}  // namespace
}  // namespace vt::json
