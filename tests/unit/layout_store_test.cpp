/*
 * Checks that a ShapeStore answers the same however it was filled: from a vector of shapes, by
 * several runs that are joined, or directly from layout text. The first test pins by hand what is
 * kept for each kind of shape. The later ones take a store built from the vector as reference and
 * compare the other ways with it through expect_same_store. Their shapes are pseudo-random with
 * fixed seeds, so a failure can be repeated.
 */
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eda/layout/layout.h"
#include "eda/layout/store.h"

namespace {

using vt::layout::Pt;
using vt::layout::Shape;
using vt::layout::ShapeKind;
using vt::layout::ShapeStore;

// Every number, text and point a check reads, equal in two stores.
void expect_same_store(const ShapeStore& got, const ShapeStore& want) {
  // The loop indexes both stores up to this size. A failed ASSERT leaves this helper but not the
  // test that called it, so the caller's later checks still run.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(got.id(k), want.id(k));
    ASSERT_EQ(got.layer(k), want.layer(k));
    ASSERT_EQ(got.net(k), want.net(k));
    ASSERT_EQ(got.kind(k), want.kind(k));
    // The numbers are compared exactly. A NaN would differ from itself, so shapes passed through
    // this helper must not contain one.
    ASSERT_EQ(got.x(k), want.x(k));
    ASSERT_EQ(got.y(k), want.y(k));
    ASSERT_EQ(got.w(k), want.w(k));
    ASSERT_EQ(got.h(k), want.h(k));
    ASSERT_EQ(got.width(k), want.width(k));
    ASSERT_EQ(got.points(k).size(), want.points(k).size());
    for (std::size_t p = 0; p < want.points(k).size(); ++p) {
      ASSERT_EQ(got.points(k)[p].x, want.points(k)[p].x);
      ASSERT_EQ(got.points(k)[p].y, want.points(k)[p].y);
    }
  }
}

// What the store keeps of each kind of shape: a path's numbers are its width and points (its
// x, y, w, h only without points), a rect's its x, y, w, h.
TEST(ShapeStore, KeepsWhatTheChecksRead) {
  // `shape` is the input, in the order id, layer, kind, x, y, w, h, width, points, net; the fields
  // after it are what the store should answer. They differ where the kind makes a value
  // meaningless.
  struct Case {
    const char* name;
    Shape shape;
    ShapeKind kind;
    double x, y, w, h, width;
    std::size_t points;
  };
  const std::vector<Pt> three = {{0, 0}, {1.5, -2}, {3, 4}};
  // The rect is given width 9 and three points, and the store answers 0 and none. The path with
  // points answers 0 for x, y, w and h, while the poly keeps those and its points but loses its
  // width. Negative sizes such as w -3 or width -0.5 come back unchanged, and "RECT" counts as
  // another kind because the match is case-sensitive.
  const Case cases[] = {
      {"rect",
       {"r1", "M1", "rect", -1, 2, -3, 4, 9, three, "a"},
       ShapeKind::rect,
       -1,
       2,
       -3,
       4,
       0,
       0},
      {"path",
       {"p1", "m2", "path", 5, 6, 7, 8, 0.25, three, "b"},
       ShapeKind::path,
       0,
       0,
       0,
       0,
       0.25,
       3},
      {"path without points",
       {"p2", "M2", "path", 5, 6, 7, 8, -0.5, {}, ""},
       ShapeKind::path,
       5,
       6,
       7,
       8,
       -0.5,
       0},
      {"poly",
       {"g", "POLY", "poly", 1, 1, 1, 1, 3, three, "c"},
       ShapeKind::other,
       1,
       1,
       1,
       1,
       0,
       3},
      {"other kind",
       {"", "金属", "RECT", 1, 2, 3, 4, 3, {}, "c"},
       ShapeKind::other,
       1,
       2,
       3,
       4,
       0,
       0},
      {"-0 and infinities",
       {"z", "M1", "rect", -0.0, INFINITY, -INFINITY, 0, 0, {}, ""},
       ShapeKind::rect,
       -0.0,
       INFINITY,
       -INFINITY,
       0,
       0,
       0},
  };
  std::vector<Shape> shapes;
  for (const Case& c : cases) shapes.push_back(c.shape);
  const ShapeStore store(shapes);
  ASSERT_EQ(store.size(), std::size(cases));
  for (std::size_t k = 0; k < store.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store.id(k), c.shape.id);
    EXPECT_EQ(store.layer(k), c.shape.layer);
    EXPECT_EQ(store.net(k), c.shape.net);
    EXPECT_EQ(store.kind(k), c.kind);
    EXPECT_EQ(store.x(k), c.x);
    // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign.
    EXPECT_EQ(std::signbit(store.x(k)), std::signbit(c.x));
    EXPECT_EQ(store.y(k), c.y);
    EXPECT_EQ(store.w(k), c.w);
    EXPECT_EQ(store.h(k), c.h);
    EXPECT_EQ(store.width(k), c.width);
    // Asserted before the loop, which reads that many points from the store.
    ASSERT_EQ(store.points(k).size(), c.points);
    for (std::size_t p = 0; p < c.points; ++p) EXPECT_EQ(store.points(k)[p].y, three[p].y);
  }
  // Each distinct text once, in the order first met.
  EXPECT_EQ(store.layer_texts(), (std::vector<std::string>{"M1", "m2", "M2", "POLY", "金属"}));
  // The empty net is a text like the others and gets its own entry at the place where it was first
  // met, after "b".
  EXPECT_EQ(store.net_texts(), (std::vector<std::string>{"a", "b", "", "c"}));
  // Shapes 0 and 5 are both on "M1" and must share a code, though other layers were met between
  // them.
  EXPECT_EQ(store.layer_code(5), store.layer_code(0));
}

