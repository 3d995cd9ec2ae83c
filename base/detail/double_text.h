#pragma once
// Shortest round-trip digits of a double and the two text forms built from them.

#include <string>

namespace vt::json::detail {

// Plain decimal, never an exponent, a whole value keeping ".0": 1e21 -> "1000000000000000000000.0",
// 1e-7 -> "0.0000001". Not finite: "inf", "-inf", "NaN".
std::string plain_decimal(double x);

}  // namespace vt::json::detail
