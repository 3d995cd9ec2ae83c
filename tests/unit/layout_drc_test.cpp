/*
 * Tests the layout geometry, from rule lookup and bounding boxes through width and spacing checks
 * to net extraction and the text written for an answer. Small hand-made shapes fix the meaning of
 * each rule. Larger generated layouts then compare the fast spacing search, on various numbers of
 * threads, with a check of every pair, and both must agree in order as well as content.
 * Record-by-record text is held against the general JSON writer in the same way. The helpers that
 * split work over threads are tested on their own near the end.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eda/layout/drc.h"
#include "eda/layout/parallel.h"

namespace {

using vt::layout::Box;
using vt::layout::DrcViolation;
using vt::layout::Pt;
using vt::layout::Shape;

// Sizes are stored as given, negative ones included, since some cases depend on them.
Shape rect(std::string id, std::string layer, double x, double y, double w, double h,
           std::string net = "") {
  Shape s;
  s.id = std::move(id);
  s.layer = std::move(layer);
  s.kind = "rect";
  s.x = x;
  s.y = y;
  s.w = w;
  s.h = h;
  s.net = std::move(net);
  return s;
}

// Leaves x, y, w and h at their defaults: a path is described by its points and width.
Shape path(std::string id, std::string layer, double width, std::vector<Pt> points,
           std::string net = "") {
  Shape s;
  s.id = std::move(id);
  s.layer = std::move(layer);
  s.kind = "path";
  s.width = width;
  s.points = std::move(points);
  s.net = std::move(net);
  return s;
}

TEST(LayerRules, LookupByUpperCase) {
  struct Case {
    const char* layer;
    double width, spacing, res, cap;
  };
  // The last four numbers are minimum width, minimum spacing, sheet resistance and capacitance per
  // area. Names outside the table, such as "M5", get the defaults 0.2, 0.2, 0.1 and 0.03. So does
  // " M1", because spaces are not trimmed.
  const Case cases[] = {
      {"M1", 0.14, 0.14, 0.08, 0.036},
      {"m1", 0.14, 0.14, 0.08, 0.036},
      {"M2", 0.14, 0.16, 0.06, 0.03},
      {"m3", 0.2, 0.2, 0.045, 0.026},
      {"M4", 0.2, 0.2, 0.035, 0.022},
      {"via", 0.1, 0.1, 0.5, 0.01},
      {"MIM", 0.5, 0.5, 0.05, 1.0},
      {"Poly", 0.15, 0.18, 7.5, 0.055},
      {"DIFF", 0.15, 0.2, 4.0, 0.06},
      {"nwell", 0.6, 0.6, 800, 0.02},
      {"TEXT", 0.2, 0.2, 0.1, 0.03},
      {"M5", 0.2, 0.2, 0.1, 0.03},
      {" M1", 0.2, 0.2, 0.1, 0.03},
      // Full Unicode upper-casing: the ligature ﬀ becomes FF, so this is DIFF.
      {"di\xEF\xAC\x80", 0.15, 0.2, 4.0, 0.06},
      // A full-width m upper-cases to a full-width M, which is no table name.
      {"\xEF\xBD\x8D"
       "1",
       0.2, 0.2, 0.1, 0.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    const auto r = vt::layout::layer_rules(c.layer);
    EXPECT_EQ(r.min_width_um, c.width);
    EXPECT_EQ(r.min_spacing_um, c.spacing);
    EXPECT_EQ(r.sheet_res_ohm_sq, c.res);
    EXPECT_EQ(r.cap_ff_per_um2, c.cap);
  }
}

TEST(ShapeBbox, ByKind) {
  struct Case {
    const char* name;
    Shape shape;
    Box want;
  };
  // The kind is matched with its case, so "RECT" is not a rectangle: its box comes from the points
  // and the corner at (9, 9) plays no part.
  Shape upper = rect("", "M1", 9, 9, 1, 1);
  upper.kind = "RECT";
  upper.points = {{3, 5}, {1, 7}, {2, 6}};
  // Without points a path falls back on x, y, w and h, using the absolute sizes from the corner: x
  // runs from 2 to 2 + 4 = 6. A rect of negative width instead extends to the left, from 4 down to
  // 1.
  Shape bare_path = path("", "M1", 1, {});
  bare_path.x = 2;
  bare_path.y = 3;
  bare_path.w = -4;
  bare_path.h = -1;
  const Case cases[] = {
      {"rect", rect("", "M1", 1, 2, 3, 4), {1, 2, 4, 6}},
      {"rect with negative sizes", rect("", "M1", 4, 6, -3, -4), {1, 2, 4, 6}},
      {"upper-case kind takes the points", upper, {1, 5, 3, 7}},
      {"path box is its centre line", path("", "M1", 5, {{0, 0}, {3, 4}}), {0, 0, 3, 4}},
      {"no points: abs sizes keep the corner", bare_path, {2, 3, 6, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Box b = vt::layout::shape_bbox(c.shape);
    EXPECT_EQ(b.x0, c.want.x0);
    EXPECT_EQ(b.y0, c.want.y0);
    EXPECT_EQ(b.x1, c.want.x1);
    EXPECT_EQ(b.y1, c.want.y1);
  }
  EXPECT_EQ(vt::layout::polyline_length({}), 0);
  EXPECT_EQ(vt::layout::polyline_length({{1, 1}}), 0);
  // The segments measure 5 and 6, the first being the diagonal of a 3 by 4 rectangle.
  EXPECT_EQ(vt::layout::polyline_length({{0, 0}, {3, 4}, {3, 10}}), 11);
}

// A width below the rule by less than the tolerance passes: 0.14 − 5e-10 gives nothing. Zero or
// negative widths get a rule name of their own instead of the width rule, though still with the
// layer's minimum as the required value.
TEST(CheckShapes, WidthAndZeroArea) {
  struct Case {
    const char* name;
    Shape shape;
    const char* rule;  // nullptr: no violation
    double value, required;
    const char* message;
  };
  // Messages round to three decimals while the comparison does not, so 0.1399 is reported as
  // "0.140µm < 0.140µm".
  const Case cases[] = {
      {"narrow rect", rect("s", "M1", 2, 3, 0.1, 1), "最小线宽", 0.1, 0.14,
       "M1 线宽 0.100µm < 0.140µm"},
      {"within tolerance", rect("s", "M1", 0, 0, 0.14 - 5e-10, 1), nullptr, 0, 0, ""},
      {"exactly the rule", rect("s", "M1", 0, 0, 0.14, 1), nullptr, 0, 0, ""},
      {"just below", rect("s", "M1", 0, 0, 0.1399, 1), "最小线宽", 0.1399, 0.14,
       "M1 线宽 0.140µm < 0.140µm"},
      {"zero width rect", rect("s", "M1", 0, 0, 0, 1), "零面积图形", 0, 0.14,
       "M1 上存在零面积/零宽度图形"},
      {"zero width path", path("s", "M1", 0, {{0, 0}, {5, 0}}), "零面积图形", 0, 0.14,
       "M1 上存在零面积/零宽度图形"},
      {"negative width path", path("s", "m2", -1, {{0, 0}, {5, 0}}), "零面积图形", -1, 0.14,
       "m2 上存在零面积/零宽度图形"},
      // A path is measured by its width alone, whatever its points.
      {"narrow path", path("s", "POLY", 0.1, {{0, 0}, {0, 0}}), "最小线宽", 0.1, 0.15,
       "POLY 线宽 0.100µm < 0.150µm"},
      {"unknown layer", rect("s", "M5", 0, 0, 0.15, 4), "最小线宽", 0.15, 0.2,
       "M5 线宽 0.150µm < 0.200µm"},
      {"negative rect like positive", rect("s", "M1", 2.1, 4, -0.1, -1), "最小线宽", 0.1, 0.14,
       "M1 线宽 0.100µm < 0.140µm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = vt::layout::check_shapes({c.shape});
    if (!c.rule) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    const DrcViolation& v = got[0];
    const Box b = vt::layout::shape_bbox(c.shape);
    EXPECT_EQ(v.rule, c.rule);
    EXPECT_EQ(v.layer, c.shape.layer);
    EXPECT_EQ(v.shapes, std::vector<std::string>{"s"});
    EXPECT_NEAR(v.value, c.value, 1e-12);
    EXPECT_EQ(v.required, c.required);
    // The marker is the lower-left corner of the box, which for negative sizes is not the shape's
    // own x and y.
    EXPECT_EQ(v.x, b.x0);
    EXPECT_EQ(v.y, b.y0);
    EXPECT_EQ(v.message, c.message);
  }
}

// Touching shapes count as a gap of 0 and are reported, while overlapping ones are taken as joined
// and are not. A diagonal gap is the straight distance between corners: √(0.06² + 0.08²) = 0.1.
// Paths are measured between their centre lines, so two 5 µm wide paths 0.2 apart have a gap of
// 0.2, above the 0.16 of M2, and are not reported.
TEST(CheckSpacing, PairRules) {
  struct Case {
    const char* name;
    Shape a, b;
    bool reported;
    double gap, required;
    const char* message;
  };
  const Case cases[] = {
      {"shared edge", rect("a", "M1", 0, 0, 1, 1), rect("b", "M1", 1, 0, 1, 1), true, 0, 0.14,
       "M1 间距 0.000µm < 0.140µm"},
      {"corner touch", rect("a", "M1", 0, 0, 1, 1), rect("b", "M1", 1, 1, 1, 1), true, 0, 0.14,
       "M1 间距 0.000µm < 0.140µm"},
      {"overlap", rect("a", "M1", 0, 0, 1, 1), rect("b", "M1", 0.999, 0.5, 1, 1), false, 0, 0, ""},
      {"ascii case groups", rect("a", "m1", 0, 0, 1, 1), rect("b", "M1", 1.1, 0, 1, 1), true, 0.1,
       0.14, "m1 间距 0.100µm < 0.140µm"},
      {"other layer", rect("a", "M1", 0, 0, 1, 1), rect("b", "M2", 1.05, 0, 1, 1), false, 0, 0, ""},
      {"diagonal", rect("a", "M1", 0, 0, 1, 1), rect("b", "M1", 1.06, 1.08, 1, 1), true, 0.1, 0.14,
       "M1 间距 0.100µm < 0.140µm"},
      {"far enough", rect("a", "M1", 0, 0, 1, 1), rect("b", "M1", 1.14, 0, 1, 1), false, 0, 0, ""},
      {"paths by centre lines", path("a", "M2", 5, {{0, 0}, {10, 0}}),
       path("b", "M2", 5, {{0, 0.2}, {10, 0.2}}), false, 0, 0, ""},
      // Case folding is ASCII only: these two layer texts are different layers.
      {"non-ascii case differs",
       rect("a",
            "\xC3\xA4"
            "1",
            0, 0, 1, 1),
       rect("b",
            "\xC3\x84"
            "1",
            1, 0, 1, 1),
       false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both searches must give the same answer on each case, which lets the pairwise one serve as
    // the reference in the larger tests.
    for (const auto& got :
         {vt::layout::check_spacing({c.a, c.b}), vt::layout::check_spacing_pairwise({c.a, c.b})}) {
      if (!c.reported) {
        EXPECT_TRUE(got.empty());
        continue;
      }
      ASSERT_EQ(got.size(), 1u);
      const DrcViolation& v = got[0];
      EXPECT_EQ(v.rule, "最小间距");
      // Shapes on "m1" and "M1" are compared with each other, and the violation takes the layer
      // text of the first one.
      EXPECT_EQ(v.layer, c.a.layer);
      EXPECT_EQ(v.shapes, (std::vector<std::string>{"a", "b"}));
      EXPECT_NEAR(v.value, c.gap, 1e-9);
      EXPECT_EQ(v.required, c.required);
      const Box a = vt::layout::shape_bbox(c.a), b = vt::layout::shape_bbox(c.b);
      // The marker lies halfway between the two lower-left corners, for example at (0.5, 0) for
      // the shared edge.
      EXPECT_EQ(v.x, (a.x0 + b.x0) * 0.5);
      EXPECT_EQ(v.y, (a.y0 + b.y0) * 0.5);
      EXPECT_EQ(v.message, c.message);
    }
  }
}

TEST(CheckDrc, ShapeViolationsFirstThenPairsInOrder) {
  const std::vector<Shape> shapes = {
      rect("a", "M1", 0, 0, 1, 1),   rect("b", "M2", 0, 0, 1, 1),  rect("c", "M1", 1, 0, 1, 1),
      rect("d", "M2", 1, 0, 0.1, 1), rect("e", "M1", -1, 0, 1, 1),
  };
  const auto got = vt::layout::check_drc(shapes);
  std::vector<std::vector<std::string>> ids;
  for (const auto& v : got) ids.push_back(v.shapes);
  // Only d is too narrow, at 0.1 µm, and it comes first. Pairs then follow by the index of their
  // first shape and next by the second, across layers: a pair on M2 comes after both M1 pairs
  // because b comes after a.
  const std::vector<std::vector<std::string>> want = {{"d"}, {"a", "c"}, {"a", "e"}, {"b", "d"}};
  EXPECT_EQ(ids, want);
  EXPECT_EQ(got[0].rule, "最小线宽");
}

// Random layouts of crowded shapes: the grid search must give exactly what examining every pair
// gives, field by field and in the same order.
std::vector<Shape> random_layout(unsigned seed, std::size_t n, double extent) {
  // A given seed repeats the layout with the same standard library, but the distributions may draw
  // differently in another one. The tests therefore compare two results on one layout instead of
  // fixed counts.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> pos(0, extent), size(-3, 3), small(0, 0.5);
  // Several names differ only in case and must fall into one group, while "XYZ" takes the default
  // rules.
  const char* layers[] = {"M1", "m1", "M2", "POLY", "poly", "NWELL", "XYZ", "Via"};
  const char* kinds[] = {"rect", "rect", "rect", "path", "poly", "RECT"};
  std::vector<Shape> shapes;
  for (std::size_t k = 0; k < n; ++k) {
    Shape s;
    s.id = "s" + std::to_string(k);
    s.layer = layers[rng() % 8];
    s.kind = kinds[rng() % 6];
    s.x = pos(rng);
    s.y = pos(rng);
    // Some shapes are slivers, some long, some points only.
    s.w = (rng() % 4 == 0) ? small(rng) : size(rng);
    // About one shape in nine can be up to 60 µm tall, so it spans many others in a crowded
    // layout.
    s.h = (rng() % 9 == 0) ? size(rng) * 20 : size(rng);
    s.width = small(rng);
    // Zero to three points are drawn for any kind, so some paths and polygons have none and use
    // the fallback box.
    const std::size_t np = rng() % 4;
    for (std::size_t p = 0; p < np; ++p) s.points.push_back({s.x + size(rng), s.y + size(rng)});
    // Grid-aligned neighbours so that touching edges (gap exactly 0) occur often.
    if (rng() % 5 == 0) {
      // Rounding puts edges on whole numbers: a shape from 10 to 12 and another starting at 12
      // touch exactly.
      s.x = std::round(s.x);
      s.y = std::round(s.y);
      s.w = std::round(s.w);
      s.h = std::round(s.h);
    }
    shapes.push_back(std::move(s));
  }
  return shapes;
}

// Compares two lists in order, with numbers required to be identical and not merely close. The
// size assertion leaves only this helper, so a caller continues after it fails. The rule name is
// not compared here.
void expect_same(const std::vector<DrcViolation>& fast, const std::vector<DrcViolation>& slow) {
  ASSERT_EQ(fast.size(), slow.size());
  for (std::size_t k = 0; k < fast.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(fast[k].shapes, slow[k].shapes);
    EXPECT_EQ(fast[k].layer, slow[k].layer);
    EXPECT_EQ(fast[k].message, slow[k].message);
    // Bit-identical numbers (NaN compares unequal, so compare their bits).
    EXPECT_EQ(std::memcmp(&fast[k].value, &slow[k].value, sizeof(double)), 0);
    EXPECT_EQ(fast[k].required, slow[k].required);
    EXPECT_EQ(fast[k].x, slow[k].x);
    EXPECT_EQ(fast[k].y, slow[k].y);
  }
}

TEST(CheckSpacing, GridEqualsPairwiseOnRandomLayouts) {
  struct Case {
    unsigned seed;
    std::size_t n;
    double extent;
  };
  // The cases range from 800 shapes crowded into 10 µm to 3000 spread over 400 µm, so both full
  // and nearly empty grids occur.
  const Case cases[] = {{1, 400, 40}, {2, 1500, 60}, {3, 800, 10}, {4, 3000, 400}, {5, 50, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto shapes = random_layout(c.seed, c.n, c.extent);
    const auto slow = vt::layout::check_spacing_pairwise(shapes);
    // Two empty lists would also be equal, so the reference has to contain something.
    EXPECT_FALSE(slow.empty());
    expect_same(vt::layout::check_spacing(shapes), slow);
  }
}

// Layer groups checked on several threads give what one thread gives, in the same order.
TEST(CheckSpacing, ThreadsDoNotChangeTheAnswer) {
  auto shapes = random_layout(8, 60000, 900);
  // Every seventh shape moves to one of forty extra layers; as 7 and 40 share no factor, all forty
  // names are used. This gives the threads many groups of different sizes.
  for (std::size_t k = 0; k < shapes.size(); k += 7) shapes[k].layer = "L" + std::to_string(k % 40);
  const auto one = vt::layout::check_spacing(shapes, 1);
  ASSERT_GT(one.size(), 1000u);
  // 64 threads exceed the number of layer groups, and 0 is accepted as a thread count too.
  for (std::size_t threads : {2u, 8u, 64u, 0u}) {
    SCOPED_TRACE(threads);
    expect_same(vt::layout::check_spacing(shapes, threads), one);
  }
}

// One layer group (a dense array, as of vias) has its grid split by rows over the threads: the
// same violations in the same order as one thread and as every pair, and the same answer text
// written in runs as one violation at a time.
TEST(CheckSpacing, OneGroupSplitByRows) {
  // The squares are 0.3 µm wide at a pitch of 0.4, leaving gaps of 0.1 under the 0.2 rule of M3.
  // Each of them conflicts with its side neighbours, 2·45·44 = 3960 pairs, and also its diagonal
  // ones at about 0.14, another 2·44·44 = 3872. The bound of 4000 below thus needs the diagonal
  // pairs as well.
  std::vector<Shape> shapes;
  const int side = 45;
  for (int k = 0; k < side * side; ++k) {
    Shape s;
    s.id = "v" + std::to_string(k);
    s.layer = k % 11 ? "M3" : "m3";  // one group, two texts
    // Shifting every thirteenth square by 0.05 varies the gaps, so a pair reported in the wrong
    // place shows up in the values.
    s.x = 0.4 * (k % side) + (k % 13 == 0 ? 0.05 : 0.0);
    s.y = 0.4 * (k / side);
    s.w = s.h = 0.3;
    shapes.push_back(std::move(s));
  }
  const auto slow = vt::layout::check_spacing_pairwise(shapes);
  ASSERT_GT(slow.size(), 4000u);
  // 200 threads are more than the 45 rows of the array, so there cannot be a row for each.
  for (std::size_t threads : {1u, 2u, 5u, 16u, 200u}) {
    SCOPED_TRACE(threads);
    expect_same(vt::layout::check_spacing(shapes, threads), slow);
  }
  const vt::layout::DrcFindings findings = vt::layout::find_violations(shapes);
  std::string one_by_one;
  findings.for_each([&](const DrcViolation& v) {
    if (!one_by_one.empty()) one_by_one += ',';
    vt::layout::append_violation_json(one_by_one, v);
  });
  // A run has commas between its violations but none at its ends, so the caller joins runs with
  // one. The end is clipped to the size, and a step of 100000 takes everything in a single run.
  for (std::size_t step : {1u, 7u, 1000u, 100000u}) {
    SCOPED_TRACE(step);
    std::string runs;
    for (std::size_t begin = 0; begin < findings.size(); begin += step) {
      if (begin) runs += ',';
      findings.append_json(runs, begin, std::min(findings.size(), begin + step));
    }
    EXPECT_EQ(runs, one_by_one);
  }
}

TEST(CheckSpacing, GridEqualsPairwiseWithFarAndOverflowingShapes) {
  auto shapes = random_layout(7, 600, 30);
  // Shapes far outside the grid's range, and rects whose corner overflows to infinity.
  shapes.push_back(rect("far1", "M1", 1e12, 1e12, 1, 1));
  // Near 1e12 neighbouring doubles are about 0.0001 apart, so the intended gap of 0.05 survives
  // the addition.
  shapes.push_back(rect("far2", "M1", 1e12 + 1.05, 1e12, 1, 1));
  // 1e308 + 1e308 exceeds the largest double and becomes infinity, so the box has an unbounded
  // side.
  shapes.push_back(rect("inf1", "M1", 1e308, 0, 1e308, 1));
  shapes.push_back(rect("inf2", "M1", -1e308, 0, -1e308, 1));
  // Reaches from −1e300 to 1e300 and thus covers the ordinary shapes of its group, far beyond any
  // reasonable grid.
  shapes.push_back(rect("huge", "m1", -1e300, -1e300, 2e300, 2e300));
  shapes.push_back(rect("tiny", "M1", 15, 15, 0, 0));
  // Far shapes in a second group, and a group of far shapes only.
  shapes.push_back(rect("far3", "POLY", -1e12, 5, 1, 1));
  shapes.push_back(rect("far4", "poly", -1e12 + 1.1, 5, 1, 1));
  shapes.push_back(rect("far5", "FAR", 1e15, 0, 1, 1));
  // The step between doubles at 1e15 is 0.125, too coarse for a gap of 0.1, so these two are set
  // apart in y, where the coordinates are small.
  shapes.push_back(rect("far6", "FAR", 1e15, 1.1, 1, 1));
  const auto slow = vt::layout::check_spacing_pairwise(shapes);
  expect_same(vt::layout::check_spacing(shapes), slow);
  // The far shapes' searches are pieces of work of their own, taken by any thread.
  for (std::size_t threads : {2u, 3u, 16u}) {
    SCOPED_TRACE(threads);
    expect_same(vt::layout::check_spacing(shapes, threads), slow);
  }
  // Makes sure that the reference reports the far pairs at all; otherwise the comparison could
  // pass without covering them.
  bool far_pair = false;
  for (const auto& v : slow) far_pair |= v.shapes == std::vector<std::string>{"far1", "far2"};
  EXPECT_TRUE(far_pair);
  std::size_t far_pairs = 0;
  for (const auto& v : slow) {
    far_pairs += v.shapes == std::vector<std::string>{"far3", "far4"} ||
                 v.shapes == std::vector<std::string>{"far5", "far6"};
  }
  EXPECT_EQ(far_pairs, 2u);
}

TEST(CheckSpacing, GridEqualsPairwiseOnRegularArrays) {
  // A touching array under a covering well, stacked long wires and tall slivers: the shapes of
  // real blocks that make a grid badly sized for some of them.
  std::vector<Shape> shapes;
  // The unit squares touch along 2·25·24 = 1200 edges and at 2·24·24 = 1152 corners, enough on
  // their own for the bound of 2000 below.
  for (int i = 0; i < 25; ++i) {
    for (int j = 0; j < 25; ++j) shapes.push_back(rect("a", "M1", i * 1.0, j * 1.0, 1, 1));
  }
  // Overlaps the whole array and therefore adds no violation with it, but it is a candidate
  // neighbour for each of those squares.
  shapes.push_back(rect("cover", "M1", -10, -10, 60, 60));
  // Wires 0.1 high at a pitch of 0.25 leave 0.15, just under the 0.16 of M2. The slivers after
  // them leave 0.1 and belong to the same group as the array.
  for (int i = 0; i < 300; ++i) shapes.push_back(rect("w", "M2", 0, i * 0.25, 500, 0.1));
  for (int i = 0; i < 100; ++i) shapes.push_back(rect("t", "m1", i * 0.3, -5, 0.2, 400));
  const auto slow = vt::layout::check_spacing_pairwise(shapes);
  EXPECT_GT(slow.size(), 2000u);
  expect_same(vt::layout::check_spacing(shapes), slow);
}

// Length and width are the longer and shorter sides of the box, except for a path, which uses its
// centre line and own width. Resistance is sheet resistance times length over width, and
// capacitance is 0.05 per µm of perimeter plus the layer's figure per area. Net a gives 0.08·10/1
// = 0.8 and 0.05·22 + 0.036·10 = 1.46. The polygon's area of 6 is its true one, but its perimeter
// of 14 is that of the 4 by 3 box, not the triangle's 12.
TEST(ExtractNets, Figures) {
  Shape tri;
  tri.layer = "M3";
  tri.kind = "poly";
  tri.points = {{0, 0}, {4, 0}, {0, 3}};
  tri.net = "t";
  const std::vector<Shape> shapes = {
      rect("", "M1", 0, 0, 10, 1, "a"),
      path("", "M2", 0.5, {{0, 0}, {3, 4}}, "b"),
      tri,
  };
  const auto nets = vt::layout::extract_nets(shapes);
  ASSERT_EQ(nets.size(), 3u);
  struct Want {
    const char* net;
    double area, perim, length, width, res, cap;
  };
  const Want want[] = {
      {"a", 10, 22, 10, 1, 0.8, 1.46},
      {"b", 2.5, 11, 5, 0.5, 0.6, 0.625},
      {"t", 6, 14, 4, 3, 0.045 * 4 / 3, 0.05 * 14 + 0.026 * 6},
  };
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(want[k].net);
    EXPECT_EQ(nets[k].net, want[k].net);
    EXPECT_DOUBLE_EQ(nets[k].area_um2, want[k].area);
    EXPECT_DOUBLE_EQ(nets[k].perim_um, want[k].perim);
    EXPECT_DOUBLE_EQ(nets[k].length_um, want[k].length);
    EXPECT_DOUBLE_EQ(nets[k].width_um, want[k].width);
    EXPECT_DOUBLE_EQ(nets[k].res_ohm, want[k].res);
    EXPECT_DOUBLE_EQ(nets[k].cap_ff, want[k].cap);
  }
}

TEST(ExtractNets, GroupingOrderAndFirstLayerRule) {
  Shape two_points;
  two_points.layer = "M1";
  two_points.kind = "poly";
  two_points.points = {{0, 0}, {2, 1}};
  two_points.net = "p";
  const std::vector<Shape> shapes = {
      rect("", "M1", 0, 0, 2, 1, "gnd"),
      rect("", "POLY", 0, 0, 4, 1, "gnd"),
      rect("", "M1", 0, 0, 1, 1, "VDD"),
      rect("", "M1", 0, 0, 1, 1),
      rect("", "M1", 0, 0, 1, 1, "1x"),
      path("", "M1", -2, {{0, 0}, {1, 0}}, "neg"),
      two_points,
  };
  const auto nets = vt::layout::extract_nets(shapes);
  std::vector<std::string> names;
  for (const auto& n : nets) names.push_back(n.net);
  // Nets are sorted by the bytes of their names: digits come before '<', then capitals, then small
  // letters. The order of the shapes has no influence on it.
  EXPECT_EQ(names, (std::vector<std::string>{"1x", "<未命名>", "VDD", "gnd", "neg", "p"}));
  const auto& gnd = nets[3];
  EXPECT_EQ(gnd.layers, (std::vector<std::string>{"M1", "POLY"}));
  // The M1 rule of the first shape serves the POLY shape too.
  EXPECT_DOUBLE_EQ(gnd.res_ohm, 0.08 * (2 + 4) / (1 + 1));
  EXPECT_DOUBLE_EQ(gnd.cap_ff, 0.05 * (6 + 10) + 0.036 * (2 + 4));
  // A lone path of negative width: summed width below zero gives no resistance.
  EXPECT_EQ(nets[4].width_um, -2);
  EXPECT_EQ(nets[4].res_ohm, 0);
  // The negative width enters the perimeter as it is, so the result is −4 + 2 = −2.
  EXPECT_DOUBLE_EQ(nets[4].perim_um, 2 * -2 + 2 * 1);
  // Fewer than three points: no area, box figures otherwise.
  EXPECT_EQ(nets[5].area_um2, 0);
  // Two points span a box of 2 by 1, which gives 2·(2 + 1) = 6 although the area is 0.
  EXPECT_DOUBLE_EQ(nets[5].perim_um, 6);
  EXPECT_TRUE(vt::layout::extract_nets({}).empty());
}

// The answer text written record by record must be exactly the writer's text of the JSON value.
TEST(LayoutAnswerText, ViolationsAndNetsAsTheWriterWritesThem) {
  auto shapes = random_layout(11, 600, 20);
  // Texts the writer escapes or repairs, and numbers it writes as null or in exponent form.
  shapes[0].layer = "M1\"\\\n\t\x01";
  // The byte 0xFF cannot occur in UTF-8, so the writer has to repair the text instead of copying
  // it.
  shapes[0].id = "bad \xFF byte";
  shapes[1].layer = "中文";
  shapes[2].x = 1e300;
  shapes[2].w = 1e300;
  shapes[3].kind = "path";
  shapes[3].width = -0.0;
  shapes[4].net = "";
  std::vector<DrcViolation> violations = vt::layout::check_drc(shapes);
  // Adds what the random layout does not provide together: an empty list of shapes, NaN and both
  // infinities, and an empty message.
  violations.push_back({"最小间距", "M1", {}, NAN, INFINITY, -INFINITY, 1e-7, ""});
  ASSERT_GT(violations.size(), 100u);
  for (const DrcViolation& v : violations) {
    std::string text;
    vt::layout::append_violation_json(text, v);
    // The assertion stops at the first difference, because one cause would usually repeat over
    // many records.
    ASSERT_EQ(text, vt::json::write_compact(vt::layout::violation_to_json(v)));
  }
  auto nets = vt::layout::extract_nets(shapes);
  nets.push_back({"n", NAN, INFINITY, 0.1, 2e21, -0.0, 3, {}});
  for (const auto& n : nets) {
    std::string text;
    vt::layout::append_net_json(text, n);
    ASSERT_EQ(text, vt::json::write_compact(vt::layout::net_to_json(n)));
  }
}

TEST(CheckDrc, FindingsGiveTheCheckInOrder) {
  const auto shapes = random_layout(12, 900, 30);
  // The reference is put together by hand: the findings of single shapes, followed by those of
  // pairs.
  std::vector<DrcViolation> want = vt::layout::check_shapes(shapes);
  for (auto& v : vt::layout::check_spacing_pairwise(shapes)) want.push_back(v);
  const auto findings = vt::layout::find_violations(shapes);
  std::vector<DrcViolation> got;
  findings.for_each([&](const DrcViolation& v) { got.push_back(v); });
  EXPECT_EQ(findings.size(), want.size());
  expect_same(got, want);
  // A size mismatch stops only the helper above, so the loop is bounded by both lists. It compares
  // the rule names, which the helper leaves out.
  for (std::size_t k = 0; k < got.size() && k < want.size(); ++k) {
    ASSERT_EQ(got[k].rule, want[k].rule) << k;
  }
}

}  // namespace

namespace {

// The work splitting of the layout commands: results in order whatever the threads' timing.
TEST(LayoutParallel, PiecesInOrderSortsAndFailures) {
  // A window of 1 lets hardly any work run ahead, while 16 lets many finished pieces wait for an
  // earlier one; the text must be the same for each combination.
  for (std::size_t workers : {1u, 3u, 8u}) {
    for (std::size_t window : {1u, 2u, 16u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, window " + std::to_string(window));
      std::string got;
      vt::layout::detail::ordered_texts(
          2000, workers, window,
          [](std::string& text, std::size_t k) {
            // Uneven work, so that later pieces are often done first.
            for (std::size_t r = 0; r < (k * 7919) % 97; ++r) text += ' ';
            // The padding only costs time. The piece clears the buffer before writing, so nothing
            // from earlier use can remain in the result.
            text.clear();
            text += std::to_string(k);
          },
          [&](const std::string& text) { got += text + ","; });
      std::string want;
      for (std::size_t k = 0; k < 2000; ++k) want += std::to_string(k) + ",";
      EXPECT_EQ(got, want);
    }
  }
  // An exception thrown while working on a piece must reach the caller, here from piece 321 of 500
  // with others still to come.
  EXPECT_THROW(vt::layout::detail::ordered_texts(
                   500, 4, 4,
                   [](std::string& text, std::size_t k) {
                     if (k == 321) throw std::runtime_error("piece");
                     text = "x";
                   },
                   [](const std::string&) {}),
               std::runtime_error);

  std::mt19937 rng(5);
  std::vector<std::pair<int, int>> items(100000);
  // Whole pairs are compared, so equal items cannot be told apart and their relative order is not
  // tested.
  for (auto& p : items) p = {static_cast<int>(rng() % 1000), static_cast<int>(rng() % 1000)};
  for (std::size_t workers : {1u, 2u, 5u, 9u}) {
    SCOPED_TRACE(workers);
    auto sorted = items, want = items;
    // Worker counts that are not powers of two check that uneven shares are merged correctly.
    vt::layout::detail::parallel_sort(sorted, workers, std::less<>());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
  }
}

}  // namespace

namespace {

// The nets of a large layout, looked up on several threads, sum each net's shapes in shape order:
// the totals are those of adding the one-shape extractions one after another.
TEST(ExtractNets, LargeLayoutsSumInShapeOrder) {
  auto shapes = random_layout(11, 60000, 900);
  // The empty name and the placeholder must end in one net, while "n1" and "N1" stay apart: unlike
  // layers, nets are matched with their case. Seven names thus give six nets.
  const char* names[] = {"", "n1", "N1", "中", "a", "<未命名>", "zz"};
  for (std::size_t k = 0; k < shapes.size(); ++k) shapes[k].net = names[(k * 31) % 7];
  const auto nets = vt::layout::extract_nets(shapes);
  // The map keeps its keys in byte order, the order in which extract_nets returns the nets, so
  // both can be walked side by side.
  std::map<std::string, vt::layout::NetParasitics> want;
  for (const Shape& s : shapes) {
    const auto one = vt::layout::extract_nets({s}).at(0);
    auto& n = want[one.net];
    n.net = one.net;
    n.area_um2 += one.area_um2;
    n.perim_um += one.perim_um;
    n.length_um += one.length_um;
    n.width_um += one.width_um;
    // The layer list has an entry for each shape, repeats included, in shape order.
    n.layers.push_back(s.layer);
  }
  ASSERT_EQ(nets.size(), want.size());
  std::size_t k = 0;
  for (const auto& [key, n] : want) {
    SCOPED_TRACE(key);
    EXPECT_EQ(nets[k].net, n.net);
    // Floating-point sums depend on the order of addition, so exact equality would fail if partial
    // sums of the threads were added up. Resistance and capacitance are left out because they use
    // the layer rule of the net's first shape and cannot be summed from single shapes.
    EXPECT_EQ(nets[k].area_um2, n.area_um2);
    EXPECT_EQ(nets[k].perim_um, n.perim_um);
    EXPECT_EQ(nets[k].length_um, n.length_um);
    EXPECT_EQ(nets[k].width_um, n.width_um);
    EXPECT_EQ(nets[k].layers, n.layers);
    ++k;
  }
}

}  // namespace