// The generator's sequence is fixed by the C++ standard, and the values are taken with % instead
// of library distributions, whose results may differ between implementations. The same n and seed
// thus give the same shapes everywhere.
std::vector<Shape> random_shapes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  // "path" stands twice, so about half of the shapes are paths, the kind whose stored numbers
  // depend on its points.
  const char* kinds[] = {"rect", "path", "poly", "path"};
  std::vector<Shape> shapes(n);
  for (std::size_t k = 0; k < n; ++k) {
    Shape& s = shapes[k];
    s.id = std::string(rng() % 40, static_cast<char>('a' + k % 26));  // some empty, some long
    s.layer = "L" + std::to_string(rng() % 7);
    s.net = rng() % 5 ? "n" + std::to_string(rng() % 300) : "";
    s.kind = kinds[rng() % 4];
    // Coordinates are multiples of 1/8, 1/16 or 1/4, which a double holds exactly.
    s.x = static_cast<double>(rng() % 1000) / 8;
    s.y = -s.x;
    s.w = static_cast<double>(rng() % 100) / 16;
    s.h = 2 * s.w;
    s.width = 0.125 * static_cast<double>(rng() % 9);
    // Zero to five points, so paths without points occur too and keep their x, y, w and h.
    for (std::size_t p = rng() % 6; p > 0; --p) {
      const double px = static_cast<double>(rng() % 50);
      shapes[k].points.push_back({px, px / 4});
    }
  }
  return shapes;
}

