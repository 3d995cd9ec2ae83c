#include "eda/layout/drc.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "base/cpu.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/text.h"
#include "eda/layout/parallel.h"

namespace vt::layout {

namespace {

// The slack on every minimum: a value this close below the rule still passes.
constexpr double kTolerance = 1e-9;

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The rule of each of a store's layer texts, by its code: a layout uses a handful of layers.
std::vector<LayerRule> rules_of(const ShapeStore& shapes) {
  std::vector<LayerRule> rules;
  rules.reserve(shapes.layer_texts().size());
  for (const std::string& text : shapes.layer_texts()) rules.push_back(layer_rules(text));
  return rules;
}

std::string fmt3(double v) { return vt::text::fixed_form(v, 3); }

// The box of a shape of its kind from its numbers and points (see shape_bbox).
Box box_of(ShapeKind kind, double x, double y, double w, double h, std::span<const Pt> points) {
  if (kind == ShapeKind::rect) {
    const double x0 = std::fmin(x, x + w);
    const double y0 = std::fmin(y, y + h);
    return {x0, y0, x0 + std::fabs(w), y0 + std::fabs(h)};
  }
  if (!points.empty()) {
    Box b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Pt& p : points) {
      b.x0 = std::fmin(b.x0, p.x);
      b.y0 = std::fmin(b.y0, p.y);
      b.x1 = std::fmax(b.x1, p.x);
      b.y1 = std::fmax(b.y1, p.y);
    }
    return b;
  }
  return {x, y, x + std::fabs(w), y + std::fabs(h)};
}

double path_length(std::span<const Pt> points) {
  double total = 0;
  for (std::size_t k = 1; k < points.size(); ++k) {
    total += std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
  }
  return total;
}

Box stored_box(const ShapeStore& s, std::size_t k) {
  return box_of(s.kind(k), s.x(k), s.y(k), s.w(k), s.h(k), s.points(k));
}

// The spacing test of one pair, shared by the pairwise and the grid check so that both give
// bit-identical results. `r` is the rule of shape i, the first of the pair; the gap is set when
// the pair is too close.
bool too_close(const Box& a, const Box& b, const LayerRule& r, double* gap_out) {
  if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) return false;  // overlap
  const double dx = std::fmax(std::fmax(b.x0 - a.x1, a.x0 - b.x1), 0.0);
  const double dy = std::fmax(std::fmax(b.y0 - a.y1, a.y0 - b.y1), 0.0);
  const double gap = (dx == 0.0 && dy == 0.0) ? 0.0 : std::hypot(dx, dy);
  if (!(gap < r.min_spacing_um - kTolerance)) return false;
  *gap_out = gap;
  return true;
}

// Fills `v` in place, so that one record serves a whole run of violations without allocating:
// shapes i < j of the store, too close on rule `r`.
void fill_spacing_violation(DrcViolation& v, const ShapeStore& shapes, std::size_t i, std::size_t j,
                            const LayerRule& r, double gap) {
  const Box a = stored_box(shapes, i), b = stored_box(shapes, j);
  v.rule = "最小间距";
  v.layer = shapes.layer(i);
  v.shapes.resize(2);
  v.shapes[0] = shapes.id(i);
  v.shapes[1] = shapes.id(j);
  v.value = gap;
  v.required = r.min_spacing_um;
  v.x = (a.x0 + b.x0) * 0.5;
  v.y = (a.y0 + b.y0) * 0.5;
  v.message = v.layer;
  v.message += " 间距 ";
  v.message += fmt3(gap);
  v.message += "µm < ";
  v.message += fmt3(r.min_spacing_um);
  v.message += "µm";
}

bool same_layer(std::string_view a, std::string_view b) {
  return a.size() == b.size() && vt::text::equals_ascii_ci(a, b);
}

// Below this many shapes a check runs on the calling thread.
constexpr std::size_t kParallelShapes = 50000;

std::size_t workers_for(std::size_t shapes) {
  return shapes < kParallelShapes ? 1 : vt::usable_cpus();
}

// The distinct keys of a store's texts (layer or net texts, by code) in byte order, and the place
// of each text's key among them.
struct RankedTexts {
  std::vector<std::string> keys;
  std::vector<std::uint32_t> rank;  // by text code
};
template <class Key>
RankedTexts rank_texts(const std::vector<std::string>& texts, Key key) {
  std::map<std::string, std::uint32_t> order;
  for (const std::string& text : texts) order.emplace(key(text), 0);
  RankedTexts ranked;
  ranked.keys.reserve(order.size());
  for (auto& [k, at] : order) {
    at = static_cast<std::uint32_t>(ranked.keys.size());
    ranked.keys.push_back(k);
  }
  ranked.rank.reserve(texts.size());
  for (const std::string& text : texts) ranked.rank.push_back(order[key(text)]);
  return ranked;
}

