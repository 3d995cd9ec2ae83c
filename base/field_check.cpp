#include "base/field_check.h"

#include <charconv>
#include <cmath>

#include "base/json.h"

namespace vt::fields {

std::string number_text(double x) {
  std::string t = json::format_double(x);
  if (t.size() > 2 && t.ends_with(".0")) t.resize(t.size() - 2);
  return t;
}

std::string bound_text(double x) {
  double a = std::fabs(x);
  if (!(a >= 1e6 && a < 1e300)) return number_text(x);
  // "1e15" rather than sixteen digits; the shortest mantissa that reads back the same.
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
  std::string t(buf, end);
  std::size_t e = t.find('e');
  std::string mantissa = t.substr(0, e);
  std::string exponent = t.substr(e + 1);
  if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + exponent;
}

std::string span_text(std::string_view field, Span span, double value, std::string_view note) {
  return "`" + std::string(field) + "` 须在 " + bound_text(span.lo) + " 到 " + bound_text(span.hi) +
         " 之间" + std::string(note) + "，收到 " + number_text(value);
}

Status check(std::initializer_list<Check> checks) {
  for (const Check& c : checks) {
    const Bound& b = c.bound;
    // Written so that NaN fails both forms.
    bool inside = b.inclusive ? c.value >= b.lo : c.value > b.lo;
    if (!inside) {
      return Err("`" + std::string(c.field) + "` " + (b.inclusive ? "须不小于 " : "须大于 ") +
                 number_text(b.lo) + "，收到 " + number_text(c.value));
    }
    if (c.value < c.span.lo || c.value > c.span.hi) return Err(span_text(c.field, c.span, c.value));
  }
  return ok_status();
}

}  // namespace vt::fields
