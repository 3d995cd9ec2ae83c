// The RF commands through the dispatcher: argument decoding and its texts, the prefixes of the
// decoders' errors, and the one activity line of a co-simulation.

#include <gtest/gtest.h>

#include <mutex>

#include "app_test_support.h"
#include "base/json.h"

namespace vt {
namespace {

using Json = nlohmann::json;

// Each test gets its own application state over its own temporary directory and sends commands by
// name with JSON arguments, as a front end would. Tests then check the JSON answer or the exact
// error text, and read the activity list to see whether a command left a trace. The leading :: on
// the base class matters: inside vt, a plain testing names the project's own helper namespace, not
// GoogleTest.
class RfCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = app::setup_app_state(dir_.path());
    // The activity line starts with the clock value, so the clock is pinned to make the whole line
    // comparable as text.
    state::set_clock(*state_, [] { return std::int64_t{1700000000}; });
  }
  state::CommandResult call(const std::string& name, Json args) {
    // The qualified name is required, since an unqualified call would find this member function
    // again.
    return testing::call(*state_, name, std::move(args));
  }
  // Returns a copy taken under the store mutex, so callers can compare the list after the lock is
  // released.
  std::vector<std::string> recent() {
    std::lock_guard<std::mutex> lock(state_->store_mutex);
    return state_->store.settings.recent;
  }
  // Declared before state_ so that it is destroyed after it: the state is torn down while its
  // directory still exists.
  testing::TempDir dir_;
  std::unique_ptr<state::AppState> state_;
};

// The corner is 1 / (2π · 1 kΩ · 159.1549431 nF) = 1000 Hz, and E1 multiplies by 10, which is 20
// dB. The cosim checks of bandwidth, gain and estimated intercept all rest on these two numbers.
const char* kRcGain =
    "* RC low-pass and a x10 gain stage\nV1 in 0 dc 0 ac 1\nR1 in a 1k\nC1 a 0 159.1549431n\n"
    "E1 out 0 a 0 10\nRL out 0 10k\n.op\n.ac dec 20 10 100meg\n.end\n";

// Builds a complete, valid rf_cosim argument object; a test changes or erases one key to isolate
// that argument. The null ic_iip3_dbm asks for the intercept to be estimated from the gain.
Json cosim_args(Json blocks, std::string netlist) {
  return {{"blocks", std::move(blocks)},
          {"netlist", std::move(netlist)},
          {"insert_at", 1},
          {"pin_dbm", -90},
          {"bw_hz", 1e6},
          {"temp_c", 27},
          {"ic_nf_db", 4},
          {"ic_iip3_dbm", nullptr}};
}

TEST_F(RfCommands, AnswersOfThePureCommands) {
  // The spec may be a positional array as well as an object. Position 0 is dout_um and position 5
  // is rsheet_ohm_sq, as the range cases in ErrorTexts show.
  auto ind = call("inductor", {{"spec", {200, 10, 4, 3.5, 2.4e9, 0.008}}});
  // ASSERT rather than EXPECT, because the next line dereferences the result and must not run on a
  // failed one.
  ASSERT_TRUE(ind.ok()) << ind.error();
  EXPECT_NEAR((*ind)["result"]["l_h"].get<double>(), 3.1046e-9, 0.00005e-9);

  auto synth = call("microstrip_synth", {{"z0", 50}, {"h_um", 200}, {"er", 4.4}});
  ASSERT_TRUE(synth.ok()) << synth.error();
  EXPECT_NEAR((*synth)["w_um"].get<double>(), 385.37, 0.005);

  auto analyze = call("microstrip_analyze", {{"w_um", 380},
                                             {"h_um", 200},
                                             {"er", 4.4},
                                             {"tan_d", 0.02},
                                             {"length_mm", 10},
                                             {"freq_hz", 2.4e9}});
  ASSERT_TRUE(analyze.ok()) << analyze.error();
  EXPECT_NEAR((*analyze)["result"]["phase_deg"].get<double>(), -52.58, 0.005);

  auto strip = call("stripline", {{"w_um", 380}, {"b_um", 500}, {"t_um", 35}, {"er", 4.4}});
  ASSERT_TRUE(strip.ok()) << strip.error();
  // Wheeler's thick strip: Cohn's wide-strip form gives 32.97 Ω for this line.
  EXPECT_NEAR((*strip)["z0_ohm"].get<double>(), 32.93, 0.005);

  auto sweep = call("microstrip_sparams", {{"h_um", 200},
                                           {"er", 4.4},
                                           {"tan_d", 0.02},
                                           {"z0_target", 50},
                                           {"zl", 50},
                                           {"length_mm", 10}});
  ASSERT_TRUE(sweep.ok()) << sweep.error();
  // No frequency range is passed, so the 81 points come from the command's own sweep.
  EXPECT_EQ((*sweep)["sparams"].size(), 81u);

  auto filter = call(
      "filter_design",
      {{"kind", "butterworth"}, {"order", 4}, {"ripple_db", 0.5}, {"fcut_hz", 1e9}, {"z0", 50}});
  ASSERT_TRUE(filter.ok()) << filter.error();
  EXPECT_EQ((*filter)["design"]["order"], 4);

  auto chain = call("rf_chain_default", Json::object());
  ASSERT_TRUE(chain.ok()) << chain.error();
  // The default chain is fed back unchanged, which also checks that the blocks one command emits
  // are accepted by another.
  auto cascade =
      call("rf_cascade",
           {{"blocks", (*chain)["blocks"]}, {"pin_dbm", -90}, {"bw_hz", 1e6}, {"temp_c", 27}});
  ASSERT_TRUE(cascade.ok()) << cascade.error();
  EXPECT_NEAR((*cascade)["result"]["total_gain_db"].get<double>(), 64.5, 1e-9);
  // Output power is input power plus total gain: -90 + 64.5 = -25.5 dBm.
  EXPECT_NEAR((*cascade)["result"]["pout_dbm"].get<double>(), -25.5, 1e-9);
  // None of these touches the activity list.
  EXPECT_TRUE(recent().empty());
}