// value(k) of every shape k < n put in bucket(k)'s list, each list in shape order, the lists one
// after another: bucket b's values are values[start[b] .. start[b + 1]). Each block of shapes
// counts its members of each bucket and then puts them at its own place, the blocks at once
// (one block where there are about as many buckets as shapes, a count each being the cost).
struct Buckets {
  std::vector<std::size_t> start;
  std::vector<std::uint32_t> values;
  std::size_t size(std::size_t b) const { return start[b + 1] - start[b]; }
  std::span<const std::uint32_t> operator[](std::size_t b) const {
    return {values.data() + start[b], size(b)};
  }
};
template <class Bucket, class Value>
Buckets bucket_shapes(std::size_t n, std::size_t buckets, std::size_t threads, Bucket bucket,
                      Value value) {
  std::size_t blocks = std::max<std::size_t>(1, std::min(threads, n));
  if (buckets * blocks > n) blocks = 1;
  // place[b][i]: how many of block b's shapes go in bucket i, then where the first goes.
  std::vector<std::vector<std::size_t>> place(blocks, std::vector<std::size_t>(buckets, 0));
  detail::for_blocks(n, blocks, [&](std::size_t begin, std::size_t end, std::size_t b) {
    std::vector<std::size_t>& counts = place[b];
    for (std::size_t k = begin; k < end; ++k) ++counts[bucket(k)];
  });
  Buckets out;
  out.start.assign(buckets + 1, 0);
  for (std::size_t i = 0; i < buckets; ++i) {
    std::size_t at = out.start[i];
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t count = place[b][i];
      place[b][i] = at;
      at += count;
    }
    out.start[i + 1] = at;
  }
  out.values.resize(n);
  detail::for_blocks(n, blocks, [&](std::size_t begin, std::size_t end, std::size_t b) {
    std::vector<std::size_t>& at = place[b];
    for (std::size_t k = begin; k < end; ++k) out.values[at[bucket(k)]++] = value(k);
  });
  return out;
}

// ---- grid search of candidate pairs --------------------------------------------------------

// Coordinates beyond this (or not finite) are checked against every shape of their group: the
// grid's margin argument needs the rounding error of a coordinate to be far below the spacing.
constexpr double kGridLimit = 1e9;

bool grid_safe(const Box& b) {
  return std::fabs(b.x0) <= kGridLimit && std::fabs(b.x1) <= kGridLimit &&
         std::fabs(b.y0) <= kGridLimit && std::fabs(b.y1) <= kGridLimit;
}

using detail::Found;
using detail::ShapeFinding;

class Grid {
 public:
  Grid(double x0, double y0, double cell_w, double cell_h, std::size_t nx, std::size_t ny)
      : x0_(x0), y0_(y0), cell_w_(cell_w), cell_h_(cell_h), nx_(nx), ny_(ny) {}

  // Monotone in the coordinate, so a point inside a box always lands in the box's cell range.
  std::size_t cx(double x) const { return index(x, x0_, cell_w_, nx_); }
  std::size_t cy(double y) const { return index(y, y0_, cell_h_, ny_); }
  std::size_t nx() const { return nx_; }
  std::size_t ny() const { return ny_; }

 private:
  static std::size_t index(double v, double origin, double cell, std::size_t n) {
    const double t = std::floor((v - origin) / cell);
    if (!(t > 0)) return 0;
    if (t >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<std::size_t>(t);
  }
  double x0_, y0_, cell_w_, cell_h_;
  std::size_t nx_, ny_;
};

// One layer group made ready for the pair search: its shapes inside the grid's range bucketed
// by cell (member order inside each cell), and the shapes beyond it. Boxes are grown by `grow`
// where the grid needs them, from the boxes kept: the same numbers each time.
struct GroupGrid {
  std::vector<std::uint32_t> normal, wild;  // shape indices, in shape order
  std::vector<Box> boxes, wild_boxes;       // of `normal` and `wild`
  double grow = 0;
  Grid grid{0, 0, 1, 1, 1, 1};
  std::vector<std::uint32_t> start;  // cell c holds entries [start[c], start[c + 1])
  std::vector<std::uint32_t> entries;

