/*
 * Compares numeric inputs with their limits and words the refusal. The checks run in list order
 * and stop at the first failure, with the one-sided bound tested before the span.
 */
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
  // The negated test also sends NaN to number_text, along with infinities and magnitudes from
  // 1e300 on.
  if (!(a >= 1e6 && a < 1e300)) return number_text(x);
  // "1e15" rather than sixteen digits; the shortest mantissa that reads back the same.
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
  std::string t(buf, end);
  std::size_t e = t.find('e');
  std::string mantissa = t.substr(0, e);
  std::string exponent = t.substr(e + 1);
  // to_chars writes 1500000 as "1.5e+06"; dropping the plus and then the leading zero leaves
  // "1.5e6".
  if (!exponent.empty() && exponent[0] == '+') exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return mantissa + "e" + exponent;
}

Err span_error(std::string_view field, Span span, double value, std::string_view note) {
  return Err(ErrKind::field_outside_span,
             {std::string(field), bound_text(span.lo), bound_text(span.hi), std::string(note),
              number_text(value)});
}

std::string span_text(std::string_view field, Span span, double value, std::string_view note) {
  return span_error(field, span, value, note).text;
}

Status check(std::initializer_list<Check> checks) {
  for (const Check& c : checks) {
    const Bound& b = c.bound;
    // Written so that NaN fails both forms.
    bool inside = b.inclusive ? c.value >= b.lo : c.value > b.lo;
    if (!inside) {
      return Err(b.inclusive ? ErrKind::field_below : ErrKind::field_not_above,
                 {std::string(c.field), number_text(b.lo), number_text(c.value)});
    }
    // NaN has already failed the bound, so plain comparisons are enough here.
    if (c.value < c.span.lo || c.value > c.span.hi) return span_error(c.field, c.span, c.value);
  }
  return ok_status();
}

}  // namespace vt::fields
