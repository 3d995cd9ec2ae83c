// The JSON text reader: a recursive-descent reader over bytes with the reader messages and the
// positions of a streaming decoder.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "base/cpu.h"
#include "base/json.h"
#include "base/text.h"

namespace vt::json {

namespace {

// The text of set_given_text and how to fill it again; whether any of it was given back since;
// how much a run reads between two give-backs.
std::atomic<const char*> g_given_begin{nullptr};
std::atomic<const char*> g_given_end{nullptr};
std::function<void(std::size_t offset, std::size_t size)> g_refill;
std::atomic<bool> g_given_back{false};
constexpr std::size_t kReleaseBytes = std::size_t{256} << 10;

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A number as read from the text.
struct Number {
  enum Type { kUnsigned, kSigned, kFloat } type = kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;

  Json to_json() const {
    switch (type) {
      case kUnsigned:
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return Json(static_cast<std::int64_t>(u));
        }
        return Json(u);
      case kSigned:
        return Json(i);
      case kFloat:
        break;
    }
    return Json(d);
  }
  std::string describe() const { return vt::json::describe(to_json()); }
};

}  // namespace

// The reader's working parts, kept out of the header.
class ReaderCore {
 public:
  explicit ReaderCore(TextReader& r) : r_(r), t_(r.text_), n_(r.text_.size()) {}

