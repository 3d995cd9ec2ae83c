#include "eda/layout/drc.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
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

// Layer texts seen in one run map to their rule once; most layouts use a handful of layers.
class RuleCache {
 public:
  const LayerRule& get(const std::string& layer) {
    auto it = cache_.find(layer);
    if (it == cache_.end()) it = cache_.emplace(layer, layer_rules(layer)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string_view, LayerRule> cache_;
};

std::string fmt3(double v) { return vt::text::fixed_form(v, 3); }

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

// Fills `v` in place, so that one record serves a whole run of violations without allocating.
void fill_spacing_violation(DrcViolation& v, const Shape& si, const Box& a, const Shape& sj,
                            const Box& b, const LayerRule& r, double gap) {
  v.rule = "最小间距";
  v.layer = si.layer;
  v.shapes.resize(2);
  v.shapes[0] = si.id;
  v.shapes[1] = sj.id;
  v.value = gap;
  v.required = r.min_spacing_um;
  v.x = (a.x0 + b.x0) * 0.5;
  v.y = (a.y0 + b.y0) * 0.5;
  v.message = si.layer;
  v.message += " 间距 ";
  v.message += fmt3(gap);
  v.message += "µm < ";
  v.message += fmt3(r.min_spacing_um);
  v.message += "µm";
}

DrcViolation spacing_violation(const Shape& si, const Box& a, const Shape& sj, const Box& b,
                               const LayerRule& r, double gap) {
  DrcViolation v;
  fill_spacing_violation(v, si, a, sj, b, r, gap);
  return v;
}

bool same_layer(const std::string& a, const std::string& b) {
  return a.size() == b.size() && vt::text::equals_ascii_ci(a, b);
}

// Below this many shapes a check runs on the calling thread.
constexpr std::size_t kParallelShapes = 50000;

std::size_t workers_for(std::size_t shapes) {
  return shapes < kParallelShapes ? 1 : vt::usable_cpus();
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
// by cell (member order inside each cell), and the shapes beyond it.
struct GroupGrid {
  std::vector<std::uint32_t> normal, wild;  // shape indices, in shape order
  std::vector<Box> grown;                   // of `normal`, grown by half the spacing
  Grid grid{0, 0, 1, 1, 1, 1};
  std::vector<std::size_t> start;  // cell c holds entries [start[c], start[c + 1])
  std::vector<std::uint32_t> entries;
};

// Buckets `normal` (two or more members), each box grown by `grow` on every side, by cell.
void build_grid(const std::vector<Box>& boxes, double grow, GroupGrid& g) {
  const std::vector<std::uint32_t>& members = g.normal;
  const std::size_t n = members.size();
  std::vector<Box>& grown = g.grown;
  grown.resize(n);
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  std::vector<double> widths(n), heights(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Box& b = boxes[members[k]];
    grown[k] = {b.x0 - grow, b.y0 - grow, b.x1 + grow, b.y1 + grow};
    minx = std::min(minx, grown[k].x0);
    miny = std::min(miny, grown[k].y0);
    maxx = std::max(maxx, grown[k].x1);
    maxy = std::max(maxy, grown[k].y1);
    widths[k] = grown[k].x1 - grown[k].x0;
    heights[k] = grown[k].y1 - grown[k].y0;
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
  // larger than the median (wells under a sea of contacts) cannot blow up the memory.
  const double max_cells = 2.0 * static_cast<double>(n) + 16.0;
  const double max_entries = 8.0 * static_cast<double>(n) + 64.0;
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
    for (const Box& b : grown) {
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
  std::vector<std::size_t>& start = g.start;
  start.assign(cells + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const Box& b = grown[k];
    for (std::size_t y = grid.cy(b.y0), y1 = grid.cy(b.y1); y <= y1; ++y) {
      for (std::size_t x = grid.cx(b.x0), x1 = grid.cx(b.x1); x <= x1; ++x) {
        ++start[y * grid.nx() + x + 1];
      }
    }
  }
  for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  g.entries.resize(start[cells]);
  for (std::size_t k = 0; k < n; ++k) {
    const Box& b = grown[k];
    for (std::size_t y = grid.cy(b.y0), y1 = grid.cy(b.y1); y <= y1; ++y) {
      for (std::size_t x = grid.cx(b.x0), x1 = grid.cx(b.x1); x <= x1; ++x) {
        g.entries[fill[y * grid.nx() + x]++] = static_cast<std::uint32_t>(k);
      }
    }
  }
}

// The pairs of the grid's rows [y0, y_end) whose grown boxes touch or overlap, each tested once,
// in the cell that holds the lower corner of the grown overlap.
void search_rows(const std::vector<Shape>& shapes, const std::vector<Box>& boxes,
                 const GroupGrid& g, std::size_t y0, std::size_t y_end, std::vector<Found>& out) {
  RuleCache rules;
  const Grid& grid = g.grid;
  double gap = 0;
  for (std::size_t y = y0; y < y_end; ++y) {
    for (std::size_t x = 0; x < grid.nx(); ++x) {
      const std::size_t c = y * grid.nx() + x;
      for (std::size_t p = g.start[c]; p < g.start[c + 1]; ++p) {
        const std::size_t ka = g.entries[p];
        const Box& ga = g.grown[ka];
        for (std::size_t q = p + 1; q < g.start[c + 1]; ++q) {
          const std::size_t kb = g.entries[q];
          const Box& gb = g.grown[kb];
          if (ga.x0 > gb.x1 || gb.x0 > ga.x1 || ga.y0 > gb.y1 || gb.y0 > ga.y1) continue;
          if (grid.cx(std::max(ga.x0, gb.x0)) != x || grid.cy(std::max(ga.y0, gb.y0)) != y) {
            continue;
          }
          const std::size_t i = g.normal[ka], j = g.normal[kb];  // ka < kb, so i < j
          if (too_close(boxes[i], boxes[j], rules.get(shapes[i].layer), &gap)) {
            out.push_back({i, j, gap});
          }
        }
      }
    }
  }
}

// Shapes out of the grid's range meet every other shape of the group directly.
void search_wild(const std::vector<Shape>& shapes, const std::vector<Box>& boxes,
                 const GroupGrid& g, std::vector<Found>& out) {
  RuleCache rules;
  double gap = 0;
  for (std::size_t w = 0; w < g.wild.size(); ++w) {
    const std::size_t a = g.wild[w];
    for (std::size_t b : g.normal) {
      const std::size_t i = std::min(a, b), j = std::max(a, b);
      if (too_close(boxes[i], boxes[j], rules.get(shapes[i].layer), &gap)) {
        out.push_back({i, j, gap});
      }
    }
    for (std::size_t w2 = w + 1; w2 < g.wild.size(); ++w2) {
      const std::size_t j = g.wild[w2];
      if (too_close(boxes[a], boxes[j], rules.get(shapes[a].layer), &gap)) {
        out.push_back({a, j, gap});
      }
    }
  }
}

std::vector<ShapeFinding> shape_findings(const std::vector<Shape>& shapes) {
  // Blocks of shapes apart, joined in block order: shape order.
  std::vector<std::vector<ShapeFinding>> blocks(workers_for(shapes.size()));
  detail::for_blocks(
      shapes.size(), blocks.size(), [&](std::size_t begin, std::size_t end, std::size_t block) {
        RuleCache rules;
        // Filled here and moved in once: lists side by side share cache lines.
        std::vector<ShapeFinding> mine;
        for (std::size_t k = begin; k < end; ++k) {
          const Shape& s = shapes[k];
          const LayerRule& r = rules.get(s.layer);
          const Box b = shape_bbox(s);
          const double m = s.kind == "path" ? s.width : std::fmin(b.x1 - b.x0, b.y1 - b.y0);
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

DrcViolation shape_violation(const Shape& s, const LayerRule& r, double m) {
  const Box b = shape_bbox(s);
  if (m <= 0) {
    return {"零面积图形",   s.layer, {s.id}, m,
            r.min_width_um, b.x0,    b.y0,   s.layer + " 上存在零面积/零宽度图形"};
  }
  return {"最小线宽",     s.layer,
          {s.id},         m,
          r.min_width_um, b.x0,
          b.y0,           s.layer + " 线宽 " + fmt3(m) + "µm < " + fmt3(r.min_width_um) + "µm"};
}

// Candidate pairs of every layer group, tested and put in pair order; `threads` as for
// check_spacing.
std::vector<Found> spacing_findings(const std::vector<Shape>& shapes, std::size_t threads);

}  // namespace

std::string layer_upper(std::string_view layer) {
  if (is_ascii(layer)) return vt::text::ascii_upper(layer);
  return vt::text::to_upper(layer);
}

LayerRule layer_rules(std::string_view layer) {
  const LayerEntry* e = find_layer(layer_upper(layer));
  return e ? e->rule : kDefaultRule;
}

Box shape_bbox(const Shape& s) {
  if (s.kind == "rect") {
    const double x0 = std::fmin(s.x, s.x + s.w);
    const double y0 = std::fmin(s.y, s.y + s.h);
    return {x0, y0, x0 + std::fabs(s.w), y0 + std::fabs(s.h)};
  }
  if (!s.points.empty()) {
    Box b{s.points[0].x, s.points[0].y, s.points[0].x, s.points[0].y};
    for (const Pt& p : s.points) {
      b.x0 = std::fmin(b.x0, p.x);
      b.y0 = std::fmin(b.y0, p.y);
      b.x1 = std::fmax(b.x1, p.x);
      b.y1 = std::fmax(b.y1, p.y);
    }
    return b;
  }
  return {s.x, s.y, s.x + std::fabs(s.w), s.y + std::fabs(s.h)};
}

double polyline_length(const std::vector<Pt>& points) {
  double total = 0;
  for (std::size_t k = 1; k < points.size(); ++k) {
    total += std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
  }
  return total;
}

std::vector<DrcViolation> check_shapes(const std::vector<Shape>& shapes) {
  std::vector<DrcViolation> out;
  RuleCache rules;
  for (const ShapeFinding& f : shape_findings(shapes)) {
    out.push_back(shape_violation(shapes[f.index], rules.get(shapes[f.index].layer), f.measured));
  }
  return out;
}

std::vector<DrcViolation> check_spacing_pairwise(const std::vector<Shape>& shapes) {
  std::vector<DrcViolation> out;
  std::vector<Box> boxes;
  boxes.reserve(shapes.size());
  for (const Shape& s : shapes) boxes.push_back(shape_bbox(s));
  RuleCache rules;
  double gap = 0;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    for (std::size_t j = i + 1; j < shapes.size(); ++j) {
      if (!same_layer(shapes[i].layer, shapes[j].layer)) continue;
      const LayerRule& r = rules.get(shapes[i].layer);
      if (too_close(boxes[i], boxes[j], r, &gap)) {
        out.push_back(spacing_violation(shapes[i], boxes[i], shapes[j], boxes[j], r, gap));
      }
    }
  }
  return out;
}

namespace {

// Layer groups: texts equal ignoring ASCII case, members in shape order, groups in the order of
// their lower-case key. Each block of shapes folds each distinct text it meets once (a layout
// repeats a few layer texts) and names the group of each of its shapes; the lists are then
// filled by the blocks at once, each at its own place.
std::vector<std::vector<std::uint32_t>> layer_groups(const std::vector<Shape>& shapes,
                                                     std::size_t threads) {
  const std::size_t n = shapes.size();
  const std::size_t blocks = std::max<std::size_t>(1, std::min(threads, n));
  std::vector<std::uint32_t> local(n);
  std::vector<std::vector<std::string>> keys(blocks);  // each block's keys, in the order met
  detail::for_blocks(n, blocks, [&](std::size_t begin, std::size_t end, std::size_t b) {
    std::unordered_map<std::string_view, std::uint32_t> by_text;
    std::map<std::string, std::uint32_t> by_key;
    std::vector<std::string> mine;
    for (std::size_t i = begin; i < end; ++i) {
      auto it = by_text.find(shapes[i].layer);
      if (it == by_text.end()) {
        auto key = by_key.emplace(vt::text::ascii_lower(shapes[i].layer),
                                  static_cast<std::uint32_t>(mine.size()));
        if (key.second) mine.push_back(key.first->first);
        it = by_text.emplace(shapes[i].layer, key.first->second).first;
      }
      local[i] = it->second;
    }
    keys[b] = std::move(mine);
  });
  std::map<std::string, std::size_t> order;
  for (const auto& mine : keys) {
    for (const std::string& key : mine) order.emplace(key, 0);
  }
  std::size_t next = 0;
  for (auto& [key, at] : order) at = next++;
  // Where each block's members of each group go.
  std::vector<std::vector<std::size_t>> global(blocks), place(blocks);
  std::vector<std::size_t> sizes(order.size(), 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (const std::string& key : keys[b]) global[b].push_back(order[key]);
    place[b].assign(keys[b].size(), 0);
  }
  for (std::size_t b = 0; b < blocks; ++b) {
    std::vector<std::size_t> counts(keys[b].size(), 0);
    for (std::size_t i = n * b / blocks, end = n * (b + 1) / blocks; i < end; ++i) {
      ++counts[local[i]];
    }
    for (std::size_t k = 0; k < counts.size(); ++k) {
      place[b][k] = sizes[global[b][k]];
      sizes[global[b][k]] += counts[k];
    }
  }
  std::vector<std::vector<std::uint32_t>> groups(order.size());
  for (std::size_t g = 0; g < groups.size(); ++g) groups[g].resize(sizes[g]);
  detail::for_blocks(n, blocks, [&](std::size_t begin, std::size_t end, std::size_t b) {
    std::vector<std::size_t> at = place[b];
    for (std::size_t i = begin; i < end; ++i) {
      groups[global[b][local[i]]][at[local[i]]++] = static_cast<std::uint32_t>(i);
    }
  });
  return groups;
}

std::vector<Found> spacing_findings(const std::vector<Shape>& shapes, std::size_t threads) {
  if (threads == 0) threads = workers_for(shapes.size());
  std::vector<Box> boxes(shapes.size());
  detail::for_blocks(shapes.size(), threads, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t k = begin; k < end; ++k) boxes[k] = shape_bbox(shapes[k]);
  });
  std::vector<std::vector<std::uint32_t>> groups = layer_groups(shapes, threads);
  std::size_t total = 0;
  for (const auto& members : groups) total += members.size();

  // The groups are independent, and a group's grid rows are too: a group is made ready by one
  // thread, and its rows are then searched in blocks by any; a thread makes the next group ready
  // only when no block is waiting, so that few grids are held at once. Each block's pairs go in
  // a list of their own; the sort below puts them in pair order whatever the schedule.
  struct Task {
    std::size_t group, y0, y_end;
    bool wild;
  };
  std::vector<GroupGrid> grids(groups.size());
  std::vector<std::size_t> left(groups.size(), 0);  // blocks of the group not yet searched
  std::vector<Task> ready;
  std::vector<std::vector<Found>> lists;
  std::size_t next_group = 0, building = 0;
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
            search_wild(shapes, boxes, g, found);
          } else {
            search_rows(shapes, boxes, g, t.y0, t.y_end, found);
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
        }
        continue;
      }
      if (next_group < groups.size()) {
        const std::size_t gi = next_group++;
        if (groups[gi].size() < 2) continue;
        ++building;
        lock.unlock();
        GroupGrid& g = grids[gi];
        std::vector<Task> tasks;
        try {
          RuleCache rules;
          // All members upper-case alike, so one spacing serves the group; the largest is
          // taken all the same, as the margin only has to be wide enough.
          double spacing = 0;
          for (std::size_t i : groups[gi]) {
            spacing = std::max(spacing, rules.get(shapes[i].layer).min_spacing_um);
            (grid_safe(boxes[i]) ? g.normal : g.wild).push_back(i);
          }
          std::vector<std::uint32_t>().swap(groups[gi]);
          // Half the spacing on each side finds every pair closer than the spacing; the extra
          // thousandth of a micrometre covers the rounding of the gap arithmetic.
          if (g.normal.size() >= 2) {
            build_grid(boxes, 0.5 * spacing + 1e-3, g);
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
        if (tasks.empty()) grids[gi] = GroupGrid();
        ready.insert(ready.end(), tasks.rbegin(), tasks.rend());
        more.notify_all();
        continue;
      }
      if (building == 0) return;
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
  std::vector<DrcViolation> out;
  DrcFindings findings(shapes, {}, spacing_findings(shapes, threads));
  out.reserve(findings.size());
  findings.for_each([&](const DrcViolation& v) { out.push_back(v); });
  return out;
}

DrcFindings::DrcFindings(const std::vector<Shape>& shapes, std::vector<ShapeFinding> per_shape,
                         std::vector<Found> spacing)
    : shapes_(shapes), per_shape_(std::move(per_shape)), spacing_(std::move(spacing)) {}

DrcFindings::DrcFindings(DrcFindings&&) noexcept = default;
DrcFindings::~DrcFindings() = default;

void DrcFindings::for_each(const std::function<void(const DrcViolation&)>& visit) const {
  RuleCache rules;
  for (const ShapeFinding& f : per_shape_) {
    const Shape& s = shapes_[f.index];
    visit(shape_violation(s, rules.get(s.layer), f.measured));
  }
  DrcViolation v;
  for (const Found& f : spacing_) {
    const Shape& a = shapes_[f.i];
    const Shape& b = shapes_[f.j];
    fill_spacing_violation(v, a, shape_bbox(a), b, shape_bbox(b), rules.get(a.layer), f.gap);
    visit(v);
  }
}

void DrcFindings::append_json(std::string& out, std::size_t begin, std::size_t end) const {
  RuleCache rules;
  DrcViolation v;
  for (std::size_t k = begin; k < end; ++k) {
    if (k != begin) out.push_back(',');
    if (k < per_shape_.size()) {
      const ShapeFinding& f = per_shape_[k];
      const Shape& s = shapes_[f.index];
      append_violation_json(out, shape_violation(s, rules.get(s.layer), f.measured));
      continue;
    }
    const Found& f = spacing_[k - per_shape_.size()];
    const Shape& a = shapes_[f.i];
    const Shape& b = shapes_[f.j];
    fill_spacing_violation(v, a, shape_bbox(a), b, shape_bbox(b), rules.get(a.layer), f.gap);
    append_violation_json(out, v);
  }
}

DrcFindings find_violations(const std::vector<Shape>& shapes) {
  return DrcFindings(shapes, shape_findings(shapes), spacing_findings(shapes, 0));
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

ShapeMeasures measures(const Shape& s) {
  const Box b = shape_bbox(s);
  const double bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  if (s.kind == "rect") {
    return {std::fabs(s.w * s.h), 2 * (bw + bh), std::fmax(bw, bh), std::fmin(bw, bh)};
  }
  if (s.kind == "path") {
    const double l = polyline_length(s.points);
    return {std::fabs(s.width) * l, 2 * s.width + 2 * l, l, s.width};
  }
  double area = 0;
  const std::size_t n = s.points.size();
  if (n >= 3) {
    double sum = 0;
    for (std::size_t k = 1; k <= n; ++k) {
      const Pt& p = s.points[k - 1];
      const Pt& q = s.points[k == n ? 0 : k];
      sum += p.x * q.y - q.x * p.y;
    }
    area = std::fabs(0.5 * sum);
  }
  return {area, 2 * (bw + bh), std::fmax(bw, bh), std::fmin(bw, bh)};
}

}  // namespace

NetSums sum_nets(const std::vector<Shape>& shapes) {
  const std::size_t n = shapes.size();
  // Each shape's net and layer text are looked up on several threads, by blocks of shapes, each
  // block numbering the ones it meets; each net is then summed by one thread in shape order, so
  // that its totals are the same numbers whatever the threads.
  const std::size_t blocks = std::max<std::size_t>(1, std::min(workers_for(n), n));
  std::vector<std::uint32_t> net_of(n), layer_of(n);
  struct BlockNames {
    std::vector<std::string_view> nets, layers;  // in the order met
    std::vector<std::size_t> counts;             // shapes of each net
  };
  std::vector<BlockNames> found(blocks);
  detail::for_blocks(n, blocks, [&](std::size_t begin, std::size_t end, std::size_t block) {
    BlockNames mine;
    std::unordered_map<std::string_view, std::uint32_t> net_ids, layer_ids;
    for (std::size_t k = begin; k < end; ++k) {
      const std::string_view key = shapes[k].net.empty() ? kUnnamedNet : shapes[k].net;
      auto it = net_ids.find(key);
      if (it == net_ids.end()) {
        it = net_ids.emplace(key, static_cast<std::uint32_t>(mine.nets.size())).first;
        mine.nets.push_back(key);
        mine.counts.push_back(0);
      }
      ++mine.counts[it->second];
      net_of[k] = it->second;
      auto lt = layer_ids.find(shapes[k].layer);
      if (lt == layer_ids.end()) {
        lt = layer_ids.emplace(shapes[k].layer, static_cast<std::uint32_t>(mine.layers.size()))
                 .first;
        mine.layers.push_back(shapes[k].layer);
      }
      layer_of[k] = lt->second;
    }
    found[block] = std::move(mine);
  });
  // Nets in byte order of their key (string_view compares bytes as unsigned, as std::string);
  // layer texts in the order first met.
  NetSums sums;
  std::map<std::string_view, std::size_t> order;
  std::unordered_map<std::string_view, std::uint32_t> texts;
  for (const BlockNames& b : found) {
    for (std::string_view key : b.nets) order.emplace(key, 0);
    for (std::string_view text : b.layers) {
      if (texts.emplace(text, static_cast<std::uint32_t>(sums.layer_texts.size())).second) {
        sums.layer_texts.push_back(text);
      }
    }
  }
  std::vector<NetParasitics>& out = sums.nets;
  out.resize(order.size());
  std::size_t index = 0;
  for (auto& [key, at] : order) {
    at = index;
    out[index++].net = std::string(key);
  }
  // Each block's shapes of each net go after the earlier blocks' ones: every net's list in
  // shape order, filled by the blocks at once.
  std::vector<std::vector<std::uint32_t>> global(blocks), layer_global(blocks);
  std::vector<std::vector<std::size_t>> place(blocks);
  std::vector<std::size_t> sizes(out.size(), 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < found[b].nets.size(); ++i) {
      global[b].push_back(static_cast<std::uint32_t>(order[found[b].nets[i]]));
      place[b].push_back(sizes[global[b].back()]);
      sizes[global[b].back()] += found[b].counts[i];
    }
    for (std::string_view text : found[b].layers) layer_global[b].push_back(texts[text]);
  }
  sums.start.assign(out.size() + 1, 0);
  for (std::size_t i = 0; i < out.size(); ++i) sums.start[i + 1] = sums.start[i] + sizes[i];
  sums.layers.resize(n);
  detail::for_blocks(n, blocks, [&](std::size_t begin, std::size_t end, std::size_t b) {
    std::vector<std::size_t> at = place[b];
    for (std::size_t k = begin; k < end; ++k) {
      const std::uint32_t local = net_of[k];
      net_of[k] = global[b][local];
      sums.layers[sums.start[net_of[k]] + at[local]++] = layer_global[b][layer_of[k]];
    }
  });
  std::vector<std::uint32_t>().swap(layer_of);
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
        const std::uint32_t i = net_of[k];
        if (i < lo || i >= hi) continue;
        const ShapeMeasures m = measures(shapes[k]);
        NetParasitics& net = out[i];
        net.area_um2 += m.area;
        net.perim_um += m.perim;
        net.length_um += m.length;
        net.width_um += m.width;
      }
      for (std::size_t i = lo; i < hi; ++i) {
        NetParasitics& net = out[i];
        const LayerRule r = layer_rules(sums.layer_texts[sums.layers[sums.start[i]]]);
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
  const NetSums sums = sum_nets(shapes);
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
