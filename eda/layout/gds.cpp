/*
 * Serialises a layout as a binary GDSII stream and walks such a stream back into names and counts.
 * Each record goes through gds_record, which frames a payload built by the big-endian encoders, so
 * lengths and padding are decided in one place. write_gds first tests the names and point lists
 * against the record limit, then emits the library header, the structure, its shapes, its ports as
 * texts and the closing records. summarize_gds follows the length fields from record to record
 * until ENDLIB. Nothing is kept between calls.
 */
#include "eda/layout/gds.h"

#include <cmath>
#include <limits>

#include "base/text.h"
#include "eda/layout/drc.h"

namespace vt::layout {

namespace {

// BGNLIB and BGNSTR carry no clock reading: every one of their twelve date words is 2026, so two
// exports of one layout are byte-identical.
constexpr std::int16_t kDateWord = 2026;
constexpr std::int16_t kVersion = 600;

// Indexed by the result of gds_profile_index, so the rows must stay in the order of kGdsProfiles,
// and each row's number must also be its column in LayerEntry::gds.
constexpr GdsLayerMap kMaps[] = {{kGdsProfiles[0], 0}, {kGdsProfiles[1], 1}, {kGdsProfiles[2], 2}};

// Twelve two-byte words make the 24-byte payload shared by BGNLIB and BGNSTR.
std::string dates() {
  std::string p;
  for (int k = 0; k < 12; ++k) p += gds_i16(kDateWord);
  return p;
}

// High byte first, whatever the host's byte order: 2026 is 0x07EA and becomes the bytes 07 EA.
std::string u16(std::uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// Reports the text's own byte count, not the padded one. The limit is even, so padding alone never
// pushes a text over it: 65,530 bytes fit, while 65,531 pad to 65,532 and are refused.
Err too_long(std::string what, std::size_t bytes) {
  return Err(ErrKind::gds_name_too_long,
             {std::move(what), std::to_string(bytes), std::to_string(kGdsMaxPayload)});
}

// Counts from one for the reader, so index 0 is shown as 1; the id is added only when the shape
// has one.
std::string shape_name(std::size_t index, const Shape& s) {
  return "第 " + std::to_string(index + 1) + " 个图形" + (s.id.empty() ? "" : " (" + s.id + ")");
}

// Payload size once padded to even length.
std::size_t padded(std::size_t n) { return n + (n & 1); }

// Removes the zero byte that pads an odd-length name, so that a written name reads back as it was.
// All trailing zero bytes go, not just one.
std::string record_name_text(std::string_view payload) {
  std::string text = vt::text::utf8_lossy(payload);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

Status gds_record(std::string& buf, GdsRecord type, GdsData data, std::string_view payload) {
  // The size is tested after padding and before the first append, which is what leaves buf
  // untouched on failure. The largest payload gives a length field of 65,530 + 4 = 65,534, still
  // within 16 bits.
  const std::size_t size = padded(payload.size());
  if (size > kGdsMaxPayload) {
    return Err(ErrKind::gds_record_too_long,
               {std::to_string(static_cast<int>(type)), std::to_string(size),
                std::to_string(kGdsMaxPayload)});
  }
  buf += u16(static_cast<std::uint16_t>(size + 4));
  buf += static_cast<char>(type);
  buf += static_cast<char>(data);
  buf.append(payload);
  if (payload.size() & 1) buf += '\0';
  return ok_status();
}

Status gds_string_record(std::string& buf, GdsRecord type, std::string_view text) {
  return gds_record(buf, type, GdsData::ASCII, text);
}

// The conversion to unsigned keeps the two's complement bits, so -1 is written as FF FF.
std::string gds_i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }

std::string gds_i32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return std::string{static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF),
                     static_cast<char>((u >> 8) & 0xFF), static_cast<char>(u & 0xFF)};
}

// The first byte is the exponent plus 64, the other seven are a fraction in [1/16, 1) scaled by
// 2^56. For 1e-3 the second loop multiplies twice, giving 0.256 and an exponent byte of 62; for
// 1e-9 it multiplies seven times, giving about 0.268 and 57. Zero skips both loops and keeps
// exponent 64 with a zero fraction.
std::string gds_real8(double v) {
  int exponent = 64;
  if (v > 0) {
    while (v >= 1) {
      v /= 16;
      ++exponent;
    }
    while (v < 1.0 / 16) {
      v *= 16;
      --exponent;
    }
  }
  constexpr double kTwo56 = 72057594037927936.0;  // 2^56
  // In [1/16, 1) the last bit of a double is worth at least 2^-56, so this product is already a
  // whole number and no precision is lost.
  double m = std::round(v * kTwo56);
  std::uint64_t mantissa = 0;
  if (m >= kTwo56) {
    mantissa = (std::uint64_t{1} << 56) - 1;
  } else if (m > 0) {
    mantissa = static_cast<std::uint64_t>(m);
  }
  // The exponent has seven bits; keeping it within 0 to 127 leaves the top bit, which is the sign,
  // clear.
  if (exponent < 0) exponent = 0;
  if (exponent > 127) exponent = 127;
  std::string out(1, static_cast<char>(exponent));
  for (int shift = 48; shift >= 0; shift -= 8) {
    out += static_cast<char>((mantissa >> shift) & 0xFF);
  }
  return out;
}

// Rounding rather than truncating absorbs binary fractions, so 0.14 µm gives 140 even if the
// product lands slightly off. The range tests come before the cast because converting an
// out-of-range or not-a-number double to an integer is undefined in C++.
std::int32_t gds_db_units(double um) {
  const double d = std::round(um * 1000.0);
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(d);
}

std::string gds_xy(const std::vector<Pt>& points) {
  std::string out;
  out.reserve(points.size() * 8);
  for (const Pt& p : points) {
    out += gds_i32(gds_db_units(p.x));
    out += gds_i32(gds_db_units(p.y));
  }
  return out;
}

const GdsLayerMap& gds_layer_map(std::string_view profile) {
  return kMaps[gds_profile_index(profile)];
}

// find_layer compares exactly, hence the upper-casing first. The fallback 1 is also M1's number in
// the first map, so there unknown names share M1's layer; in the other two maps no table layer has
// that number.
std::uint16_t gds_layer_number(const GdsLayerMap& map, std::string_view layer) {
  const LayerEntry* e = find_layer(layer_upper(layer));
  return e ? e->gds[map.index] : 1;
}

Result<std::string> write_gds(const Layout& layout, std::string_view cell, std::string_view library,
                              std::string_view profile) {
  const GdsLayerMap& map = gds_layer_map(profile);
  std::string_view name = cell;
  if (name.empty()) name = layout.cell;
  if (name.empty()) name = "CELL";

  // A record longer than its 16-bit length field would wrap the length and corrupt the stream,
  // so such a layout is refused whole, before anything is written.
  if (padded(library.size()) > kGdsMaxPayload) return too_long("库名", library.size());
  if (padded(name.size()) > kGdsMaxPayload) return too_long("单元名", name.size());
  for (std::size_t k = 0; k < layout.shapes.size(); ++k) {
    const Shape& s = layout.shapes[k];
    // A poly gains a closing point when written, so it is counted here with one more. With a limit
    // of 8,191 points a path may have 8,191 but a poly only 8,190. Other kinds need no test, as
    // they are written as a five-point box.
    const std::size_t points = s.kind == "poly" ? s.points.size() + 1 : s.points.size();
    if ((s.kind == "path" || s.kind == "poly") && points > kGdsMaxPoints) {
      return Err(ErrKind::gds_too_many_points,
                 {shape_name(k, s), std::to_string(points), std::to_string(kGdsMaxPoints)});
    }
  }
  for (std::size_t k = 0; k < layout.ports.size(); ++k) {
    const std::string& port = layout.ports[k].name;
    if (padded(port.size()) > kGdsMaxPayload) {
      return too_long("第 " + std::to_string(k + 1) + " 个端口的名称", port.size());
    }
  }

  std::string buf;
  // Per shape, 48 bytes cover the fixed records and the five extra points cover a closed box or a
  // poly's closing point. This only limits reallocation; ports are not counted and the string
  // still grows as needed.
  std::size_t estimate = 256;
  for (const Shape& s : layout.shapes) estimate += 48 + 8 * (s.points.size() + 5);
  buf.reserve(estimate);

  VT_CHECK(gds_record(buf, GdsRecord::HEADER, GdsData::INT2, gds_i16(kVersion)));
  VT_CHECK(gds_record(buf, GdsRecord::BGNLIB, GdsData::INT2, dates()));
  VT_CHECK(gds_string_record(buf, GdsRecord::LIBNAME, library));
  // Two reals in this order: the database unit in user units (0.001 µm), then in metres (1e-9).
  // They must agree with the factor of 1000 in gds_db_units, or the drawing changes scale for
  // readers.
  VT_CHECK(gds_record(buf, GdsRecord::UNITS, GdsData::REAL8, gds_real8(1e-3) + gds_real8(1e-9)));
  VT_CHECK(gds_record(buf, GdsRecord::BGNSTR, GdsData::INT2, dates()));
  VT_CHECK(gds_string_record(buf, GdsRecord::STRNAME, name));

  const std::string zero = gds_i16(0);
  for (const Shape& s : layout.shapes) {
    const std::string layer = u16(gds_layer_number(map, s.layer));
    if (s.kind == "path") {
      // Too few points for a line: skipped before the PATH record is appended, so no element is
      // left without its ENDEL. The poly branch does the same below three points.
      if (s.points.size() < 2) continue;
      // A width that is zero, negative or not a number becomes 100 database units, which is 0.1
      // µm.
      const std::int32_t width = s.width > 0 ? gds_db_units(s.width) : 100;
      VT_CHECK(gds_record(buf, GdsRecord::PATH, GdsData::NONE, {}));
      VT_CHECK(gds_record(buf, GdsRecord::LAYER, GdsData::INT2, layer));
      VT_CHECK(gds_record(buf, GdsRecord::DATATYPE, GdsData::INT2, zero));
      VT_CHECK(gds_record(buf, GdsRecord::PATHTYPE, GdsData::INT2, zero));
      VT_CHECK(gds_record(buf, GdsRecord::WIDTH, GdsData::INT4, gds_i32(width)));
      VT_CHECK(gds_record(buf, GdsRecord::XY, GdsData::INT4, gds_xy(s.points)));
    } else {
      std::vector<Pt> outline;
      if (s.kind == "poly") {
        if (s.points.size() < 3) continue;
        outline = s.points;
        outline.push_back(s.points.front());  // always closed, even when already closed
      } else {
        // Any kind other than path and poly is drawn as its bounding box, counter-clockwise from
        // the lower-left corner, with that corner repeated to close the ring.
        const Box b = shape_bbox(s);
        outline = {{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}, {b.x0, b.y0}};
      }
      VT_CHECK(gds_record(buf, GdsRecord::BOUNDARY, GdsData::NONE, {}));
      VT_CHECK(gds_record(buf, GdsRecord::LAYER, GdsData::INT2, layer));
      VT_CHECK(gds_record(buf, GdsRecord::DATATYPE, GdsData::INT2, zero));
      VT_CHECK(gds_record(buf, GdsRecord::XY, GdsData::INT4, gds_xy(outline)));
    }
    VT_CHECK(gds_record(buf, GdsRecord::ENDEL, GdsData::NONE, {}));
  }

  // Looked up once because all ports share the TEXT layer: 10, 20 or 30 depending on the map.
  const std::string text_layer = u16(gds_layer_number(map, "TEXT"));
  for (const Port& p : layout.ports) {
    VT_CHECK(gds_record(buf, GdsRecord::TEXT, GdsData::NONE, {}));
    VT_CHECK(gds_record(buf, GdsRecord::LAYER, GdsData::INT2, text_layer));
    VT_CHECK(gds_record(buf, GdsRecord::TEXTTYPE, GdsData::INT2, zero));
    VT_CHECK(gds_record(buf, GdsRecord::PRESENTATION, GdsData::BITS, std::string(2, '\0')));
    // The stream format puts a text's XY before its STRING; readers refuse the other order.
    VT_CHECK(gds_record(buf, GdsRecord::XY, GdsData::INT4, gds_xy({{p.x, p.y}})));
    VT_CHECK(gds_string_record(buf, GdsRecord::STRING, p.name));
    VT_CHECK(gds_record(buf, GdsRecord::ENDEL, GdsData::NONE, {}));
  }

  VT_CHECK(gds_record(buf, GdsRecord::ENDSTR, GdsData::NONE, {}));
  VT_CHECK(gds_record(buf, GdsRecord::ENDLIB, GdsData::NONE, {}));
  return buf;
}

// On each pass at least four bytes remain at offset, so the header can be read; the test here
// ensures it for the first record and the one at the end of the loop for the rest. ENDLIB is the
// only successful exit, and bytes after it are not looked at.
Result<GdsInfo> summarize_gds(std::string_view stream) {
  if (stream.size() < 4) return Err(ErrKind::gds_no_endlib, {});
  GdsInfo info;
  bool boundary_open = false;  // a BOUNDARY not yet counted on a layer
  // Entry of each layer number in info.layers, or 0 when not yet counted (entry + 1 otherwise):
  // a stream may use every one of the 65,536 numbers.
  std::vector<std::uint32_t> entry_of(std::size_t{1} << 16, 0);
  std::size_t offset = 0;
  for (;;) {
    const std::size_t length =
        (static_cast<std::size_t>(static_cast<unsigned char>(stream[offset])) << 8) |
        static_cast<unsigned char>(stream[offset + 1]);
    // A length below 4 cannot cover its own header, and a length of 0 would keep the loop at the
    // same offset forever. The second half keeps the payload inside the stream.
    if (length < 4 || offset + length > stream.size()) {
      return Err(ErrKind::gds_record_length_bad, {std::to_string(offset), std::to_string(length)});
    }
    const auto type = static_cast<GdsRecord>(static_cast<unsigned char>(stream[offset + 2]));
    const std::string_view payload = stream.substr(offset + 4, length - 4);
    switch (type) {
      case GdsRecord::LIBNAME:
        info.library = record_name_text(payload);
        break;
      case GdsRecord::STRNAME:
        // With several structures in a stream, the last name read is the one reported.
        info.cell = record_name_text(payload);
        break;
      case GdsRecord::ENDLIB:
        return info;
      case GdsRecord::BOUNDARY:
        ++info.boundaries;
        boundary_open = true;
        break;
      case GdsRecord::PATH:
        ++info.paths;
        // Closing the flag keeps the LAYER of a path or text out of the per-layer counts.
        // BOUNDARY, LAYER 1, PATH, LAYER 2 yields one path and the single entry (1, 1).
        boundary_open = false;
        break;
      case GdsRecord::TEXT:
        ++info.texts;
        boundary_open = false;
        break;
      case GdsRecord::LAYER:
        // Six bytes is a header plus one layer number, so a shorter record is passed over without
        // reading its payload. The flag is then cleared so that a boundary is counted on one layer
        // at most.
        if (length >= 6 && boundary_open) {
          const auto layer =
              static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                         static_cast<unsigned char>(payload[1]));
          boundary_open = false;
          std::uint32_t& entry = entry_of[layer];
          if (entry == 0) {
            info.layers.emplace_back(layer, 1);
            entry = static_cast<std::uint32_t>(info.layers.size());
          } else {
            ++info.layers[entry - 1].second;
          }
        }
        break;
      default:
        break;
    }
    // The length test above keeps offset within the stream, so the unsigned subtraction below
    // cannot wrap.
    offset += length;
    if (stream.size() - offset < 4) return Err(ErrKind::gds_no_endlib, {});
  }
}

nlohmann::json layer_counts_to_json(
    const std::vector<std::pair<std::uint16_t, std::uint64_t>>& layers) {
  // Starts as an explicit array so that no layers gives [] and not null. Pairs in a list also keep
  // the first-counted order, which an object keyed by number would not.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [number, count] : layers) {
    out.push_back(nlohmann::json::array({number, count}));
  }
  return out;
}

nlohmann::json gds_info_to_json(const GdsInfo& info) {
  nlohmann::json j = nlohmann::json::object();
  j["library"] = info.library;
  j["cell"] = info.cell;
  j["boundaries"] = info.boundaries;
  j["paths"] = info.paths;
  j["texts"] = info.texts;
  j["layers"] = layer_counts_to_json(info.layers);
  return j;
}

}  // namespace vt::layout
