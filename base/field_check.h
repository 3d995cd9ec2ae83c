#pragma once
// Range checks of calculator inputs: a value outside the physical range of its field is refused
// with a text that names the field (as the command's key), its range and the value received.

#include <initializer_list>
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

struct Check {
  std::string_view field;
  double value = 0.0;
  Bound bound;
};

// A value in a message: the writer's shortest form without its ".0" on whole numbers ("0",
// "-273.15", "-200"); "null" when not finite.
std::string number_text(double x);

// "`field` 须大于 lo，收到 v" ("须不小于" for an inclusive bound) for the first value out of its
// range, NaN included; success when every value is in range.
Status check(std::initializer_list<Check> checks);

}  // namespace vt::fields
