// Decoding of the schematic document: defaults, both record forms, and the exact error texts.

#include <gtest/gtest.h>

#include "eda/schematic/schematic.h"

namespace vt::schematic {
namespace {

using Json = nlohmann::json;

// Runs literal JSON through schematic_from_json and checks either the decoded fields or the whole
// error text. The helper here turns the text into a Json value first, and malformed text would
// throw at that point, so a failed result in the tests comes from the decoder and not from JSON
// syntax. The table pins the messages and which of two faults gets reported, while the later tests
// cover the empty, positional and keyed forms that decode.
Json parse(const char* text) { return Json::parse(text); }

TEST(SchematicDecode, ErrorTexts) {
  // `want` holds the whole message, prefix and punctuation included, because it is compared for
  // equality.
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  };
  // Several inputs hold two faults, to fix which one is reported. nlohmann's default object keeps
  // its keys sorted, so their order in the text does not count: `components` is reported although
  // `wires` is written before it. In a wire, a wrongly typed `b` wins over the absent `a`. In an
  // array, a bad member wins over surplus length, so ["amp", 5, [], [], 1] reports the integer 5
  // and not the length 5.
  const Case cases[] = {
      {"sch too long", R"(["amp", [], [], [], 1])",
       "原理图数据格式错误: invalid length 5, expected fewer elements in array"},
      {"wire missing b", R"({"wires": [{"a": "r1:1"}]})", "原理图数据格式错误: missing field `b`"},
      {"wire missing a", R"({"wires": [{"b": "r1:1"}]})", "原理图数据格式错误: missing field `a`"},
      {"wire bad b before missing a", R"({"wires": [{"b": 5}]})",
       "原理图数据格式错误: invalid type: integer `5`, expected a string"},
      {"wire array short", R"({"wires": [["r1:1"]]})",
       "原理图数据格式错误: invalid length 1, expected struct Wire with 2 elements"},
      {"wire array empty", R"({"wires": [[]]})",
       "原理图数据格式错误: invalid length 0, expected struct Wire with 2 elements"},
      {"wire array long", R"({"wires": [["a", "b", "c"]]})",
       "原理图数据格式错误: invalid length 3, expected fewer elements in array"},
      {"wire not record", R"({"wires": ["r1:1"]})",
       "原理图数据格式错误: invalid type: string \"r1:1\", expected struct Wire"},
      {"value integer", R"({"components": [{"id": "r1", "value": 1000}]})",
       "原理图数据格式错误: invalid type: integer `1000`, expected a string"},
      {"params value number", R"({"components": [{"id": "r1", "params": {"w": 2}}]})",
       "原理图数据格式错误: invalid type: integer `2`, expected a string"},
      {"params not map", R"({"components": [{"params": []}]})",
       "原理图数据格式错误: invalid type: sequence, expected a map"},
      {"comp not record", R"({"components": [true]})",
       "原理图数据格式错误: invalid type: boolean `true`, expected struct Comp"},
      {"comp array long", R"({"components": [["r1", "R", "R1", "1k", {}, 1]]})",
       "原理图数据格式错误: invalid length 6, expected fewer elements in array"},
      {"name null", R"({"name": null})",
       "原理图数据格式错误: invalid type: null, expected a string"},
      {"name fraction", R"({"name": 1.5})",
       "原理图数据格式错误: invalid type: floating point `1.5`, expected a string"},
      {"whole value integer", "5",
       "原理图数据格式错误: invalid type: integer `5`, expected struct Sch"},
      {"whole value string", R"("amp")",
       "原理图数据格式错误: invalid type: string \"amp\", expected struct Sch"},
      {"components first in key order", R"({"wires": [{"a": "x"}], "components": 5})",
       "原理图数据格式错误: invalid type: integer `5`, expected a sequence"},
      {"analyses before name in key order", R"({"name": 1, "analyses": 2})",
       "原理图数据格式错误: invalid type: integer `2`, expected a sequence"},
      {"params before value in key order", R"({"components": [{"value": 1, "params": 2}]})",
       "原理图数据格式错误: invalid type: integer `2`, expected a map"},
      {"analyses entry", R"({"analyses": [".op", false]})",
       "原理图数据格式错误: invalid type: boolean `false`, expected a string"},
      {"wires map", R"({"wires": {}})",
       "原理图数据格式错误: invalid type: map, expected a sequence"},
      {"member bad before array too long", R"(["amp", 5, [], [], 1])",
       "原理图数据格式错误: invalid type: integer `5`, expected a sequence"},
      {"first bad component wins", R"({"components": [{"id": 1}, {"id": 2}]})",
       "原理图数据格式错误: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = schematic_from_json(parse(c.input));
    // An unexpected success ends the whole test here, so error() is read only from a failed
    // result.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
}

// At the top level both record forms may leave out everything, unlike a wire, where the table
// above expects `[]` to fail with length 0.
TEST(SchematicDecode, EmptyFormsGiveEmptySchematic) {
  for (const char* input : {"{}", "[]"}) {
    SCOPED_TRACE(input);
    auto got = schematic_from_json(parse(input));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->name, "");
    EXPECT_TRUE(got->components.empty());
    EXPECT_TRUE(got->wires.empty());
    EXPECT_TRUE(got->analyses.empty());
  }
}

// Position stands for the field: name, components, wires, analyses at the top, and id, kind, name,
// value, params in a component. Trailing entries may be absent, so the four-entry r1 gets empty
// params. The two forms can be mixed in one list, as the keyed c1 after it shows.
TEST(SchematicDecode, ArrayFormsAndDefaults) {
  auto got = schematic_from_json(
      parse(R"(["amp", [["r1", "R", "R1", "1k"], {"id": "c1"}], [["r1:1", "c1:1"]], [".op"]])"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->name, "amp");
  // Guards the indexing below, which would read past the end of a shorter list.
  ASSERT_EQ(got->components.size(), 2u);
  const Comp& r = got->components[0];
  EXPECT_EQ(r.id, "r1");
  EXPECT_EQ(r.kind, "R");
  EXPECT_EQ(r.name, "R1");
  EXPECT_EQ(r.value, "1k");
  EXPECT_TRUE(r.params.empty());
  const Comp& c = got->components[1];
  EXPECT_EQ(c.id, "c1");
  EXPECT_EQ(c.kind, "");
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(c.value, "");
  ASSERT_EQ(got->wires.size(), 1u);
  EXPECT_EQ(got->wires[0].a, "r1:1");
  EXPECT_EQ(got->wires[0].b, "c1:1");
  EXPECT_EQ(got->analyses, std::vector<std::string>{".op"});

  auto name_only = schematic_from_json(parse(R"(["amp"])"));
  ASSERT_TRUE(name_only.ok());
  EXPECT_EQ(name_only->name, "amp");
  EXPECT_TRUE(name_only->components.empty());
}

// Keys match by exact case. `Name`, `Components` and `KIND` carry numbers that would raise type
// errors if they were taken for the real fields, so a successful decode shows they were passed
// over.
TEST(SchematicDecode, OtherKeysSkippedWithoutLookingAtThem) {
  auto got = schematic_from_json(parse(R"({
    "Name": 5, "Components": 5, "extra": null, "name": " amp ",
    "components": [{"id": "r1", "kind": "r", "x": {"deep": [1]}, "y": null, "rot": "90",
                    "KIND": 3, "params": {"W": "2u", "": ""}}],
    "wires": [{"a": "r1:1", "b": "r1:2", "note": 7}]
  })"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->name, " amp ");  // taken as sent, not trimmed
  ASSERT_EQ(got->components.size(), 1u);
  EXPECT_EQ(got->components[0].kind, "r");
  // Built outside the macro because the preprocessor splits macro arguments at commas inside
  // braces. The empty key with its empty value must survive as an entry.
  const std::map<std::string, std::string> want_params{{"W", "2u"}, {"", ""}};
  EXPECT_EQ(got->components[0].params, want_params);
  ASSERT_EQ(got->wires.size(), 1u);
  EXPECT_EQ(got->wires[0].b, "r1:2");
}

}  // namespace
}  // namespace vt::schematic
