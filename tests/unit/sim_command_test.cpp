// The run_sim command: its answer form, its activity line and its errors.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eda/netlist/netlist.h"
#include "src/app/state.h"
#include "src/commands/circuit.h"
#include "tests/unit/app_test_support.h"

namespace vt::commands {
namespace {

using Json = nlohmann::json;

class RunSim : public ::testing::Test {
 protected:
  void SetUp() override { state_ = app::setup_app_state(dir_.path()); }
  const std::vector<std::string>& recent() { return state_->store.settings.recent; }
  vt::testing::TempDir dir_;
  std::unique_ptr<state::AppState> state_;
};

// The answer is compact text written ahead (a verbatim value); the tree it reads back as.
Json tree(const state::CommandResult& r) { return Json::parse(app::answer_text(*r)); }

TEST_F(RunSim, DemoNetlistAnswersThreeResultsAndOneActivityLine) {
  std::string demo = vt::testing::read_text(VT_SIM_FIXTURES "/demo.cir");
  std::size_t before = recent().size();
  auto r = vt::testing::call(*state_, "run_sim", {{"netlist", demo}});
  ASSERT_TRUE(r.ok()) << r.error();
  const Json a = tree(r);
  EXPECT_FALSE(a.contains("ok"));
  EXPECT_EQ(a["log"],
            Json({"工作点分析完成", ".ac 扫描完成（161 点）", ".dc 扫描 VIN 完成（19 点）"}));
  ASSERT_EQ(a["results"].size(), 3u);
  EXPECT_EQ(a["results"][0]["kind"], "op");
  EXPECT_EQ(a["results"][1]["kind"], "ac");
  EXPECT_EQ(a["results"][2]["kind"], "dc");
  EXPECT_EQ(a["results"][2]["sweep_name"], "VIN");
  const Json& op = a["results"][0];
  EXPECT_EQ(op["sweep"], Json::array());
  EXPECT_EQ(op["sweep_name"], "");
  EXPECT_EQ(op["traces"][0],
            Json({{"im", {0.0}}, {"name", "V(vdd)"}, {"re", {1.8}}, {"unit", "V"}}));
  EXPECT_EQ(op["op"][3][0], "I(VDD)");
  EXPECT_EQ(op["metrics"][0][0], "P(VDD)");
  EXPECT_EQ(op["metrics"][2][0], "总功耗(W)");
  ASSERT_EQ(recent().size(), before + 1);
  const std::string& line = recent().front();
  EXPECT_EQ(line.substr(line.find('|') + 1), "仿真完成（3 个分析）");
  // Keys in byte order in every object of the answer text.
  std::string text = app::answer_text(*r);
  EXPECT_LT(text.find("\"log\""), text.find("\"results\""));
  EXPECT_LT(text.find("\"kind\""), text.find("\"metrics\""));
  EXPECT_LT(text.find("\"sweep\""), text.find("\"sweep_name\""));
}

TEST_F(RunSim, ImplicitOperatingPointCountsOne) {
  auto r = vt::testing::call(*state_, "run_sim", {{"netlist", "V1 a 0 1\nR1 a 0 1k\n"}});
  ASSERT_TRUE(r.ok()) << r.error();
  const Json a = tree(r);
  EXPECT_EQ(a["log"], Json::array());
  ASSERT_EQ(a["results"].size(), 1u);
  EXPECT_EQ(a["results"][0]["metrics"], Json::array());
  const std::string& line = recent().front();
  EXPECT_EQ(line.substr(line.find('|') + 1), "仿真完成（1 个分析）");
}

TEST_F(RunSim, NonFiniteValuesBecomeNull) {
  // 1e200 V across 1 ohm: the current is finite, the power overflows to infinity.
  auto r = vt::testing::call(*state_, "run_sim", {{"netlist", "V1 a 0 1e200\nR1 a 0 1\n.op\n"}});
  ASSERT_TRUE(r.ok()) << r.error();
  const Json a = tree(r);
  const Json& m = a["results"][0]["metrics"];
  EXPECT_EQ(m[0], Json({"P(V1)", nullptr}));
  EXPECT_EQ(m[1], Json({"总功耗(W)", nullptr}));
  EXPECT_EQ(a["results"][0]["op"][0][1], 1e200);
  EXPECT_NE(app::answer_text(*r).find("[\"P(V1)\",null]"), std::string::npos);
}

// The text written record by record is the tree writer's text, byte for byte.
TEST(SimOutputAnswer, WritesTheTreeWritersText) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const sim::SimOutput nothing;
  sim::SimOutput odd_numbers;
  odd_numbers.results.push_back({"tran",
                                 "time",
                                 {0.0, -0.0, 1e-7, 1.5e21, 1e16, 0.1, 123456789012345.6, -2.5e-308},
                                 {},
                                 {},
                                 {}});
  odd_numbers.results[0].traces.push_back(
      {"V(a)",
       {nan, inf, -inf, 4.0, 1e-5, 9.99999e-6, 5e-324, -1.7976931348623157e308},
       {0, 0, 0, 0, 0, 0, 0, 0},
       "V"});
  sim::SimOutput pairs;
  pairs.log = {"工作点分析完成", "tab\there \"quoted\" back\\slash \x01 ctrl", "bad \xff byte"};
  pairs.results.push_back({"op", "", {}, {}, {{"V(a)", 1.0}, {"I(V1)", nan}}, {{"P(V1)", -inf}}});
  pairs.results.push_back(
      {"dc", "V\"1", {1, 2}, {{"I(V1)", {}, {}, "A"}}, {}, {{"总功耗(W)", 0.5}}});
  sim::SimOutput empty_traces;
  empty_traces.results.push_back(
      {"ac", "freq", {}, {{"V(x)", {}, {}, "V"}, {"V(y)", {}, {}, "V"}}, {}, {}});
  // More than one chunk of text, so that it is moved out of the builder as it goes.
  sim::SimOutput large;
  large.results.push_back({"tran", "time", {}, {}, {}, {}});
  for (int k = 0; k < 200000; ++k) large.results[0].sweep.push_back(k * 1.25e-9);
  for (int t = 0; t < 3; ++t) {
    sim::Trace trace{"V(n" + std::to_string(t) + ")", {}, {}, "V"};
    for (int k = 0; k < 200000; ++k) {
      trace.re.push_back(std::sin(k * 0.001 + t) / 3);
      trace.im.push_back(k % 7 == 0 ? nan : 0.0);
    }
    large.results[0].traces.push_back(std::move(trace));
  }
  // A real analysis stores no imaginary part; its zeros are written all the same.
  sim::SimOutput real_traces;
  real_traces.results.push_back({"tran", "time", {0, 1e-9, 2e-9}, {}, {}, {}});
  real_traces.results[0].traces.push_back({"V(a)", {1.0, -0.5, nan}, {}, "V"});
  const std::string demo = vt::testing::read_text(VT_SIM_FIXTURES "/demo.cir");
  auto parsed = netlist::parse_netlist(demo, {});
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  auto simulated = sim::simulate(*parsed);
  ASSERT_TRUE(simulated.ok()) << simulated.error();

