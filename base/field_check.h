#pragma once
// Range checks of calculator inputs: a value outside the physical range of its field is refused
// with a text that names the field (as the command's key), its range and the value received.

#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vt::fields {

// The allowed values of a field: above `lo`, or from `lo` on when `inclusive`.
struct Bound {
  double lo = 0.0;
  bool inclusive = false;
};

inline constexpr Bound kPositive{0.0, false};
inline constexpr Bound kNonNegative{0.0, true};
inline constexpr Bound kAtLeastOne{1.0, true};
inline constexpr Bound kAny{-std::numeric_limits<double>::infinity(), false};

// Where a model still answers finite, meaningful numbers: lo ≤ value ≤ hi. Checked after the
// bound, so that a value on the wrong side of the bound keeps the bound's plainer text.
struct Span {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
};

struct Check {
  std::string_view field;
  double value = 0.0;
  Bound bound;
  Span span{};
};

// A value in a message: the writer's shortest form without its ".0" on whole numbers ("0",
// "-273.15", "-200"); "null" when not finite.
std::string number_text(double x);

// A range end in a message: as number_text, but from 1e6 on in exponent form ("1e15").
std::string bound_text(double x);

// "`field` 须在 lo 到 hi 之间，收到 v", the note (if any) after "之间".
std::string span_text(std::string_view field, Span span, double value, std::string_view note = {});
// The same as an error (kind field_outside_span).
Err span_error(std::string_view field, Span span, double value, std::string_view note = {});

// "`field` 须大于 lo，收到 v" ("须不小于" for an inclusive bound) for the first value out of its
// bound, NaN included, or span_text for the first value out of its span; success when every
// value is in range.
Status check(std::initializer_list<Check> checks);

}  // namespace vt::fields
