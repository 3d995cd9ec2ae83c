// Errors of a kind: their texts come from the kinds' table, and the kind survives the ways an
// error is passed on.

#include <gtest/gtest.h>

#include "base/err_kind.h"
#include "base/result.h"

namespace vt {
namespace {

// Builds an Err from each row's kind and arguments and compares the finished text. The arguments
// fill the places of the kind's format in order, so "2", "元件参数不足" and "R1 a" give "第 2 行: 元件参数不足
// (R1 a)". A missing argument leaves its place empty, a surplus one does not show in the text, and
// braces inside an argument are copied as they are.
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
      {"no argument", ErrKind::library_missing, {}, "库不存在"},
      {"wrapped text",
       ErrKind::write_failed,
       {"Permission denied (os error 13)"},
       "写入失败: Permission denied (os error 13)"},
      {"netlist line",
       ErrKind::netlist_line,
       {"2", "元件参数不足", "R1 a"},
       "第 2 行: 元件参数不足 (R1 a)"},
      {"title hint",
       ErrKind::netlist_title_line,
       {"第 1 行: x (x)"},
       "第 1 行: x (x)（SPICE 网表的第一行常是标题；若是标题，在行首加 * 即成为注释）"},
      {"two arguments",
       ErrKind::server_http_status,
       {"500 Internal Server Error", "<空响应>"},
       "服务器返回 HTTP 500 Internal Server Error：<空响应>"},
      {"quotes kept",
       ErrKind::rf_kind_unknown,
       {"a、b", "c"},
       "参数错误: `kind` 须是 a、b 之一，收到 \"c\""},
      {"JSON",
       ErrKind::json_invalid_type,
       {"integer `5`", "a string"},
       "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Err e(c.kind, c.args);
    EXPECT_EQ(e.text, c.want);
    EXPECT_EQ(e.kind, c.kind);
    // The arguments are kept as given even when the text has no place for them: the "argument
    // extra" row still holds {"x"}.
    EXPECT_EQ(e.args, c.args);
  }
}

TEST(ErrKind, NamesAreDistinctAndPlainTextsArePlain) {
  for (const ErrKindRow& a : kErrKinds) {
    // Compares addresses, so the lookup must return this very row. Two rows with the same kind
    // would fail here, since one lookup cannot return both.
    EXPECT_EQ(&err_kind_row(a.kind), &a);
    for (const ErrKindRow& b : kErrKinds) {
      if (&a != &b) {
        EXPECT_NE(a.name, b.name);
      }
    }
  }
  // Only the kinds the pages act on are named in an answer.
  for (const ErrKindRow& row : kErrKinds) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_FALSE(row.format.empty());
    EXPECT_EQ(row.carried,
              row.kind == ErrKind::session_expired || row.kind == ErrKind::session_invalid);
  }
  // Words alone make no kind.
  Err worded("登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）");
  EXPECT_EQ(worded.kind, ErrKind::plain);
  // An Err built from ErrKind::plain with its text as an argument keeps that argument; one built
  // from the text alone has none.
  EXPECT_TRUE(worded.args.empty());
}

Result<int> refused() { return Err(ErrKind::session_invalid, {"nope"}); }
Result<std::string> passed_on() {
  // The failed Result<int> leaves here as a Result<std::string>, so the error has to move between
  // value types with its kind and arguments intact.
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
  // The loop takes addresses of errors held inside tried and status, which is why both are named
  // locals.
  for (const Err* e : {&tried.err(), &status.err()}) {
    EXPECT_EQ(e->kind, ErrKind::session_invalid);
    EXPECT_EQ(e->args, std::vector<std::string>{"nope"});
    EXPECT_EQ(e->text, "登录状态已失效，请重新登录（nope）");
  }
  EXPECT_EQ(Status(Err("x")).error_kind(), ErrKind::plain);
}

}  // namespace
}  // namespace vt
