// gen_netlist, convert_netlist and run_ade through the dispatcher: arguments, answers, errors
// and the one activity line of a batch.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>

#include "base/json.h"
#include "src/app/dispatcher.h"
#include "src/app/state.h"
#include "src/commands/circuit.h"
#include "tests/harness/harness.h"
#include "tests/unit/demo_netlist.h"

namespace vt {
namespace {

using Json = nlohmann::json;

using vt::testing::TempDir;

// Drives the schematic commands against a fresh application state and compares whole answers and
// error texts. The fixture builds that state in a temporary directory with a fixed clock; call()
// sends a command by name and waits for its answer, and recent() reads back the activity list the
// command may have added to. The error tables also fix the order of checks: missing or mistyped
// arguments are reported by the dispatcher, and malformed contents by the command's own decoder.
// The last test feeds a generated netlist straight into the simulator, so it covers the path from
// drawing to voltages.
const std::string kDemo = kDemoNetlist;

class SchematicCommands : public ::testing::Test {
 protected:
  // The clock can be replaced only once the state exists. Fixing it at 1700000000 makes the
  // timestamp in front of each activity line predictable.
  void SetUp() override {
    state_ = app::setup_app_state(dir_.path());
    state::set_clock(*state_, [] { return std::int64_t{1700000000}; });
  }
  // Through the dispatcher, as the pages call it; these commands answer before it returns.
  state::CommandResult call(const std::string& name, Json args) {
    // The callback captures this local promise by reference, so it must have run before call()
    // returns; waiting on the future ensures that.
    std::promise<state::CommandResult> done;
    auto answer = done.get_future();
    const bool handled =
        app::dispatch_command(*state_, name, std::move(args),
                              [&](state::CommandResult r) { done.set_value(std::move(r)); });
    EXPECT_TRUE(handled) << name;
    // An unknown name leaves the promise unset, and waiting on the future would then block for
    // good.
    if (!handled) return Err("not a command");
    return answer.get();
  }
  std::vector<std::string> recent() {
    // Returns a copy taken under the store's mutex, so tests can compare it after the lock is
    // gone.
    std::lock_guard<std::mutex> lock(state_->store_mutex);
    return state_->store.settings.recent;
  }
  // Declared before state_ on purpose: members are destroyed in reverse order, so the state goes
  // first, while its directory still exists.
  TempDir dir_;
  std::unique_ptr<state::AppState> state_;
};

TEST_F(SchematicCommands, GenNetlist) {
  auto ok = call("gen_netlist", {{"schematic", Json::parse(R"j({"name": "t",
      "components": [{"id": "r", "kind": "R", "value": "1k"}, {"id": "g", "kind": "GND"}],
      "wires": [["r:2", "g:p"]]})j")}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The wire joins r:2 to ground, which makes that net 0, and the unconnected r:1 receives the
  // generated name n1. The resistor has no name, so its id supplies Rr, and with no analyses given
  // the netlist gets .op.
  EXPECT_EQ(json::write_compact(*ok),
            R"({"netlist":"* Veltrane 网表 —— t (2 元件, 1 连线)\nRr n1 0 1k\n.op\n.end\n",)"
            R"("ok":true,"pins":[["r:1","n1"],["r:2","0"],["g:p","0"]]})");

  struct Case {
    const char* name;
    Json args;
    const char* want;
  };
  const Case cases[] = {
      {"missing", Json::object(),
       "invalid args `schematic` for command `gen_netlist`: command gen_netlist missing required "
       "key schematic"},
      {"null passes the dispatcher, fails the decoder",
       {{"schematic", nullptr}},
       "原理图数据格式错误: invalid type: null, expected struct Sch"},
      {"empty", {{"schematic", Json::object()}}, "原理图为空"},
      {"unsupported",
       {{"schematic", Json::parse(R"j({"components": [{"id": "x", "kind": "vcvs"}]})j")}},
       "不支持的元件类型: VCVS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = call("gen_netlist", c.args);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
  // Covers the successful call at the top as well as the refusals: generating a netlist adds no
  // activity line.
  EXPECT_TRUE(recent().empty());
}

TEST_F(SchematicCommands, ConvertNetlist) {
  // Mixed case and CRLF endings are deliberate: the answer must carry the dialect in lower case
  // and plain newlines.
  auto got = call("convert_netlist", {{"src", "R1 a 0 1k\r\n.end\r\n"}, {"dialect", "Spectre"}});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(json::write_compact(*got),
            R"({"dialect":"spectre","netlist":"* Veltrane → Spectre 兼容导出\nsimulator )"
            R"(lang=spice\nR1 a 0 1k\n.end\n","ok":true})");

  // Two things are wrong here, the absent src and the numeric dialect; src is reported because it
  // is checked first. The next call supplies an empty src, which counts as present, and so reaches
  // the dialect error.
  auto missing = call("convert_netlist", {{"dialect", 5}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `src` for command `convert_netlist`: command convert_netlist missing "
            "required key src");
  auto wrong = call("convert_netlist", {{"src", ""}, {"dialect", 5}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(),
            "invalid args `dialect` for command `convert_netlist`: invalid type: integer `5`, "
            "expected a string");
}

TEST_F(SchematicCommands, RunAde) {
  // Two values of RD times two corners make four runs. The corners turn fastest: runs 0 and 1 are
  // RD = 1000 at TT and FF, runs 2 and 3 are RD = 2000. The lower-case tt must come back as TT.
  auto got = call("run_ade", {{"netlist", kDemo},
                              {"sweeps", {{{"param", "RD"}, {"values", {1000, 2000}}}}},
                              {"corners", {"tt", "FF"}},
                              {"analyses", {"op"}}});
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ((*got)["ok"], true);
  const Json& results = (*got)["results"];
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["corner"], "TT");
  EXPECT_EQ(results[1]["corner"], "FF");
  EXPECT_EQ(results[2]["params"], Json::parse(R"([["RD", 2000.0]])"));
  EXPECT_EQ(results[3]["analysis_kinds"], Json::parse(R"(["op"])"));
  EXPECT_TRUE(results[3]["error"].is_null());
  // One line for the whole batch, with the number of runs in it, not one line per run.
  EXPECT_EQ(recent(), std::vector<std::string>{"1700000000|ADE 批量仿真：4 个工况"});
}

TEST_F(SchematicCommands, RunAdeErrors) {
  struct Case {
    const char* name;
    Json args;
    const char* want;
  };
  // Several rows hold more than one mistake in order to fix which is reported. The second lacks
  // analyses too, yet the type of corners is named, and the last has two unknown names, nmos.tox
  // and C9, of which the earlier one is given.
  const Case cases[] = {
      {"nothing: netlist reported first", Json::object(),
       "invalid args `netlist` for command `run_ade`: command run_ade missing required key "
       "netlist"},
      {"corners not a list",
       {{"netlist", kDemo}, {"sweeps", Json::array()}, {"corners", "TT"}},
       "invalid args `corners` for command `run_ade`: invalid type: string \"TT\", expected a "
       "sequence"},
      {"analyses missing",
       {{"netlist", kDemo}, {"sweeps", Json::array()}, {"corners", Json::array()}},
       "invalid args `analyses` for command `run_ade`: command run_ade missing required key "
       "analyses"},
      {"sweep without values",
       {{"netlist", kDemo},
        {"sweeps", {{{"param", "RD"}}}},
        {"corners", Json::array()},
        {"analyses", Json::array()}},
       "扫描配置错误: missing field `values`"},
      {"sweeps null",
       {{"netlist", kDemo},
        {"sweeps", nullptr},
        {"corners", Json::array()},
        {"analyses", Json::array()}},
       "扫描配置错误: invalid type: null, expected a sequence"},
      // The sweep page's old default: the demo's resistor is RD, so every point would run
      // the same circuit.
      {"sweep of a name the netlist does not hold",
       {{"netlist", kDemo},
        {"sweeps", {{{"param", "R1"}, {"values", {1000, 2000}}}}},
        {"corners", Json::array()},
        {"analyses", Json::array()}},
       "扫描参数 R1 不在网表中"},
      {"the first such sweep is named",
       {{"netlist", kDemo},
        {"sweeps",
         {{{"param", "RD"}, {"values", {1000}}},
          {{"param", "nmos.tox"}, {"values", {1e-9}}},
          {{"param", "C9"}, {"values", {1e-12}}}}},
        {"corners", Json::array()},
        {"analyses", {"op"}}},
       "扫描参数 nmos.tox 不在网表中"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = call("run_ade", c.args);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
  // A batch refused before it starts must leave no trace in the activity list.
  EXPECT_TRUE(recent().empty());
}

TEST_F(SchematicCommands, RunSimLogStartsWithTheParserNotes) {
  // Each statement carries something the parser ignores: m on R1, ad on M1, tox in the model, and
  // 1n with uic on .tran. The notes are expected grouped as elements, models, then analyses.
  auto got = call("run_sim", {{"netlist",
                               "V1 in 0 dc 1\nR1 in out 1k m=2\nM1 out in 0 0 nch W=1u ad=1p\n"
                               ".model nch nmos vto=0.6 tox=9n\n.tran 1n 5n 0 1n uic\n.op\n"}});
  ASSERT_TRUE(got.ok()) << got.error();
  // The notes come first, then one line per analysis.
  // The answer is compact text written ahead (a verbatim value).
  const Json answer = Json::parse(vt::app::answer_text(*got));
  const Json& log = answer["log"];
  // Four notes plus one line each for .tran and .op. The .tran line at index 4 is counted but its
  // text is not compared.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(Json(std::vector<Json>(log.begin(), log.begin() + 4)),
            Json::parse(R"j(["元件 R1: 忽略未知参数 m", "元件 M1: 忽略未知参数 ad",
                "模型 nch: 忽略未知参数 tox", "分析 .tran: 忽略参数 1n, uic"])j"));
  EXPECT_EQ(log[5], "工作点分析完成");
}

TEST_F(SchematicCommands, RunAdeCountsFailedRuns) {
  // No sweeps still means one point, so two corners give two runs. A run that fails puts its error
  // in its own row while the command itself succeeds, and failed runs count in the activity line.
  auto got = call("run_ade", {{"netlist", "* nothing\n.end"},
                              {"sweeps", Json::array()},
                              {"corners", {"TT", "SS"}},
                              {"analyses", Json::array()}});
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ((*got)["results"].size(), 2u);
  EXPECT_EQ((*got)["results"][1]["error"], "网表中没有任何元件");
  EXPECT_EQ((*got)["results"][1]["params"], Json::array());
  EXPECT_EQ(recent(), std::vector<std::string>{"1700000000|ADE 批量仿真：2 个工况"});
}

// The palette's vcvs: an E part of gain 10 driven by the middle of a divider is netlisted with
// its four nets and simulates to ten times the divider's voltage.
TEST_F(SchematicCommands, VcvsPartAmplifiesTheDivider) {
  auto gen = call("gen_netlist", {{"schematic", Json::parse(R"j({"name": "e",
      "components": [{"id": "v1", "kind": "V", "name": "V1", "value": "1"},
        {"id": "r1", "kind": "R", "name": "R1", "value": "3k"},
        {"id": "r2", "kind": "R", "name": "R2", "value": "1k"},
        {"id": "e1", "kind": "E", "name": "E1", "value": "10"},
        {"id": "rl", "kind": "R", "name": "RL", "value": "1k"},
        {"id": "g", "kind": "GND", "name": "GND"},
        {"id": "po", "kind": "PORT", "name": "out"}, {"id": "pm", "kind": "PORT", "name": "mid"}],
      "wires": [["v1:p", "r1:1"], ["r1:2", "r2:1"], ["r2:2", "g:p"], ["v1:n", "g:p"],
        ["pm:p", "r1:2"], ["e1:cp", "pm:p"], ["e1:cn", "g:p"], ["e1:p", "po:p"], ["e1:n", "g:p"],
        ["rl:1", "po:p"], ["rl:2", "g:p"]],
      "analyses": [".op"]})j")}});
  ASSERT_TRUE(gen.ok()) << gen.error();
  const std::string netlist = (*gen)["netlist"].get<std::string>();
  // The output pair comes before the controlling pair, then the gain. The PORT parts give the nets
  // their names, out and mid, which the lookup below relies on.
  EXPECT_NE(netlist.find("\nE1 out 0 mid 0 10\n"), std::string::npos) << netlist;

  auto sim = commands::run_sim(*state_, netlist);
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Both start at 0, so a missing row shows up as a wrong voltage. The check on mid matters for
  // this reason: if both rows were absent, out = 10·mid would hold as 0 = 0.
  double mid = 0, out = 0;
  const Json answer = Json::parse(app::answer_text(*sim));
  for (const Json& row : answer["results"][0]["op"]) {
    if (row[0] == "V(mid)") mid = row[1].get<double>();
    if (row[0] == "V(out)") out = row[1].get<double>();
  }
  // The divider gives 1 V · 1k/(3k + 1k) = 0.25 V, as the controlling pins draw no current, and
  // the gain of 10 makes the output 2.5 V.
  EXPECT_NEAR(mid, 0.25, 1e-9);
  EXPECT_NEAR(out, 10 * mid, 1e-8);
}

}  // namespace
}  // namespace vt
