/*
 * Helpers for UTF-8 text and for numbers shown as text, each a function of its arguments with no
 * shared state. Trimming and blank tests decode code points through ICU, while case changes come
 * in a full Unicode form and an ASCII form that leaves other bytes alone. The two number formats
 * round differently: exp_form works on the shortest decimal digits, from the same routine the JSON
 * writer's plain_decimal uses, and fixed_form on the exact binary value. UTF-8 can be either
 * checked with is_utf8 or repaired with utf8_lossy.
 */
#include "base/text.h"

#include "base/detail/double_text.h"
#include "base/detail/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vt::text {
namespace {

// Decodes one code point at `i`; malformed bytes decode as a negative value and advance by one.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  // ICU's macro works with 32-bit positions, so the text's size has to fit in int32_t. The caller
  // must also ensure i is inside the text.
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// Malformed bytes decode as negative and so count as non-white: trim keeps them and is_blank
// returns false for them.
bool is_white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    // Decoding moves a copy of the position, so begin stays in front of the first non-white code
    // point.
    if (!is_white(next_code_point(s, i))) break;
    begin = i;
  }
  // Scan forward, remembering where the last non-white code point ended.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < s.size()) {
    UChar32 c = next_code_point(s, i);
    if (!is_white(c)) end = i;
  }
  // For "  a b " begin is 2 and end is 5, giving "a b"; the inner space survives because end moves
  // on again at 'b'. An all-white text leaves end equal to begin and gives an empty string.
  return std::string(s.substr(begin, end - begin));
}

// An empty text counts as blank.
bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_white(next_code_point(s, i))) return false;
  }
  return true;
}

std::string to_lower(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the machine's language settings, such as the
  // Turkish rules for i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string to_upper(std::string_view s) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // Full case mapping can change the number of characters: a German sharp s becomes "SS".
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// ASCII folding never changes a length, so differing sizes settle the answer at once. Accented
// letters have to match byte for byte.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

std::string exp_form(double x, int digits) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (digits < 0) digits = 0;
  // One digit before the point plus those after it.
  const std::size_t want = static_cast<std::size_t>(digits) + 1;
  std::string d;
  int exp10 = 0;
  if (x == 0) {
    d.assign(want, '0');
  } else {
    // Round the shortest decimal form of the value (the digits a reader sees), half away from
    // zero: 0.0012345 to three digits is 1.235e-3.
    vt::json::detail::shortest_digits(x, d, exp10);
    if (d.size() > want) {
      // Looking at the first dropped digit is enough, because halves round away from zero whatever
      // follows.
      bool up = d[want] >= '5';
      d.resize(want);
      if (up) {
        std::size_t i = want;
        while (i > 0 && d[i - 1] == '9') d[--i] = '0';
        // Every kept digit was a nine, so the carry adds a new leading digit: 9.996 to two digits
        // goes from "999" to "000", then "100" with the exponent raised to 1, giving "1.00e1".
        if (i == 0) {
          d.insert(d.begin(), '1');
          d.pop_back();
          ++exp10;
        } else {
          ++d[i - 1];
        }
      }
    } else {
      d.append(want - d.size(), '0');
    }
  }
  std::string out;
  // signbit rather than x < 0, so negative zero keeps its sign.
  if (std::signbit(x)) out.push_back('-');
  out.push_back(d[0]);
  if (digits > 0) {
    out.push_back('.');
    out.append(d, 1, std::string::npos);
  }
  out.push_back('e');
  out += std::to_string(exp10);
  return out;
}

// Rounds the exact binary value, unlike exp_form: 2.675 is stored slightly low, so two digits give
// "2.67" here but "2.68e0" there.
std::string fixed_form(double x, int digits) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (digits < 0) digits = 0;
  // The largest double has 309 digits before the point, so 340 spare bytes also cover the sign and
  // the point.
  std::string buf(static_cast<std::size_t>(digits) + 340, '\0');
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, digits);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

bool is_letter_or_digit(char32_t c) {
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  // Adds number characters that are not alphabetic, such as decimal digits, superscript two or the
  // fraction one half.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // The mask tests the top bit of all eight bytes, so byte order does not matter. On a hit the
      // code below steps through single bytes or sequences until the next block can be tried.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = vt::json::detail::utf8_sequence_length(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Returns valid text unchanged and replaces what is malformed. The bytes E2 82 41 give one U+FFFD
// and then "A", while write_string puts one U+FFFD for each byte it rejects.
std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Bounds for the second byte, narrowed below for four lead bytes: E0 and F0 exclude overlong
    // forms, ED excludes surrogates and F4 excludes values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes and bytes that cannot start a sequence (C0, C1, F5 and above) are
      // replaced one at a time.
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of a sequence is replaced by one U+FFFD.
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < s.size()) {
      unsigned char b = byte(j);
      unsigned char l = got == 0 ? lo : 0x80, u = got == 0 ? hi : 0xBF;
      if (b < l || b > u) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(s.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // Resumes at the first byte that did not fit, which may itself start a valid character. j is
    // at least i + 1, so the loop always moves on.
    i = j;
  }
  return out;
}

}  // namespace vt::text
