#include "base/field_check.h"

#include "base/json.h"

namespace vt::fields {

std::string number_text(double x) {
  std::string t = json::format_double(x);
  if (t.size() > 2 && t.ends_with(".0")) t.resize(t.size() - 2);
  return t;
}

Status check(std::initializer_list<Check> checks) {
  for (const Check& c : checks) {
    const Bound& b = c.bound;
    // Written so that NaN fails both forms.
    bool inside = b.inclusive ? c.value >= b.lo : c.value > b.lo;
    if (inside) continue;
    return Err("`" + std::string(c.field) + "` " + (b.inclusive ? "须不小于 " : "须大于 ") +
               number_text(b.lo) + "，收到 " + number_text(c.value));
  }
  return ok_status();
}

}  // namespace vt::fields
