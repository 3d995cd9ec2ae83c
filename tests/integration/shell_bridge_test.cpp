// The front-end side of the bridge: where the script goes into a document, how a request body
// is read, the answer envelope, and that every call is answered exactly once.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

#include "src/app/state.h"
#include "src/shell/bridge.h"
#include "tests/harness/harness.h"

using vt::shell::BridgeCall;
using vt::shell::deliver_call;
using vt::shell::envelope_text;
using vt::shell::inject_script;
using vt::shell::parse_bridge_call;

TEST(InjectScript, GoesBeforeTheDocumentsOwnScripts) {
  struct Case {
    const char* name;
    const char* html;
    const char* want;
  };
  const Case cases[] = {
      {"after head", "<!DOCTYPE html><html><head><script src=a.js></script></head></html>",
       "<!DOCTYPE html><html><head><script>B</script><script src=a.js></script></head></html>"},
      {"head with attributes and case", "<HTML><HEAD lang=\"zh\"><title>t</title></HEAD>",
       "<HTML><HEAD lang=\"zh\"><script>B</script><title>t</title></HEAD>"},
      {"header is not head", "<html><body><header>x</header></body></html>",
       "<html><script>B</script><body><header>x</header></body></html>"},
      {"no head", "<html><body><script>x()</script></body></html>",
       "<html><script>B</script><body><script>x()</script></body></html>"},
      {"no tags", "plain text", "<script>B</script>plain text"},
      {"empty", "", "<script>B</script>"},
      {"unclosed head tag", "<head", "<script>B</script><head"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inject_script(c.html, "B"), c.want);
  }
}