  // ---- positions and errors ----
  TextReader::Position position_of(std::size_t index) const {
    TextReader::Position pos;
    std::size_t line_start = 0;
    const char* base = t_.data();
    std::size_t i = 0;
    while (i < index) {
      const void* nl = std::memchr(base + i, '\n', index - i);
      if (nl == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1;
      ++pos.line;
      line_start = i;
    }
    pos.column = index - line_start;
    return pos;
  }

  Err at(std::size_t index, std::string_view message) const {
    TextReader::Position pos = position_of(index);
    return Err(ErrKind::json_syntax,
               {std::string(message), std::to_string(pos.line), std::to_string(pos.column)});
  }
  // A fault found by reading the bytes up to the cursor.
  Err error(std::string_view message) const { return at(r_.pos_, message); }
  // A fault found by looking at the byte under the cursor (counted in the column).
  Err peek_error(std::string_view message) const { return at(std::min(n_, r_.pos_ + 1), message); }

  // ---- bytes ----
  bool eof() const { return r_.pos_ >= n_; }
  // Moves past a run of digits, counting in a local so that the loop stays in registers.
  void skip_digits() {
    std::size_t i = r_.pos_;
    while (i < n_ && t_[i] >= '0' && t_[i] <= '9') ++i;
    r_.pos_ = i;
  }
  unsigned char cur() const { return static_cast<unsigned char>(t_[r_.pos_]); }
  // Skips white space; answers the next byte or -1 at the end.
  int skip_ws() {
    std::size_t p = r_.pos_;
    while (p < n_ && is_ws(static_cast<unsigned char>(t_[p]))) ++p;
    r_.pos_ = p;
    return p < n_ ? static_cast<unsigned char>(t_[p]) : -1;
  }

  // The `:` after a key, when it has not been read yet.
  Status take_colon() {
    if (!r_.colon_pending_) return ok_status();
    int c = skip_ws();
    if (c == ':') {
      ++r_.pos_;
      r_.colon_pending_ = false;
      return ok_status();
    }
    if (c < 0) return peek_error(kEofObject);
    return peek_error("expected `:`");
  }

  // Skips white space before a value; at the end "EOF while parsing a value".
  Result<int> start_value() {
    VT_CHECK(take_colon());
    int c = skip_ws();
    if (c < 0) return peek_error(kEofValue);
    return c;
  }

  // ---- scalars ----
  // The rest of a literal after its first byte.
  Status ident(std::string_view rest) {
    ++r_.pos_;
    for (char want : rest) {
      if (eof()) return error(kEofValue);
      char got = t_[r_.pos_++];
      if (got != want) return error("expected ident");
    }
    return ok_status();
  }

  // With `convert` false the number is only checked for form, as a skipped value is: its range
  // does not matter then, unless `check_range` asks that it be one a built value could hold (it
  // is then converted only when its digits and exponent leave that in doubt).
  Result<Number> number(bool convert = true, bool check_range = false) {
    std::size_t start = r_.pos_;
    bool negative = false;
    if (cur() == '-') {
      negative = true;
      ++r_.pos_;
      if (eof()) return error(kEofValue);
    }
    unsigned char c = cur();
    if (c == '0') {
      ++r_.pos_;
      if (!eof() && cur() >= '0' && cur() <= '9') return peek_error("invalid number");
    } else if (c >= '1' && c <= '9') {
      skip_digits();
    } else {
      ++r_.pos_;
      return error("invalid number");
    }
    std::size_t int_end = r_.pos_;
    bool is_float = false;
    if (!eof() && cur() == '.') {
      is_float = true;
      ++r_.pos_;
      if (eof()) return peek_error(kEofValue);
      if (!(cur() >= '0' && cur() <= '9')) return peek_error("invalid number");
      skip_digits();
    }
    std::size_t exp_begin = 0;
    if (!eof() && (cur() == 'e' || cur() == 'E')) {
      is_float = true;
      ++r_.pos_;
      exp_begin = r_.pos_;
      if (!eof() && (cur() == '+' || cur() == '-')) ++r_.pos_;
      if (eof()) return error(kEofValue);
      unsigned char e = cur();
      ++r_.pos_;
      if (!(e >= '0' && e <= '9')) return error("invalid number");
      skip_digits();
    }
    Number out;
    if (!convert && (!check_range || surely_in_range(start, int_end, exp_begin))) return out;
    std::size_t digits_begin = start + (negative ? 1 : 0);
    if (!is_float) {
      // Whole numbers that fit 64 bits stay integers.
      std::uint64_t v = 0;
      bool overflow = false;
      for (std::size_t k = digits_begin; k < int_end; ++k) {
        unsigned d = static_cast<unsigned char>(t_[k]) - '0';
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          overflow = true;
          break;
        }
        v = v * 10 + d;
      }
      if (!overflow) {
        if (!negative) {
          out.type = Number::kUnsigned;
          out.u = v;
          return out;
        }
        // -0 has no integer form; it stays the double -0.0.
        if (v != 0 &&
            v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out.type = Number::kSigned;
          out.i = static_cast<std::int64_t>(0 - v);
          return out;
        }
      }
    }
    out.type = Number::kFloat;
    const char* first = t_.data() + start;
    const char* last = t_.data() + r_.pos_;
    double d = 0;
    auto res = std::from_chars(first, last, d, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
      // Too small underflows to zero; too large is out of range.
      if (magnitude_above_one(start, int_end)) return error("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || std::isinf(d)) {
      return error("number out of range");
    }
    out.d = d;
    return out;
  }

  // Whether a number (integer digits up to `int_end`, exponent digits from `exp_begin` when that
  // is not 0) is well inside the range of a double, so that converting it cannot fail: below
  // 1e300 in magnitude. Underflow is never a fault.
  bool surely_in_range(std::size_t start, std::size_t int_end, std::size_t exp_begin) const {
    std::size_t k = start;
    if (t_[k] == '-') ++k;
    while (k < int_end && t_[k] == '0') ++k;
    const long long int_digits = static_cast<long long>(int_end - k);
    if (exp_begin == 0) return int_digits <= 300;
    std::size_t e = exp_begin;
    bool negative = false;
    if (t_[e] == '+' || t_[e] == '-') negative = t_[e++] == '-';
    long long exp10 = 0;
    for (; e < r_.pos_; ++e) {
      if (exp10 > 100000) return negative;  // huge: only a negative one is surely fine
      exp10 = exp10 * 10 + (t_[e] - '0');
    }
    return (negative ? -exp10 : exp10) + std::max<long long>(int_digits, 1) <= 300;
  }

  // Whether the number text starting at `start` (integer digits up to `int_end`) is above one in
  // magnitude: decides between overflow and underflow of an out-of-range number.
  bool magnitude_above_one(std::size_t start, std::size_t int_end) const {
    std::size_t k = start;
    if (t_[k] == '-') ++k;
    long long lead = 0;  // decimal exponent of the first significant digit
    bool found = false;
    for (std::size_t q = k; q < int_end; ++q) {
      if (t_[q] != '0') {
        lead = static_cast<long long>(int_end - q) - 1;
        found = true;
        break;
      }
    }
    std::size_t q = int_end;
    if (!found && q < r_.pos_ && t_[q] == '.') {
      for (++q; q < r_.pos_ && t_[q] >= '0' && t_[q] <= '9'; ++q) {
        if (t_[q] != '0') {
          lead = -static_cast<long long>(q - int_end);
          found = true;
          break;
        }
      }
    }
    if (!found) return false;
    // The exponent, saturated.
    std::size_t e = int_end;
    while (e < r_.pos_ && t_[e] != 'e' && t_[e] != 'E') ++e;
    long long exp = 0;
    if (e < r_.pos_) {
      ++e;
      bool neg = false;
      if (t_[e] == '+' || t_[e] == '-') neg = t_[e++] == '-';
      for (; e < r_.pos_; ++e) {
        if (exp < 1000000000LL) exp = exp * 10 + (t_[e] - '0');
      }
      if (neg) exp = -exp;
    }
    return lead + exp >= 0;
  }

  // A string after its opening quote has been seen at the cursor; with `out` null it is only
  // checked.
  // With `out` null the text is only checked; \u escapes then only for form unless
  // `check_escapes` asks that they make characters, as in a built text.
  Status string(std::string* out, bool check_escapes = false) {
    ++r_.pos_;  // the opening quote
    const std::size_t start = r_.pos_;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t_.data());
    bool ascii_only = true;
    std::size_t run = r_.pos_;
    std::string scratch;
    if (out) out->clear();
    std::string& dst = out ? *out : scratch;
    for (;;) {
      std::size_t i = r_.pos_;
      while (i < n_) {
        unsigned char c = p[i];
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) ascii_only = false;
        ++i;
      }
      if (out) dst.append(t_.data() + run, i - run);
      r_.pos_ = i;
      if (i >= n_) return error(kEofString);
      unsigned char c = p[i];
      if (c == '"') {
        ++r_.pos_;
        // Escapes are ASCII, so checking the raw bytes checks the text.
        if (!ascii_only &&
            !text::is_utf8(std::string_view(reinterpret_cast<const char*>(p) + start, i - start))) {
          return error("invalid unicode code point");
        }
        return ok_status();
      }
      if (c < 0x20) {
        ++r_.pos_;
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      // An escape.
      ++r_.pos_;
      if (eof()) return error(kEofString);
      unsigned char e = p[r_.pos_++];
      switch (e) {
        case '"':
          dst.push_back('"');
          break;
        case '\\':
          dst.push_back('\\');
          break;
        case '/':
          dst.push_back('/');
          break;
        case 'b':
          dst.push_back('\b');
          break;
        case 'f':
          dst.push_back('\f');
          break;
        case 'n':
          dst.push_back('\n');
          break;
        case 'r':
          dst.push_back('\r');
          break;
        case 't':
          dst.push_back('\t');
          break;
        case 'u': {
          if (!out && !check_escapes) {
            // A skipped string is only checked for form: any four hex digits will do.
            VT_TRY(std::uint32_t unused, hex4());
            (void)unused;
            break;
          }
          VT_TRY(std::uint32_t cp, unicode_escape());
          append_utf8(dst, cp);
          break;
        }
        default:
          return error("invalid escape");
      }
      if (!out) scratch.clear();
      run = r_.pos_;
    }
  }

