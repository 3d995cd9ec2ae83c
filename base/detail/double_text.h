#pragma once
// Shortest round-trip digits of a double and the two text forms built from them.

#include <string>

namespace vt::json::detail {

// The shortest decimal digits that read back to |x| (x finite, non-zero) and the decimal exponent
// of the first digit: 0.0012345 gives "12345" and -3.
void shortest_digits(double x, std::string& digits, int& exp10);

// Plain decimal, never an exponent, a whole value keeping ".0": 1e21 -> "1000000000000000000000.0",
// 1e-7 -> "0.0000001". Not finite: "inf", "-inf", "NaN".
std::string plain_decimal(double x);

}  // namespace vt::json::detail
