// Batch set-up: corners, the sweep grid, analysis rewriting, override texts, the sweeps decoder
// and the JSON form of a record.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "eda/ade/ade.h"
#include "eda/netlist/text_util.h"

namespace vt::ade {
namespace {

using Json = nlohmann::json;

// Decodes one UTF-8 code point at `i`, advancing `i`; malformed bytes come back one at a time.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // The index must be below s.size(). Going through unsigned char keeps bytes from 0x80 up
  // positive, so the shifts below see the plain bit pattern.
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xE3 >> 4 is 0xE, so three bytes. A byte that
  // fits no lead pattern counts as one.
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 1;
  // A sequence cut off by the end of the text falls back to one byte, so the loop below cannot
  // read past the end and the index still advances.
  if (i + len > s.size()) len = 1;
  // Strips the length bits from the lead byte, then appends six bits per following byte. For E3 80
  // 80 that gives 3, then 0xC0, then 0x3000, the ideographic space.
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool holds_white_space(std::string_view s) {
  // There is no increment here because next_code_point moves the index itself, by at least one
  // byte each time.
  for (std::size_t i = 0; i < s.size();)
    if (is_white_space(next_code_point(s, i))) return true;
  return false;
}

bool is_end_card(std::string_view line) {
  const std::string t = text::trim(line);
  // The length test keeps out longer cards such as ".ends", which begin with the same four
  // characters.
  return t.size() == 4 && text::equals_ascii_ci(t, ".end");
}

// Stops at the first element that is not accepted and returns its error. An empty array is valid
// and gives an empty list, which sweep_grid later treats as the single value 0.
Result<std::vector<double>> decode_values(const Json& v) {
  if (!v.is_array()) return json::type_error(v, "a sequence");
  std::vector<double> out;
  out.reserve(v.size());
  for (const Json& x : v) {
    VT_TRY(double d, json::to_f64(x));
    out.push_back(d);
  }
  return out;
}

// Accepts an object such as {"param": "RD", "values": [1000, 2000]} or the positional form ["RD",
// [1000, 2000]]. Unknown object keys are ignored, whereas extra array elements are an error.
Result<SweepSpec> decode_sweep(const Json& v) {
  SweepSpec s;
  if (v.is_object()) {
    // Keys are visited in byte order ("param" before "values"); absent ones are noticed after.
    bool seen_param = false, seen_values = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "param") {
        VT_TRY(s.param, json::to_string(it.value()));
        seen_param = true;
      } else if (it.key() == "values") {
        VT_TRY(s.values, decode_values(it.value()));
        seen_values = true;
      }
    }
    // Reached only when the fields that are present decoded well, so a malformed "values" is
    // reported ahead of a missing "param". With both absent, "param" is the one named.
    if (!seen_param) return json::missing_field_error("param");
    if (!seen_values) return json::missing_field_error("values");
    return s;
  }
  if (v.is_array()) {
    constexpr std::string_view kShort = "struct SweepSpec with 2 elements";
    // Lengths are checked as the elements are reached, so the error reported is the first one met
    // from left to right: ["RD"] fails with length 1, but [5] fails on its first element if that
    // is not accepted as a string.
    if (v.empty()) return json::length_error(0, kShort);
    VT_TRY(s.param, json::to_string(v[0]));
    if (v.size() < 2) return json::length_error(1, kShort);
    VT_TRY(s.values, decode_values(v[1]));
    if (v.size() > 2) return json::length_error(v.size(), "fewer elements in array");
    return s;
  }
  return json::type_error(v, "struct SweepSpec");
}

}  // namespace

// TT has to stay first, because resolve_corners falls back to the front of this table. Names must
// differ by more than ASCII case, since find_corner returns the first match.
std::vector<Corner> default_corners() {
  return {
      {"TT", 1.0, 1.0, 27.0},  {"FF", 1.15, 0.95, 27.0}, {"SS", 0.85, 1.05, 27.0},
      {"FS", 0.9, 1.02, 27.0}, {"SF", 1.1, 0.98, 27.0},
  };
}

std::optional<Corner> find_corner(const std::vector<Corner>& corners, std::string_view name) {
  for (const Corner& c : corners)
    if (text::equals_ascii_ci(c.name, name)) return c;
  return std::nullopt;
}

// Keeps the order and the repeats of the request and drops unknown names: {"ss", "xx", "SS"} gives
// SS twice. The result is never empty, as TT stands in when nothing matches.
std::vector<Corner> resolve_corners(const std::vector<std::string>& names) {
  const std::vector<Corner> table = default_corners();
  std::vector<Corner> out;
  for (const std::string& n : names)
    if (auto c = find_corner(table, n)) out.push_back(std::move(*c));
  if (out.empty()) out.push_back(table.front());
  return out;
}

std::vector<GridPoint> sweep_grid(const std::vector<SweepSpec>& sweeps) {
  // Starting from one empty point makes the product work for the first sweep, and makes an empty
  // sweep list give one point without overrides. Sweeps of {1, 2} and {3, 4, 5} give six points,
  // with the last sweep varying fastest.
  std::vector<GridPoint> grid(1);
  for (const SweepSpec& s : sweeps) {
    const std::vector<double> zero{0.0};
    // A sweep without values counts as the single value 0; an empty list would multiply the whole
    // grid down to nothing.
    const std::vector<double>& values = s.values.empty() ? zero : s.values;
    std::vector<GridPoint> next;
    next.reserve(grid.size() * values.size());
    for (const GridPoint& g : grid) {
      for (double v : values) {
        GridPoint p = g;
        p.emplace_back(s.param, v);
        next.push_back(std::move(p));
      }
    }
    grid = std::move(next);
  }
  return grid;
}

