/*
 * Checks UTF-8 string helpers against literal expectations: trimming, case mapping, number
 * formatting, letter-or-digit classes and UTF-8 validation. The larger tests hold their rows in a
 * local table and loop over it under SCOPED_TRACE, so a failure names its row, and EXPECT lets the
 * remaining rows run. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace vt::text {
namespace {

TEST(Text, TrimAndBlank) {
  struct Case {
    const char* name;
    std::string in;
    std::string trimmed;
    bool blank;
  };
  // The empty string counts as blank, just like a string of nothing but white space. Several
  // spaces here take two or three bytes, so trimming has to work on code points, not bytes.
  const Case cases[] = {
      {"empty", "", "", true},
      {"ascii", "  a b \t\r\n", "a b", false},
      {"ideographic space", "\u3000x\u3000", "x", false},
      {"no-break and next line", "\u00a0\u0085x\u2028\u205f", "x", false},
      {"vertical tab and form feed", "\v\fx", "x", false},
      {"only white space", " \u3000\u2000\u200a\u202f", "", true},
      {"zero width space is not white", "\u200bx", "\u200bx", false},
      {"inner space kept", "a\u3000b", "a\u3000b", false},
      {"non-ASCII text", " 中文 ", "中文", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim(c.in), c.trimmed);
    EXPECT_EQ(is_blank(c.in), c.blank);
  }
}

TEST(Text, FullCaseMapping) {
  struct Case {
    std::string in;
    std::string lower;
    std::string upper;
  };
  // The byte length may change: İ lowers to i plus U+0307, ß uppers to SS and the ligature ﬁ to
  // FI, so mapping one character to one character in place cannot pass.
  const Case cases[] = {
      {"User@Example.COM", "user@example.com", "USER@EXAMPLE.COM"},
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},  // final sigma
      {"İstanbul", "i\u0307stanbul", "İSTANBUL"},
      {"straße", "straße", "STRASSE"},
      {"ﬁle", "ﬁle", "FILE"},
      {"ÀÉÎ中", "àéî中", "ÀÉÎ中"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.lower);
    EXPECT_EQ(to_upper(c.in), c.upper);
  }
}

TEST(Text, AsciiCase) {
  EXPECT_TRUE(equals_ascii_ci("LowPass", "lowpass"));
  EXPECT_TRUE(equals_ascii_ci("", ""));
  EXPECT_FALSE(equals_ascii_ci("lowpas", "lowpass"));
  EXPECT_FALSE(equals_ascii_ci("Ä", "ä"));
  // '[' and '{' differ by the bit 0x20, exactly as 'A' and 'a' do, so folding that bit without
  // first testing for a letter would make these two equal.
  EXPECT_FALSE(equals_ascii_ci("a[", "A{"));
  EXPECT_EQ(ascii_upper("metal1 ä"), "METAL1 ä");
  EXPECT_EQ(ascii_lower("HSPICE Ä"), "hspice Ä");
}

TEST(Text, NumberForms) {
  struct Case {
    double x;
    int digits;
    const char* exp;
    const char* fixed;
  };
  // `digits` counts places after the point in both forms. Rounding can carry: 9.9996 at 3 digits
  // becomes 10.000, so exp_form has to renormalise to 1.000e1. The exponent has no plus sign and
  // no padding, unlike printf's %e.
  const Case cases[] = {
      {0.0012345, 3, "1.235e-3", "0.001"},
      {2.574904, 6, "2.574904e0", "2.574904"},
      {2.5, 3, "2.500e0", "2.500"},
      {6.17e-13, 6, "6.170000e-13", "0.000000"},
      {3.1046334e-9, 6, "3.104633e-9", "0.000000"},
      {-1234.5678, 2, "-1.23e3", "-1234.57"},
      {9.9996, 3, "1.000e1", "10.000"},
      {0.0, 3, "0.000e0", "0.000"},
      {1e21, 1, "1.0e21", "1000000000000000000000.0"},
      {7.0, 0, "7e0", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exp);
    EXPECT_EQ(exp_form(c.x, c.digits), c.exp);
    EXPECT_EQ(fixed_form(c.x, c.digits), c.fixed);
  }
}

TEST(Text, LetterOrDigit) {
  EXPECT_TRUE(is_letter_or_digit(U'a'));
  EXPECT_TRUE(is_letter_or_digit(U'7'));
  EXPECT_TRUE(is_letter_or_digit(U'中'));
  EXPECT_TRUE(is_letter_or_digit(U'é'));
  EXPECT_TRUE(is_letter_or_digit(U'٣'));  // Arabic-Indic three
  EXPECT_TRUE(is_letter_or_digit(U'Ⅻ'));  // letter number
  EXPECT_FALSE(is_letter_or_digit(U'_'));
  EXPECT_FALSE(is_letter_or_digit(U'-'));
  EXPECT_FALSE(is_letter_or_digit(U' '));
  EXPECT_FALSE(is_letter_or_digit(U'。'));
}

TEST(Text, WellFormedUtf8) {
  struct Case {
    const char* name;
    std::string in;
    bool want;
  };
  // The NUL row passes its length because a plain literal would end at the NUL. The "edges" row
  // holds U+0080, U+D7FF, U+E000 and U+10FFFF, the values right beside the refused ranges.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii past a word", "abcdefghijklmnopq", true},
      {"nul byte", std::string("a\0b", 3), true},
      {"every length", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
      {"edges", "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", true},
      {"stray byte after a word", "abcdefgh\xFF", false},
      {"lone continuation", "a\x80", false},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x9F\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut at end", "abc\xE4\xB8", false},
      {"ascii in place of a continuation", "\xE4\x41\x41", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_utf8(c.in), c.want);
  }
}

}  // namespace
}  // namespace vt::text
