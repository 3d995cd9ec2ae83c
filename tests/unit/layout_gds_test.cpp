/*
 * Checks the GDSII writer, the summarizer that reads a stream back, and the layer table shown to
 * users. Most writer tests build a Layout with make(), turn it into bytes with gds(), then split
 * the bytes with records() or elements(), a reader separate from the library's own so that a
 * mistake shared by writer and summarizer still shows. The summarizer tests also feed it
 * hand-built or damaged streams. Layout sizes are in micrometres and stream coordinates in
 * thousandths of one, so 1.0 in a shape appears as 1000. Expected element positions rest on the
 * fixed frame of eight records, which an empty layout pins byte for byte.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eda/layout/drc.h"
#include "eda/layout/gds.h"
#include "eda/layout/layers.h"

namespace {

using vt::layout::GdsRecord;
using vt::layout::Layout;
using vt::layout::Port;
using vt::layout::Pt;
using vt::layout::Shape;

// Takes integers so that zero bytes survive: a plain C string literal turned into a std::string
// would stop at the first zero. The cast keeps the low eight bits of each value.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// One GDSII record with no data type byte: length, record type, 0, payload.
void append_record(std::string& s, int type, const std::string& payload) {
  // The length counts the four header bytes as well as the payload, high byte first. Nothing is
  // padded here, so "old" gives a record of 7 bytes, an odd length the writer's own records must
  // not have.
  s += static_cast<char>((payload.size() + 4) >> 8);
  s += static_cast<char>((payload.size() + 4) & 0xFF);
  s += static_cast<char>(type);
  s += '\0';
  s += payload;
}

struct Rec {
  int type;
  int data;
  std::string payload;
};

// An independent walk of the record chain, for looking at what the writer put where.
std::vector<Rec> records(const std::string& s) {
  std::vector<Rec> out;
  std::size_t at = 0;
  // Four bytes are the least that can hold a header, so the loop stops before reading past a
  // shorter tail.
  while (at + 4 <= s.size()) {
    const std::size_t len =
        (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
    // A failed EXPECT only records the failure and carries on, so the break below is what ends the
    // walk. Without it a length of 0 would loop forever.
    EXPECT_GE(len, 4u);
    EXPECT_EQ(len % 2, 0u);
    if (len < 4 || at + len > s.size()) break;
    out.push_back({static_cast<unsigned char>(s[at + 2]), static_cast<unsigned char>(s[at + 3]),
                   s.substr(at + 4, len - 4)});
    at += len;
  }
  // Holds only if the lengths chain exactly to the last byte. After an early break the offset is
  // still short of the end, so that case fails here too.
  EXPECT_EQ(at, s.size());
  return out;
}

std::vector<std::int32_t> xy(const std::string& payload) {
  std::vector<std::int32_t> out;
  // Decodes big-endian 32-bit integers, x and y in turn. A tail of fewer than four bytes is
  // dropped.
  for (std::size_t k = 0; k + 4 <= payload.size(); k += 4) {
    // Each byte goes through unsigned char first, or a byte of 0x80 and above could be
    // sign-extended and spoil the higher bits. The sign appears only in the last cast: FF FF FF FE
    // becomes -2.
    const auto u = (static_cast<std::uint32_t>(static_cast<unsigned char>(payload[k])) << 24) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(payload[k + 1])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(payload[k + 2])) << 8) |
                   static_cast<unsigned char>(payload[k + 3]);
    out.push_back(static_cast<std::int32_t>(u));
  }
  return out;
}

// Reads the first two bytes as an unsigned big-endian number, so layer numbers up to 65535 stay
// positive. The payload must hold at least two bytes.
int word(const std::string& payload) {
  return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

std::string gds(const Layout& l, const std::string& cell = "top",
                const std::string& profile = "virtuoso") {
  // A refused layout is reported as a test failure and yields an empty string, so callers need no
  // error branch. Tests that expect a refusal call write_gds directly.
  auto got = vt::layout::write_gds(l, cell, "VELTRANE", profile);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
  return got.ok() ? *got : std::string();
}

// The records of the shapes and ports: everything after STRNAME up to ENDSTR.
std::vector<Rec> elements(const std::string& stream) {
  auto all = records(stream);
  EXPECT_GE(all.size(), 8u);
  // Skips the six leading records (header, library begin, library name, units, structure begin,
  // structure name) and the two closing ones. Index 0 is then the first record of the first shape
  // or port.
  return std::vector<Rec>(all.begin() + 6, all.end() - 2);
}

Shape make(const char* layer, const char* kind, double x, double y, double w, double h) {
  Shape s;
  s.layer = layer;
  s.kind = kind;
  s.x = x;
  s.y = y;
  s.w = w;
  s.h = h;
  return s;
}

TEST(WriteGds, EmptyLayoutIsTheFixedFrame) {
  const std::string s = gds({}, "inv");
  std::string dates;
  // Twelve equal two-byte words make 24 bytes, and the header makes 28, the 0x1C in both records
  // that carry them. The value is constant, so equal layouts give equal bytes.
  for (int k = 0; k < 12; ++k) dates += bytes({0x07, 0xEA});
  const std::string want = bytes({0x00, 0x06, 0x00, 0x02, 0x02, 0x58}) +
                           bytes({0x00, 0x1C, 0x01, 0x02}) + dates +
                           bytes({0x00, 0x0C, 0x02, 0x06}) + "VELTRANE" +
                           bytes({0x00, 0x14, 0x03, 0x05, 0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6,
                                  0xA7, 0xF0, 0x39, 0x44, 0xB8, 0x2F, 0xA0, 0x9B, 0x5A, 0x54}) +
                           bytes({0x00, 0x1C, 0x05, 0x02}) + dates +
                           bytes({0x00, 0x08, 0x06, 0x06, 0x69, 0x6E, 0x76, 0x00}) +
                           bytes({0x00, 0x04, 0x07, 0x00}) + bytes({0x00, 0x04, 0x04, 0x00});
  // 6 + 28 + 12 + 20 + 28 + 8 + 4 + 4 = 110. The name "inv" is padded with a zero to four bytes,
  // which makes its record 8 long. Other tests take offsets from this layout.
  EXPECT_EQ(s.size(), 110u);
  EXPECT_EQ(s, want);
  auto info = vt::layout::summarize_gds(s);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->library, "VELTRANE");
  EXPECT_EQ(info->cell, "inv");
  EXPECT_EQ(info->boundaries + info->paths + info->texts, 0u);
}

TEST(WriteGds, EncodingHelpers) {
  EXPECT_EQ(vt::layout::gds_i16(-2), bytes({0xFF, 0xFE}));
  EXPECT_EQ(vt::layout::gds_i32(-2), bytes({0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(vt::layout::gds_i32(600), bytes({0, 0, 0x02, 0x58}));
  // The format is base 16 with an exponent biased by 64, not IEEE. For 1.0, 0x41 means 16 to the
  // power 1 and the fraction 0x10 is 1/16, giving 1. For 1e-3, 0x3E means 16 to the power -2 and
  // the fraction is 0.256, and 0.256 / 256 = 0.001.
  EXPECT_EQ(vt::layout::gds_real8(1e-3), bytes({0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xF0}));
  EXPECT_EQ(vt::layout::gds_real8(1e-9), bytes({0x39, 0x44, 0xB8, 0x2F, 0xA0, 0x9B, 0x5A, 0x54}));
  EXPECT_EQ(vt::layout::gds_real8(1.0), bytes({0x41, 0x10, 0, 0, 0, 0, 0, 0}));

  struct Case {
    double um;
    std::int32_t want;
  };
  // Halves round away from zero: 0.0025 is 2.5 units and gives 3, and -0.0025 gives -3. Values
  // beyond 32 bits are clamped, as 3e6 would be 3000000000 units, and NaN becomes 0. The smallest
  // integer is written as a subtraction because 2147483648 does not fit an int.
  const Case cases[] = {
      {0.0005, 1},       {-0.0005, -1},           {0.0025, 3},       {-0.0025, -3}, {1.2344, 1234},
      {3e6, 2147483647}, {-3e6, -2147483647 - 1}, {std::nan(""), 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.um);
    EXPECT_EQ(vt::layout::gds_db_units(c.um), c.want);
  }

  std::string buf;
  ASSERT_TRUE(vt::layout::gds_string_record(buf, GdsRecord::STRING, "out").ok());
  EXPECT_EQ(buf, bytes({0x00, 0x08, 0x19, 0x06}) + "out" + std::string(1, '\0'));
}

TEST(WriteGds, RectOnMappedLayer) {
  Layout l;
  // Layer and profile names match whatever their case. The second box starts at (4, 6) and runs
  // back by 3 and 4, so it covers x 1 to 4 and y 2 to 6, just like the first.
  l.shapes = {make("m2", "rect", 1, 2, 3, 4), make("M1", "rect", 4, 6, -3, -4)};
  const auto el = elements(gds(l, "top", "SYNOPSYS"));
  // Each box takes five records: BOUNDARY, LAYER, DATATYPE, XY and ENDEL. The second box therefore
  // starts at index 5, with its layer at 6 and its outline at 8.
  ASSERT_EQ(el.size(), 10u);
  EXPECT_EQ(el[0].type, 0x08);
  EXPECT_EQ(el[1].type, 0x0D);
  EXPECT_EQ(word(el[1].payload), 12);
  EXPECT_EQ(el[2].type, 0x0E);
  EXPECT_EQ(word(el[2].payload), 0);
  EXPECT_EQ(el[3].type, 0x10);
  EXPECT_EQ(el[3].data, 3);
  // Five points, since a boundary repeats its first corner at the end. The order is
  // counter-clockwise from the lower left.
  const std::vector<std::int32_t> want = {1000, 2000, 4000, 2000, 4000,
                                          6000, 1000, 6000, 1000, 2000};
  EXPECT_EQ(xy(el[3].payload), want);
  EXPECT_EQ(el[4].type, 0x11);
  // Negative sizes: the same box, starting at its lower corner.
  EXPECT_EQ(word(el[6].payload), 11);
  EXPECT_EQ(xy(el[8].payload), want);
}

TEST(WriteGds, PathsPolygonsAndSkippedShapes) {
  Shape p1 = make("M1", "path", 0, 0, 0, 0);
  p1.points = {{5, 5}};
  Shape poly2 = make("M1", "poly", 0, 0, 0, 0);
  poly2.points = {{0, 0}, {1, 1}};
  struct Case {
    double width;
    std::int32_t want;
  };
  // Zero, negative and NaN widths fall back to 100 units, or 0.1 micrometres. A width of 0.0004 is
  // positive, so it gets no fallback, but at 0.4 units it rounds to 0.
  const Case widths[] = {{0, 100}, {-1, 100}, {std::nan(""), 100}, {0.12, 120}, {0.0004, 0}};
  for (const Case& c : widths) {
    SCOPED_TRACE(c.width);
    Shape p = make("M2", "path", 0, 0, 0, 0);
    p.width = c.width;
    p.points = {{0, 0}, {3, 4}};
    Layout l;
    l.shapes = {p1, p, poly2};
    const auto el = elements(gds(l));
    ASSERT_EQ(el.size(), 7u);  // the one-point path and two-point poly write nothing
    const int want_types[] = {0x09, 0x0D, 0x0E, 0x21, 0x0F, 0x10, 0x11};
    for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(el[k].type, want_types[k]);
    EXPECT_EQ(word(el[1].payload), 2);
    EXPECT_EQ(xy(el[4].payload), std::vector<std::int32_t>{c.want});
    // A path stays open: two points give four numbers, with no closing point as a polygon would
    // have.
    EXPECT_EQ(xy(el[5].payload), (std::vector<std::int32_t>{0, 0, 3000, 4000}));
  }

  Shape closed = make("poly", "poly", 0, 0, 0, 0);
  closed.points = {{0, 0}, {1, 0}, {1, 1}, {0, 0}};
  // The box must come from the points, x 0 to 2 and y 1 to 3, because x, y, w and h are all zero
  // here.
  Shape other = make("XYZ", "RECT", 0, 0, 0, 0);
  other.points = {{2, 1}, {0, 3}};
  Layout l;
  l.shapes = {closed, other};
  const auto el = elements(gds(l, "top", "aether"));
  ASSERT_EQ(el.size(), 10u);
  EXPECT_EQ(word(el[1].payload), 24);
  // The closing point is appended even to an outline that is already closed.
  EXPECT_EQ(xy(el[3].payload), (std::vector<std::int32_t>{0, 0, 1000, 0, 1000, 1000, 0, 0, 0, 0}));
  // An unknown kind is the box of its points, on layer 1 whatever the profile.
  EXPECT_EQ(word(el[6].payload), 1);
  EXPECT_EQ(xy(el[8].payload),
            (std::vector<std::int32_t>{0, 1000, 2000, 1000, 2000, 3000, 0, 3000, 0, 1000}));
}

TEST(WriteGds, LayerMapsAndProfiles) {
  struct Case {
    const char* profile;
    const char* layer;
    int want;
  };
  // An empty profile name gives the default map, and so does " aether", as the leading space is
  // not trimmed. A layer missing from the map, such as M5, gets number 1. The last name ends in
  // the single character U+FB00, which has to become the two letters FF when case is ignored, so
  // that it matches as DIFF.
  const Case cases[] = {
      {"virtuoso", "M1", 1},    {"generic", "MIM", 9},
      {"", "nwell", 6},         {"Synopsys", "m4", 18},
      {"SYNOPSYS", "TEXT", 20}, {"synopsys", "M5", 1},
      {"AeThEr", "via", 27},    {" aether", "via", 7},
      {"aether", "XYZ", 1},     {"virtuoso", "di\xEF\xAC\x80", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + "/" + c.layer);
    const auto& map = vt::layout::gds_layer_map(c.profile);
    EXPECT_EQ(vt::layout::gds_layer_number(map, c.layer), c.want);
  }
  Layout l;
  l.shapes = {make("M3", "rect", 0, 0, 1, 1)};
  l.ports = {Port{"a", 0, 0, "M3"}};
  // The whole streams must match, so the profile name itself may not leak into the file.
  EXPECT_EQ(gds(l, "c", "generic"), gds(l, "c", "virtuoso"));
  EXPECT_NE(gds(l, "c", "synopsys"), gds(l, "c", "virtuoso"));
}

// KLayout refused whole files whose texts carried STRING before XY.
TEST(WriteGds, TextElementPutsXyBeforeString) {
  Layout l;
  l.ports = {Port{"out", 10, 20, "M2"}};
  // The seven text records add 4 + 6 + 6 + 6 + 12 + 8 + 4 = 46 bytes to the 110 of the empty
  // frame, since the names "top" and "inv" both pad to four bytes.
  const std::string s = gds(l, "top", "aether");
  const auto el = elements(s);
  ASSERT_EQ(el.size(), 7u);
  const int want_types[] = {0x0C, 0x0D, 0x16, 0x17, 0x10, 0x19, 0x11};
  for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(el[k].type, want_types[k]);
  // The port names M2, yet the label goes on the profile's own text layer, 30 here.
  EXPECT_EQ(word(el[1].payload), 30);
  EXPECT_EQ(word(el[2].payload), 0);
  EXPECT_EQ(el[3].data, 1);
  EXPECT_EQ(el[3].payload, bytes({0, 0}));
  EXPECT_EQ(xy(el[4].payload), (std::vector<std::int32_t>{10000, 20000}));
  EXPECT_EQ(el[5].payload, std::string("out") + '\0');
  // The size is what it was with the other order.
  EXPECT_EQ(s.size(), 110u - 8 + 8 + 4 + 6 + 6 + 6 + 12 + 8 + 4);
}

// The name argument wins if it is not empty, then the layout's own cell name, then "CELL".
// Characters such as a slash or colon pass through unchanged.
TEST(WriteGds, StructureNameFallbacks) {
  Layout l;
  l.cell = "amp";
  EXPECT_EQ(vt::layout::summarize_gds(gds(l, ""))->cell, "amp");
  EXPECT_EQ(vt::layout::summarize_gds(gds(l, "a/b:c"))->cell, "a/b:c");
  EXPECT_EQ(vt::layout::summarize_gds(gds(Layout{}, ""))->cell, "CELL");
}

// A record whose payload does not fit the 16-bit length field is refused, never wrapped into a
// broken stream.
TEST(WriteGds, RecordsTooLongForTheLengthFieldAreRefused) {
  auto points = [](std::size_t n) {
    std::vector<Pt> p;
    for (std::size_t k = 0; k < n; ++k) p.push_back({static_cast<double>(k), k % 2 ? 1.0 : 0.0});
    return p;
  };
  struct Case {
    const char* name;
    const char* kind;
    std::size_t points;
    std::size_t name_bytes;
    std::size_t port_bytes;
    bool ok;
  };
  // The length field ends at 65535 and written records have even length, so a payload may hold at
  // most 65530 bytes. A point takes 8: 8191 points make 65528 bytes and fit, while 8192 make
  // 65536. A polygon adds its closing point, so it stops one point earlier, at 8190. A name of
  // 65531 bytes pads to 65532, and the header takes it to 65536.
  const Case cases[] = {
      {"path at the limit", "path", 8191, 3, 1, true},
      {"path over", "path", 8192, 3, 1, false},
      {"poly at the limit", "poly", 8190, 3, 1, true},
      {"poly over with its closing point", "poly", 8191, 3, 1, false},
      {"box kinds ignore points", "rect", 9000, 3, 1, true},
      {"name at the limit", "rect", 0, 65530, 1, true},
      {"odd name that pads over", "rect", 0, 65531, 1, false},
      {"port name over", "rect", 0, 3, 65532, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    Shape s = make("M1", c.kind, 0, 0, 1, 1);
    s.id = "big";
    s.width = 1;
    s.points = points(c.points);
    l.shapes = {s};
    l.ports = {Port{std::string(c.port_bytes, 'p'), 0, 0, ""}};
    auto got = vt::layout::write_gds(l, std::string(c.name_bytes, 'n'), "VELTRANE", "");
    EXPECT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error());
    if (got.ok()) {
      EXPECT_TRUE(vt::layout::summarize_gds(*got).ok());
      // The result is dropped on purpose: the checks inside records() do the work.
      records(*got);  // every length chains to the end
    } else {
      EXPECT_FALSE(got.error().empty());
    }
  }
  // The buffer starts with content so that a refused record can be seen to leave it untouched,
  // with no half-written header.
  std::string buf = "keep";
  EXPECT_FALSE(
      vt::layout::gds_record(buf, GdsRecord::XY, vt::layout::GdsData::INT4, std::string(65532, 'x'))
          .ok());
  EXPECT_EQ(buf, "keep");
  // With its header this is 65535 bytes, which would fit in sixteen bits, but an odd payload is
  // refused at this size all the same.
  EXPECT_FALSE(
      vt::layout::gds_record(buf, GdsRecord::XY, vt::layout::GdsData::INT4, std::string(65531, 'x'))
          .ok());
  EXPECT_EQ(buf, "keep");
  EXPECT_TRUE(
      vt::layout::gds_record(buf, GdsRecord::XY, vt::layout::GdsData::INT4, std::string(65530, 'x'))
          .ok());
  // The 4 bytes of "keep", a 4-byte header and the payload. The length 0xFFFE is 65534, the
  // payload plus its header.
  EXPECT_EQ(buf.size(), 4u + 4 + 65530);
  EXPECT_EQ(buf.substr(4, 2), bytes({0xFF, 0xFE}));
}

TEST(SummarizeGds, CountsPerLayer) {
  // Adds one box per given layer, then always one path on M2 and two ports, so an empty list still
  // leaves a path and two texts to count.
  auto three_rects = [](std::vector<const char*> layers) {
    Layout l;
    for (const char* layer : layers) l.shapes.push_back(make(layer, "rect", 0, 0, 1, 1));
    Shape p = make("M2", "path", 0, 0, 0, 0);
    p.points = {{0, 0}, {1, 0}};
    l.shapes.push_back(p);
    l.ports = {Port{"in", 0, 0, ""}, Port{"out", 1, 1, ""}};
    return l;
  };
  auto a = vt::layout::summarize_gds(gds(three_rects({"M1", "M1", "POLY"}), "cs"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->library, "VELTRANE");
  EXPECT_EQ(a->cell, "cs");
  EXPECT_EQ(a->boundaries, 3u);
  EXPECT_EQ(a->paths, 1u);
  EXPECT_EQ(a->texts, 2u);
  // The layer list counts boundaries only: the path on M2 and the two texts add no entry. Each
  // pair is a layer number and its count.
  EXPECT_EQ(
      vt::layout::gds_info_to_json(*a).dump(),
      R"({"boundaries":3,"cell":"cs","layers":[[1,2],[4,1]],"library":"VELTRANE","paths":1,"texts":2})");
  // The same boxes in another order give the same counts in another sequence, so layers are listed
  // as first met, not sorted.
  auto b = vt::layout::summarize_gds(gds(three_rects({"POLY", "M1", "M1"})));
  EXPECT_EQ(vt::layout::layer_counts_to_json(b->layers).dump(), "[[4,1],[1,2]]");
  auto c = vt::layout::summarize_gds(gds(three_rects({})));
  EXPECT_EQ(c->paths, 1u);
  EXPECT_TRUE(c->layers.empty());
}

TEST(SummarizeGds, Errors) {
  // This stream is 110 bytes long, with the second record at offset 6 and ENDLIB at 106. The
  // damaged copies and the offsets in the expected messages depend on that.
  const std::string good = gds({}, "inv");
  const std::string no_endlib = good.substr(0, good.size() - 4);
  std::string past_end = good;
  past_end[good.size() - 3] = 0x05;  // ENDLIB claims 5 bytes where 4 remain
  std::string zero_length = good;
  // Bytes 6 and 7 are the length of the second record, and a zero there must be reported rather
  // than read again without end.
  zero_length[6] = 0;
  zero_length[7] = 0;
  struct Case {
    const char* name;
    std::string stream;
    const char* want;
  };
  // A length error names the record's offset and the length it claims. Cut at 10 bytes, the second
  // header is complete and claims 28, so the length is at fault. Cut at 8, only two bytes follow
  // the first record, too few for a header, so the error is the missing ENDLIB instead.
  const Case cases[] = {
      {"empty", "", "未找到 ENDLIB"},
      {"two bytes", bytes({0, 4}), "未找到 ENDLIB"},
      {"length 2 at start", bytes({0, 2, 0, 2, 2, 0x58}), "GDS 记录长度异常 @0: 2"},
      {"ends with ENDSTR", no_endlib, "未找到 ENDLIB"},
      {"last record one past the end", past_end, "GDS 记录长度异常 @106: 5"},
      {"zero length later", zero_length, "GDS 记录长度异常 @6: 0"},
      {"record runs out", good.substr(0, 10), "GDS 记录长度异常 @6: 28"},
      {"records end short", good.substr(0, 8), "未找到 ENDLIB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = vt::layout::summarize_gds(c.stream);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
  // Nothing after ENDLIB is read.
  EXPECT_TRUE(vt::layout::summarize_gds(good + bytes({0, 1, 2})).ok());
}

TEST(SummarizeGds, NamesAndLayerRecords) {
  std::string s;
  // append_record does not pad, so this test can give odd lengths and payloads the writer would
  // not produce.
  auto rec = [&](int type, const std::string& payload) { append_record(s, type, payload); };
  rec(0x02, "old");
  rec(0x02, std::string("L\xFF") + '\0');  // a later LIBNAME wins; bad bytes become U+FFFD
  rec(0x06, std::string("\xE4\xB8\xAD\xE6") + '\0' + '\0');
  rec(0x08, "");
  rec(0x0D, "");             // too short: ignored, the boundary stays open
  rec(0x0D, bytes({0, 7}));  // counts it on 7
  rec(0x0D, bytes({0, 8}));  // already counted
  rec(0x08, "");
  rec(0x09, "");  // a path closes the open boundary uncounted
  rec(0x0D, bytes({0, 9}));
  rec(0x08, "");
  rec(0x0D, bytes({0, 7, 0xAA}));
  rec(0x04, "");
  auto got = vt::layout::summarize_gds(s);
  ASSERT_TRUE(got.ok()) << got.error();
  // The zero padding is removed from names, even two zeros in a row as in the cell name, whose
  // cut-off last character becomes a single U+FFFD.
  EXPECT_EQ(got->library, "L\xEF\xBF\xBD");
  EXPECT_EQ(got->cell, "\xE4\xB8\xAD\xEF\xBF\xBD");
  // Boundaries are counted when they open, whether or not a layer follows. Layer 7 is counted
  // twice: once for the first boundary, and once for the third, whose three-byte payload is read
  // by its first two bytes.
  EXPECT_EQ(got->boundaries, 3u);
  EXPECT_EQ(got->paths, 1u);
  EXPECT_EQ(vt::layout::layer_counts_to_json(got->layers).dump(), "[[7,2]]");
}

}  // namespace

TEST(SummarizeGds, EveryLayerNumberKeepsFirstCountedOrder) {
  // All 65,536 numbers in a scrambled order, then again in another order, each boundary on its
  // own number: every number counts twice and the list keeps the order of the first pass.
  std::string s;
  auto rec = [&](int type, const std::string& payload) { append_record(s, type, payload); };
  auto boundary_on = [&](std::uint32_t layer) {
    rec(0x08, "");
    rec(0x0D, bytes({static_cast<int>(layer >> 8), static_cast<int>(layer & 0xFF)}));
  };
  std::vector<std::uint16_t> first;
  // An odd multiplier modulo 65536 visits each number exactly once, so both passes are complete
  // orderings without repeats. The masks keep the low 16 bits.
  for (std::uint32_t k = 0; k < 65536; ++k) first.push_back((k * 40503u + 77u) & 0xFFFF);
  for (std::uint16_t layer : first) boundary_on(layer);
  for (std::uint32_t k = 0; k < 65536; ++k) boundary_on((k * 12345u + 9u) & 0xFFFF);
  // Counts one number a third time, from well behind the end of the list. The entry at index 3
  // must reach 3 and stay in its place.
  boundary_on(first[3]);
  rec(0x04, "");
  auto got = vt::layout::summarize_gds(s);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->boundaries, 2u * 65536 + 1);
  // Must stop the test on failure, because the loop below indexes the list by position.
  ASSERT_EQ(got->layers.size(), 65536u);
  for (std::size_t k = 0; k < first.size(); ++k) {
    ASSERT_EQ(got->layers[k].first, first[k]) << k;
    ASSERT_EQ(got->layers[k].second, k == 3 ? 3u : 2u) << k;
  }
}

// The table the pages show must give, for every profile, the numbers the writer puts in the
// file and the widths the rule check applies.
TEST(LayerTable, NumbersAreThoseWrittenAndWidthsThoseChecked) {
  for (const char* profile : {"generic", "virtuoso", "Synopsys", "aether", ""}) {
    SCOPED_TRACE(profile);
    const nlohmann::json table = vt::layout::layer_table_to_json(profile);
    ASSERT_EQ(table["layers"].size(), 9u);
    Layout l;
    for (const auto& row : table["layers"]) {
      // One box per row, in row order. As the summarizer lists layers in the order first met, its
      // entry k belongs to table row k.
      l.shapes.push_back(make(row["name"].get<std::string>().c_str(), "rect", 0, 0, 1, 1));
      const auto rule = vt::layout::layer_rules(row["name"].get<std::string>());
      EXPECT_EQ(row["min_width_um"].get<double>(), rule.min_width_um);
      EXPECT_EQ(row["min_spacing_um"].get<double>(), rule.min_spacing_um);
    }
    l.ports = {Port{"p", 0, 0, ""}};
    auto info = vt::layout::summarize_gds(gds(l, "t", profile));
    ASSERT_TRUE(info.ok());
    ASSERT_EQ(info->layers.size(), 9u);  // nine distinct numbers, one boundary each
    // Raw layer records are needed for the port, since the summary's layer list leaves texts out.
    std::vector<std::uint16_t> layer_records;
    for (const Rec& r : elements(gds(l, "t", profile))) {
      if (r.type == 0x0D) layer_records.push_back(static_cast<std::uint16_t>(word(r.payload)));
    }
    // Nine boxes and one label. Shapes are written before ports, so the last record holds the text
    // layer.
    ASSERT_EQ(layer_records.size(), 10u);
    for (std::size_t k = 0; k < 9; ++k) {
      EXPECT_EQ(table["layers"][k]["gds"].get<int>(), info->layers[k].first);
    }
    EXPECT_EQ(table["text_layer"].get<int>(), layer_records.back());
    // The table names the map that was actually chosen, which for an empty or differently cased
    // name is not the string passed in.
    EXPECT_EQ(table["profile"], vt::layout::gds_layer_map(profile).profile);
  }
  EXPECT_EQ(vt::layout::layer_table_to_json("generic")["layers"][4]["name"], "POLY");
  EXPECT_EQ(vt::layout::layer_table_to_json("generic")["layers"][4]["gds"], 4);
}