  Box grown(std::size_t k) const {
    const Box& b = boxes[k];
    return {b.x0 - grow, b.y0 - grow, b.x1 + grow, b.y1 + grow};
  }
};

// Buckets `normal` (two or more members), each box grown by `g.grow` on every side, by cell.
void build_grid(GroupGrid& g) {
  const std::size_t n = g.normal.size();
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  std::vector<double> widths(n), heights(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Box b = g.grown(k);
    minx = std::min(minx, b.x0);
    miny = std::min(miny, b.y0);
    maxx = std::max(maxx, b.x1);
    maxy = std::max(maxy, b.y1);
    widths[k] = b.x1 - b.x0;
    heights[k] = b.y1 - b.y0;
  }
  const double span_x = maxx - minx, span_y = maxy - miny;
  // Cells as wide and as high as the median shape: each shape then spans a cell or two in
  // each direction, and a few long wires or wells do not set the size.
  std::nth_element(widths.begin(), widths.begin() + n / 2, widths.end());
  std::nth_element(heights.begin(), heights.begin() + n / 2, heights.end());
  double cell_w = std::max(widths[n / 2], 1e-6), cell_h = std::max(heights[n / 2], 1e-6);
  std::vector<double>().swap(widths);
  std::vector<double>().swap(heights);
  // Keep the number of cells near the number of shapes, so that a sparse layout does not get a
  // vast, mostly empty grid, and the cell entries within a few per shape, so that shapes far
  // larger than the median (wells under a sea of contacts) cannot blow up the memory. A grid of
  // one cell holds one entry a shape, so the entries can always be numbered in 32 bits.
  const double max_cells = 2.0 * static_cast<double>(n) + 16.0;
  const double max_entries =
      std::min(8.0 * static_cast<double>(n) + 64.0,
               static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  auto make_grid = [&] {
    return Grid(minx, miny, cell_w, cell_h,
                static_cast<std::size_t>(std::floor(span_x / cell_w)) + 1,
                static_cast<std::size_t>(std::floor(span_y / cell_h)) + 1);
  };
  for (;;) {
    const double cells = (std::floor(span_x / cell_w) + 1) * (std::floor(span_y / cell_h) + 1);
    if (cells <= max_cells) break;
    const double grow_by = std::max(1.05, std::sqrt(cells / max_cells));
    cell_w *= grow_by;
    cell_h *= grow_by;
  }
  Grid grid = make_grid();
  for (;;) {
    double entries = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const Box b = g.grown(k);
      entries += static_cast<double>(grid.cx(b.x1) - grid.cx(b.x0) + 1) *
                 static_cast<double>(grid.cy(b.y1) - grid.cy(b.y0) + 1);
    }
    if (entries <= max_entries || (grid.nx() == 1 && grid.ny() == 1)) break;
    const double grow_by = std::max(1.05, std::sqrt(entries / max_entries));
    cell_w *= grow_by;
    cell_h *= grow_by;
    grid = make_grid();
  }
  g.grid = grid;

  // Bucket the shapes by cell with a counting pass, keeping member order inside each cell.
  const std::size_t cells = grid.nx() * grid.ny();
  std::vector<std::uint32_t>& start = g.start;
  start.assign(cells + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const Box b = g.grown(k);
    for (std::size_t y = grid.cy(b.y0), y1 = grid.cy(b.y1); y <= y1; ++y) {
      for (std::size_t x = grid.cx(b.x0), x1 = grid.cx(b.x1); x <= x1; ++x) {
        ++start[y * grid.nx() + x + 1];
      }
    }
  }
  for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
  std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
  g.entries.resize(start[cells]);
  for (std::size_t k = 0; k < n; ++k) {
    const Box b = g.grown(k);
    for (std::size_t y = grid.cy(b.y0), y1 = grid.cy(b.y1); y <= y1; ++y) {
      for (std::size_t x = grid.cx(b.x0), x1 = grid.cx(b.x1); x <= x1; ++x) {
        g.entries[fill[y * grid.nx() + x]++] = static_cast<std::uint32_t>(k);
      }
    }
  }
}

// The pairs of the grid's rows [y0, y_end) whose grown boxes touch or overlap, each tested once,
// in the cell that holds the lower corner of the grown overlap.
void search_rows(const ShapeStore& shapes, const std::vector<LayerRule>& rules, const GroupGrid& g,
                 std::size_t y0, std::size_t y_end, std::vector<Found>& out) {
  const Grid& grid = g.grid;
  double gap = 0;
  for (std::size_t y = y0; y < y_end; ++y) {
    for (std::size_t x = 0; x < grid.nx(); ++x) {
      const std::size_t c = y * grid.nx() + x;
      for (std::size_t p = g.start[c]; p < g.start[c + 1]; ++p) {
        const std::size_t ka = g.entries[p];
        const Box ga = g.grown(ka);
        for (std::size_t q = p + 1; q < g.start[c + 1]; ++q) {
          const std::size_t kb = g.entries[q];
          const Box gb = g.grown(kb);
          if (ga.x0 > gb.x1 || gb.x0 > ga.x1 || ga.y0 > gb.y1 || gb.y0 > ga.y1) continue;
          if (grid.cx(std::max(ga.x0, gb.x0)) != x || grid.cy(std::max(ga.y0, gb.y0)) != y) {
            continue;
          }
          const std::size_t i = g.normal[ka], j = g.normal[kb];  // ka < kb, so i < j
          if (too_close(g.boxes[ka], g.boxes[kb], rules[shapes.layer_code(i)], &gap)) {
            out.push_back({i, j, gap});
          }
        }
      }
    }
  }
}

// Shapes out of the grid's range meet every other shape of the group directly.
void search_wild(const ShapeStore& shapes, const std::vector<LayerRule>& rules, const GroupGrid& g,
                 std::vector<Found>& out) {
  double gap = 0;
  for (std::size_t w = 0; w < g.wild.size(); ++w) {
    const std::size_t a = g.wild[w];
    const Box& box_a = g.wild_boxes[w];
    for (std::size_t k = 0; k < g.normal.size(); ++k) {
      const std::size_t b = g.normal[k];
      const bool a_first = a < b;
      const std::size_t i = a_first ? a : b, j = a_first ? b : a;
      const Box& box_i = a_first ? box_a : g.boxes[k];
      const Box& box_j = a_first ? g.boxes[k] : box_a;
      if (too_close(box_i, box_j, rules[shapes.layer_code(i)], &gap)) out.push_back({i, j, gap});
    }
    for (std::size_t w2 = w + 1; w2 < g.wild.size(); ++w2) {
      const std::size_t j = g.wild[w2];
      if (too_close(box_a, g.wild_boxes[w2], rules[shapes.layer_code(a)], &gap)) {
        out.push_back({a, j, gap});
      }
    }
  }
}

std::vector<ShapeFinding> shape_findings(const ShapeStore& shapes,
                                         const std::vector<LayerRule>& rules) {
  // Blocks of shapes apart, joined in block order: shape order.
  std::vector<std::vector<ShapeFinding>> blocks(workers_for(shapes.size()));
  detail::for_blocks(
      shapes.size(), blocks.size(), [&](std::size_t begin, std::size_t end, std::size_t block) {
        // Filled here and moved in once: lists side by side share cache lines.
        std::vector<ShapeFinding> mine;
        for (std::size_t k = begin; k < end; ++k) {
          const LayerRule& r = rules[shapes.layer_code(k)];
          const Box b = stored_box(shapes, k);
          const double m = shapes.kind(k) == ShapeKind::path ? shapes.width(k)
                                                             : std::fmin(b.x1 - b.x0, b.y1 - b.y0);
          if (m <= 0 || m < r.min_width_um - kTolerance) mine.push_back({k, m});
        }
        blocks[block] = std::move(mine);
      });
  std::vector<ShapeFinding> out = std::move(blocks[0]);
  for (std::size_t b = 1; b < blocks.size(); ++b) {
    out.insert(out.end(), blocks[b].begin(), blocks[b].end());
  }
  return out;
}

DrcViolation shape_violation(const ShapeStore& shapes, std::size_t k, const LayerRule& r,
                             double m) {
  const Box b = stored_box(shapes, k);
  const std::string layer(shapes.layer(k));
  if (m <= 0) {
    return {"零面积图形", layer, {std::string(shapes.id(k))},       m, r.min_width_um,
            b.x0,         b.y0,  layer + " 上存在零面积/零宽度图形"};
  }
  return {"最小线宽",
          layer,
          {std::string(shapes.id(k))},
          m,
          r.min_width_um,
          b.x0,
          b.y0,
          layer + " 线宽 " + fmt3(m) + "µm < " + fmt3(r.min_width_um) + "µm"};
}

// Candidate pairs of every layer group, tested and put in pair order; `threads` as for
// check_spacing.
std::vector<Found> spacing_findings(const ShapeStore& shapes, const std::vector<LayerRule>& rules,
                                    std::size_t threads);

std::vector<DrcViolation> spacing_pairwise(const ShapeStore& shapes) {
  const std::vector<LayerRule> rules = rules_of(shapes);
  std::vector<DrcViolation> out;
  std::vector<Box> boxes;
  boxes.reserve(shapes.size());
  for (std::size_t k = 0; k < shapes.size(); ++k) boxes.push_back(stored_box(shapes, k));
  double gap = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    for (std::size_t j = i + 1; j < shapes.size(); ++j) {
      if (!same_layer(shapes.layer(i), shapes.layer(j))) continue;
      const LayerRule& r = rules[shapes.layer_code(i)];
      if (too_close(boxes[i], boxes[j], r, &gap)) {
        out.emplace_back();
        fill_spacing_violation(out.back(), shapes, i, j, r, gap);
      }
    }
  }
  return out;
}

}  // namespace

