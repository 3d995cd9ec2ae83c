#pragma once
// The GDSII stream writer (one library, one structure; database unit 1 nm, user unit 1 µm) and
// the read-back summary that checks a stream's record chain.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "eda/layout/layout.h"

namespace vt::layout {

// The record types that the writer emits and the summary looks at.
enum class GdsRecord : std::uint8_t {
  HEADER = 0x00,
  BGNLIB = 0x01,
  LIBNAME = 0x02,
  UNITS = 0x03,
  ENDLIB = 0x04,
  BGNSTR = 0x05,
  STRNAME = 0x06,
  ENDSTR = 0x07,
  BOUNDARY = 0x08,
  PATH = 0x09,
  TEXT = 0x0C,
  LAYER = 0x0D,
  DATATYPE = 0x0E,
  WIDTH = 0x0F,
  XY = 0x10,
  ENDEL = 0x11,
  TEXTTYPE = 0x16,
  PRESENTATION = 0x17,
  STRING = 0x19,
  PATHTYPE = 0x21,
};

enum class GdsData : std::uint8_t {
  NONE = 0,
  BITS = 1,
  INT2 = 2,
  INT4 = 3,
  REAL8 = 5,
  ASCII = 6,
};

// A record's length field counts its 4 header bytes, so one record holds at most this many
// payload bytes (an even number, as payloads are padded to even length).
inline constexpr std::size_t kGdsMaxPayload = 65530;
// Points of one XY record.
inline constexpr std::size_t kGdsMaxPoints = kGdsMaxPayload / 8;

// Appends one record, padding an odd payload with a zero byte. A payload too long for the 16-bit
// length field is refused and nothing is appended.
Status gds_record(std::string& buf, GdsRecord type, GdsData data, std::string_view payload);
// A text as a data-type-6 record (its UTF-8 bytes, padded to even length).
Status gds_string_record(std::string& buf, GdsRecord type, std::string_view text);
std::string gds_i16(std::int16_t v);
std::string gds_i32(std::int32_t v);
// Eight-byte excess-64 base-16 real; serves the positive UNITS values.
std::string gds_real8(double v);
// A length in µm as database units (1 nm): × 1000, rounded half away from zero, limited to the
// signed 32-bit range; not-a-number gives 0.
std::int32_t gds_db_units(double um);
// Each point x then y, in database units, 4 bytes big-endian each.
std::string gds_xy(const std::vector<Pt>& points);

// One of the layer maps of the layer table (layers.h).
struct GdsLayerMap {
  std::string_view profile;
  std::size_t index;  // into kGdsProfiles and LayerEntry::gds
};

// The map whose name equals `profile` ignoring ASCII case; `virtuoso` for every other text.
const GdsLayerMap& gds_layer_map(std::string_view profile);
// The number of a layer (upper-cased first) in a map; a name the map lacks gives 1.
std::uint16_t gds_layer_number(const GdsLayerMap& map, std::string_view layer);

// The whole stream. Structure name: `cell`, else the layout's own cell field, else "CELL".
// Fails only when a name or a point list does not fit one record (nothing is returned then).
Result<std::string> write_gds(const Layout& layout, std::string_view cell, std::string_view library,
                              std::string_view profile);

struct GdsInfo {
  std::string library;
  std::string cell;
  std::uint64_t boundaries = 0;
  std::uint64_t paths = 0;
  std::uint64_t texts = 0;
  // Boundaries per layer number, in the order each layer was first counted.
  std::vector<std::pair<std::uint16_t, std::uint64_t>> layers;
};

// Walks the records from the first byte to ENDLIB. Errors: "未找到 ENDLIB",
// "GDS 记录长度异常 @{offset}: {length}".
Result<GdsInfo> summarize_gds(std::string_view stream);

nlohmann::json layer_counts_to_json(const std::vector<std::pair<std::uint16_t, std::uint64_t>>& l);
nlohmann::json gds_info_to_json(const GdsInfo& info);

}  // namespace vt::layout