TEST_F(RfCommands, ErrorTexts) {
  // One failing call and the complete text it must return; the comparison is exact, so punctuation
  // and number formatting count too.
  struct Case {
    const char* name;
    const char* command;
    Json args;
    const char* want;
  };
  // The prefix tells which stage refused the input. A missing or mistyped top-level argument gives
  // "invalid args"; a malformed inductor spec or an out-of-range value gives 参数错误; a chain that
  // does not decode gives 链路参数错误. In the braces, {{"gain_db", 1}} becomes a JSON object, not a
  // list holding one block, hence "invalid type: map"; real lists are written with Json::array.
  const Case cases[] = {
      {"inductor without spec", "inductor", Json::object(),
       "invalid args `spec` for command `inductor`: command inductor missing required key spec"},
      {"inductor short array",
       "inductor",
       {{"spec", {200, 10, 4}}},
       "参数错误: invalid length 3, expected struct InductorSpec with 6 elements"},
      {"inductor without turns",
       "inductor",
       {{"spec",
         {{"dout_um", 200},
          {"width_um", 10},
          {"spacing_um", 4},
          {"freq_hz", 1e9},
          {"rsheet_ohm_sq", 0.01}}}},
       "参数错误: missing field `turns`"},
      {"negative order",
       "filter_design",
       {{"kind", "butterworth"}, {"order", -1}, {"ripple_db", 0}, {"fcut_hz", 1e9}, {"z0", 50}},
       "invalid args `order` for command `filter_design`: invalid value: integer `-1`, expected "
       "u64"},
      {"fractional order",
       "filter_design",
       {{"kind", "butterworth"}, {"order", 2.5}, {"ripple_db", 0}, {"fcut_hz", 1e9}, {"z0", 50}},
       "invalid args `order` for command `filter_design`: invalid type: floating point `2.5`, "
       "expected u64"},
      {"text width",
       "stripline",
       {{"w_um", "380"}, {"b_um", 500}, {"t_um", 35}, {"er", 4.4}},
       "invalid args `w_um` for command `stripline`: invalid type: string \"380\", expected f64"},
      {"cascade of an object",
       "rf_cascade",
       {{"blocks", {{"gain_db", 1}}}, {"pin_dbm", -90}, {"bw_hz", 1e6}, {"temp_c", 27}},
       "链路参数错误: invalid type: map, expected a sequence"},
      {"cascade without temperature",
       "rf_cascade",
       {{"blocks", Json::array()}, {"pin_dbm", -90}, {"bw_hz", 1e6}},
       "invalid args `temp_c` for command `rf_cascade`: command rf_cascade missing required key "
       "temp_c"},
      {"inductor negative diameter",
       "inductor",
       {{"spec", {-200, 10, 4, 3.5, 2.4e9, 0.008}}},
       "参数错误: `dout_um` 须大于 0，收到 -200"},
      {"microstrip target negative",
       "microstrip_synth",
       {{"z0", -50}, {"h_um", 200}, {"er", 4.4}},
       "参数错误: `z0` 须大于 0，收到 -50"},
      {"cascade bandwidth negative",
       "rf_cascade",
       {{"blocks", Json::array()}, {"pin_dbm", -90}, {"bw_hz", -1}, {"temp_c", 27}},
       "参数错误: `bw_hz` 须大于 0，收到 -1"},
      {"cascade noise figure below 0 dB",
       "rf_cascade",
       {{"blocks", Json::array({{{"nf_db", 1}}, {{"gain_db", 18}, {"nf_db", -3}}})},
        {"pin_dbm", -90},
        {"bw_hz", 1e6},
        {"temp_c", 27}},
       "参数错误: `blocks[1].nf_db` 须不小于 0，收到 -3"},
      {"inductor negative sheet resistance",
       "inductor",
       {{"spec", {200, 10, 4, 3.5, 2.4e9, -1}}},
       "参数错误: `rsheet_ohm_sq` 须不小于 0，收到 -1"},
      {"filter kind with a typo",
       "filter_design",
       {{"kind", "high-pass"}, {"order", 3}, {"ripple_db", 0.5}, {"fcut_hz", 1e9}, {"z0", 50}},
       "参数错误: `kind` 须是 butterworth、chebyshev、bessel、highpass 之一，收到 \"high-pass\""},
      {"cosim IC noise figure below 0 dB", "rf_cosim",
       [] {
         // A lambda called on the spot lets one key of the valid arguments be altered inside the
         // table initializer.
         Json a = cosim_args(Json::array(), kRcGain);
         a["ic_nf_db"] = -1;
         return a;
       }(),
       "参数错误: `ic_nf_db` 须不小于 0，收到 -1"},
      {"cosim bad chain", "rf_cosim", cosim_args(Json::array({7}), kRcGain),
       "链路参数错误: invalid type: integer `7`, expected struct RfBlock"},
      {"cosim without ac", "rf_cosim",
       cosim_args(Json::array(), "V1 a 0 dc 1\nR1 a 0 1k\n.op\n.tran 1u 10u\n.end\n"),
       "网表缺少 .ac 分析，无法做 IC 级协同仿真"},
      {"cosim negative insert", "rf_cosim",
       [] {
         Json a = cosim_args(Json::array(), kRcGain);
         a["insert_at"] = -1;
         return a;
       }(),
       "invalid args `insert_at` for command `rf_cosim`: invalid value: integer `-1`, expected "
       "u64"},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message, as all cases share the same assertion lines.
    SCOPED_TRACE(c.name);
    auto got = call(c.command, c.args);
    // An unexpected success ends the whole test here, before error() is read from a result that
    // has none.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
  // Failures leave no activity line.
  EXPECT_TRUE(recent().empty());
}

TEST_F(RfCommands, CosimRecordsOneActivityLine) {
  auto chain = call("rf_chain_default", Json::object());
  ASSERT_TRUE(chain.ok());
  // insert_at is 1, so the IC lands between the first and second blocks of the default chain.
  auto r = call("rf_cosim", cosim_args((*chain)["blocks"], kRcGain));
  ASSERT_TRUE(r.ok()) << r.error();
  // A reference into r, which has to stay alive until the last comparison below.
  const Json& res = (*r)["result"];
  EXPECT_EQ(res["ic"]["node"], "V(out)");
  // The 1 % tolerance leaves room for finding the corner from a sweep of 20 points per decade.
  EXPECT_NEAR(res["ic"]["bw_hz"].get<double>(), 1000.0, 10.0);
  // The estimate is the IC gain in dB minus 10, so about 20 - 10 = 10 dBm here.
  EXPECT_NEAR(res["ic_iip3_dbm"].get<double>(), res["ic"]["gain_db"].get<double>() - 10, 1e-12);
  // Six default blocks plus the inserted IC; the run without the IC keeps the six.
  EXPECT_EQ(res["system"]["stages"].size(), 7u);
  EXPECT_EQ(res["system"]["stages"][1]["name"], "IC:V(out)");
  EXPECT_EQ(res["system_without_ic"]["stages"].size(), 6u);
  EXPECT_EQ(recent(), (std::vector<std::string>{"1700000000|RF/IC 协同仿真：IC 增益 20.00 dB"}));

  // A given intercept is used as it is.
  Json args = cosim_args(Json::array(), kRcGain);
  // The chain is empty while insert_at is still 1, so a position past the end of the chain is
  // accepted.
  args["ic_iip3_dbm"] = 3.5;
  auto given = call("rf_cosim", args);
  ASSERT_TRUE(given.ok()) << given.error();
  EXPECT_EQ((*given)["result"]["ic_iip3_dbm"], 3.5);
  // An absent intercept is estimated like a null one.
  Json absent = cosim_args(Json::array(), kRcGain);
  absent.erase("ic_iip3_dbm");
  auto estimated = call("rf_cosim", absent);
  ASSERT_TRUE(estimated.ok()) << estimated.error();
  // The first run used the default chain and this one an empty chain, so equality also shows that
  // the estimate does not depend on the blocks.
  EXPECT_EQ((*estimated)["result"]["ic_iip3_dbm"], res["ic_iip3_dbm"]);
  // One line per successful run. The clock and netlist are the same each time, so repeated lines
  // are kept rather than merged.
  EXPECT_EQ(recent().size(), 3u);
}

}  // namespace
}  // namespace vt