bool is_analysis_card(std::string_view line) {
  // No character outside ASCII lower-cases to one of these prefixes, so comparing the trimmed
  // line's first bytes without regard to ASCII case equals the full Unicode test.
  const std::string t = text::trim(line);
  const std::string_view s = t;
  auto starts = [&](std::string_view p) {
    return s.size() >= p.size() && text::equals_ascii_ci(s.substr(0, p.size()), p);
  };
  return starts(".op") || starts(".dc") || starts(".ac") || starts(".tran");
}

std::string analysis_card_for(std::string_view request) {
  std::string t = text::trim(request);
  if (holds_white_space(t)) return t;  // two or more words: a card written out in full
  std::string key = text::to_lower(t);
  // Drops leading dots, so ".AC" and "ac" are the same request. For text that is empty or all dots
  // the search returns npos, which std::min turns into the full length.
  key.erase(0, std::min(key.find_first_not_of('.'), key.size()));
  if (key == "op") return ".op";
  if (key == "ac") return ".ac dec 20 10 1g";
  if (key == "dc") return ".dc vin 0 1.8 0.1";
  if (key == "tran") return ".tran 1n 10u";
  // An unknown single word comes back trimmed but otherwise as written, with its dots and letter
  // case.
  return t;
}

std::string rewrite_analyses(std::string_view netlist, const std::vector<std::string>& requests) {
  if (requests.empty()) return std::string(netlist);
  std::vector<std::string_view> lines;
  // The kept lines are views into the caller's netlist, so they are valid only while that text
  // lives; the result copies them.
  for (std::string_view l : netlist::split_netlist_lines(netlist))
    if (!is_analysis_card(l)) lines.push_back(l);
  std::vector<std::string> cards;
  cards.reserve(requests.size());
  for (const std::string& r : requests) cards.push_back(analysis_card_for(r));

  // The value lines.size() means that no .end card was found, and the cards then go after the last
  // line. Otherwise they go just before the first .end.
  std::size_t insert_at = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_end_card(lines[i])) {
      insert_at = i;
      break;
    }
  }
  std::string out;
  out.reserve(netlist.size() + 32 * cards.size());
  // A flag is needed because out.empty() would not do: after a blank first line the output is
  // still empty, yet the next line needs its separator.
  bool first = true;
  auto put = [&](std::string_view l) {
    if (!first) out += '\n';
    out += l;
    first = false;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == insert_at)
      for (const std::string& c : cards) put(c);
    put(lines[i]);
  }
  if (insert_at == lines.size())
    for (const std::string& c : cards) put(c);
  return out;
}

std::string override_value_text(double value) {
  // This also catches negative zero, so "-0" is never produced.
  if (value == 0.0) return "0";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits and their decimal exponent, then written out positionally.
  char buf[64];
  // The shortest scientific form of a double needs about 24 characters, so the buffer always
  // suffices. The sign is left out here and added when the text is put together.
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exp10 = 0;
  // std::from_chars does not accept a leading plus sign, which to_chars writes for exponents from
  // zero up, so it is skipped; a minus sign is read as part of the number.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  // digits d1 d2 ... dn stand for d1.d2...dn x 10^exp10; the point goes after exp10 + 1 digits.
  const long point = static_cast<long>(exp10) + 1;
  const long n = static_cast<long>(digits.size());
  std::string out = value < 0 ? "-" : "";
  if (point <= 0) {
    // For 0.0015 the digits are "15" and the exponent is -3, so point is -2 and two zeros go
    // before the digits.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // For 1500 the digits are "15" and point is 4, so two zeros are appended and no decimal point
    // is written.
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    // For 2.25 the digits are "225" and point is 1, which splits them into "2" and "25".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::map<std::string, std::string> override_map(const GridPoint& point) {
  std::map<std::string, std::string> m;
  // Names are folded to lower case, so "RD" and "rd" share one entry and the later value in the
  // point wins.
  for (const NamedValue& p : point) m[text::to_lower(p.first)] = override_value_text(p.second);
  return m;
}

Result<std::vector<SweepSpec>> sweeps_from_json(const nlohmann::json& value) {
  if (!value.is_array()) return json::type_error(value, "a sequence");
  std::vector<SweepSpec> out;
  out.reserve(value.size());
  for (const Json& v : value) {
    VT_TRY(SweepSpec s, decode_sweep(v));
    out.push_back(std::move(s));
  }
  return out;
}

nlohmann::json ade_run_to_json(const AdeRun& run) {
  // Starting from an explicit array makes a run without analyses give [] and not null.
  Json kinds = Json::array();
  for (const std::string& k : run.analysis_kinds) kinds.push_back(k);
  return Json{{"analysis_kinds", std::move(kinds)},
              {"corner", run.corner},
              {"error", run.error ? Json(*run.error) : Json(nullptr)},
              {"metrics", json::named_numbers(run.metrics)},
              {"op", json::named_numbers(run.op)},
              {"params", json::named_numbers(run.params)}};
}

}  // namespace vt::ade
