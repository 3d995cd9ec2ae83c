#pragma once
// Unicode and number-text helpers (ICU for the Unicode tables).

#include <string>
#include <string_view>

namespace vt::text {

// Removes Unicode White_Space (U+0020, U+3000, U+00A0, ... ) from both ends of UTF-8 text.
std::string trim(std::string_view s);
// True when the text is empty or only Unicode White_Space.
bool is_blank(std::string_view s);
// Full Unicode lower / upper case mapping (root locale; lower-casing applies Final_Sigma).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// ASCII-only case-insensitive comparison; other bytes compare exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b);
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);

// Exponent form with `digits` digits after the point, no "+" and no leading zeros in the
// exponent: exp_form(0.0012345, 3) == "1.235e-3", exp_form(2.574904, 6) == "2.574904e0".
std::string exp_form(double x, int digits);
// Fixed form with `digits` digits after the point (like printf "%.*f").
std::string fixed_form(double x, int digits);

// True for a letter or digit of any script (ICU: Alphabetic or a number category).
bool is_letter_or_digit(char32_t c);

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_utf8(std::string_view bytes);

// UTF-8 with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart
// (the longest prefix of a well-formed sequence, or else a single byte).
std::string utf8_lossy(std::string_view bytes);

}  // namespace vt::text
