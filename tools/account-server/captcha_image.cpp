/*
 * Draws a string of digits as a grey PNG in memory and returns it as Base64 text.
 * captcha_png_base64 paints the pixel rows, wraps them in a zlib stream and passes that to chunk,
 * which frames a PNG section with put32 for its big-endian numbers and crc32 for its checksum. The
 * helpers only append to the vector they are given, so the order of calls is the order of bytes in
 * the picture.
 */
#include "tools/account-server/captcha_image.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

namespace vt::standin {
namespace {

// 3x5 glyphs of the digits, one row per 3 bits, top row first.
constexpr std::uint16_t kGlyphs[10] = {
    0b111'101'101'101'111, 0b010'110'010'010'111, 0b111'001'111'100'111, 0b111'001'111'001'111,
    0b101'101'111'001'001, 0b111'100'111'001'111, 0b111'100'111'101'111, 0b111'001'010'010'010,
    0b111'101'111'101'111, 0b111'101'111'001'111};

std::uint32_t crc32(const std::vector<unsigned char>& data, std::size_t from) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < data.size(); ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(v >> s));
}

// The length counts the data alone, but the checksum covers type and data, so start is taken after
// the length is written. type must hold at least four characters.
void chunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& d) {
  put32(png, static_cast<std::uint32_t>(d.size()));
  std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), d.begin(), d.end());
  put32(png, crc32(png, start));
}

}  // namespace

std::string captcha_png_base64(const std::string& code) {
  // Four digits give 104 x 38 pixels, the size the sign-in card shows.
  constexpr int kScale = 5, kPadX = 12, kPadY = 7;
  const int w = kPadX * 2 + static_cast<int>(code.size()) * 4 * kScale;
  const int h = kPadY * 2 + 5 * kScale - 1;
  std::vector<unsigned char> noise(static_cast<std::size_t>(w * h));
  RAND_bytes(noise.data(), static_cast<int>(noise.size()));
  // Grey-scale rows, each led by filter type 0.
  std::vector<unsigned char> raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) {
      unsigned char v = static_cast<unsigned char>(225 + noise[y * w + x] % 30);
      // Division truncates towards zero, so x = 8 to 11 would also give gx = 0; the x >= kPadX
      // test below keeps the padding blank.
      int gx = (x - kPadX) / kScale, gy = (y - kPadY) / kScale;
      if (x >= kPadX && y >= kPadY && gy < 5) {
        std::size_t ci = static_cast<std::size_t>(gx / 4);
        int col = gx % 4;
        if (ci < code.size() && col < 3 && code[ci] >= '0' && code[ci] <= '9') {
          // Bit 14 is the top left dot. For gy = 1 and col = 2 the shift is 9, which for '1' finds
          // a 0 and leaves the pixel light.
          if (kGlyphs[code[ci] - '0'] >> (14 - (gy * 3 + col)) & 1) v = noise[y * w + x] % 60;
        }
      }
      raw.push_back(v);
    }
  }
  // zlib stream of stored deflate blocks (no compression needed for a picture this small).
  std::vector<unsigned char> z = {0x78, 0x01};
  std::size_t off = 0;
  do {
    // A stored block has a 16-bit length, sent low byte first and then again inverted. Four digits
    // make 38 * 105 = 3990 bytes, so one block, flagged 1 as the last.
    std::size_t n = std::min<std::size_t>(65535, raw.size() - off);
    z.push_back(off + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<unsigned char>(n));
    z.push_back(static_cast<unsigned char>(n >> 8));
    z.push_back(static_cast<unsigned char>(~n));
    z.push_back(static_cast<unsigned char>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<long>(off),
             raw.begin() + static_cast<long>(off + n));
    off += n;
  } while (off < raw.size());
  // Adler-32 of the uncompressed rows, which ends a zlib stream, high byte first.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, b << 16 | a);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  put32(ihdr, static_cast<std::uint32_t>(w));
  put32(ihdr, static_cast<std::uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});

  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte; the length it returns leaves
  // that out, and the resize drops it.
  std::string out(4 * ((png.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), png.data(),
                            static_cast<int>(png.size()));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace vt::standin