std::string layer_upper(std::string_view layer) {
  if (is_ascii(layer)) return vt::text::ascii_upper(layer);
  return vt::text::to_upper(layer);
}

LayerRule layer_rules(std::string_view layer) {
  const LayerEntry* e = find_layer(layer_upper(layer));
  return e ? e->rule : kDefaultRule;
}

Box shape_bbox(const Shape& s) { return box_of(shape_kind(s.kind), s.x, s.y, s.w, s.h, s.points); }

double polyline_length(const std::vector<Pt>& points) { return path_length(points); }

std::vector<DrcViolation> check_shapes(const std::vector<Shape>& shapes) {
  const ShapeStore store(shapes);
  const std::vector<LayerRule> rules = rules_of(store);
  std::vector<DrcViolation> out;
  for (const ShapeFinding& f : shape_findings(store, rules)) {
    out.push_back(shape_violation(store, f.index, rules[store.layer_code(f.index)], f.measured));
  }
  return out;
}

std::vector<DrcViolation> check_spacing_pairwise(const std::vector<Shape>& shapes) {
  return spacing_pairwise(ShapeStore(shapes));
}

namespace {

// Layer groups: texts equal ignoring ASCII case, members in shape order, groups in the order of
// their lower-case key.
Buckets layer_groups(const ShapeStore& shapes, std::size_t threads) {
  const RankedTexts groups = rank_texts(
      shapes.layer_texts(), [](const std::string& text) { return vt::text::ascii_lower(text); });
  return bucket_shapes(
      shapes.size(), groups.keys.size(), threads,
      [&](std::size_t k) { return groups.rank[shapes.layer_code(k)]; },
      [](std::size_t k) { return static_cast<std::uint32_t>(k); });
}

std::vector<Found> spacing_findings(const ShapeStore& shapes, const std::vector<LayerRule>& rules,
                                    std::size_t threads) {
  if (threads == 0) threads = workers_for(shapes.size());
  const Buckets groups = layer_groups(shapes, threads);
  const std::size_t group_count = groups.start.size() - 1;
  const std::size_t total = shapes.size();

  // The groups are independent, and a group's grid rows are too: a group is made ready by one
  // thread, and its rows are then searched in blocks by any; a thread makes the next group ready
  // only when no block is waiting, and only while the groups held (made ready or being made)
  // have at most three quarters of the shapes, or none is held, so that few grids are held at once.
  // Each block's pairs go in a list of their own; the sort below puts them in pair order
  // whatever the schedule.
  struct Task {
    std::size_t group, y0, y_end;
    bool wild;
  };
  std::vector<GroupGrid> grids(group_count);
  std::vector<std::size_t> left(group_count, 0);  // blocks of the group not yet searched
  std::vector<Task> ready;
  std::vector<std::vector<Found>> lists;
  std::size_t next_group = 0, building = 0, held = 0;
  const std::size_t budget = total / 4 * 3;
  bool stop = false;
  std::exception_ptr failed;
  std::mutex m;
  std::condition_variable more;
  auto work = [&] {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      if (stop) return;
      if (!ready.empty()) {
        const Task t = ready.back();
        ready.pop_back();
        lock.unlock();
        std::vector<Found> found;
        try {
          GroupGrid& g = grids[t.group];
          if (t.wild) {
            search_wild(shapes, rules, g, found);
          } else {
            search_rows(shapes, rules, g, t.y0, t.y_end, found);
          }
        } catch (...) {
          lock.lock();
          if (!failed) failed = std::current_exception();  // out of memory: rethrown below
          stop = true;
          more.notify_all();
          return;
        }
        lock.lock();
        lists.push_back(std::move(found));
        if (--left[t.group] == 0) {
          GroupGrid done = std::move(grids[t.group]);
          lock.unlock();
          done = GroupGrid();  // freed outside the lock
          lock.lock();
          held -= groups.size(t.group);
          more.notify_all();
        }
        continue;
      }
      if (next_group < group_count && groups.size(next_group) < 2) {
        ++next_group;
        continue;
      }
      if (next_group < group_count && (held == 0 || held + groups.size(next_group) <= budget)) {
        const std::size_t gi = next_group++;
        held += groups.size(gi);
        ++building;
        lock.unlock();
        GroupGrid& g = grids[gi];
        std::vector<Task> tasks;
        try {
          // All members upper-case alike, so one spacing serves the group; the largest is
          // taken all the same, as the margin only has to be wide enough.
          double spacing = 0;
          g.normal.reserve(groups[gi].size());
          g.boxes.reserve(groups[gi].size());
          for (std::uint32_t i : groups[gi]) {
            spacing = std::max(spacing, rules[shapes.layer_code(i)].min_spacing_um);
            const Box b = stored_box(shapes, i);
            const bool safe = grid_safe(b);
            (safe ? g.normal : g.wild).push_back(i);
            (safe ? g.boxes : g.wild_boxes).push_back(b);
          }
          // Half the spacing on each side finds every pair closer than the spacing; the extra
          // thousandth of a micrometre covers the rounding of the gap arithmetic.
          if (g.normal.size() >= 2) {
            g.grow = 0.5 * spacing + 1e-3;
            build_grid(g);
            // Blocks of rows in proportion to the group's share of the shapes, a few per thread.
            const std::size_t ny = g.grid.ny();
            const std::size_t share = (4 * threads * g.normal.size() + total - 1) / total;
            const std::size_t row_blocks = std::max<std::size_t>(1, std::min(ny, share));
            for (std::size_t b = 0; b < row_blocks; ++b) {
              tasks.push_back({gi, ny * b / row_blocks, ny * (b + 1) / row_blocks, false});
            }
          }
          if (!g.wild.empty()) tasks.push_back({gi, 0, 0, true});
        } catch (...) {
          lock.lock();
          if (!failed) failed = std::current_exception();
          stop = true;
          more.notify_all();
          return;
        }
        lock.lock();
        --building;
        left[gi] = tasks.size();
        if (tasks.empty()) {
          grids[gi] = GroupGrid();
          held -= groups.size(gi);
        }
        ready.insert(ready.end(), tasks.rbegin(), tasks.rend());
        more.notify_all();
        continue;
      }
      if (next_group == group_count && building == 0) return;
      more.wait(lock);
    }
  };
  const std::size_t workers = std::max<std::size_t>(1, threads);
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the pool's work is shared: fewer threads only take longer
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);

  std::size_t count = 0;
  for (const auto& f : lists) count += f.size();
  std::vector<Found> found;
  // One list (a dense array on one layer, one thread): that list as it stands, not a copy.
  if (lists.size() == 1) {
    found = std::move(lists[0]);
    lists.clear();
  }
  found.reserve(count);
  for (auto& f : lists) {
    found.insert(found.end(), f.begin(), f.end());
    std::vector<Found>().swap(f);
  }

  detail::parallel_sort(found, threads, [](const Found& p, const Found& q) {
    return p.i != q.i ? p.i < q.i : p.j < q.j;
  });
  return found;
}

}  // namespace