// Shapes added by several runs (of any sizes, some empty, across the blocks the offsets count
// from) make the store one run makes; a run short of its shapes makes none.
TEST(ShapeStore, RunsJoinAsOneStore) {
  const std::vector<Shape> shapes = random_shapes(5000, 7);
  const ShapeStore whole(shapes);
  // Run r takes the shapes from at[r] up to but not including at[r + 1]. Equal neighbours such as
  // 3000, 3000 give an empty run, and 1024, 1025, 2047 and 2048 put cuts at and beside multiples
  // of 1024.
  for (const std::vector<std::size_t>& at : std::vector<std::vector<std::size_t>>{
           {0, 5000}, {0, 1, 1024, 1025, 3000, 3000, 5000}, {0, 0, 2047, 2048, 4999, 5000}}) {
    ShapeStore store;
    // The order is start() with the bounds, add() for a run's own shapes in sequence, then join()
    // with the runs.
    std::vector<vt::layout::StoreRun> runs = store.start(at);
    for (std::size_t r = 0; r + 1 < at.size(); ++r) {
      for (std::size_t k = at[r]; k < at[r + 1]; ++k) runs[r].add(shapes[k]);
    }
    ASSERT_TRUE(store.join(runs));
    expect_same_store(store, whole);
    // The texts must be in the order first met over all shapes, not run by run, and the codes must
    // follow that order. Otherwise a layer that appears in two runs could get two codes.
    EXPECT_EQ(store.layer_texts(), whole.layer_texts());
    EXPECT_EQ(store.net_texts(), whole.net_texts());
    for (std::size_t k = 0; k < shapes.size(); ++k) {
      ASSERT_EQ(store.layer_code(k), whole.layer_code(k));
      ASSERT_EQ(store.net_code(k), whole.net_code(k));
    }
  }
  // The bounds promise two shapes to each of two runs, but the second run gets one. join() must
  // refuse this and leave the store empty instead of half filled.
  ShapeStore short_one;
  std::vector<vt::layout::StoreRun> runs = short_one.start({0, 2, 4});
  runs[0].add(shapes[0]);
  runs[0].add(shapes[1]);
  runs[1].add(shapes[2]);
  EXPECT_FALSE(short_one.join(runs));
  EXPECT_EQ(short_one.size(), 0u);
}

// A layout large enough to be read on several threads goes into the store the records make,
// and a layout that fails gives the records' error.
TEST(LayoutStoreFromText, LargeLayoutsAsTheRecords) {
  const std::vector<Shape> shapes = random_shapes(30000, 11);
  // The library writes a double with enough digits to read back as the same value, so the stores
  // can be compared exactly after the trip through text.
  auto num = [](double v) { return nlohmann::json(v).dump(); };
  std::string text = R"({"cell":"big","ports":[{"name":"p"}],"shapes":[)";
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    // The texts go in without escaping, which works because random_shapes makes ids, layers and
    // nets from letters and digits alone.
    const Shape& s = shapes[k];
    if (k) text += ",\n ";
    text += R"({"id":")" + s.id + R"(","layer":")" + s.layer + R"(","kind":")" + s.kind +
            R"(","net":")" + s.net + R"(","x":)" + num(s.x) + R"(,"y":)" + num(s.y) + R"(,"w":)" +
            num(s.w) + R"(,"h":)" + num(s.h) + R"(,"width":)" + num(s.width) + R"(,"points":[)";
    for (std::size_t p = 0; p < s.points.size(); ++p) {
      text += (p ? ",[" : "[") + num(s.points[p].x) + "," + num(s.points[p].y) + "]";
    }
    text += "]}";
  }
  // `text` still has its shapes list open, so that the good layout and the bad ones below can each
  // end it in their own way.
  const std::string good = text + "]}";
  ASSERT_GT(good.size(), std::size_t{4} << 20);
  auto stored = vt::layout::layout_store_from_text(good);
  ASSERT_TRUE(stored.ok()) << stored.error();
  expect_same_store(stored->shapes, ShapeStore(shapes));
  EXPECT_EQ(stored->cell, "big");
  ASSERT_EQ(stored->ports.size(), 1u);
  EXPECT_EQ(stored->ports[0].name, "p");

  // These faults come after 30000 good shapes, when most of the store has already been read. The
  // last text also repeats the "ports" key, and as the later list counts, its nameless port is an
  // error although the first list was fine.
  const std::string bad_texts[] = {
      text + R"(,{"id":"late"}]})",      // a shape without its layer
      text + R"(]"x"})",                 // syntax after the shapes
      text + R"(],"ports":[{"x":1}]})",  // a port without its name, after the shapes
  };
  for (const std::string& bad : bad_texts) {
    auto got = vt::layout::layout_store_from_text(bad);
    auto want = vt::layout::layout_from_text(bad);
    // Confirms first that the record decoder refuses the text, so that there is a reference error
    // to compare with.
    ASSERT_FALSE(want.ok());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), want.error());
  }
}

}  // namespace
