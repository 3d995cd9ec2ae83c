#pragma once
// What an error means apart from its words: the kinds that callers and pages act on, and the one
// table their texts are formed from. A kind's text changes here and nowhere else.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

enum class ErrKind { plain, session_expired, session_invalid };

struct ErrKindRow {
  ErrKind kind;
  // The kind as answers carry it ("kind" of an error answer; plain is never sent).
  std::string_view name;
  // The text: each "{}" takes the next argument.
  std::string_view format;
};

inline constexpr std::array<ErrKindRow, 3> kErrKinds{{
    {ErrKind::plain, "plain", "{}"},
    {ErrKind::session_expired, "session_expired",
     "登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）"},
    {ErrKind::session_invalid, "session_invalid", "登录状态已失效，请重新登录（{}）"},
}};

// A row per kind, in the enum's order, so that a kind is its row's index.
constexpr bool err_kinds_in_order() {
  for (std::size_t i = 0; i < kErrKinds.size(); ++i) {
    if (static_cast<std::size_t>(kErrKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(err_kinds_in_order());

inline const ErrKindRow& err_kind_row(ErrKind kind) {
  return kErrKinds[static_cast<std::size_t>(kind)];
}

// The kind's text with its arguments put in; arguments beyond the placeholders are left out,
// a placeholder without an argument stays empty.
inline std::string err_kind_text(ErrKind kind, const std::vector<std::string>& args) {
  const std::string_view format = err_kind_row(kind).format;
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
      if (next < args.size()) out += args[next];
      ++next;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace vt