TEST(ParseBridgeCall, ReadsCmdAndArgs) {
  auto call = parse_bridge_call(R"({"cmd":"create_cell","args":{"library":"L","cell":"c"}})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->cmd, "create_cell");
  EXPECT_EQ(call->args, (nlohmann::json{{"cell", "c"}, {"library", "L"}}));

  auto bare = parse_bridge_call(R"({"cmd":"app_info"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->args, nlohmann::json::object());

  // Arguments that are not an object reach the dispatcher as they are (it finds no keys).
  auto null_args = parse_bridge_call(R"({"cmd":"app_info","args":null})");
  ASSERT_TRUE(null_args.ok());
  EXPECT_TRUE(null_args->args.is_null());
}

// A layout command's layout stays the text it came as; everything else is parsed as before.
TEST(ParseBridgeCall, KeepsTheLayoutOfLayoutCommandsAsText) {
  const std::string layout = R"({"shapes":[{"layer":"M1","w":1,"h":1}], "cell":"c"})";
  auto call = parse_bridge_call(R"({"args":{"cell":"x","layout": )" + layout +
                                R"( ,"profile":"generic"},"cmd":"export_gds"})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->args, (nlohmann::json{{"cell", "x"}, {"profile", "generic"}}));
  ASSERT_EQ(call->texts.size(), 1u);
  EXPECT_EQ(call->texts[0].first, "layout");
  EXPECT_EQ(call->texts[0].second, layout);
  ASSERT_TRUE(call->args_text);
  // Views into the call's own copy, which outlives the request body.
  EXPECT_GE(call->texts[0].second.data(), call->args_text->data());

  auto other = parse_bridge_call(R"({"cmd":"save_view","args":{"layout":[1],"data":{}}})");
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->texts.empty());
  EXPECT_EQ(other->args, (nlohmann::json{{"data", nlohmann::json::object()}, {"layout", {1}}}));
}

TEST(ParseBridgeCall, RejectsMalformedBodies) {
  for (const char* body :
       {"", "nope", "[]", "\"app_info\"", "{}", R"({"cmd":null})", R"({"cmd":["app_info"]})",
        R"({"cmd":"x"} trailing)", R"({"cmd":"check_layout","args":{"layout":{"x":1e999}}})",
        R"({"cmd":"app_info","args":{"a":"\udc00"}})"}) {
    SCOPED_TRACE(body);
    auto call = parse_bridge_call(body);
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error().rfind("请求格式错误: ", 0), 0u) << call.error();
  }
}

// A large text argument is decoded inside the body it came in; the result is the one the
// ordinary parse gives, escapes and all, and forms left to the parser still reach it.
TEST(ParseBridgeCall, LargeTextDecodedInPlaceMatchesTheOrdinaryParse) {
  const std::string filler(1 << 20, 'x');
  struct Case {
    const char* name;
    std::string text;  // the JSON text of the argument, quotes included
  };
  const Case cases[] = {
      {"plain", "\"" + filler + "\""},
      {"every short escape", "\"" + filler + R"(\"\\\/\b\f\n\r\t")"},
      {"two-, three- and four-byte characters",
       "\"" + filler + R"(\u00e9\u4e2d\ud83d\ude00\u0000)" + "\xE4\xB8\xAD\""},
      {"escapes at the very start", R"("\n\u00e9)" + filler + "\""},
      {"a lone high surrogate", "\"" + filler + R"(\ud83dx")"},
      {"a lone low surrogate", "\"" + filler + R"(\ude00")"},
      {"not a text", "[\"" + filler + "\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = R"({"cmd":"import_project","args":{"other":1,"text":)" + c.text + "}}";
    auto ordinary = parse_bridge_call(std::string_view(body));
    auto in_place = parse_bridge_call(std::make_shared<const std::string>(body));
    ASSERT_EQ(ordinary.ok(), in_place.ok());
    if (!ordinary.ok()) {
      EXPECT_EQ(in_place.error(), ordinary.error());
      continue;
    }
    EXPECT_EQ(in_place->cmd, "import_project");
    EXPECT_TRUE(in_place->args == ordinary->args);
    EXPECT_EQ(in_place->args["other"], 1);
  }
}

TEST(EnvelopeText, WrapsValuesAndErrors) {
  nlohmann::json value = nlohmann::json::object();
  value["z"] = 1;
  value["a"] = std::nan("");
  EXPECT_EQ(envelope_text(vt::state::CommandResult(value)),
            R"({"ok":true,"value":{"a":null,"z":1}})");
  EXPECT_EQ(envelope_text(vt::state::CommandResult(vt::Err("库名不能为空"))),
            R"({"error":"库名不能为空","ok":false})");
  EXPECT_EQ(envelope_text(vt::state::CommandResult(nlohmann::json())),
            R"({"ok":true,"value":null})");
  // An error of a kind names it, with its arguments; a plain one (above) never does.
  EXPECT_EQ(envelope_text(vt::state::CommandResult(vt::Err(vt::ErrKind::session_expired, {}))),
            R"({"args":[],"error":"登录已超过 24 小时，请重新连接服务器登录（SESSION_EXPIRED）",)"
            R"("kind":"session_expired","ok":false})");
  EXPECT_EQ(envelope_text(vt::state::CommandResult(vt::Err(vt::ErrKind::session_invalid, {"x"}))),
            R"({"args":["x"],"error":"登录状态已失效，请重新登录（x）","kind":"session_invalid",)"
            R"("ok":false})");
  EXPECT_EQ(envelope_text(vt::state::CommandResult(vt::Err("登录状态已失效，请重新登录（x）"))),
            R"({"error":"登录状态已失效，请重新登录（x）","ok":false})");
  // A kind the pages do not act on answers as a plain text always has.
  EXPECT_EQ(envelope_text(vt::state::CommandResult(vt::Err(vt::ErrKind::library_missing, {}))),
            R"({"error":"库不存在","ok":false})");
  EXPECT_EQ(envelope_text(vt::state::CommandResult(vt::Err(vt::ErrKind::write_failed, {"x"}))),
            R"({"error":"写入失败: x","ok":false})");
  // Text written in advance goes in as it stands.
  vt::json::VerbatimBuilder b;
  vt::json::append_compact(b.text(), value);
  EXPECT_EQ(envelope_text(vt::state::CommandResult(std::move(b).finish())),
            envelope_text(vt::state::CommandResult(value)));
}

// A verbatim answer of `records` records as a command writes it, chunk by chunk.
nlohmann::json verbatim_answer(std::size_t records) {
  vt::json::VerbatimBuilder b;
  b.text() += "[";
  for (std::size_t i = 0; i < records; ++i) {
    if (i) b.text() += ",";
    vt::json::append_compact(b.text(), nlohmann::json{{"i", i}, {"x", 0.1 * double(i)}});
    b.flush_if_large();
  }
  b.text() += "]";
  return std::move(b).finish();
}

TEST(AnswerStream, TakesALargeAnswerAsItIsWrittenAndLeavesASmallOneHeld) {
  // The same answer held, for its envelope's bytes.
  const std::string held = envelope_text(vt::state::CommandResult(verbatim_answer(200000)));
  ASSERT_GT(held.size(), std::size_t{4} << 20);
  struct Case {
    const char* name;
    std::size_t records;
    std::size_t refuse_after;  // pieces taken before the writer refuses
  };
  for (const Case& c :
       {Case{"large", 200000, SIZE_MAX}, Case{"small", 10, SIZE_MAX}, Case{"refused", 200000, 2}}) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::size_t pieces = 0;
    vt::shell::AnswerStream stream([&](std::string_view piece) {
      if (pieces++ >= c.refuse_after) return false;
      out += piece;
      return true;
    });
    nlohmann::json value = verbatim_answer(c.records);
    stream.stop_taking();
    if (c.records == 10) {
      EXPECT_FALSE(stream.started());
      EXPECT_EQ(out, "");
      EXPECT_FALSE(vt::json::verbatim_text(value).empty());
      continue;
    }
    EXPECT_TRUE(stream.started());
    EXPECT_TRUE(vt::json::verbatim_text(value).empty());  // nothing held
    if (c.refuse_after == SIZE_MAX) {
      EXPECT_TRUE(stream.finish());
      EXPECT_GT(pieces, 3u);  // the head, chunks of the text, the tail
      EXPECT_EQ(out, held);
    } else {
      EXPECT_FALSE(stream.finish());
      EXPECT_EQ(pieces, 3u);  // nothing more is offered once a piece was refused
      EXPECT_EQ(out, held.substr(0, out.size()));
    }
  }
  // Once it stops taking, a large answer is held as it stands.
  vt::shell::AnswerStream late([](std::string_view) { return true; });
  late.stop_taking();
  EXPECT_EQ(envelope_text(vt::state::CommandResult(verbatim_answer(200000))), held);
  EXPECT_FALSE(late.started());
}

