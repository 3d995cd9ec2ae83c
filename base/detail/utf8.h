#pragma once
// The well-formed UTF-8 sequence test that the JSON reader and writer share.

#include <cstddef>
#include <cstdint>

namespace vt::json::detail {

// Length of the well-formed UTF-8 sequence whose lead byte p[0] is at least 0x80, with n bytes
// available from p; 0 when it is malformed (a bad lead or continuation byte, cut short, an
// overlong form, a surrogate or a value above U+10FFFF).
inline std::size_t utf8_sequence_length(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  std::size_t len;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char d = p[k];
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

}  // namespace vt::json::detail
