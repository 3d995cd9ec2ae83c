// The JSON text writer: the pretty form of the files and the compact form of the answers.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <span>

#include "base/detail/double_text.h"
#include "base/detail/utf8.h"
#include "base/json.h"

namespace vt::json {

namespace detail {

// Splits a finite, unsigned view of x into its shortest round-trip digits and a decimal exponent:
// 0.0012345 is printed as "1.2345e-03", so digits becomes "12345" and exp10 becomes -3. Callers
// deal with NaN and infinity first, since their text has no 'e' to split at, and put the sign back
// themselves because fabs drops it.
void shortest_digits(double x, std::string& digits, int& exp10) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e = s.find('e');
  digits.clear();
  for (std::size_t i = 0; i < e; ++i) {
    if (s[i] != '.') digits.push_back(s[i]);
  }
  exp10 = 0;
  // from_chars does not accept a leading '+', so it is stepped over; a '-' is left in place and
  // parsed.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
}

}  // namespace detail

namespace {

using detail::shortest_digits;

// The binary subtype that marks compact JSON text written in advance (VerbatimBuilder).
constexpr std::uint64_t kVerbatimSubtype = 0x56;
// Once a VerbatimBuilder's buffer holds this many bytes (1 MiB), flush_if_large empties it.
constexpr std::size_t kVerbatimChunk = std::size_t{1} << 20;

// Plain decimal text of the digits with the given exponent, keeping ".0" on whole values.
void append_plain(std::string& out, const std::string& digits, int exp10) {
  // The value is d.ddd times ten to exp10, so exp10 + 1 digits stand left of the point. "12" with
  // 3 gives "1200.0", "12345" with 1 gives "12.345", and "12345" with -3 gives "0.0012345".
  const int n = static_cast<int>(digits.size());
  if (exp10 >= 0) {
    if (n <= exp10 + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp10 + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exp10 + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exp10 + 1), std::string::npos);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    out += digits;
  }
}

// Writes what write_double appends at p (at most kDoubleRoom bytes) and returns its end.
constexpr std::size_t kDoubleRoom = 32;

