#pragma once
// Errors are values: a Result<T> holds either a T or an error (its text, and its kind with the
// arguments its text was formed from).

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/err_kind.h"

namespace vt {

// An error: a plain text, or a kind whose text the kinds' table forms from the arguments.
// Callers that act on what happened test the kind, never the words.
struct Err {
  std::string text;
  ErrKind kind = ErrKind::plain;
  std::vector<std::string> args;
  explicit Err(std::string t) : text(std::move(t)) {}
  Err(ErrKind k, std::vector<std::string> a)
      : text(err_kind_text(k, a)), kind(k), args(std::move(a)) {}
};

struct Unit {};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Err e) : v_(std::in_place_index<1>, std::move(e)) {}        // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  ErrKind error_kind() const { return std::get<1>(v_).kind; }
  const Err& err() const { return std::get<1>(v_); }
  Err take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Err> v_;
};

// Success or an error text.
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace vt

#define VT_CONCAT_INNER(a, b) a##b
#define VT_CONCAT(a, b) VT_CONCAT_INNER(a, b)

// VT_TRY(auto x, expr): evaluates a Result, returns its error from the enclosing function, else
// binds its value to the declaration.
#define VT_TRY(decl, expr) VT_TRY_IMPL(VT_CONCAT(vt_try_, __LINE__), decl, expr)
#define VT_TRY_IMPL(tmp, decl, expr)                 \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()

// VT_CHECK(expr): returns the error of a Status (or any Result) from the enclosing function.
#define VT_CHECK(expr) VT_CHECK_IMPL(VT_CONCAT(vt_check_, __LINE__), expr)
#define VT_CHECK_IMPL(tmp, expr)                       \
  do {                                                 \
    auto tmp = (expr);                                 \
    if (!tmp.ok()) return std::move(tmp).take_error(); \
  } while (0)