std::vector<DrcViolation> check_spacing(const std::vector<Shape>& shapes, std::size_t threads) {
  const ShapeStore store(shapes);
  std::vector<DrcViolation> out;
  std::vector<LayerRule> rules = rules_of(store);
  std::vector<Found> spacing = spacing_findings(store, rules, threads);
  DrcFindings findings(store, std::move(rules), {}, std::move(spacing));
  out.reserve(findings.size());
  findings.for_each([&](const DrcViolation& v) { out.push_back(v); });
  return out;
}

DrcFindings::DrcFindings(const ShapeStore& shapes, std::vector<LayerRule> rules,
                         std::vector<ShapeFinding> per_shape, std::vector<Found> spacing)
    : shapes_(&shapes),
      rules_(std::move(rules)),
      per_shape_(std::move(per_shape)),
      spacing_(std::move(spacing)) {}

DrcFindings::DrcFindings(DrcFindings&&) noexcept = default;
DrcFindings::~DrcFindings() = default;

void DrcFindings::for_each(const std::function<void(const DrcViolation&)>& visit) const {
  const ShapeStore& shapes = *shapes_;
  for (const ShapeFinding& f : per_shape_) {
    visit(shape_violation(shapes, f.index, rules_[shapes.layer_code(f.index)], f.measured));
  }
  DrcViolation v;
  for (const Found& f : spacing_) {
    fill_spacing_violation(v, shapes, f.i, f.j, rules_[shapes.layer_code(f.i)], f.gap);
    visit(v);
  }
}