  Result<std::uint32_t> hex4() {
    if (n_ - r_.pos_ < 4) {
      r_.pos_ = n_;
      return error(kEofString);
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(static_cast<unsigned char>(t_[r_.pos_ + static_cast<std::size_t>(k)]));
      if (h < 0) {
        r_.pos_ += 4;
        return error("invalid escape");
      }
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    r_.pos_ += 4;
    return v;
  }

  Result<std::uint32_t> unicode_escape() {
    VT_TRY(std::uint32_t n, hex4());
    if (n >= 0xDC00 && n <= 0xDFFF) return error("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) return n;
    // A leading surrogate must be followed by the escape of a trailing one.
    for (char want : {'\\', 'u'}) {
      if (eof()) return error(kEofString);
      char got = t_[r_.pos_++];
      if (got != want) return error("unexpected end of hex escape");
    }
    VT_TRY(std::uint32_t n2, hex4());
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error("lone leading surrogate in hex escape");
    return (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  }

  // ---- containers ----
  Status open() {
    if (static_cast<int>(r_.open_.size()) >= kMaxDepth)
      return peek_error("recursion limit exceeded");
    ++r_.pos_;
    r_.open_.push_back(true);
    return ok_status();
  }

  // Whether another element follows in the innermost array; the `]` is left in place.
  Result<bool> has_element() {
    VT_CHECK(need_open());
    int c = skip_ws();
    auto first = r_.open_.back();
    if (c == ']') return false;
    if (c == ',' && !first) {
      ++r_.pos_;
      c = skip_ws();
    } else if (c >= 0) {
      if (!first) return peek_error("expected `,` or `]`");
    } else {
      return peek_error(kEofList);
    }
    first = false;
    if (c == ']') return peek_error("trailing comma");
    if (c < 0) return peek_error(kEofValue);
    return true;
  }

  // The closing `]` of the innermost array.
  Status close_array() {
    VT_CHECK(need_open());
    int c = skip_ws();
    if (c == ']') {
      ++r_.pos_;
      r_.open_.pop_back();
      return ok_status();
    }
    if (c == ',') {
      ++r_.pos_;
      c = skip_ws();
      if (c == ']') return peek_error("trailing comma");
      return peek_error("trailing characters");
    }
    if (c < 0) return peek_error(kEofList);
    return peek_error("trailing characters");
  }

  // Whether another member follows in the innermost object; reads its key when so and consumes
  // the `}` when not.
  Result<bool> next_key(std::string* key) {
    VT_CHECK(need_open());
    VT_CHECK(skip_pending_value());
    int c = skip_ws();
    auto first = r_.open_.back();
    if (c == '}') {
      ++r_.pos_;
      r_.open_.pop_back();
      return false;
    }
    if (c == ',' && !first) {
      ++r_.pos_;
      c = skip_ws();
    } else if (c >= 0) {
      if (!first) return peek_error("expected `,` or `}`");
    } else {
      return peek_error(kEofObject);
    }
    first = false;
    if (c == '"') {
      // Without a place for it the key is still checked whole, as a built key would be.
      VT_CHECK(string(key, true));
      r_.colon_pending_ = true;
      return true;
    }
    if (c == '}') return peek_error("trailing comma");
    if (c < 0) return peek_error(kEofValue);
    return peek_error("key must be a string");
  }

  // A member whose value the caller did not read: the value is skipped (still checked for form).
  Status skip_pending_value() {
    if (!r_.colon_pending_) return ok_status();
    return skip(r_.options_.check_skipped_values);
  }

  // Array and object steps outside any container are a fault of the caller, answered as an
  // error rather than undefined behaviour.
  Status need_open() const {
    if (r_.open_.empty()) return error("no open array or object");
    return ok_status();
  }

  // ---- arrays read in runs (read_array_at_once) ----
  // Gives back the whole pages of [from, to) if they lie in the given text; answers where the
  // next call should start. The pages read as zeros until the text is filled again.
  static std::size_t release_pages(const char* text, std::size_t from, std::size_t to) {
    const char* begin = g_given_begin.load(std::memory_order_relaxed);
    const char* end = g_given_end.load(std::memory_order_relaxed);
    if (!begin || text + from < begin || text + to > end) return to;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t lo =
        (reinterpret_cast<std::uintptr_t>(text + from) + page - 1) & ~(page - 1);
    const std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(text + to) & ~(page - 1);
    if (hi > lo && ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED) == 0) {
      g_given_back.store(true, std::memory_order_relaxed);
    }
    return hi > lo ? static_cast<std::size_t>(reinterpret_cast<const char*>(hi) - text) : from;
  }

  struct Run {
    TextReader reader;
    std::size_t end = 0;  // where the next run's comma stands; 0 for the last run
    bool failed = false;
    bool ended = false;  // met the array's `]`
  };

  // Opens the array at the cursor, which is left at its first element, and guesses where the
  // later runs start: false where read_at_once does not try. Each later run starts at a comma
  // followed by the byte that starts the first element; a guess inside a string or a nested
  // value, or past the array, fails to join and costs only the time. `seen`, when given, gets
  // the ranges of the text the guess looked at besides the array's opening (up to the first
  // element's first byte): [scan start, the byte after the comma's element's first byte) for
  // each comma. A count that gives back its runs keeps these, so that the read after it guesses
  // the same runs from the same text.
  bool guess_runs(std::size_t blocks, std::size_t min_bytes, std::vector<std::size_t>& commas,
                  std::vector<std::pair<std::size_t, std::size_t>>* seen = nullptr) {
    if (blocks < 2 || n_ - r_.pos_ < min_bytes) return false;
    auto c = start_value();
    if (!c || *c != '[' || !open().ok()) return false;
    const int first = skip_ws();
    if (first < 0 || first == ']') return false;
    const std::size_t begin = r_.pos_, span = n_ - begin;
    for (std::size_t b = 1; b < blocks; ++b) {
      const std::size_t from =
          std::max(begin + span * b / blocks, commas.empty() ? begin : commas.back() + 1);
      std::size_t i = from, k = from;
      for (; i < n_; ++i) {
        if (t_[i] != ',') continue;
        k = i + 1;
        while (k < n_ && is_ws(static_cast<unsigned char>(t_[k]))) ++k;
        if (k < n_ && static_cast<unsigned char>(t_[k]) == first) break;
      }
      if (i >= n_) break;
      commas.push_back(i);
      if (seen) seen->emplace_back(from, k + 1);
    }
    return true;
  }

  // The elements of [from, to) of the array's top level, counted by its commas, which a run
  // after the first starts at; the last run ends at the array's `]` (`to` is moved there). False
  // when the bytes do not close as a run of valid text would.
  bool count_run(std::size_t from, std::size_t& to, bool last, std::size_t& count) const {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = from; i < to; ++i) {
      const char c = t_[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      switch (c) {
        case '"':
          in_string = true;
          break;
        case '[':
        case '{':
          ++depth;
          break;
        case ']':
        case '}':
          if (depth == 0) {
            to = i;  // where the array ends
            return last && c == ']';
          }
          --depth;
          break;
        case ',':
          if (depth == 0) ++count;
          break;
        default:
          break;
      }
    }
    return !last && depth == 0 && !in_string;
  }

  // Fills [from, to) of the text again, where it lies in the given text.
  void refill_range(std::size_t from, std::size_t to) const {
    const char* begin = g_given_begin.load(std::memory_order_relaxed);
    const char* end = g_given_end.load(std::memory_order_relaxed);
    if (!begin || !g_refill || t_.data() + from < begin || t_.data() + to > end) return;
    g_refill(static_cast<std::size_t>(t_.data() + from - begin), to - from);
  }

  // The element count of each run read_at_once would make, found by the runs at once without
  // reading the elements; the cursor is left where it was. With `give_back`, the runs give back
  // the pages of a given text they have counted (the read that follows fills them again).
  std::optional<std::vector<std::size_t>> count_at_once(std::size_t blocks, std::size_t min_bytes,
                                                        bool give_back) {
    const TextReader saved = r_;
    std::vector<std::size_t> commas;
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    const bool tried = guess_runs(blocks, min_bytes, commas, &seen);
    const std::size_t begin = r_.pos_;
    r_ = saved;
    if (!tried) return std::nullopt;
    const std::size_t runs = commas.size() + 1;
    std::vector<std::size_t> counts(runs, 0);
    std::vector<char> closed(runs, 0);
    auto run = [&](std::size_t b) {
      std::size_t count = b == 0 ? 1 : 0;
      const std::size_t from = b == 0 ? begin : commas[b - 1];
      std::size_t to = b + 1 < runs ? commas[b] : n_;
      closed[b] = count_run(from, to, b + 1 == runs, count) ? 1 : 0;
      counts[b] = count;
      // All but what the read's guess of the runs will look at.
      const std::size_t keep_to = b == 0 ? begin + 1 : seen[b - 1].second;
      const std::size_t keep_from = b + 1 < runs ? seen[b].first : to;
      if (give_back && keep_to < keep_from) release_pages(t_.data(), keep_to, keep_from);
    };
    run_claimed(runs, vt::usable_cpus(), run);
    for (char c : closed) {
      if (c) continue;
      if (give_back) refill_given_text();
      return std::nullopt;
    }
    return counts;
  }

  std::optional<std::size_t> read_at_once(
      std::size_t blocks, std::size_t min_bytes,
      const std::function<Status(TextReader&, std::size_t)>& element, bool give_back) {
    const TextReader saved = r_;
    // The one reader that reads the array again needs the text as it was.
    auto unmoved = [&] {
      r_ = saved;
      if (give_back) refill_given_text();
      return std::nullopt;
    };
    std::vector<std::size_t> commas;
    if (!guess_runs(blocks, min_bytes, commas)) return unmoved();
    std::vector<Run> runs(commas.size() + 1, Run{r_});
    for (std::size_t b = 0; b < runs.size(); ++b) {
      if (b > 0) {
        runs[b].reader.pos_ = commas[b - 1];
        runs[b].reader.open_.back() = false;
      }
      if (b < commas.size()) runs[b].end = commas[b];
    }
    // A text given back by its count is filled again just ahead of each run's reader.
    const bool mapped = give_back && g_given_begin.load(std::memory_order_relaxed) != nullptr;
    const bool refilling = mapped && g_given_back.load(std::memory_order_relaxed);
    // Each run reads with a reader on its own thread's stack: readers side by side in `runs`
    // would share cache lines, and every step of one would stall the others.
    auto run = [&](std::size_t b) {
      Run& w = runs[b];
      TextReader reader = w.reader;
      bool failed = false, ended = false;
      ReaderCore core(reader);
      // A run gives back what it has read of a given text every kReleaseBytes, from its own
      // start (the pages at its ends are shared with the next run's reading). Filled again, the
      // text stays at least kReleaseBytes ahead of the element being read; an element that
      // fails before the run's text is all filled again may have met zeros, so it is read again
      // from its start with twice as much of the text filled ahead.
      std::size_t released = reader.pos_, filled = reader.pos_;
      const std::size_t stop = w.end != 0 ? w.end : n_;
      for (;;) {
        if (mapped && reader.pos_ - released >= kReleaseBytes) {
          released = release_pages(t_.data(), released, reader.pos_);
        }
        if (refilling && filled < stop && filled < reader.pos_ + kReleaseBytes) {
          const std::size_t to = std::min(stop, reader.pos_ + 2 * kReleaseBytes);
          refill_range(filled, to);
          filled = to;
        }
        if (w.end != 0) {
          core.skip_ws();
          if (reader.pos_ >= w.end) {
            failed = reader.pos_ != w.end;
            break;
          }
        }
        const std::size_t at = reader.pos_, depth = reader.open_.size();
        const bool colon = reader.colon_pending_, first = reader.open_.back();
        auto more = reader.next_element();
        if (!more || (*more && !element(reader, b).ok())) {
          if (refilling && filled < stop && reader.open_.size() >= depth) {
            reader.pos_ = at;
            reader.colon_pending_ = colon;
            reader.open_.resize(depth);
            reader.open_.back() = first;
            const std::size_t to = std::min(stop, filled + std::max(filled - at, kReleaseBytes));
            refill_range(filled, to);
            filled = to;
            continue;
          }
          failed = true;
          break;
        }
        if (!*more) {
          ended = true;
          break;
        }
      }
      if (mapped) release_pages(t_.data(), released, reader.pos_);
      w.reader = std::move(reader);
      w.failed = failed;
      w.ended = ended;
    };
    run_claimed(runs.size(), vt::usable_cpus(), run);
    for (std::size_t b = 0; b < runs.size(); ++b) {
      if (runs[b].failed) return unmoved();
      if (runs[b].ended) {
        r_ = runs[b].reader;
        return b + 1;
      }
    }
    return unmoved();
  }

  // ---- whole values ----
  std::vector<std::vector<Json>> scratch_;

  // With `check_numbers` the value must also be one that value() accepts: numbers in range and
  // \u escapes that make characters.
  Status skip(bool check_numbers = false) {
    VT_TRY(int c, start_value());
    switch (c) {
      case 'n':
        return ident("ull");
      case 't':
        return ident("rue");
      case 'f':
        return ident("alse");
      case '"':
        return string(nullptr, check_numbers);
      case '[': {
        VT_CHECK(open());
        for (;;) {
          VT_TRY(bool more, has_element());
          if (!more) break;
          VT_CHECK(skip(check_numbers));
        }
        return close_array();
      }
      case '{': {
        VT_CHECK(open());
        std::string key;
        for (;;) {
          VT_TRY(bool more, next_key(check_numbers ? nullptr : &key));
          if (!more) return ok_status();
          VT_CHECK(skip(check_numbers));
        }
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          VT_TRY(Number num, number(false, check_numbers));
          (void)num;
          return ok_status();
        }
        return peek_error("expected value");
    }
  }

  Result<Json> value() {
    VT_TRY(int c, start_value());
    switch (c) {
      case 'n':
        VT_CHECK(ident("ull"));
        return Json(nullptr);
      case 't':
        VT_CHECK(ident("rue"));
        return Json(true);
      case 'f':
        VT_CHECK(ident("alse"));
        return Json(false);
      case '"': {
        std::string s;
        VT_CHECK(string(&s));
        return Json(std::move(s));
      }
      case '[': {
        VT_CHECK(open());
        // Elements gather in a scratch list kept per depth, so the array is allocated once at
        // its final size.
        std::size_t level = r_.open_.size();
        if (scratch_.size() < level) scratch_.resize(level);
        std::size_t base = scratch_[level - 1].size();
        for (;;) {
          VT_TRY(bool more, has_element());
          if (!more) break;
          VT_TRY(Json v, value());
          scratch_[level - 1].push_back(std::move(v));
        }
        VT_CHECK(close_array());
        auto& items = scratch_[level - 1];
        Json arr(Json::value_t::array);
        auto& out = arr.get_ref<Json::array_t&>();
        out.reserve(items.size() - base);
        for (std::size_t k = base; k < items.size(); ++k) out.push_back(std::move(items[k]));
        items.resize(base);
        return arr;
      }
      case '{': {
        VT_CHECK(open());
        Json obj = Json::object();
        auto& map = obj.get_ref<Json::object_t&>();
        std::string key;
        for (;;) {
          VT_TRY(bool more, next_key(&key));
          if (!more) break;
          auto it = map.find(key);
          if (it != map.end() && r_.options_.reject_duplicate_keys) {
            skip_ws();
            return error(duplicate_field(key));
          }
          VT_TRY(Json v, value());
          if (it != map.end()) {
            it->second = std::move(v);
          } else {
            map.emplace_hint(map.end(), std::move(key), std::move(v));
          }
        }
        return obj;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          VT_TRY(Number num, number());
          return num.to_json();
        }
        return peek_error("expected value");
    }
  }

  // Reads the value at the cursor as a streaming reader does when it finds the wrong type.
  Err wrong_type(std::string_view wanted) {
    auto c = start_value();
    if (!c.ok()) return std::move(c).take_error();
    std::string found;
    switch (*c) {
      case 'n': {
        Status s = ident("ull");
        if (!s.ok()) return std::move(s).take_error();
        found = "null";
        break;
      }
      case 't': {
        Status s = ident("rue");
        if (!s.ok()) return std::move(s).take_error();
        found = "boolean `true`";
        break;
      }
      case 'f': {
        Status s = ident("alse");
        if (!s.ok()) return std::move(s).take_error();
        found = "boolean `false`";
        break;
      }
      case '"': {
        std::string s;
        Status st = string(&s);
        if (!st.ok()) return std::move(st).take_error();
        found = describe(Json(std::move(s)));
        break;
      }
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
          auto num = number();
          if (!num.ok()) return std::move(num).take_error();
          found = num->describe();
          break;
        }
        return peek_error("expected value");
    }
    std::string text = "invalid type: ";
    text += found;
    text += ", expected ";
    text += wanted;
    return error(text);
  }

 private:
  TextReader& r_;
  std::string_view t_;
  std::size_t n_;
};

// ---- TextReader -------------------------------------------------------------------------------

TextReader::TextReader(std::string_view text, const ReadOptions& options)
    : text_(text), options_(options) {}

Result<TextReader::Kind> TextReader::peek() {
  ReaderCore core(*this);
  VT_TRY(int c, core.start_value());
  switch (c) {
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBool;
    case '"':
      return Kind::kString;
    case '[':
      return Kind::kArray;
    case '{':
      return Kind::kObject;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return Kind::kNumber;
      return core.peek_error("expected value");
  }
}

Result<Json> TextReader::read_value() { return ReaderCore(*this).value(); }

Status TextReader::skip_value() { return ReaderCore(*this).skip(options_.check_skipped_values); }

Status TextReader::check_value() { return ReaderCore(*this).skip(true); }

Result<std::string> TextReader::read_string() {
  ReaderCore core(*this);
  VT_TRY(int c, core.start_value());
  if (c != '"') return core.wrong_type("a string");
  std::string s;
  VT_CHECK(core.string(&s));
  return s;
}

Result<bool> TextReader::read_bool() {
  ReaderCore core(*this);
  VT_TRY(int c, core.start_value());
  if (c == 't') {
    VT_CHECK(core.ident("rue"));
    return true;
  }
  if (c == 'f') {
    VT_CHECK(core.ident("alse"));
    return false;
  }
  return core.wrong_type("a boolean");
}

Result<double> TextReader::read_f64() {
  ReaderCore core(*this);
  VT_TRY(int c, core.start_value());
  if (!(c == '-' || (c >= '0' && c <= '9'))) return core.wrong_type("f64");
  VT_TRY(Number num, core.number());
  switch (num.type) {
    case Number::kUnsigned:
      return static_cast<double>(num.u);
    case Number::kSigned:
      return static_cast<double>(num.i);
    case Number::kFloat:
      break;
  }
  return num.d;
}

Result<std::uint64_t> TextReader::read_u64() {
  ReaderCore core(*this);
  VT_TRY(int c, core.start_value());
  if (!(c == '-' || (c >= '0' && c <= '9'))) return core.wrong_type("u64");
  VT_TRY(Number num, core.number());
  if (num.type == Number::kUnsigned) return num.u;
  if (num.type == Number::kSigned)
    return core.error("invalid value: " + num.describe() + ", expected u64");
  return core.error("invalid type: " + num.describe() + ", expected u64");
}

Result<std::int64_t> TextReader::read_i64() {
  ReaderCore core(*this);
  VT_TRY(int c, core.start_value());
  if (!(c == '-' || (c >= '0' && c <= '9'))) return core.wrong_type("i64");
  VT_TRY(Number num, core.number());
  if (num.type == Number::kSigned) return num.i;
  if (num.type == Number::kUnsigned) {
    if (num.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(num.u);
    }
    return core.error("invalid value: " + num.describe() + ", expected i64");
  }
  return core.error("invalid type: " + num.describe() + ", expected i64");
}

Status TextReader::begin_array(std::string_view wanted) {
  ReaderCore core(*this);
  VT_TRY(int c, core.start_value());
  if (c != '[') return core.wrong_type(wanted);
  return core.open();
}

Result<bool> TextReader::next_element() {
  ReaderCore core(*this);
  VT_TRY(bool more, core.has_element());
  if (more) return true;
  VT_CHECK(core.close_array());
  return false;
}

Status TextReader::end_array() { return ReaderCore(*this).close_array(); }

Status TextReader::begin_object(std::string_view wanted) {
  ReaderCore core(*this);
  VT_TRY(int c, core.start_value());
  if (c != '{') return core.wrong_type(wanted);
  return core.open();
}

Result<bool> TextReader::next_key(std::string& key) { return ReaderCore(*this).next_key(&key); }

Err TextReader::invalid_type(std::string_view wanted) {
  return ReaderCore(*this).wrong_type(wanted);
}

Err TextReader::error(std::string_view message) const {
  return ReaderCore(const_cast<TextReader&>(*this)).error(message);
}

Err TextReader::duplicate_field_error(std::string_view key) {
  ReaderCore core(*this);
  core.skip_ws();
  return core.error(duplicate_field(key));
}

Status TextReader::finish() {
  ReaderCore core(*this);
  if (core.skip_ws() >= 0) return core.peek_error("trailing characters");
  return ok_status();
}

TextReader::Position TextReader::position() const {
  return ReaderCore(const_cast<TextReader&>(*this)).position_of(std::min(pos_, text_.size()));
}

// ---- whole-text parse and the record helpers ---------------------------------------------------

Result<Json> parse(std::string_view text, const ReadOptions& options) {
  TextReader r(text, options);
  VT_TRY(Json v, r.read_value());
  VT_CHECK(r.finish());
  return v;
}

namespace {

// From this many bytes on, a kept array is checked by several readers at once.
constexpr std::size_t kAtOnceBytes = std::size_t{1} << 20;

// A kept value checked as check_value does; the elements of a large array member of a kept
// object (the shapes of a layout) on several readers at once.
Status check_kept(TextReader& r) {
  VT_TRY(TextReader::Kind kind, r.peek());
  if (kind != TextReader::Kind::kObject) return r.check_value();
  VT_CHECK(r.begin_object());
  std::string key;
  for (;;) {
    VT_TRY(bool more, r.next_key(key));
    if (!more) return ok_status();
    VT_TRY(TextReader::Kind member, r.peek());
    if (member == TextReader::Kind::kArray &&
        read_array_at_once(r, runs_for_usable_cpus(), kAtOnceBytes,
                           [](TextReader& e, std::size_t) { return e.check_value(); })) {
      continue;
    }
    VT_CHECK(r.check_value());
  }
}

}  // namespace

std::size_t runs_for_usable_cpus() { return kRunsPerCpu * vt::usable_cpus(); }

std::optional<std::vector<std::size_t>> count_array_at_once(const TextReader& r, std::size_t blocks,
                                                            std::size_t min_bytes, bool give_back) {
  TextReader copy = r;
  return ReaderCore(copy).count_at_once(blocks, min_bytes, give_back);
}

void set_given_text(std::string_view text,
                    std::function<void(std::size_t offset, std::size_t size)> refill) {
  g_given_begin = text.empty() ? nullptr : text.data();
  g_given_end = text.empty() ? nullptr : text.data() + text.size();
  g_refill = text.empty() ? nullptr : std::move(refill);
  g_given_back = false;
}

void refill_given_text() {
  const char* begin = g_given_begin.load();
  if (g_given_back.exchange(false) && g_refill) {
    g_refill(0, static_cast<std::size_t>(g_given_end.load() - begin));
  }
}

std::optional<std::size_t> read_array_at_once(
    TextReader& r, std::size_t blocks, std::size_t min_bytes,
    const std::function<Status(TextReader& element, std::size_t block)>& element, bool give_back) {
  return ReaderCore(r).read_at_once(blocks, min_bytes, element, give_back);
}

Result<PartlyParsed> parse_keeping_text(std::string_view text,
                                        const std::vector<std::string_view>& keys) {
  TextReader r(text);
  PartlyParsed out;
  VT_TRY(TextReader::Kind kind, r.peek());
  if (kind != TextReader::Kind::kObject || keys.size() == 0) {
    VT_TRY(out.value, r.read_value());
    VT_CHECK(r.finish());
    return out;
  }
  VT_CHECK(r.begin_object());
  out.value = Json::object();
  auto& map = out.value.get_ref<Json::object_t&>();
  std::string key;
  for (;;) {
    VT_TRY(bool more, r.next_key(key));
    if (!more) break;
    bool kept = false;
    for (std::string_view k : keys) kept = kept || k == key;
    if (!kept) {
      // A later value replaces an earlier one, as parse() does.
      VT_TRY(Json v, r.read_value());
      map[key] = std::move(v);
      continue;
    }
    VT_CHECK(r.peek());
    const std::size_t begin = r.offset();
    VT_CHECK(check_kept(r));
    const std::string_view value = text.substr(begin, r.offset() - begin);
    bool replaced = false;
    for (auto& [k, v] : out.texts) {
      if (k == key) {
        v = value;
        replaced = true;
      }
    }
    if (!replaced) out.texts.emplace_back(key, value);
  }
  VT_CHECK(r.finish());
  return out;
}

Status read_array(TextReader& r, const std::function<Status()>& element, std::string_view wanted) {
  VT_CHECK(r.begin_array(wanted));
  for (;;) {
    VT_TRY(bool more, r.next_element());
    if (!more) return ok_status();
    VT_CHECK(element());
  }
}

Status read_map(TextReader& r, const std::function<Status(std::string key)>& member,
                std::string_view wanted) {
  VT_CHECK(r.begin_object(wanted));
  std::string key;
  for (;;) {
    VT_TRY(bool more, r.next_key(key));
    if (!more) return ok_status();
    VT_CHECK(member(std::move(key)));
  }
}

Status read_record(TextReader& r, std::string_view struct_name, std::initializer_list<Field> fields,
                   const std::function<Status(std::size_t field)>& field) {
  std::string wanted = "struct " + std::string(struct_name);
  VT_TRY(TextReader::Kind kind, r.peek());
  if (kind == TextReader::Kind::kArray) {
    VT_CHECK(r.begin_array(wanted));
    ReaderCore core(r);
    std::size_t index = 0;
    for (const Field& f : fields) {
      VT_TRY(bool more, core.has_element());
      if (!more) {
        if (f.required) {
          VT_CHECK(core.close_array());
          return r.error(invalid_length(
              index, wanted + " with " + std::to_string(fields.size()) + " elements"));
        }
      } else {
        VT_CHECK(field(index));
      }
      ++index;
    }
    return core.close_array();
  }
  if (kind != TextReader::Kind::kObject) return r.invalid_type(wanted);
  VT_CHECK(r.begin_object(wanted));
  // Records are read by the million in a large document: the fields met are bits of a word
  // for the usual short record, a list only for a longer one.
  const bool short_record = fields.size() <= 64;
  std::uint64_t seen_bits = 0;
  std::vector<bool> seen_list(short_record ? 0 : fields.size(), false);
  auto seen = [&](std::size_t index) {
    return short_record ? ((seen_bits >> index) & 1) != 0 : seen_list[index];
  };
  std::string key;
  for (;;) {
    VT_TRY(bool more, r.next_key(key));
    if (!more) break;
    std::size_t index = 0;
    bool known = false;
    for (const Field& f : fields) {
      if (f.key.size() == key.size() && f.key == key) {
        known = true;
        break;
      }
      ++index;
    }
    if (!known) {
      VT_CHECK(r.skip_value());
      continue;
    }
    if (seen(index)) return r.duplicate_field_error(key);
    if (short_record) {
      seen_bits |= std::uint64_t{1} << index;
    } else {
      seen_list[index] = true;
    }
    VT_CHECK(field(index));
  }
  std::size_t index = 0;
  for (const Field& f : fields) {
    if (f.required && !seen(index)) return r.error(missing_field(f.key));
    ++index;
  }
  return ok_status();
}

}  // namespace vt::json