  const struct {
    const char* name;
    const sim::SimOutput& out;
  } cases[] = {
      {"nothing", nothing},         {"non-finite and odd numbers", odd_numbers},
      {"pairs and logs", pairs},    {"empty traces", empty_traces},
      {"several chunks", large},    {"demo netlist", *simulated},
      {"real traces", real_traces},
  };
  const std::string real_text = app::answer_text(sim_output_answer(real_traces));
  EXPECT_NE(real_text.find(R"x({"im":[0.0,0.0,0.0],"name":"V(a)","re":[1.0,-0.5,null])x"),
            std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want = app::answer_text(sim_output_json(c.out));
    const Json got = sim_output_answer(c.out);
    ASSERT_TRUE(json::is_verbatim(got));
    EXPECT_EQ(json::verbatim_text(got), want);
    EXPECT_EQ(app::answer_text(got), want);
  }
}

TEST_F(RunSim, ErrorsAreAnsweredUnchangedWithoutActivity) {
  struct Case {
    const char* name;
    Json args;
    const char* want;
  };
  const Case cases[] = {
      {"parse error",
       {{"netlist", "R1 a b"}},
       "第 1 行: R/C/L 需要 两个节点和值 (R1 a b)"
       "（SPICE 网表的第一行常是标题；若是标题，在行首加 * 即成为注释）"},
      {"no element", {{"netlist", "* nothing"}}, "网表中没有任何元件"},
      {"singular",
       {{"netlist", "V1 a 0 1\nV2 a 0 2\n.op"}},
       "矩阵奇异：请检查是否有悬空节点、缺少直流通路或电压源短路"},
      {"limit", {{"netlist", "V1 a 0 1\nR1 a 0 1\n.tran 1n inf"}}, ".tran 步数过多（>2e6）"},
      {"missing argument", Json::object(),
       "invalid args `netlist` for command `run_sim`: command run_sim missing required key "
       "netlist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = recent().size();
    auto r = vt::testing::call(*state_, "run_sim", c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
    EXPECT_EQ(recent().size(), before);
  }
}

}  // namespace
}  // namespace vt::commands