void DrcFindings::append_json(std::string& out, std::size_t begin, std::size_t end) const {
  const ShapeStore& shapes = *shapes_;
  DrcViolation v;
  for (std::size_t k = begin; k < end; ++k) {
    if (k != begin) out.push_back(',');
    if (k < per_shape_.size()) {
      const ShapeFinding& f = per_shape_[k];
      append_violation_json(
          out, shape_violation(shapes, f.index, rules_[shapes.layer_code(f.index)], f.measured));
      continue;
    }
    const Found& f = spacing_[k - per_shape_.size()];
    fill_spacing_violation(v, shapes, f.i, f.j, rules_[shapes.layer_code(f.i)], f.gap);
    append_violation_json(out, v);
  }
}

DrcFindings find_violations(const ShapeStore& shapes) {
  std::vector<LayerRule> rules = rules_of(shapes);
  std::vector<ShapeFinding> per_shape = shape_findings(shapes, rules);
  std::vector<Found> spacing = spacing_findings(shapes, rules, 0);
  return DrcFindings(shapes, std::move(rules), std::move(per_shape), std::move(spacing));
}

DrcFindings find_violations(const std::vector<Shape>& shapes) {
  auto store = std::make_unique<ShapeStore>(shapes);
  DrcFindings findings = find_violations(*store);
  findings.owned_ = std::move(store);
  return findings;
}

