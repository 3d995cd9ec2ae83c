/*
 * Finds Unicode white space in UTF-8 text to trim and split it, lower-cases text and cuts it into
 * lines. blank_at and blank_before both rest on decode and return a byte count in which 0 means no
 * blank, so the trimming and splitting loops step by that count and stop at zero. The returned
 * views point into the caller's text, which must outlive them, while split_blanks and lower return
 * strings of their own.
 */
#include "eda/netlist/text_util.h"

#include "base/text.h"

namespace vt::netlist::detail {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence at s[i]; returns its length (1 for a stray byte) and the scalar.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  // A stray or cut-off sequence counts as one byte of U+FFFD, which is not white space, so
  // scanning loops still move forward.
  if (len == 1 || i + len > s.size()) {
    out = 0xFFFD;
    return 1;
  }
  // Keeps the payload bits of the lead byte: C2 A0 gives 0x02, then 0x02 << 6 | 0x20 = 0xA0, a
  // no-break space of length 2.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      out = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

}  // namespace

std::size_t blank_at(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  char32_t c;
  std::size_t len = decode(s, i, c);
  return is_white_space(c) ? len : 0;
}

std::size_t blank_before(std::string_view s, std::size_t end) {
  if (end == 0) return 0;
  auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return is_white_space(last) ? 1 : 0;
  // Walk back to the lead byte of the last sequence (at most 4 bytes).
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  char32_t c;
  std::size_t len = decode(s, start, c);
  // The sequence must end exactly at `end`. For a space followed by a stray 0x80 the walk reaches
  // the space, whose length 1 falls short, so nothing is trimmed.
  return (start + len == end && is_white_space(c)) ? len : 0;
}

std::string_view trim_view(std::string_view s) {
  std::size_t b = 0;
  while (std::size_t n = blank_at(s, b)) b += n;
  s.remove_prefix(b);
  return trim_end_view(s);
}

std::string_view trim_end_view(std::string_view s) {
  while (std::size_t n = blank_before(s, s.size())) s.remove_suffix(n);
  return s;
}

std::vector<std::string> split_blanks(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (std::size_t n = blank_at(s, i)) i += n;
    // Trailing blanks end here, before an empty token could be added.
    if (i >= s.size()) break;
    std::size_t start = i;
    while (i < s.size() && blank_at(s, i) == 0) {
      char32_t c;
      i += decode(s, i, c);
    }
    out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return vt::text::to_lower(s);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vt::netlist::detail

namespace vt::netlist {

std::vector<std::string_view> split_netlist_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // Without `end > start`, an empty line would look at the byte before its own start, which at
    // offset 0 lies outside the text.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace vt::netlist
