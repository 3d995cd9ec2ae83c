#pragma once
// The built-in rule deck, shape boxes, the design-rule check and the net extraction. Everything
// here works on shape boxes, not on exact polygons, and keeps no state.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "eda/layout/layers.h"
#include "eda/layout/layout.h"
#include "eda/layout/store.h"

namespace vt::layout {

// The rule of a layer, looked up by its full Unicode upper-case form; unknown names get the
// default row (0.2 / 0.2 / 0.1 / 0.03).
LayerRule layer_rules(std::string_view layer);

// Full Unicode upper case, with a shortcut for ASCII text (the common case) that gives the same.
std::string layer_upper(std::string_view layer);

// Axis-aligned box, lower corner (x0, y0), upper corner (x1, y1), in µm.
struct Box {
  double x0, y0, x1, y1;
};

// "rect": from x, y, w, h (negative extents move the corner); other kinds: from the points, or
// from x, y, abs(w), abs(h) when there are none. A path's width does not widen its box.
Box shape_bbox(const Shape& s);

// Summed segment lengths of a point list; 0 for fewer than two points.
double polyline_length(const std::vector<Pt>& points);

struct DrcViolation {
  std::string rule;  // "零面积图形", "最小线宽" or "最小间距"
  std::string layer;
  std::vector<std::string> shapes;
  double value;     // µm, measured width or gap
  double required;  // µm
  double x, y;      // µm, where to look
  std::string message;
};

// Per-shape checks (zero area, minimum width) in shape order.
std::vector<DrcViolation> check_shapes(const std::vector<Shape>& shapes);

// Spacing of every pair (i < j) on layers equal ignoring ASCII case, in pair order. Candidate
// pairs come from a grid per layer group, so the work grows with the number of nearby pairs.
// The groups are checked on up to `threads` threads; 0 means one below 50,000 shapes and one
// per core above. The answer does not depend on it.
std::vector<DrcViolation> check_spacing(const std::vector<Shape>& shapes, std::size_t threads = 0);

// The same result by examining every pair: the reference the fast check is proved against.
std::vector<DrcViolation> check_spacing_pairwise(const std::vector<Shape>& shapes);

// Per-shape violations in shape order, then spacing violations in pair order.
std::vector<DrcViolation> check_drc(const std::vector<Shape>& shapes);

namespace detail {
// A shape that fails its width check, with what was measured (0 or less: zero area).
struct ShapeFinding {
  std::size_t index;
  double measured;
};
// A pair of shapes (i < j) closer than the spacing, and their gap.
struct Found {
  std::size_t i, j;
  double gap;
};
}  // namespace detail

// The violations of check_drc, kept as a few numbers each and built one at a time, so that a
// dense layout with millions of them is never held as records. Refers to the store it was found
// in, which must outlive it.
class DrcFindings {
 public:
  // `rules`: the rule of each of the store's layer codes.
  DrcFindings(const ShapeStore& shapes, std::vector<LayerRule> rules,
              std::vector<detail::ShapeFinding> per_shape, std::vector<detail::Found> spacing);
  DrcFindings(DrcFindings&&) noexcept;
  ~DrcFindings();

  std::size_t size() const { return per_shape_.size() + spacing_.size(); }
  // Each violation in the order of check_drc.
  void for_each(const std::function<void(const DrcViolation&)>& visit) const;
  // Violations [begin, end) of that order, each violation's answer text (append_violation_json)
  // after the one before, separated by commas; for an answer written by several threads.
  void append_json(std::string& out, std::size_t begin, std::size_t end) const;

 private:
  friend DrcFindings find_violations(const std::vector<Shape>& shapes);
  const ShapeStore* shapes_;
  std::unique_ptr<const ShapeStore> owned_;  // the store made of records, for those
  std::vector<LayerRule> rules_;             // by layer code
  std::vector<detail::ShapeFinding> per_shape_;
  std::vector<detail::Found> spacing_;
};

DrcFindings find_violations(const ShapeStore& shapes);
// The same of the records, in a store of the findings' own.
DrcFindings find_violations(const std::vector<Shape>& shapes);

struct NetParasitics {
  std::string net;  // the label, or "<未命名>" for shapes without one
  double area_um2 = 0;
  double perim_um = 0;
  double length_um = 0;
  double width_um = 0;
  double res_ohm = 0;
  double cap_ff = 0;
  std::vector<std::string> layers;  // one entry per shape, in shape order
};

// The net key of shapes without a label.
inline constexpr std::string_view kUnnamedNet = "<未命名>";

// Shapes grouped by net label, nets in byte order of their key. The rule of a net's first shape
// sets the sheet resistance and area capacitance of the whole net.
std::vector<NetParasitics> extract_nets(const std::vector<Shape>& shapes);

// The nets of extract_nets with their layer lists left empty, and instead the layer texts of
// net k's shapes (in shape order) as numbers at layers[start[k]] .. layers[start[k + 1] - 1],
// each naming one of `layer_texts`, which refer to the store's own texts: a few bytes a shape,
// for an answer that makes each net's list as it writes it (net_with_layers).
struct NetSums {
  std::vector<NetParasitics> nets;
  std::vector<std::uint32_t> layers;
  std::vector<std::size_t> start;
  std::vector<std::string_view> layer_texts;
};
NetSums sum_nets(const ShapeStore& shapes);
// Net k of `sums` with its layer list: extract_nets(shapes)[k].
NetParasitics net_with_layers(const NetSums& sums, std::size_t k);

nlohmann::json violation_to_json(const DrcViolation& v);
nlohmann::json net_to_json(const NetParasitics& n);
// The compact answer text of the same objects, appended to `out`, for answers written record by
// record: exactly what the answer writer makes of violation_to_json and net_to_json.
void append_violation_json(std::string& out, const DrcViolation& v);
void append_net_json(std::string& out, const NetParasitics& n);

}  // namespace vt::layout