std::vector<DrcViolation> check_drc(const std::vector<Shape>& shapes) {
  std::vector<DrcViolation> out;
  const DrcFindings findings = find_violations(shapes);
  out.reserve(findings.size());
  findings.for_each([&](const DrcViolation& v) { out.push_back(v); });
  return out;
}

namespace {

struct ShapeMeasures {
  double area, perim, length, width;
};

ShapeMeasures measures(const ShapeStore& shapes, std::size_t k) {
  const ShapeKind kind = shapes.kind(k);
  const std::span<const Pt> points = shapes.points(k);
  const double w = shapes.w(k), h = shapes.h(k), width = shapes.width(k);
  const Box b = box_of(kind, shapes.x(k), shapes.y(k), w, h, points);
  const double bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  if (kind == ShapeKind::rect) {
    return {std::fabs(w * h), 2 * (bw + bh), std::fmax(bw, bh), std::fmin(bw, bh)};
  }
  if (kind == ShapeKind::path) {
    const double l = path_length(points);
    return {std::fabs(width) * l, 2 * width + 2 * l, l, width};
  }
  double area = 0;
  const std::size_t n = points.size();
  if (n >= 3) {
    double sum = 0;
    for (std::size_t k = 1; k <= n; ++k) {
      const Pt& p = points[k - 1];
      const Pt& q = points[k == n ? 0 : k];
      sum += p.x * q.y - q.x * p.y;
    }
    area = std::fabs(0.5 * sum);
  }
  return {area, 2 * (bw + bh), std::fmax(bw, bh), std::fmin(bw, bh)};
}

}  // namespace

