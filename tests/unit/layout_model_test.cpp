#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eda/layout/layout.h"

namespace {

using nlohmann::json;
using vt::layout::layout_from_json;

json parse(const std::string& text) {
  auto v = vt::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json();
}

TEST(LayoutFromJson, DecoderErrorTexts) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  };
  const Case cases[] = {
      {"null layout", "null", "invalid type: null, expected struct Layout"},
      {"number layout", "3", "invalid type: integer `3`, expected struct Layout"},
      {"shape without layer", R"({"shapes":[{"id":"s","kind":"rect","x":1,"y":2,"w":3,"h":4,
        "width":1,"points":[],"net":"a"}]})",
       "missing field `layer`"},
      {"null net", R"({"shapes":[{"layer":"M1","net":null}]})",
       "invalid type: null, expected a string"},
      {"text x", R"({"shapes":[{"layer":"M1","x":"5"}]})",
       "invalid type: string \"5\", expected f64"},
      {"boolean w", R"({"shapes":[{"layer":"M1","w":true}]})",
       "invalid type: boolean `true`, expected f64"},
      {"shapes as object", R"({"shapes":{}})", "invalid type: map, expected a sequence"},
      {"cell as list", R"({"cell":[]})", "invalid type: sequence, expected a string"},
      {"point without x", R"({"shapes":[{"layer":"M1","points":[{"y":1}]}]})", "missing field `x`"},
      {"point without both", R"({"shapes":[{"layer":"M1","points":[{}]}]})", "missing field `x`"},
      {"point of one", R"({"shapes":[{"layer":"M1","points":[[1]]}]})",
       "invalid length 1, expected struct Pt with 2 elements"},
      {"point of three", R"({"shapes":[{"layer":"M1","points":[[1,2,3]]}]})",
       "invalid length 3, expected fewer elements in array"},
      {"point as text", R"({"shapes":[{"layer":"M1","points":["p"]}]})",
       "invalid type: string \"p\", expected struct Pt"},
      {"shape array of id only", R"({"shapes":[["s1"]]})",
       "invalid length 1, expected struct Shape with 10 elements"},
      {"shape array too long", R"({"shapes":[["s1","M1","rect",0,0,1,1,0,[],"n",5]]})",
       "invalid length 11, expected fewer elements in array"},
      {"port without name", R"({"ports":[{"x":1}]})", "missing field `name`"},
      {"empty port array", R"({"ports":[[]]})",
       "invalid length 0, expected struct Port with 4 elements"},
      {"layout array too long", R"([[],[],"c",1])",
       "invalid length 4, expected fewer elements in array"},
      // Keys are met in byte order: the bad `h` is reported before the missing `layer`, and
      // `h` before `x`.
      {"smallest bad key first", R"({"shapes":[{"x":"a","h":"b"}]})",
       "invalid type: string \"b\", expected f64"},
      {"bad value before missing key", R"({"shapes":[{"x":"a"}]})",
       "invalid type: string \"a\", expected f64"},
      {"first failing shape ends it", R"({"shapes":[{"layer":"M1"},{"layer":1},{}]})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = layout_from_json(parse(c.input));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(LayoutFromJson, EmptyFormsAndDefaults) {
  for (const char* text : {"{}", "[]"}) {
    SCOPED_TRACE(text);
    auto got = layout_from_json(parse(text));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(got->shapes.empty());
    EXPECT_TRUE(got->ports.empty());
    EXPECT_EQ(got->cell, "");
  }
  auto only_layer = layout_from_json(parse(R"({"shapes":[{"layer":"M1"}]})"));
  ASSERT_TRUE(only_layer.ok());
  const auto& s = only_layer->shapes.at(0);
  EXPECT_EQ(s.kind, "rect");
  EXPECT_EQ(s.id, "");
  EXPECT_EQ(s.net, "");
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.w, 0);
  EXPECT_TRUE(s.points.empty());
}

TEST(LayoutFromJson, ObjectAndArrayFormsAgree) {
  auto obj = layout_from_json(parse(R"({"cell":"amp","zz":{"any":null},
      "shapes":[{"id":"s1","layer":"m2","kind":"path","x":1,"y":2,"w":3,"h":4,"width":0.5,
                 "points":[{"x":0,"y":0},[3,4]],"net":"b","extra":[1]}],
      "ports":[{"name":"out","x":10,"y":20,"layer":"M2","other":true}]})"));
  auto arr = layout_from_json(parse(R"([[["s1","m2","path",1,2,3,4,0.5,[[0,0],{"x":3,"y":4}],
      "b"]],[["out",10,20,"M2"]],"amp"])"));
  for (const auto* got : {&obj, &arr}) {
    ASSERT_TRUE(got->ok()) << got->error();
    const auto& lay = **got;
    EXPECT_EQ(lay.cell, "amp");
    ASSERT_EQ(lay.shapes.size(), 1u);
    const auto& s = lay.shapes[0];
    EXPECT_EQ(s.id, "s1");
    EXPECT_EQ(s.layer, "m2");
    EXPECT_EQ(s.kind, "path");
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.y, 2);
    EXPECT_EQ(s.w, 3);
    EXPECT_EQ(s.h, 4);
    EXPECT_EQ(s.width, 0.5);
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_EQ(s.points[1].x, 3);
    EXPECT_EQ(s.points[1].y, 4);
    EXPECT_EQ(s.net, "b");
    ASSERT_EQ(lay.ports.size(), 1u);
    EXPECT_EQ(lay.ports[0].name, "out");
    EXPECT_EQ(lay.ports[0].x, 10);
    EXPECT_EQ(lay.ports[0].y, 20);
    EXPECT_EQ(lay.ports[0].layer, "M2");
  }
  // The two-text array is a rect with an id and a layer; kinds are kept as sent.
  auto short_shape =
      layout_from_json(parse(R"({"shapes":[["s1","M1"],{"layer":"X","kind":"RECT"}]})"));
  ASSERT_TRUE(short_shape.ok()) << short_shape.error();
  EXPECT_EQ(short_shape->shapes[0].id, "s1");
  EXPECT_EQ(short_shape->shapes[0].layer, "M1");
  EXPECT_EQ(short_shape->shapes[0].kind, "rect");
  EXPECT_EQ(short_shape->shapes[1].kind, "RECT");
}

TEST(LayoutFromJson, IntegersBecomeReals) {
  auto got = layout_from_json(parse(R"({"shapes":[{"layer":"M1","x":5,"y":-3,"w":2.5}]})"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->shapes[0].x, 5.0);
  EXPECT_EQ(got->shapes[0].y, -3.0);
  EXPECT_EQ(got->shapes[0].w, 2.5);
}

}  // namespace