class DeliverCall : public ::testing::Test {
 protected:
  void SetUp() override { state_ = vt::app::setup_app_state(dir_.path()); }
  void TearDown() override { state_.reset(); }

  std::vector<vt::state::CommandResult> call(BridgeCall c) {
    std::vector<vt::state::CommandResult> answers;
    deliver_call(*state_, std::move(c),
                 [&answers](vt::state::CommandResult r) { answers.push_back(std::move(r)); });
    return answers;
  }

  vt::testing::TempDir dir_{"veltrane-bridge-"};
  std::unique_ptr<vt::state::AppState> state_;
};

TEST_F(DeliverCall, UnknownNamesAreAnsweredOnceWithTheNameAsSent) {
  for (const char* name : {"nope", "Run_sim", "app_info ", ""}) {
    SCOPED_TRACE(name);
    auto answers = call({name, nlohmann::json::object()});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_FALSE(answers[0].ok());
    EXPECT_EQ(answers[0].error(), std::string("Command ") + name + " not found");
  }
}

TEST_F(DeliverCall, SynchronousCommandsAnswerOnceBeforeReturning) {
  auto answers = call({"app_info", nlohmann::json::object()});
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].ok()) << answers[0].error();
  EXPECT_EQ((*answers[0])["version"], "1.0.1");

  auto bad = call({"create_cell", nlohmann::json::object()});
  ASSERT_EQ(bad.size(), 1u);
  ASSERT_FALSE(bad[0].ok());
  EXPECT_EQ(bad[0].error(),
            "invalid args `library` for command `create_cell`: command create_cell missing "
            "required key library");
}

TEST_F(DeliverCall, TaskCommandsAnswerOnceFromTheirWorker) {
  std::promise<vt::state::CommandResult> answered;
  auto result = answered.get_future();
  // `captcha` without `server` fails its decoding inside the task, after delivery returned.
  deliver_call(*state_, {"captcha", nlohmann::json::object()},
               [&answered](vt::state::CommandResult r) { answered.set_value(std::move(r)); });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = result.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `server` for command `captcha`: command captcha missing required key "
            "server");
}

TEST_F(DeliverCall, LayoutTextIsDecodedAsTheParsedValueWouldBe) {
  const std::string body =
      R"({"cmd":"check_layout","args":{"layout":{"shapes":[{"id":"a","layer":"M1","w":0.1,"h":1},
       {"id":"b","layer":"m1","x":0.2,"w":1,"h":1,"zz":[1,{"q":null}]}],"ports":[{"name":"p"}]}}})";
  auto kept = parse_bridge_call(body);
  ASSERT_TRUE(kept.ok()) << kept.error();
  ASSERT_EQ(kept->texts.size(), 1u);
  auto by_text = call(std::move(*kept));
  auto whole = vt::json::parse(body);
  auto by_value = call({"check_layout", (*whole)["args"]});
  ASSERT_EQ(by_text.size(), 1u);
  ASSERT_EQ(by_value.size(), 1u);
  ASSERT_TRUE(by_text[0].ok()) << by_text[0].error();
  EXPECT_EQ(envelope_text(by_text[0]), envelope_text(by_value[0]));
  EXPECT_NE(envelope_text(by_text[0]).find(R"("shapes":["a","b"])"), std::string::npos);

  // A fault of the layout is answered as from the parsed value, smallest key first.
  auto bad = parse_bridge_call(
      R"({"cmd":"check_layout","args":{"layout":{"shapes":[{"x":"a","h":"b","layer":1}]}}})");
  ASSERT_TRUE(bad.ok());
  auto answers = call(std::move(*bad));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0].ok());
  EXPECT_EQ(answers[0].error(), "版图数据错误: invalid type: string \"b\", expected f64");
}