char* double_chars(char* p, double x) {
  // JSON has no notation for NaN or infinity, so both become null, the same choice finite_or_null
  // makes for a Json value.
  if (!std::isfinite(x)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  if (x == 0) {
    if (std::signbit(x)) *p++ = '-';
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  // The shortest scientific form, "-1.2345e-07", is the cheapest to_chars makes; the plain
  // decimal of 1e-5 <= |x| < 1e16 has the same digits (shortest fixed and shortest scientific
  // agree there), moved about the point here.
  char buf[kDoubleRoom];
  // No precision is passed, so to_chars gives the fewest digits that read back as the same double.
  // Nothing is null-terminated here; the returned end pointers carry the lengths.
  const char* end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
  const char* e = end - 1;
  while (*e != 'e') --e;  // the exponent is at most "e-324"
  const char* q = e + 1;
  const bool negative_exponent = *q == '-';
  ++q;  // to_chars always writes the exponent's sign
  int exp10 = 0;
  for (const char* d = q; d < end; ++d) exp10 = exp10 * 10 + (*d - '0');
  if (negative_exponent) exp10 = -exp10;
  // Values outside the plain range keep an exponent: 1e-5 is written "0.00001" but 1e-6 as "1e-6",
  // and 1e15 as "1000000000000000.0" but 1e16 as "1e16".
  if (exp10 < -5 || exp10 > 15) {
    // "1.5e+21" -> "1.5e21", "1e-07" -> "1e-7".
    const auto mantissa = static_cast<std::size_t>(e + 1 - buf);
    // The copied part runs through the 'e' and includes any leading minus sign, so just the
    // exponent's sign and digits remain to be written.
    std::memcpy(p, buf, mantissa);
    p += mantissa;
    if (negative_exponent) *p++ = '-';
    while (q + 1 < end && *q == '0') ++q;
    // The loop above drops the padding zeros but stops before the last digit, so the exponent
    // keeps at least one.
    std::memcpy(p, q, static_cast<std::size_t>(end - q));
    return p + (end - q);
  }
  const char* lead = buf;
  if (*lead == '-') *p++ = *lead++;
  // The digits: the first one, then those after the point when there are any.
  const char* rest = lead + 1 < e ? lead + 2 : e;
  // With a one-digit mantissa such as "1e+03" there is no point to skip; rest then equals e and
  // the count is zero.
  const auto rest_count = static_cast<std::size_t>(e - rest);
  if (exp10 < 0) {
    *p++ = '0';
    *p++ = '.';
    // For "1.2345e-03" this is 2: "0." is followed by "00", the lead digit "1" and then "2345".
    const auto zeros = static_cast<std::size_t>(-exp10 - 1);
    std::memset(p, '0', zeros);
    p += zeros;
    *p++ = *lead;
    std::memcpy(p, rest, rest_count);
    return p + rest_count;
  }
  const auto whole = static_cast<std::size_t>(exp10);  // digits left of the point, less one
  *p++ = *lead;
  // The digits end at or before the point, so zeros fill the gap: "1.5e+03" has one further digit
  // and whole is 3, giving "1", "5", "00" and ".0". The ".0" keeps the number recognisable as a
  // float.
  if (rest_count <= whole) {
    std::memcpy(p, rest, rest_count);
    p += rest_count;
    std::memset(p, '0', whole - rest_count);
    p += whole - rest_count;
    std::memcpy(p, ".0", 2);
    return p + 2;
  }
  // The point falls inside the remaining digits: for "1.2345e+01" whole is 1, so "2" goes before
  // the point and "345" after it, making 12.345.
  std::memcpy(p, rest, whole);
  p += whole;
  *p++ = '.';
  std::memcpy(p, rest + whole, rest_count - whole);
  return p + (rest_count - whole);
}

void write_double(std::string& out, double x) {
  char buf[kDoubleRoom];
  out.append(buf, static_cast<std::size_t>(double_chars(buf, x) - buf));
}

template <typename Int>
void append_int(std::string& out, Int v) {
  // The longest 64-bit integer takes 20 characters with its sign, so to_chars cannot run out of
  // room.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Quotes and escapes a text. Bytes that need no change are not copied one by one: run marks the
// first byte not yet written, and each escape first appends everything from run up to itself, then
// restarts run behind itself. Valid multi-byte UTF-8 stays in the run and is written unescaped.
void write_string(std::string& out, std::string_view s) {
  static const char* const kHex = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t len =
          detail::utf8_sequence_length(reinterpret_cast<const unsigned char*>(s.data()) + i, n - i);
      // A length of zero means no valid sequence starts here. Passing n - i above keeps the check
      // from reading past the end of the text.
      if (len > 0) {
        i += len;
        continue;
      }
      // A text that is not UTF-8 would make the file unreadable: the stray byte becomes U+FFFD.
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      ++i;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
    run = i;
  }
  // Appends the tail after the last escape, or the whole text when nothing needed one.
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void newline(std::string& out, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Recursive writer behind both forms and both JSON types; object members come out in the order the
// container iterates them. In the pretty form each element goes on its own line one level deeper,
// and the closing bracket returns to the level of its parent.
template <typename J>
void write(std::string& out, const J& v, bool pretty, int level) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      append_int(out, v.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      append_int(out, v.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      write_double(out, v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      write_string(out, v.template get_ref<const typename J::string_t&>());
      return;
    case nlohmann::json::value_t::binary: {
      const auto& bytes = v.get_binary();
      // Text marked as verbatim is already compact JSON, so it is copied byte for byte. It is
      // neither escaped nor re-indented, even inside a pretty document.
      if (bytes.has_subtype() && bytes.subtype() == kVerbatimSubtype) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
      }
      // Not produced by the reader; written as the list of its bytes.
      out.push_back('[');
      bool first = true;
      for (auto byte : bytes) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, level + 1);
        append_int(out, static_cast<unsigned>(byte));
      }
      if (pretty && !bytes.empty()) newline(out, level);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::array: {
      const auto& arr = v.template get_ref<const typename J::array_t&>();
      out.push_back('[');
      bool first = true;
      for (const auto& e : arr) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, level + 1);
        write(out, e, pretty, level + 1);
      }
      // An empty array gets no line break and stays "[]"; empty objects likewise stay "{}".
      if (pretty && !arr.empty()) newline(out, level);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      const auto& obj = v.template get_ref<const typename J::object_t&>();
      out.push_back('{');
      bool first = true;
      for (const auto& [key, e] : obj) {
        if (!first) out.push_back(',');
        first = false;
        if (pretty) newline(out, level + 1);
        // Keys are escaped here, whereas append_record copies its keys raw. The two agree because
        // record() accepts only keys without quotes, backslashes or control bytes.
        write_string(out, key);
        out += pretty ? ": " : ":";
        write(out, e, pretty, level + 1);
      }
      if (pretty && !obj.empty()) newline(out, level);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// Matches what double_chars writes for the same number, so record_json and append_record agree on
// non-finite fields.
Json finite_or_null(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

// Makes a list of [name, value] pairs rather than an object, which keeps the given order and any
// repeated names.
Json named_numbers(const std::vector<std::pair<std::string, double>>& pairs) {
  Json a = Json::array();
  for (const auto& [name, value] : pairs) a.push_back(Json::array({name, finite_or_null(value)}));
  return a;
}

std::string format_double(double x) {
  std::string out;
  write_double(out, x);
  return out;
}

namespace {
// The sink a builder may claim; commands answer from workers, so it is taken atomically.
std::atomic<VerbatimSink*> unclaimed_sink{nullptr};
}  // namespace

// Offers this sink to the first builder that grows large. There is a single slot, so a newer sink
// replaces one that has not been claimed. A builder that claims it writes through it until
// finish(), so the sink has to live that long.
VerbatimSink::VerbatimSink(std::ostream& out) : out_(out) { unclaimed_sink.store(this); }

VerbatimSink::~VerbatimSink() {
  // compare_exchange_strong needs a modifiable variable for the expected value, hence the copy of
  // this. The slot is cleared only if it still holds this sink; a null left by a claim, or another
  // sink's pointer, stays as it is.
  VerbatimSink* self = this;
  unclaimed_sink.compare_exchange_strong(self, nullptr);
}

// Keeps the buffer bounded while an answer is built: a full chunk goes to the claimed sink or,
// without one, to bytes_. The clear() at the end keeps the buffer's capacity for the next chunk.
void VerbatimBuilder::flush_if_large() {
  if (buffer_.size() < kVerbatimChunk) return;
  // A sink can be claimed only while bytes_ is empty. Otherwise earlier text would still sit in
  // bytes_ while later text went to the stream, and the answer would come out in the wrong order.
  // The exchange gives the sink to one builder even when several threads ask at once.
  if (!sink_ && bytes_.empty()) sink_ = unclaimed_sink.exchange(nullptr);
  if (sink_) {
    sink_->out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    sink_->written_ = true;
  } else {
    bytes_.insert(bytes_.end(), buffer_.begin(), buffer_.end());
  }
  buffer_.clear();
}

// Sends off what is left in the buffer and returns a binary value with the verbatim subtype. When
// a sink was claimed, the text is already in the stream and the returned value holds no bytes.
Json VerbatimBuilder::finish() && {
  if (sink_) {
    sink_->out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  } else {
    bytes_.insert(bytes_.end(), buffer_.begin(), buffer_.end());
  }
  // Swapping with a temporary releases the buffer's memory, which clear() would keep.
  std::string().swap(buffer_);
  return Json::binary(std::move(bytes_), kVerbatimSubtype);
}

// The type is tested first because get_binary throws on a value that is not binary.
bool is_verbatim(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == kVerbatimSubtype;
}

// The view points into the value's own bytes, so it is valid only while the value lives unchanged.
// It is empty for a value that is not verbatim, and also for one whose text went to a sink.
std::string_view verbatim_text(const Json& value) {
  if (!is_verbatim(value)) return {};
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void append_compact(std::string& out, const Json& value) { write(out, value, false, 0); }
void append_string(std::string& out, std::string_view text) { write_string(out, text); }
void append_double(std::string& out, double x) { write_double(out, x); }
// Writes the numbers without brackets, so a caller can build one list from several calls: {1, 2.5}
// gives "1.0,2.5", or ",1.0,2.5" with comma_first.
void append_doubles(std::string& out, std::span<const double> values, bool comma_first) {
  // Through a buffer of a few hundred numbers: one append per run rather than per piece.
  constexpr std::size_t kRun = 256;
  // Each number gets room for its longest text plus one comma, so a full run always fits.
  char buf[kRun * (kDoubleRoom + 1)];
  for (std::size_t i = 0; i < values.size();) {
    char* p = buf;
    // The inner loop advances the shared index i, which is why the outer loop has no step. The
    // comma test uses that same index, so number 256, the first of the second run, still gets its
    // separator.
    for (const std::size_t stop = std::min(values.size(), i + kRun); i < stop; ++i) {
      if (i > 0 || comma_first) *p++ = ',';
      p = double_chars(p, values[i]);
    }
    out.append(buf, static_cast<std::size_t>(p - buf));
  }
}
void append_string_list(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k) out.push_back(',');
    write_string(out, texts[k]);
  }
  out.push_back(']');
}

std::string write_pretty(const Json& value) {
  std::string out;
  write(out, value, true, 0);
  return out;
}

std::string write_compact(const Json& value) {
  std::string out;
  write(out, value, false, 0);
  return out;
}

// ordered_json keeps its keys in insertion order, and the writer follows that order.
std::string write_pretty(const nlohmann::ordered_json& value) {
  std::string out;
  write(out, value, true, 0);
  return out;
}

std::string write_compact(const nlohmann::ordered_json& value) {
  std::string out;
  write(out, value, false, 0);
  return out;
}

namespace detail {

// Never uses an exponent: 1e21 comes out as "1", 21 zeros and ".0", where format_double gives
// "1e21". Non-finite values become words rather than null, so the result is not always valid JSON.
std::string plain_decimal(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  std::string digits;
  int exp10 = 0;
  shortest_digits(x, digits, exp10);
  std::string out;
  if (x < 0) out.push_back('-');
  append_plain(out, digits, exp10);
  return out;
}

}  // namespace detail

}  // namespace vt::json
