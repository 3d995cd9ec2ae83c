/*
 * Pins the JSON layer to exact texts in both directions: the values the reader accepts, the
 * message and position when it refuses, and the bytes the writer puts out. Record descriptions go
 * through a text writer and a tree builder, whose results must agree. Reader and writer are
 * checked against each other and against nlohmann's own parser. The decoder tests take finished
 * values and check type errors, missing or surplus fields and the order in which fields are met.
 * The last tests build large answers piece by piece; their text is held in the value unless a
 * VerbatimSink alive at that time takes it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>

#include "base/json.h"
#include "base/json_record.h"

namespace vt::json {
namespace {

// A record declared out of byte order, with a key above ASCII and every kind of field.
struct Sample {
  double b = 0;
  std::string a;
  std::vector<std::string> list;
  double z = 0;
  double wide = 0;
};
// Keys are written in byte order whatever the order here: "Z" (0x5A), "a", "b", "list", then the
// key that starts with 0xC3. A key need not resemble its member, as wide under "Z" shows.
constexpr auto kSampleRecord =
    record(field("b", &Sample::b), field("a", &Sample::a), field("list", &Sample::list),
           field("\xC3\xA9t\xC3\xA9", &Sample::z), field("Z", &Sample::wide));

// One writer appends straight to a string, the other builds a tree that is then written. The rows
// hold what could set them apart: default values, escapes, a byte that is not UTF-8, NaN,
// infinity, minus zero and the extremes of double.
TEST(JsonRecord, BothWritersFollowOneDescription) {
  const Sample cases[] = {
      {},
      {1.5, "x\"y\\\n", {"p", "\xFF"}, NAN, INFINITY},
      {-0.0, "中文", {}, 1e300, 5e-324},
  };
  for (const Sample& c : cases) {
    std::string text;
    append_record<kSampleRecord>(text, c);
    EXPECT_EQ(text, write_compact(record_json<kSampleRecord>(c)));
  }
  std::string text;
  append_record<kSampleRecord>(text, Sample{2, "t", {"u"}, NAN, 3});
  // Spelled out in full because the comparison above would also pass if both writers were wrong in
  // the same way.
  EXPECT_EQ(text, "{\"Z\":3.0,\"a\":\"t\",\"b\":2.0,\"list\":[\"u\"],\"\xC3\xA9t\xC3\xA9\":null}");
  // An empty list must come out as [], not as null or as an absent key.
  EXPECT_TRUE(record_json<kSampleRecord>(Sample{}).at("list").is_array());
}

// Records made one at a time inside another: views of texts, of [name, number] pairs and of
// a list of texts, and a nested list whose records are made as each is written.
struct Leaf {
  // Leaf owns nothing: both members are views, so the texts and pairs behind them must live until
  // the record has been written.
  std::string_view name;
  std::span<const std::pair<std::string, double>> pairs;
};
constexpr auto kLeafRecord = record(field("pairs", &Leaf::pairs), field("name", &Leaf::name));
struct Branch {
  std::span<const std::string> tags;
  // Holds no records itself: size gives their number, at(i) makes record i on demand, and
  // written(i) is called once that record is done.
  RecordList<kLeafRecord, Leaf> leaves;
};
constexpr auto kBranchRecord =
    record(field("tags", &Branch::tags), field("leaves", &Branch::leaves));

TEST(JsonRecord, NestedListsAreMadeAndReleasedOneRecordAtATime) {
  const std::vector<std::string> names = {"a", "\"q\"", "中"};
  const std::vector<std::pair<std::string, double>> pairs = {{"x", 1.5}, {"y", NAN}, {"", -0.0}};
  const std::vector<std::string> tags = {"t1", "\n"};
  for (std::size_t count : {0u, 1u, 3u}) {
    SCOPED_TRACE(count);
    std::vector<std::size_t> made, written;
    Branch b;
    b.tags = tags;
    b.leaves.size = count;
    b.leaves.at = [&](std::size_t i) {
      made.push_back(i);
      // Leaf i shows the first i pairs, so the three leaves cover an empty list, one pair, and two
      // pairs of which the second holds NaN and is written as null.
      return Leaf{names[i], std::span(pairs).first(i)};
    };
    b.leaves.written = [&](std::size_t i) {
      // Each record is written before the next is made.
      EXPECT_EQ(made.size(), i + 1);
      written.push_back(i);
    };
    std::string text;
    append_record<kBranchRecord>(text, b);
    // The indices 0 to count - 1, once each and rising. For count 0 this is empty, so written must
    // not be called at all.
    const std::vector<std::size_t> order = [&] {
      std::vector<std::size_t> o(count);
      for (std::size_t i = 0; i < count; ++i) o[i] = i;
      return o;
    }();
    EXPECT_EQ(written, order);
    // The tree builder runs the same callbacks again, and the check inside written counts the
    // records made from zero.
    made.clear();
    written.clear();
    const Json tree = record_json<kBranchRecord>(b);
    EXPECT_EQ(written, order);
    EXPECT_EQ(text, write_compact(tree));
    if (count == 3) {
      // "leaves" stands before "tags" and "name" before "pairs", although both records declare
      // them the other way round.
      EXPECT_EQ(text, R"({"leaves":[{"name":"a","pairs":[]},{"name":"\"q\"","pairs":[["x",1.5]]},)"
                      R"({"name":"中","pairs":[["x",1.5],["y",null]]}],"tags":["t1","\n"]})");
    }
  }
}

struct SyntaxCase {
  const char* name;
  std::string text;
  std::string want;
};

TEST(JsonReader, SyntaxMessagesAndPositions) {
  const SyntaxCase cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"blank", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"trailing comma list", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma object", R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"open list", "[", "EOF while parsing a list at line 1 column 1"},
      {"list after element", "[1", "EOF while parsing a list at line 1 column 2"},
      {"list after comma", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"open object", "{", "EOF while parsing an object at line 1 column 1"},
      {"object after key", R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"object after colon", R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"object after comma", R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"open string", R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"escape at end", "\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"missing colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"missing list comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing object comma", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"short literal", "nul", "EOF while parsing a value at line 1 column 3"},
      {"wrong literal", "nulx", "expected ident at line 1 column 4"},
      {"wrong literal true", "[tRue]", "expected ident at line 1 column 3"},
      {"no value", "x", "expected value at line 1 column 1"},
      {"comma first", "[,1]", "expected value at line 1 column 2"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"bad escape", R"("\x")", "invalid escape at line 1 column 3"},
      {"bad hex escape", R"("\u12G4")", "invalid escape at line 1 column 7"},
      {"short hex escape", R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {"lone trailing surrogate", R"("\uDC00")",
       "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate then letter", R"("\uD800\u0041")",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"leading surrogate alone", R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"minus alone", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus letter", "-x", "invalid number at line 1 column 2"},
      {"point at end", "1.", "EOF while parsing a value at line 1 column 2"},
      {"point letter", "[1.x]", "invalid number at line 1 column 4"},
      {"exponent at end", "1e+", "EOF while parsing a value at line 1 column 3"},
      {"exponent letter", "1ex", "invalid number at line 1 column 3"},
      {"float out of range", "[1.5e400]", "number out of range at line 1 column 8"},
      {"integer out of range", "-" + std::string(400, '9'),
       "number out of range at line 1 column 401"},
      {"control character", "\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"raw line end in string", "\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"not UTF-8", "\"a\xff\"", "invalid unicode code point at line 1 column 4"},
      {"overlong UTF-8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"second value", "[1] 2", "trailing characters at line 1 column 5"},
      {"garbage after number", "12x", "trailing characters at line 1 column 3"},
      {"later line", "{\n  \"a\": [1,\n  ]\n}", "trailing comma at line 3 column 3"},
      {"too deep", std::string(128, '[') + std::string(128, ']'),
       "recursion limit exceeded at line 1 column 128"},
      {"too deep in object", std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'),
       "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text);
    // The streamed part is evaluated only when the assertion fails, so value() is not called on a
    // result that holds an error.
    ASSERT_FALSE(r.ok()) << write_compact(r.value());
    EXPECT_EQ(r.error(), c.want);
  }
}

// The limit is 127 open containers; the table above shows the 128th being refused, whether it is a
// list or an object.
TEST(JsonReader, DeepestAllowedNesting) {
  std::string text = std::string(127, '[') + std::string(127, ']');
  auto r = parse(text);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json* v = &r.value();
  int depth = 0;
  while (v->is_array()) {
    ++depth;
    // The innermost list has no element 0, so the walk has to stop before indexing it.
    if (v->empty()) break;
    v = &(*v)[0];
  }
  EXPECT_EQ(depth, 127);
}

// A whole number becomes a signed integer if it fits int64, else unsigned if it fits uint64, else
// a double. A fraction or an exponent makes it a double even when the value is whole, as 1e2 is.
// "-0" is read as a double because an integer cannot keep the sign. A value too small for a double
// becomes zero with its sign, unlike one too large, which is an error.
TEST(JsonReader, NumberKinds) {
  struct Case {
    const char* text;
    Json::value_t type;
    std::string compact;
  };
  const Case cases[] = {
      {"5", Json::value_t::number_integer, "5"},
      {"-5", Json::value_t::number_integer, "-5"},
      {"9223372036854775807", Json::value_t::number_integer, "9223372036854775807"},
      {"9223372036854775808", Json::value_t::number_unsigned, "9223372036854775808"},
      {"18446744073709551615", Json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Json::value_t::number_float, "1.8446744073709552e19"},
      {"-9223372036854775808", Json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Json::value_t::number_float, "-9.223372036854776e18"},
      {"-0", Json::value_t::number_float, "-0.0"},
      {"0", Json::value_t::number_integer, "0"},
      {"1.0", Json::value_t::number_float, "1.0"},
      {"1e2", Json::value_t::number_float, "100.0"},
      {"1E-2", Json::value_t::number_float, "0.01"},
      {"2.5e+3", Json::value_t::number_float, "2500.0"},
      {"1e-400", Json::value_t::number_float, "0.0"},
      {"-1e-400", Json::value_t::number_float, "-0.0"},
      {"4.9e-324", Json::value_t::number_float, "5e-324"},
      {"0.1", Json::value_t::number_float, "0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->type(), c.type);
    EXPECT_EQ(write_compact(*r), c.compact);
  }
}

TEST(JsonReader, StringsAndEscapes) {
  auto r = parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "中文", "\u0000"])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)[0], "a\"b\\c/d\b\f\n\r\t");
  // The two surrogates join into one character of four bytes, F0 9F 98 80, rather than two of
  // three bytes each.
  EXPECT_EQ((*r)[1], "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ((*r)[2], "中文");
  // Compared with a string of length one, since a plain literal would end at the NUL and compare
  // as empty.
  EXPECT_EQ((*r)[3].get<std::string>(), std::string(1, '\0'));
}

TEST(JsonReader, WhiteSpaceAroundValueAndDuplicateKeys) {
  auto r = parse(" \t\r\n{ \"b\" : [ 1 , 2 ] , \"a\" : { } }\n ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(write_compact(*r), R"({"a":{},"b":[1,2]})");

  // By default the later of two equal keys wins, at any depth.
  auto later = parse(R"({"k": 1, "x": {"y": 1, "y": [2]}, "k": 3})");
  ASSERT_TRUE(later.ok()) << later.error();
  // The later value replaces the earlier one whole, even when its type differs: "y" goes from the
  // number 1 to the list [2].
  EXPECT_EQ(write_compact(*later), R"({"k":3,"x":{"y":[2]}})");

  ReadOptions strict;
  strict.reject_duplicate_keys = true;
  auto dup = parse(R"({"a":1,"a":2})", strict);
  ASSERT_FALSE(dup.ok());
  // The position is that of the last byte before the colon. Here this is the key's closing quote,
  // byte 10; below, two spaces follow the key and move it to column 6.
  EXPECT_EQ(dup.error(), "duplicate field `a` at line 1 column 10");
  auto nested = parse("{\"x\": {\"a\": 1,\n \"a\"  : 2}}", strict);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "duplicate field `a` at line 2 column 6");
}

// ---- writer ---------------------------------------------------------------------------------

TEST(JsonWriter, DoubleForms) {
  struct Case {
    double x;
    const char* want;
  };
  // The shortest digits that give the same double, with ".0" added to a whole number in plain
  // form. Plain form is used from 1e-5 up to but not including 1e16: 0.00001 and
  // 1000000000000000.0 are written out, 1e-6 and 1e16 are not. NaN and the infinities become null
  // because JSON has no number for them.
  const Case cases[] = {
      {2.0, "2.0"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-7, "1e-7"},
      {1e16, "1e16"},
      {1.5e21, "1.5e21"},
      {-1.5e21, "-1.5e21"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {9007199254740994.0, "9007199254740994.0"},
      {4503599627370495.5, "4503599627370495.5"},
      {-123.0, "-123.0"},
      {0.5, "0.5"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.0000123, "0.0000123"},
      {0.1, "0.1"},
      {120.5, "120.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {2.5e-10, "2.5e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_double(c.x), c.want);
    EXPECT_EQ(write_compact(Json(c.x)), c.want);
  }
}

TEST(JsonWriter, DoublesReadBackExactly) {
  // A constant seed gives the same 20000 bit patterns on each run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    // Random bits reach the whole range of exponents, which random values from an interval would
    // not.
    std::uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // NaN and the infinities are written as null and cannot come back as numbers.
    if (!std::isfinite(x)) continue;
    std::string text = format_double(x);
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    // A whole value must come back as a double too, which depends on the ".0" or the exponent in
    // its text.
    ASSERT_TRUE(back->is_number_float()) << text;
    double y = back->get<double>();
    // Compares bits because == holds 0.0 and -0.0 to be equal.
    ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << text;
  }
}

TEST(JsonWriter, PrettyLayout) {
  struct Case {
    const char* name;
    Json value;
    std::string want;
  };
  // Each level is indented by two spaces, while an empty list or object stays on one line at any
  // depth. The larger values come from nlohmann's parser, so this test does not depend on our own
  // reader.
  const Case cases[] = {
      {"empty workspace", Json{{"libraries", Json::array()}}, "{\n  \"libraries\": []\n}"},
      {"scalars", Json(nullptr), "null"},
      {"empty object", Json::object(), "{}"},
      {"nested", Json::parse(R"({"c":{},"a":[1,{"b":null},[]],"d":[true,false,"x"]})"),
       "{\n"
       "  \"a\": [\n"
       "    1,\n"
       "    {\n"
       "      \"b\": null\n"
       "    },\n"
       "    []\n"
       "  ],\n"
       "  \"c\": {},\n"
       "  \"d\": [\n"
       "    true,\n"
       "    false,\n"
       "    \"x\"\n"
       "  ]\n"
       "}"},
      {"keys in byte order", Json::parse(R"({"y":1,"x":2,"Z":3,"é":4})"),
       "{\n  \"Z\": 3,\n  \"x\": 2,\n  \"y\": 1,\n  \"é\": 4\n}"},
      {"numbers", Json::parse(R"([120, 120.5, 2.0, -7, 18446744073709551615])"),
       "[\n  120,\n  120.5,\n  2.0,\n  -7,\n  18446744073709551615\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_pretty(c.value), c.want);
  }
}

TEST(JsonWriter, StringEscapes) {
  std::string s = "q\"b\\s/\b\f\n\r\t";
  // Added as a single char, since a literal appended as a C string would end at the NUL.
  s += '\0';
  s += "\x01\x1f\x7f中é😀";
  // Control characters with a short escape use it and the others get four lower-case hex digits.
  // The slash, 0x7F and everything above ASCII are written unchanged. The second literal supplies
  // the closing quote.
  const std::string want = R"("q\"b\\s/\b\f\n\r\t\u0000\u0001\u001f)"
                           "\x7f中é😀\"";
  EXPECT_EQ(write_compact(Json(s)), want);
  // Keys go through the same escaping as values.
  EXPECT_EQ(write_pretty(Json{{s, s}}), "{\n  " + want + ": " + want + "\n}");
  // What the writer writes reads back as the same text.
  auto back = parse(want);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->get<std::string>(), s);
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // A file written from such a text must still read back.
  std::string text =
      write_compact(Json(std::string("a\xff"
                                     "b\xC3")));
  // One replacement character, EF BF BD, stands for the stray 0xFF and one for the lead byte 0xC3
  // that the text ends on.
  EXPECT_EQ(text,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
  EXPECT_TRUE(parse(text).ok());
}

TEST(JsonWriter, RecordsKeepDeclaredOrder) {
  nlohmann::ordered_json settings;
  settings["server_url"] = "http://x";
  settings["last_email"] = "";
  settings["recent"] = nlohmann::ordered_json::array({"1|a", "2|b"});
  settings["grid"] = true;
  settings["snap"] = false;
  // The outer record keeps the order of insertion, but this inner value is a Json, which sorts its
  // keys, so "x" is written before "y".
  settings["view"] = Json::parse(R"({"y":1,"x":[]})");
  EXPECT_EQ(write_pretty(settings),
            "{\n"
            "  \"server_url\": \"http://x\",\n"
            "  \"last_email\": \"\",\n"
            "  \"recent\": [\n"
            "    \"1|a\",\n"
            "    \"2|b\"\n"
            "  ],\n"
            "  \"grid\": true,\n"
            "  \"snap\": false,\n"
            "  \"view\": {\n"
            "    \"x\": [],\n"
            "    \"y\": 1\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_compact(settings),
            R"({"server_url":"http://x","last_email":"","recent":["1|a","2|b"],"grid":true,)"
            R"("snap":false,"view":{"x":[],"y":1}})");
}

TEST(JsonWriter, CompactFormAndNonFinite) {
  Json v = Json::parse(R"({"b":[1,2.5,"s"],"a":{"z":null,"y":{}}})");
  // Assigned before "i" yet written after it, as Json orders its keys by bytes.
  v["n"] = std::nan("");
  v["i"] = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_compact(v), R"({"a":{"y":{},"z":null},"b":[1,2.5,"s"],"i":null,"n":null})");
}

TEST(JsonWriter, FiniteOrNull) {
  EXPECT_EQ(finite_or_null(2.5), Json(2.5));
  EXPECT_TRUE(finite_or_null(-0.0).is_number_float());
  // The sign is read with signbit because -0.0 == 0.0 would hide its loss.
  EXPECT_TRUE(std::signbit(finite_or_null(-0.0).get<double>()));
  EXPECT_TRUE(finite_or_null(std::nan("")).is_null());
  EXPECT_TRUE(finite_or_null(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(finite_or_null(-std::numeric_limits<double>::infinity()).is_null());
}

TEST(JsonWriter, PrettyTextReadsBack) {
  // The sample has an escaped quote in a name, an empty key, nested empty lists and a line break
  // between tokens.
  const char* text = R"({"libraries":[{"name":"a\"b","cells":[{"name":"中","views":{
      "schematic":{"components":[{"x":1.5e-9,"v":-3,"big":1e300}],"n":null},"":[[[]]]}}]}]})";
  auto v = parse(text);
  ASSERT_TRUE(v.ok()) << v.error();
  auto again = parse(write_pretty(*v));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *v);
  // The texts are compared as well because == on Json compares numbers by value, so 1 and 1.0
  // would count as equal.
  EXPECT_EQ(write_pretty(*again), write_pretty(*v));
}

TEST(JsonWriter, AgreesWithAnIndependentReader) {
  // nlohmann's own parser reads what we write, and reads our input the same as we do.
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  Json v = Json::object();
  for (int i = 0; i < 300; ++i) {
    // Keys are drawn from 1000 numbers and may repeat, in which case the later value replaces the
    // earlier. One key in seven also carries a line end, a quote and a character above ASCII.
    std::string key = "k" + std::to_string(rng() % 1000) + (i % 7 == 0 ? "\n\"中" : "");
    switch (i % 5) {
      case 0:
        // The scale runs from 1e-20 to 1e19, so both the plain and the exponent form of doubles
        // occur.
        v[key] = real(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
        break;
      case 1:
        v[key] = static_cast<std::int64_t>(rng());
        // The cast uses all 64 bits, so negative integers occur as well.
        break;
      case 2:
        v[key] = Json::array({"a\tb", nullptr, true, 1.0 / (i + 1)});
        break;
      case 3:
        v[key] = Json{{"z", i}, {"a", Json::object()}};
        break;
      default:
        // Runs through the control characters, NUL among them, which the count and char
        // constructor keeps.
        v[key] = std::string(1, static_cast<char>(i % 32)) + "x\x7f";
    }
  }
  for (const std::string& text : {write_pretty(v), write_compact(v)}) {
    Json theirs = Json::parse(text);
    EXPECT_EQ(theirs, v);
    auto ours = parse(text);
    ASSERT_TRUE(ours.ok()) << ours.error();
    // nlohmann's parser stores 5 as unsigned and ours stores it as signed; the comparison goes by
    // value, so this difference does not matter here.
    EXPECT_EQ(*ours, theirs);
  }
}

// ---- decoders -------------------------------------------------------------------------------

TEST(JsonDecode, Describe) {
  struct Case {
    Json value;
    const char* want;
  };
  // Doubles are described without an exponent, unlike in written JSON: 1e21 is spelled out with
  // its zeros and 1e-7 becomes 0.0000001. Text is quoted and escaped, and a list or map is named
  // by its kind without its content.
  const Case cases[] = {
      {Json(nullptr), "null"},
      {Json(true), "boolean `true`"},
      {Json(false), "boolean `false`"},
      {Json(5), "integer `5`"},
      {Json(-1), "integer `-1`"},
      {Json(18446744073709551615ull), "integer `18446744073709551615`"},
      {Json(2.5), "floating point `2.5`"},
      {Json(2.0), "floating point `2.0`"},
      {Json(1e21), "floating point `1000000000000000000000.0`"},
      {Json(1e-7), "floating point `0.0000001`"},
      {Json("text"), "string \"text\""},
      {Json("a\"b\\c\nd"), R"(string "a\"b\\c\nd")"},
      {Json("中文"), "string \"中文\""},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(describe(c.value), c.want);
  }
}

// "Invalid type" means the wrong kind of value, "invalid value" the right kind outside the range:
// -1 is an integer but no u64. A double is refused as u64 even when whole, as 2.0 is, while to_f64
// takes any integer.
TEST(JsonDecode, Primitives) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Reduces a result of any type to text, so that successes and errors fit one table.
  auto err = [](const auto& r) { return r.ok() ? std::string("ok") : r.error(); };
  const Case cases[] = {
      {"string ok", to_string(Json("x")).value(), "x"},
      {"string from number", err(to_string(Json(42))),
       "invalid type: integer `42`, expected a string"},
      {"string from null", err(to_string(Json(nullptr))), "invalid type: null, expected a string"},
      {"f64 from integer", std::to_string(to_f64(Json(3)).value()), "3.000000"},
      {"f64 from unsigned", err(to_f64(Json(18446744073709551615ull))), "ok"},
      {"f64 from string", err(to_f64(Json("1"))), "invalid type: string \"1\", expected f64"},
      {"f64 from bool", err(to_f64(Json(true))), "invalid type: boolean `true`, expected f64"},
      {"u64 ok", std::to_string(to_u64(Json(7)).value()), "7"},
      {"u64 largest", std::to_string(to_u64(Json(18446744073709551615ull)).value()),
       "18446744073709551615"},
      {"u64 negative", err(to_u64(Json(-1))), "invalid value: integer `-1`, expected u64"},
      {"u64 fraction", err(to_u64(Json(2.5))), "invalid type: floating point `2.5`, expected u64"},
      {"u64 whole double", err(to_u64(Json(2.0))),
       "invalid type: floating point `2.0`, expected u64"},
      {"u64 array", err(to_u64(Json::array())), "invalid type: sequence, expected u64"},
      {"i64 too large", err(to_i64(Json(18446744073709551615ull))),
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"i64 negative", std::to_string(to_i64(Json(-9)).value()), "-9"},
      {"bool from map", err(to_bool(Json::object())), "invalid type: map, expected a boolean"},
      {"invalid length", invalid_length(3, "struct Pt with 2 elements"),
       "invalid length 3, expected struct Pt with 2 elements"},
      {"invalid value", invalid_value(Json(-1), "u64"),
       "invalid value: integer `-1`, expected u64"},
      {"missing", missing_field("b"), "missing field `b`"},
      {"duplicate", duplicate_field("libraries"), "duplicate field `libraries`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// A wire record {a, b}, both required texts, read with RecordReader.
std::string read_wire(const Json& v) {
  // The list of names also gives the positions in the array form: element 0 is "a" and element 1
  // is "b".
  auto r = RecordReader::open(v, "Wire", {"a", "b"});
  if (!r.ok()) return r.error();
  auto a = r->required("a");
  if (!a.ok()) return a.error();
  auto b = r->required("b");
  if (!b.ok()) return b.error();
  // Both fields are looked up before either is converted, so {"a":1} would report the missing "b"
  // and not the wrong type of "a". The result holds a pointer to the value, hence the two stars.
  auto as = to_string(**a);
  if (!as.ok()) return as.error();
  auto bs = to_string(**b);
  if (!bs.ok()) return bs.error();
  return *as + "-" + *bs;
}

TEST(JsonDecode, RecordReader) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;
  };
  // Unknown keys are passed over and the case of a key counts. A short array is not refused by
  // open, as the ["only"] value below shows; the error comes when a required field past its end is
  // asked for.
  const Case cases[] = {
      {"object", R"({"b":"y","a":"x","other":[1]})", "x-y"},
      {"array", R"(["x","y"])", "x-y"},
      {"missing", R"({"a":"x"})", "missing field `b`"},
      {"short array", R"(["x"])", "invalid length 1, expected struct Wire with 2 elements"},
      {"empty array", R"([])", "invalid length 0, expected struct Wire with 2 elements"},
      {"long array", R"(["x","y","z"])", "invalid length 3, expected fewer elements in array"},
      {"other type", "5", "invalid type: integer `5`, expected struct Wire"},
      {"null", "null", "invalid type: null, expected struct Wire"},
      {"case counts", R"({"A":"x","b":"y"})", "missing field `a`"},
      {"wrong field type", R"({"a":1,"b":"y"})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_wire(Json::parse(c.json)), c.want);
  }
  // The reader refers to the value it was opened on, which must outlive it.
  const Json only = Json::parse(R"(["only"])");
  auto r = RecordReader::open(only, "Sch", {"name", "components"});
  ASSERT_TRUE(r.ok());
  // An optional field past the end of the array gives a null pointer, not an error.
  EXPECT_EQ(r->optional("components"), nullptr);
  ASSERT_NE(r->optional("name"), nullptr);
  EXPECT_EQ(*r->optional("name"), "only");
}

// decode_record meets the fields as a streaming decoder does: members in key order first,
// absent fields after them, an over-long array last.
std::string decode_pt(const Json& v) {
  std::string out;
  // The flag marks a required field; "label" leaves it out and may be absent, though messages
  // still count 3 elements. The callback gets the field's index in this list, whatever the order
  // of the input.
  Status s = decode_record(v, "Pt", {{"x", true}, {"y", true}, {"label"}},
                           [&](std::size_t field, const Json& value) -> Status {
                             if (field == 2) {
                               // A failed conversion returns from the callback, and decode_record
                               // passes that error on as its own.
                               VT_TRY(std::string label, to_string(value));
                               out += "label=" + label + ";";
                               return ok_status();
                             }
                             VT_TRY(double d, to_f64(value));
                             out += (field == 0 ? "x=" : "y=") + format_double(d) + ";";
                             return ok_status();
                           });
  // On an error the fields gathered so far are dropped and the message is returned instead.
  return s.ok() ? out : s.error();
}

TEST(JsonDecode, DecodeRecordOrder) {
  struct Case {
    const char* name;
    const char* json;
    const char* want;
  };
  // The output shows the order of the calls: "label" sorts before "x" and "y", so it comes first
  // for an object, while an array goes by position. In {"y":"s"} the wrong type of "y" is met
  // before the absence of "x" is noticed. In [1,2,null,4] the null at position 2 fails before the
  // length of 4 does.
  const Case cases[] = {
      {"object in key order", R"({"y":2,"x":1,"label":"p"})", "label=p;x=1.0;y=2.0;"},
      {"array by position", R"([1,2.5])", "x=1.0;y=2.5;"},
      {"type error before missing", R"({"y":"s"})", "invalid type: string \"s\", expected f64"},
      {"missing after members", R"({"y":1,"label":"p"})", "missing field `x`"},
      {"short array", R"([1])", "invalid length 1, expected struct Pt with 3 elements"},
      {"element error before length", R"([1,2,null,4])", "invalid type: null, expected a string"},
      {"long array", R"([1,2,"a",4])", "invalid length 4, expected fewer elements in array"},
      {"wrong type", R"("pt")", "invalid type: string \"pt\", expected struct Pt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_pt(Json::parse(c.json)), c.want);
  }
  int n = 0;
  EXPECT_EQ(decode_array(Json::object(), [&](const Json&) { return ok_status(); }).error(),
            "invalid type: map, expected a sequence");
  Status s = decode_array(Json::parse("[1,2,\"x\",3]"), [&](const Json& e) -> Status {
    VT_TRY(double d, to_f64(e));
    (void)d;
    // Reached only once the element has been converted, so n counts the elements that succeeded.
    ++n;
    return ok_status();
  });
  EXPECT_EQ(s.error(), "invalid type: string \"x\", expected f64");
  // Decoding stops at the third element, "x"; the 3 after it is not visited.
  EXPECT_EQ(n, 2);
}

TEST(JsonWriter, VerbatimTextIsWrittenAsItStands) {
  // Pieces appended in order, across the builder's chunks, come out as the writer would write
  // the value they stand for.
  Json records = Json::array();
  // The same records are built twice, as text in b and as a tree in records, so that the two
  // answers can be compared at the end.
  VerbatimBuilder b;
  b.text() += '[';
  for (int k = 0; k < 60000; ++k) {
    Json r = {{"k", k}, {"v", k * 0.1}, {"t", "m\u00b5 \"" + std::to_string(k)}};
    if (k) b.text() += ',';
    append_compact(b.text(), r);
    // Called between records, once the current one has been appended whole.
    b.flush_if_large();
    // Moved only after append_compact has read it.
    records.push_back(std::move(r));
  }
  b.text() += ']';
  Json answer = {{"ok", true}, {"records", std::move(b).finish()}};
  ASSERT_TRUE(is_verbatim(answer["records"]));
  // An ordinary binary value must not be mistaken for prepared text, or its bytes would go into
  // the answer unescaped.
  EXPECT_FALSE(is_verbatim(Json::binary({1, 2})));
  const Json plain = {{"ok", true}, {"records", records}};
  EXPECT_EQ(write_compact(answer), write_compact(plain));
  // Guards the test itself: the text must exceed 2 MiB, or the pieces might all fit in a single
  // chunk.
  EXPECT_GT(write_compact(plain).size(), std::size_t{1} << 21);
  // Pieces one by one.
  std::string pieces;
  // The helpers for single pieces follow the writer's rules: the bad byte is replaced and NaN
  // becomes null.
  append_string(pieces, "a\"\n\xFF");
  append_double(pieces, NAN);
  append_double(pieces, 1e21);
  EXPECT_EQ(pieces, write_compact(Json("a\"\n\xFF")) + "null" + write_compact(Json(1e21)));
}

// The text of `count` records built piece by piece, as a command builds its answer.
Json build_records(int count) {
  // The number of records alone decides the text, so two calls with the same count can be compared
  // byte for byte. Whether the text is held or streamed depends on a VerbatimSink being alive
  // during the call.
  VerbatimBuilder b;
  b.text() += '[';
  for (int k = 0; k < count; ++k) {
    if (k) b.text() += ',';
    append_compact(b.text(), Json{{"k", k}, {"v", k * 0.1}, {"t", "r\"" + std::to_string(k)}});
    b.flush_if_large();
  }
  b.text() += ']';
  return std::move(b).finish();
}

TEST(JsonWriter, VerbatimSinkTakesTheWholeTextOfALargeAnswer) {
  // Built before the sink exists, so the text stays in the value. It is copied because the
  // temporary value ends with this statement.
  const std::string held(verbatim_text(build_records(100000)));
  ASSERT_GT(held.size(), std::size_t{3} << 20);  // several chunks
  std::ostringstream out;
  VerbatimSink sink(out);
  const Json streamed = build_records(100000);
  EXPECT_TRUE(sink.written());
  // The text went to the stream as it was built, so the value itself has none left; a caller has
  // to ask written() before using it.
  EXPECT_TRUE(verbatim_text(streamed).empty());
  EXPECT_EQ(out.str(), held);
  // Claimed once: a later answer is held as before.
  const Json after = build_records(100000);
  EXPECT_EQ(verbatim_text(after), held);
  // The stream has not grown, so nothing of the second answer reached it.
  EXPECT_EQ(out.str().size(), held.size());
}

TEST(JsonWriter, VerbatimSinkLeavesASmallAnswerHeld) {
  std::ostringstream out;
  // Three records stay far below the size at which the builder hands text on, so the sink is there
  // but is not used, and the caller writes the value in the ordinary way.
  VerbatimSink sink(out);
  const Json small = build_records(3);
  EXPECT_FALSE(sink.written());
  EXPECT_TRUE(out.str().empty());
  // The keys of each record are in byte order, k, t, v, although build_records lists v before t.
  EXPECT_EQ(
      verbatim_text(small),
      R"([{"k":0,"t":"r\"0","v":0.0},{"k":1,"t":"r\"1","v":0.1},{"k":2,"t":"r\"2","v":0.2}])");
}

}  // namespace
}  // namespace vt::json
