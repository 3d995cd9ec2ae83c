#pragma once
// The layout of one cell: a flat list of drawn shapes on named layers plus its ports, all lengths
// in micrometres, and its one decoder from the JSON document the pages keep.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::layout {

struct Pt {
  double x = 0;
  double y = 0;
};

struct Shape {
  std::string id;     // names the shape in violations; never checked for uniqueness
  std::string layer;  // free text, upper-cased only when matched to rules and layer maps
  std::string kind;   // "rect", "path", "poly"; other texts are kept and handled like a box
  double x = 0, y = 0, w = 0, h = 0;  // rect: corner and signed extents
  double width = 0;                   // path: drawn width
  std::vector<Pt> points;             // path: centre line; poly: outline, not closed
  std::string net;                    // empty: the shape carries no net
};

struct Port {
  std::string name;
  double x = 0, y = 0;
  std::string layer;
};

struct Layout {
  std::vector<Shape> shapes;  // drawing order, the order of every per-shape result
  std::vector<Port> ports;
  std::string cell;
};

// The kind of a shape whose `kind` key is absent.
inline const char* default_shape_kind() { return "rect"; }

// Reads a layout from its object form (keys in byte order, unknown keys skipped) or its array
// form (fields by position), at every level. The error is the JSON reader's text for the first
// problem ("missing field `layer`", "invalid type: null, expected a string", ...). Null is never
// taken for an absent key.
Result<Layout> layout_from_json(const nlohmann::json& value);

// The same from the JSON text of the value, read in one pass without building the value: the
// same layout, or the same error text, as layout_from_json of the parsed text (a text that does
// not parse gives the reader's message with its position).
Result<Layout> layout_from_text(std::string_view text);

}  // namespace vt::layout