NetSums sum_nets(const ShapeStore& shapes) {
  const std::size_t n = shapes.size();
  NetSums sums;
  // Nets in byte order of their key; a net text and "<未命名>" for none are one key. Each net's
  // shapes' layers in shape order.
  const RankedTexts nets = rank_texts(shapes.net_texts(), [](const std::string& text) {
    return text.empty() ? std::string(kUnnamedNet) : text;
  });
  const std::vector<std::uint32_t>& net_of = nets.rank;  // by net code
  std::vector<NetParasitics>& out = sums.nets;
  out.resize(nets.keys.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i].net = nets.keys[i];
  for (const std::string& text : shapes.layer_texts()) sums.layer_texts.push_back(text);
  const std::size_t blocks = std::max<std::size_t>(1, std::min(workers_for(n), n));
  Buckets layers = bucket_shapes(
      n, out.size(), blocks, [&](std::size_t k) { return net_of[shapes.net_code(k)]; },
      [&](std::size_t k) { return shapes.layer_code(k); });
  sums.start = std::move(layers.start);
  sums.layers = std::move(layers.values);
  const std::vector<LayerRule> rules = rules_of(shapes);
  // Each thread sums a range of nets (shared out by their shape counts), passing over the shapes
  // in order and taking its own: one thread reads them all as they lie.
  std::vector<std::size_t> first_net(blocks + 1, out.size());
  for (std::size_t b = 0; b < blocks; ++b) {
    first_net[b] = static_cast<std::size_t>(
        std::lower_bound(sums.start.begin(), sums.start.end() - 1, n * b / blocks) -
        sums.start.begin());
  }
  detail::for_blocks(blocks, blocks, [&](std::size_t b0, std::size_t b1, std::size_t) {
    for (std::size_t b = b0; b < b1; ++b) {
      const std::uint32_t lo = static_cast<std::uint32_t>(first_net[b]);
      const std::uint32_t hi = static_cast<std::uint32_t>(first_net[b + 1]);
      if (lo == hi) continue;
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t i = net_of[shapes.net_code(k)];
        if (i < lo || i >= hi) continue;
        const ShapeMeasures m = measures(shapes, k);
        NetParasitics& net = out[i];
        net.area_um2 += m.area;
        net.perim_um += m.perim;
        net.length_um += m.length;
        net.width_um += m.width;
      }
      for (std::size_t i = lo; i < hi; ++i) {
        NetParasitics& net = out[i];
        const LayerRule& r = rules[sums.layers[sums.start[i]]];
        net.res_ohm = net.width_um > 1e-9 ? r.sheet_res_ohm_sq * net.length_um / net.width_um : 0;
        net.cap_ff = 0.05 * net.perim_um + r.cap_ff_per_um2 * net.area_um2;
      }
    }
  });
  return sums;
}

NetParasitics net_with_layers(const NetSums& sums, std::size_t k) {
  NetParasitics net = sums.nets[k];
  net.layers.reserve(sums.start[k + 1] - sums.start[k]);
  for (std::size_t m = sums.start[k]; m < sums.start[k + 1]; ++m) {
    net.layers.emplace_back(sums.layer_texts[sums.layers[m]]);
  }
  return net;
}

std::vector<NetParasitics> extract_nets(const std::vector<Shape>& shapes) {
  const ShapeStore store(shapes);
  const NetSums sums = sum_nets(store);
  std::vector<NetParasitics> out;
  out.reserve(sums.nets.size());
  for (std::size_t k = 0; k < sums.nets.size(); ++k) out.push_back(net_with_layers(sums, k));
  return out;
}

namespace {

// The answer records: each field once, in declaration order; both writers follow it.
constexpr auto kViolationRecord = json::record(
    json::field("rule", &DrcViolation::rule), json::field("layer", &DrcViolation::layer),
    json::field("shapes", &DrcViolation::shapes), json::field("value", &DrcViolation::value),
    json::field("required", &DrcViolation::required), json::field("x", &DrcViolation::x),
    json::field("y", &DrcViolation::y), json::field("message", &DrcViolation::message));

constexpr auto kNetRecord = json::record(
    json::field("net", &NetParasitics::net), json::field("area_um2", &NetParasitics::area_um2),
    json::field("perim_um", &NetParasitics::perim_um),
    json::field("length_um", &NetParasitics::length_um),
    json::field("width_um", &NetParasitics::width_um),
    json::field("res_ohm", &NetParasitics::res_ohm), json::field("cap_ff", &NetParasitics::cap_ff),
    json::field("layers", &NetParasitics::layers));

}  // namespace

nlohmann::json violation_to_json(const DrcViolation& v) {
  return json::record_json<kViolationRecord>(v);
}

nlohmann::json net_to_json(const NetParasitics& n) { return json::record_json<kNetRecord>(n); }

void append_violation_json(std::string& out, const DrcViolation& v) {
  json::append_record<kViolationRecord>(out, v);
}

void append_net_json(std::string& out, const NetParasitics& n) {
  json::append_record<kNetRecord>(out, n);
}

}  // namespace vt::layout
