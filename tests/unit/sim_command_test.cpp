// The run_sim command: its answer form, its activity line and its errors.

#include <cmath>
#include <filesystem>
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
  // Many short traces, as an AC sweep of a large circuit has: written in parallel in runs of
  // traces that must join in order; some real, some complex, of odd numbers among them.
  sim::SimOutput many_traces;
  many_traces.results.push_back({"ac", "freq", {1e3, 1e4}, {}, {}, {}});
  for (int t = 0; t < 9001; ++t) {
    sim::Trace trace{"V(t" + std::to_string(t) + ")", {}, {}, "V"};
    for (int k = 0; k < 7 + t % 5; ++k) {
      const double x =
          (t % 11 == 0 && k == 2) ? -0.0 : std::ldexp(1.0 + (t * 7 + k) % 13, t % 70 - 35);
      trace.re.push_back(t % 97 == 0 ? nan : x);
      if (t % 3) trace.im.push_back(-x / 3);
    }
    many_traces.results[0].traces.push_back(std::move(trace));
  }
  // Many results of some thousands of numbers each, as many AC cards give: the traces of the
  // results after one are formatted with its own and must come out in their places, also
  // past results without traces and with real ones among them.
  sim::SimOutput many_results;
  for (int i = 0; i < 14; ++i) {
    const bool real = i % 4 == 3;
    many_results.results.push_back({real ? "tran" : "ac", "freq", {1.0 * i}, {}, {}, {}});
    const int traces = i % 5 == 2 ? 0 : 3 + i % 3;
    for (int t = 0; t < traces; ++t) {
      sim::Trace trace{"V(r" + std::to_string(i) + "_" + std::to_string(t) + ")", {}, {}, "V"};
      for (int k = 0; k < 1500 + 300 * i; ++k) {
        trace.re.push_back(std::ldexp(std::cos(k * 0.01 + t), (k + i) % 90 - 45));
        if (!real) trace.im.push_back(k % 13 == 0 ? nan : -std::sin(k * 0.02 + i) * 1e-7);
      }
      many_results.results.back().traces.push_back(std::move(trace));
    }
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
      {"nothing", nothing},           {"non-finite and odd numbers", odd_numbers},
      {"pairs and logs", pairs},      {"empty traces", empty_traces},
      {"several chunks", large},      {"demo netlist", *simulated},
      {"real traces", real_traces},   {"many short traces", many_traces},
      {"many results", many_results},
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

// A transient beyond the budget keeps its leading points in an unnamed file in the cache and
// answers the same text as one held in memory, whatever the block size.
TEST(SimOutputAnswer, SpilledTransientAnswersTheSameText) {
  const std::string deck =
      "* rc\nV1 a 0 pulse(0 1 1n 1n 1n 5n 20n)\nR1 a b 1k\nC1 b 0 1p\nR2 b c 2k\nC2 c 0 2p\n"
      "L1 c d 1u\nR3 d 0 500\n.tran 0.1n 30n\n.end\n";
  auto parsed = netlist::parse_netlist(deck, {});
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  auto held = sim::simulate(*parsed);
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE(held->spills.empty());
  const std::string want = app::answer_text(sim_output_answer(*held));
  const std::string want_tree = app::answer_text(sim_output_json(*held));
  ASSERT_EQ(want, want_tree);
  // 301 points of 6 traces (4 nodes, the currents of V1 and L1): 48 bytes a point.
  const std::size_t point = 6 * sizeof(double);
  const struct {
    const char* name;
    std::size_t budget;
    std::size_t block;
  } cases[] = {
      {"less than one point", 1, 1},
      {"a block that divides the points", 7 * point, 7},  // 301 = 43 blocks of 7, nothing left
      {"a remainder in memory", 64 * point + 3, 64},
      {"one point short of all", 300 * point, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::testing::TempDir cache;
    sim::SpillOptions spill{cache.path().string(), c.budget};
    auto out = sim::simulate(*parsed, &spill);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ(out->spills.size(), 1u);
    const sim::TraceSpill* file = sim::result_spill(*out, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->block(), c.block);
    EXPECT_EQ(file->blocks() * c.block + out->results[0].traces[0].re.size(), 301u);
    EXPECT_LE(out->results[0].traces[0].re.capacity(), c.block);
    // Said in the log before the card's own line, which is then the only difference.
    const std::string said = "瞬态：轨迹超出内存预算（" + std::to_string(c.budget >> 20) +
                             " MiB），超出部分暂存到缓存文件";
    ASSERT_EQ(out->log.size(), held->log.size() + 1);
    EXPECT_EQ(out->log[out->log.size() - 2], said);
    EXPECT_EQ(out->results[0].metrics, held->results[0].metrics);
    out->log.erase(out->log.end() - 2);
    EXPECT_EQ(app::answer_text(sim_output_json(*out)), want);
    EXPECT_EQ(app::answer_text(sim_output_answer(*out)), want);
    // The file has no name: nothing is left in the cache, during the run or after it.
    EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
  }
  // Within the budget nothing is spilled.
  vt::testing::TempDir cache;
  sim::SpillOptions roomy{cache.path().string(), 301 * point};
  auto out = sim::simulate(*parsed, &roomy);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->spills.empty());
  EXPECT_EQ(out->log, held->log);
  // Several cards: each transient has its own file, at its result's index.
  auto cards = netlist::parse_netlist(
      deck.substr(0, deck.find(".tran")) + ".op\n.tran 0.1n 30n\n.tran 0.2n 30n\n.end\n", {});
  ASSERT_TRUE(cards.ok()) << cards.error();
  auto cards_held = sim::simulate(*cards);
  ASSERT_TRUE(cards_held.ok()) << cards_held.error();
  sim::SpillOptions small{cache.path().string(), 10 * point};
  auto cards_spilled = sim::simulate(*cards, &small);
  ASSERT_TRUE(cards_spilled.ok()) << cards_spilled.error();
  ASSERT_EQ(cards_spilled->spills.size(), 3u);
  EXPECT_EQ(sim::result_spill(*cards_spilled, 0), nullptr);
  EXPECT_NE(sim::result_spill(*cards_spilled, 1), nullptr);
  EXPECT_NE(sim::result_spill(*cards_spilled, 2), nullptr);
  for (std::size_t k = cards_spilled->log.size(); k-- > 0;) {
    if (cards_spilled->log[k].rfind("瞬态：轨迹超出内存预算", 0) == 0) {
      cards_spilled->log.erase(cards_spilled->log.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  EXPECT_EQ(app::answer_text(sim_output_answer(*cards_spilled)),
            app::answer_text(sim_output_answer(*cards_held)));
  // A cache that cannot take a file fails the run by name rather than losing traces.
  sim::SpillOptions missing{(cache.path() / "no" / "such").string(), 1};
  auto refused = sim::simulate(*parsed, &missing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("无法创建轨迹暂存文件: ", 0), 0u) << refused.error();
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
