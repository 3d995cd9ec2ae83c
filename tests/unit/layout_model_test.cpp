/*
 * Checks how JSON layouts become shapes, ports and a cell name, by two routes: through a parsed
 * JSON value and straight from the text. Inputs that both routes can take run through kDecoders,
 * so one table of expectations holds for the two of them. For the large texts and the texts with
 * syntax faults the value route is the reference, and the text route must match its fields or its
 * error message word for word. The tests share constants and helpers but no state that changes, so
 * they can run in any order.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eda/layout/layout.h"

namespace {

using nlohmann::json;
using vt::layout::layout_from_json;

// A failed parse is recorded without stopping the test, because a gtest ASSERT cannot be used in a
// function that returns a value. The caller then goes on with a null JSON value, so a broken input
// shows up here first, with its text, and usually again in the caller's own checks.
json parse(const std::string& text) {
  auto v = vt::json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json();
}

// Both decoders, from the parsed value and straight from the text, must give the same answers.
struct Decoder {
  // Goes into the trace of a failure, which would otherwise not tell which of the two routes gave
  // the wrong answer.
  const char* name;
  // A plain function pointer, so the lambdas in the table below must capture nothing.
  vt::Result<vt::layout::Layout> (*decode)(const std::string& text);
};
// The value route goes through parse(), which records a test failure on broken syntax. Tables that
// loop over these decoders must therefore hold well-formed JSON; texts with syntax faults belong
// in tests that call layout_from_text directly.
const Decoder kDecoders[] = {
    {"from value", [](const std::string& text) { return layout_from_json(parse(text)); }},
    {"from text", [](const std::string& text) { return vt::layout::layout_from_text(text); }},
};

// The inputs are all valid JSON that does not fit the layout, so the messages name the wrong type,
// length or key and carry no line or column. The same text is expected from both decoders.
TEST(LayoutFromJson, DecoderErrorTexts) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;
  };
  // Arrays are read by position. A shape has ten places (id, layer, kind, x, y, w, h, width,
  // points, net), so eleven values are refused as length 11, and an id alone as length 1 because
  // the layer in second place is required. A point takes exactly two numbers, a port needs at
  // least its name, and a layout has three places: shapes, ports, cell.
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
  for (const Decoder& d : kDecoders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(d.name) + ": " + c.name);
      auto got = d.decode(c.input);
      // An accepted input ends the whole test here, since there would be no error text to compare
      // on the next line.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.want);
    }
  }
}

// The three top-level fields are optional in both forms, so an empty object and an empty array
// give the same empty layout. This differs from ports, where an empty array is an error because
// the name is required. The last text also has blanks around and inside the braces.
TEST(LayoutFromJson, EmptyFormsAndDefaults) {
  for (const char* text : {"{}", "[]", " { } "}) {
    SCOPED_TRACE(text);
    auto got = vt::layout::layout_from_text(text);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(got->shapes.empty());
    // The same variable is used again for the value route, so the checks below are about the
    // parsed form and those above about the text form.
    got = layout_from_json(parse(text));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(got->shapes.empty());
    EXPECT_TRUE(got->ports.empty());
    EXPECT_EQ(got->cell, "");
  }
  // The layer is the one key a shape must have. Without the others the kind becomes "rect", the
  // numbers zero, and the texts and the point list empty.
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

// Writes one layout twice, with named keys and by position, and expects equal fields from both.
// The object form carries unknown keys at the layout, shape and port level, which must be skipped.
// The two point notations are mixed inside each form, so [3,4] and {"x":3,"y":4} have to mean the
// same point.
TEST(LayoutFromJson, ObjectAndArrayFormsAgree) {
  for (const Decoder& d : kDecoders) {
    SCOPED_TRACE(d.name);
    auto obj = d.decode(R"({"cell":"amp","zz":{"any":null},
      "shapes":[{"id":"s1","layer":"m2","kind":"path","x":1,"y":2,"w":3,"h":4,"width":0.5,
                 "points":[{"x":0,"y":0},[3,4]],"net":"b","extra":[1]}],
      "ports":[{"name":"out","x":10,"y":20,"layer":"M2","other":true}]})");
    auto arr = d.decode(R"([[["s1","m2","path",1,2,3,4,0.5,[[0,0],{"x":3,"y":4}],
      "b"]],[["out",10,20,"M2"]],"amp"])");
    // Loops over pointers so that the results are not copied. In the body one star gives the
    // result and the second star the layout inside it, which is why ok() is asserted before the
    // double star.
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
    auto short_shape = d.decode(R"({"shapes":[["s1","M1"],{"layer":"X","kind":"RECT"}]})");
    ASSERT_TRUE(short_shape.ok()) << short_shape.error();
    EXPECT_EQ(short_shape->shapes[0].id, "s1");
    EXPECT_EQ(short_shape->shapes[0].layer, "M1");
    EXPECT_EQ(short_shape->shapes[0].kind, "rect");
    // The decoder does not fold case. That matters further on: the store tests expect a shape of
    // kind "RECT" to become ShapeKind::other and not a rect.
    EXPECT_EQ(short_shape->shapes[1].kind, "RECT");
  }
}

// The JSON library keeps unsigned, signed and floating numbers as separate types. The values 5, -3
// and 2.5 cover one of each, and all must arrive as doubles.
TEST(LayoutFromJson, IntegersBecomeReals) {
  auto got = layout_from_json(parse(R"({"shapes":[{"layer":"M1","x":5,"y":-3,"w":2.5}]})"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->shapes[0].x, 5.0);
  EXPECT_EQ(got->shapes[0].y, -3.0);
  EXPECT_EQ(got->shapes[0].w, 2.5);
}

// A layout large enough to be read on several threads gives the shapes, and for a refused shape
// the error, of the value decoder, wherever in the list the shape stands.
TEST(LayoutFromText, LargeLayoutsAsTheValueDecoder) {
  // Builds a shape text from its index, so shapes differ and a swapped or lost one shows. Shape 8
  // is on M1 and net n3 with x 8.5. The unknown key "q" holds a comma, an unclosed brace and
  // escaped quotes inside a string, which would mislead code that looks for the end of a shape
  // without following strings.
  auto shape = [](int k) {
    std::string s = R"({"id":"s)" + std::to_string(k) + R"(","layer":")" + (k % 3 ? "M1" : "poly") +
                    R"(","net":"n)" + std::to_string(k % 5) + "\",";
    // Every seventh shape is a path with points instead of a rect. Shape 7, for instance, ends at
    // [7.25,2].
    if (k % 7 == 0) {
      return s + R"("kind":"path","width":0.2,"points":[[1.5,2],[)" + std::to_string(k) +
             R"(.25,2]]})";
    }
    return s + R"("x":)" + std::to_string(k) + R"(.5,"y":0.125,"w":1,"h":2,"q":"a,{\"b\""})";
  };
  const int count = 20000;
  // Puts `odd` in place of the shape at index `at`; an index of -1 matches nothing and gives the
  // good layout. The ports come after the shapes, so the reader has to go on correctly once the
  // long list is done.
  auto layout_text = [&](int at, const std::string& odd) {
    std::string text = R"({"cell":"big","shapes":[)";
    for (int k = 0; k < count; ++k) {
      if (k) text += ',';
      text += k == at ? odd : shape(k);
    }
    return text + R"(],"ports":[{"name":"p","x":1,"y":2}]})";
  };
  const std::string good = layout_text(-1, "");
  // Guards the premise of the test: a text of 1 MiB or less would fail here instead of quietly
  // testing a smaller layout than intended.
  ASSERT_GT(good.size(), std::size_t{1} << 20);
  auto from_text = vt::layout::layout_from_text(good);
  auto from_value = layout_from_json(parse(good));
  ASSERT_TRUE(from_text.ok()) << from_text.error();
  ASSERT_TRUE(from_value.ok());
  ASSERT_EQ(from_text->shapes.size(), std::size_t{count});
  for (int k = 0; k < count; ++k) {
    const auto& a = from_text->shapes[k];
    const auto& b = from_value->shapes[k];
    // ASSERT stops at the first difference; a shift by one shape would otherwise be reported
    // thousands of times.
    ASSERT_EQ(a.id, b.id);
    ASSERT_EQ(a.layer, b.layer);
    ASSERT_EQ(a.kind, b.kind);
    ASSERT_EQ(a.net, b.net);
    ASSERT_EQ(a.x, b.x);
    ASSERT_EQ(a.w, b.w);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.points.size(), b.points.size());
  }
  EXPECT_EQ(from_text->ports.size(), 1u);
  EXPECT_EQ(from_text->cell, "big");

  const char* odd[] = {
      R"({"id":"bad","kind":"rect"})",     // no layer
      R"({"layer":"M1","w":"x"})",         // a text for a number
      R"({"layer":"M1","x":1,"x":2})",     // a key twice
      R"({"layer":"M1","zz":[1e999]})",    // an unknown key out of range
      R"({"layer":"M1","points":[[1]]})",  // a short point
      R"({"layer":"M1",})",                // syntax
  };
  for (const char* shape_text : odd) {
    // The first, middle and last places, 0, 10000 and 19999, so that the odd shape falls into
    // different parts of a text that is read in pieces.
    for (int at : {0, count / 2, count - 1}) {
      SCOPED_TRACE(std::string(shape_text) + " at " + std::to_string(at));
      const std::string text = layout_text(at, shape_text);
      auto got = vt::layout::layout_from_text(text);
      auto value = vt::json::parse(text);
      // When the text does not even parse, the parser's own error is the reference. Such messages
      // hold a line and column, so the text route must count positions from the start of the whole
      // text and not from the piece in which the fault was found.
      if (!value.ok()) {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), value.error());
        continue;
      }
      auto want = layout_from_json(*value);
      // Both routes must agree on acceptance before either result is opened. Of the texts above,
      // the accepted one is the shape that has its x twice.
      ASSERT_EQ(got.ok(), want.ok());
      if (!want.ok()) {
        EXPECT_EQ(got.error(), want.error());
      } else {
        // A key written twice: the later value, as the parsed text has it.
        EXPECT_EQ(got->shapes.at(at).x, 2.0);
        EXPECT_EQ(got->shapes.at(at).x, want->shapes.at(at).x);
      }
    }
  }
}

}  // namespace

// A parsed value has already dropped the earlier of two equal keys, while the text reader meets
// both. It therefore cannot refuse an object at its first bad value: in {"layer":5,"layer":"M2"}
// the 5 is wrong, but the later key replaces it and the shape is accepted.
TEST(LayoutFromText, KeysTwiceAndFaultsOfTheText) {
  struct Case {
    const char* name;
    const char* input;
    bool ok;
    const char* want;  // the error, or the first shape's layer and x as "layer x"
  };
  // Columns count from 1 and point at the character where reading failed. In the "syntax" case
  // column 26 is the closing brace after the stray comma; for 1e999 column 12 is the last digit of
  // the number, and for the surrogate column 36 is the last digit of the escape.
  const Case cases[] = {
      // The later of two equal keys counts, as in the parsed value, even when the earlier is bad.
      {"later key wins", R"({"shapes":[{"layer":"M1","x":1,"x":2}]})", true, "M1 2"},
      {"bad earlier value replaced", R"({"shapes":[{"layer":5,"layer":"M2"}]})", true, "M2 0"},
      {"bad later value", R"({"shapes":[{"layer":"M1","layer":5}]})", false,
       "invalid type: integer `5`, expected a string"},
      {"shapes twice", R"({"shapes":[{"layer":"A"},{"layer":"B"}],"shapes":[{"layer":"C","x":3}]})",
       true, "C 3"},
      // Several faults in one object: the smallest key is reported, as by the value decoder.
      {"faults in byte order", R"({"shapes":[{"x":"a","h":"b","layer":1}]})", false,
       "invalid type: string \"b\", expected f64"},
      {"syntax", R"({"shapes":[{"layer":"M1",}]})", false, "trailing comma at line 1 column 26"},
      {"trailing text", R"({} x)", false, "trailing characters at line 1 column 4"},
      // Values of unknown keys must be ones the reader accepts, as when the text is parsed.
      {"unknown key out of range", R"({"zz":[1e999],"shapes":[]})", false,
       "number out of range at line 1 column 12"},
      {"unknown key lone surrogate", R"({"shapes":[{"layer":"M1","q":"\udc00"}]})", false,
       "lone leading surrogate in hex escape at line 1 column 36"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = vt::layout::layout_from_text(c.input);
    ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error());
    if (!c.ok) {
      EXPECT_EQ(got.error(), c.want);
      auto value = vt::json::parse(c.input);
      // Syntax faults leave no value to decode, so the value route is compared just for the texts
      // that parse.
      if (value.ok()) {
        EXPECT_EQ(layout_from_json(*value).error(), c.want);
      }
      continue;
    }
    // Two "shapes" keys must not add up: the second list replaces the first, leaving the one shape
    // "C 3".
    ASSERT_EQ(got->shapes.size(), 1u);
    std::ostringstream seen;
    // Default stream formatting writes 2.0 as "2" and a missing x as "0", which is the form used
    // in the table.
    seen << got->shapes[0].layer << " " << got->shapes[0].x;
    EXPECT_EQ(seen.str(), c.want);
    auto value = layout_from_json(parse(c.input));
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value->shapes[0].layer, got->shapes[0].layer);
    EXPECT_EQ(value->shapes[0].x, got->shapes[0].x);
  }
}
