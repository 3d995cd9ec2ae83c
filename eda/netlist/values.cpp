// Number, node-name and parameter conventions of netlist text.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/text.h"
#include "eda/netlist/netlist.h"
#include "eda/netlist/text_util.h"

namespace vt::netlist {

namespace {

// optional sign, digits with at most one point (one digit at least), optional exponent; or the
// words inf, infinity, nan. `s` is already lower-cased.
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view body = s.substr(i);
  // The words must fill the whole rest of the text; "infx" falls through and fails for want of
  // digits.
  if (body == "inf" || body == "infinity" || body == "nan") return true;
  std::size_t digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Refuses "." and a lone sign, while "5." and ".5" pass.
  if (digits == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t exp_digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) ++exp_digits;
  // An exponent mark needs at least one digit and nothing after it, so "1e" and "1e+" fail.
  return exp_digits > 0 && i == s.size();
}

// Value of a text that passed is_decimal.
double decimal_value(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    // from_chars takes no leading plus, so the sign is removed here and put back on the result.
    s.remove_prefix(1);
  }
  double v = 0;
  if (s == "inf" || s == "infinity") {
    v = std::numeric_limits<double>::infinity();
  } else if (s == "nan") {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    // from_chars is locale-free and correctly rounded; it also takes "5." and ".5".
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // from_chars leaves v unchanged when the value is out of range, so v has to be set here.
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow reads as infinity, underflow as zero, like strtod: the decimal exponent of
      // the first significant digit tells which.
      std::string_view mantissa = s.substr(0, s.find('e'));
      long exponent = 0;
      if (mantissa.size() < s.size()) {
        std::string_view e = s.substr(mantissa.size() + 1);
        bool minus = !e.empty() && e[0] == '-';
        if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
        // The cap keeps a very long exponent from overflowing long; it is far beyond the double
        // range already.
        for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
        if (minus) exponent = -exponent;
      }
      auto point = mantissa.find('.');
      std::size_t int_digits = point == std::string_view::npos ? mantissa.size() : point;
      std::size_t first = mantissa.find_first_of("123456789");
      // Power of ten of the first nonzero digit: "123.4" has int_digits 3 and first 0, giving 2;
      // "0.05" has int_digits 1 and first 3, giving -2.
      long position = first < int_digits ? static_cast<long>(int_digits - first) - 1
                                         : -static_cast<long>(first - int_digits);
      // Out-of-range values lie far from 1, so the sign of the sum is enough: 1e400 gives 400 and
      // infinity, 0.001e-400 gives -403 and zero.
      bool huge = first != std::string_view::npos && position + exponent > 0;
      v = huge ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  return negative ? -v : v;
}

}  // namespace

Result<double> parse_spice_number(std::string_view text) {
  std::string_view s = detail::trim_view(text);
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  std::string t;
  t.reserve(s.size());
  for (char c : s) {
    // Commas are dropped wherever they stand, so "1,000" reads as 1000.
    if (c != ',') t.push_back(c);
  }
  if (t.empty()) return Err(ErrKind::number_empty, {});
  // is_decimal and the suffix switch know lower case only, so this must come before both.
  t = detail::lower(t);
  // Beyond the double range only the words inf and infinity may read as infinity.
  auto finite_or_refused = [&](double v) -> Result<double> {
    // Catches overflow from the digits, as in "1e400", and from the suffix, as in "1e300t". NaN
    // passes through.
    if (std::isinf(v)) {
      std::string_view body = t;
      if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
      if (body != "inf" && body != "infinity")
        return Err(ErrKind::number_unreadable, {std::string(text)});
    }
    return v;
  };
  if (is_decimal(t)) return finite_or_refused(decimal_value(t));
  std::size_t run = 0;
  while (run < t.size()) {
    char c = t[run];
    // Gathers every character a number may hold and leaves the grammar to is_decimal: "2.5k"
    // splits into "2.5" and "k", while "1-2k" is refused because of its head "1-2".
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e') {
      ++run;
    } else {
      break;
    }
  }
  std::string_view head(t.data(), run);
  if (!is_decimal(head)) return Err(ErrKind::number_unreadable, {std::string(text)});
  std::string_view suffix = detail::trim_view(std::string_view(t).substr(run));
  double mult = 1;
  if (!suffix.empty()) {
    // Only the first letter counts, apart from "meg", so "10pf" is 10e-12. A bare unit such as the
    // "v" of "5v" is an error, and a leading "f" means 1e-15.
    switch (suffix[0]) {
      case 'f':
        mult = 1e-15;
        break;
      case 'p':
        mult = 1e-12;
        break;
      case 'n':
        mult = 1e-9;
        break;
      case 'u':
        mult = 1e-6;
        break;
      case 'k':
        mult = 1e3;
        break;
      case 'g':
        mult = 1e9;
        break;
      case 't':
        mult = 1e12;
        break;
      case 'm':
        // Case is already gone, so "10M" is 0.01 just like "10m"; only "meg" gives 1e6.
        mult = suffix.substr(0, 3) == "meg" ? 1e6 : 1e-3;
        break;
      default:
        return Err(ErrKind::unit_suffix_unknown, {std::string(text)});
    }
  }
  return finite_or_refused(decimal_value(head) * mult);
}

// Ground is 0 and is stored in neither container. Other ids are the size of names after the push,
// so the name of id stands at names[id - 1]; table and names must therefore grow together, through
// this function.
NodeId resolve_node(NodeTable& table, std::vector<std::string>& names, std::string_view name) {
  std::string_view n = detail::trim_view(name);
  if (n == "0" || text::equals_ascii_ci(n, "gnd") || text::equals_ascii_ci(n, "gnd!") ||
      text::equals_ascii_ci(n, "ground")) {
    return 0;
  }
  std::string key(n);
  auto it = table.find(key);
  if (it != table.end()) return it->second;
  // Copies the key, which has to happen before the table takes it by move.
  names.push_back(key);
  auto id = static_cast<NodeId>(names.size());
  table.emplace(std::move(key), id);
  return id;
}

// Turns tokens such as "(W=1u," into the entry "w" with value "1u". Tokens without "=" are
// skipped, a repeated key keeps its last value, and only the first "=" splits, so "a=b=c" stores
// "b=c".
ParamMap parse_param_map(const std::vector<std::string>& tokens) {
  ParamMap map;
  auto strip = [](char c) { return c == '(' || c == ')' || c == ','; };
  for (const std::string& token : tokens) {
    std::string_view t = token;
    while (!t.empty() && strip(t.front())) t.remove_prefix(1);
    while (!t.empty() && strip(t.back())) t.remove_suffix(1);
    auto eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    map[detail::lower(t.substr(0, eq))] = std::string(t.substr(eq + 1));
  }
  return map;
}

// The key is looked up as given, so it must be lower case to match what parse_param_map stores. A
// value that does not parse yields the fallback just as a missing one does.
double param_or_default(const ParamMap& params, std::string_view key, double fallback) {
  auto it = params.find(std::string(key));
  if (it == params.end()) return fallback;
  auto v = parse_spice_number(it->second);
  return v.ok() ? *v : fallback;
}

Err line_error(std::size_t index, std::string_view line, std::string_view message) {
  return Err(ErrKind::netlist_line,
             {std::to_string(index + 1), std::string(message), std::string(line)});
}

// A good number passes through unchanged; a failure becomes a netlist_line error that carries the
// first error's text as its message.
Result<double> with_line_context(Result<double> number, std::size_t index, std::string_view line) {
  if (number.ok()) return number;
  return line_error(index, line, number.error());
}

}  // namespace vt::netlist
