// Errors of a kind: their texts come from the kinds' table, and the kind survives the ways an
// error is passed on.

#include <gtest/gtest.h>

#include "base/err_kind.h"
#include "base/result.h"

namespace vt {
namespace {

TEST(ErrKind, TextsFromTheTable) {
  struct Case {
    const char* name;
    ErrKind kind;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"plain", ErrKind::plain, {"库名不能为空"}, "库名不能为空"},
      {"expired",
       ErrKind::session_expired,
       {},
       "登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）"},
      {"invalid", ErrKind::session_invalid, {"denied"}, "登录状态已失效，请重新登录（denied）"},
      {"argument with braces",
       ErrKind::session_invalid,
       {"{}"},
       "登录状态已失效，请重新登录（{}）"},
      {"argument missing", ErrKind::session_invalid, {}, "登录状态已失效，请重新登录（）"},
      {"argument extra",
       ErrKind::session_expired,
       {"x"},
       "登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Err e(c.kind, c.args);
    EXPECT_EQ(e.text, c.want);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.args, c.args);
  }
}

TEST(ErrKind, NamesAreDistinctAndPlainTextsArePlain) {
  for (const ErrKindRow& a : kErrKinds) {
    EXPECT_EQ(&err_kind_row(a.kind), &a);
    for (const ErrKindRow& b : kErrKinds) {
      if (&a != &b) {
        EXPECT_NE(a.name, b.name);
      }
    }
  }
  // Words alone make no kind.
  Err worded("登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）");
  EXPECT_EQ(worded.kind, ErrKind::plain);
  EXPECT_TRUE(worded.args.empty());
}

Result<int> refused() { return Err(ErrKind::session_invalid, {"nope"}); }
Result<std::string> passed_on() {
  VT_TRY(int n, refused());
  return std::to_string(n);
}
Status checked() {
  VT_CHECK(passed_on());
  return ok_status();
}

TEST(ErrKind, KeptThroughTryAndCheck) {
  auto tried = passed_on();
  auto status = checked();
  for (const Err* e : {&tried.err(), &status.err()}) {
    EXPECT_EQ(e->kind, ErrKind::session_invalid);
    EXPECT_EQ(e->args, std::vector<std::string>{"nope"});
    EXPECT_EQ(e->text, "登录状态已失效，请重新登录（nope）");
  }
  EXPECT_EQ(Status(Err("x")).error_kind(), ErrKind::plain);
}

}  // namespace
}  // namespace vt
