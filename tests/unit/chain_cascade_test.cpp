// Chain budget: the built-in chain, Friis noise and intercept cascades by hand, the skipping of
// disabled blocks, the floors, and the RfBlock reader's texts.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "eda/chain/chain.h"
#include "eda/chain/chain_json.h"
#include "eda/chain/cosim.h"

namespace vt::chain {
namespace {

// Both convert power ratios, hence the factor 10 and not 20: lin(3) is about 1.995 and db(100) is
// 20. They are inverses for positive ratios; db(0) is minus infinity.
double db(double x) { return 10 * std::log10(x); }
double lin(double d) { return std::pow(10.0, d / 10); }

TEST(Chain, DefaultChainBlocks) {
  Json a = rf_chain_default_answer();
  EXPECT_EQ(a["ok"], true);
  // An ASSERT, because the lines below index into the array and must not run on a shorter one.
  ASSERT_EQ(a["blocks"].size(), 6u);
  // The whole object is compared, so an added, missing or renamed key fails as well as a wrong
  // value.
  EXPECT_EQ(a["blocks"][0], Json({{"name", "Ant+BPF"},
                                  {"kind", "filter"},
                                  {"gain_db", -1.5},
                                  {"nf_db", 1.5},
                                  {"oip3_dbm", 60.0},
                                  {"rl_db", 15.0},
                                  {"enabled", true}}));
  EXPECT_EQ(a["blocks"][2]["name"], "IC (Spectre)");
  EXPECT_EQ(a["blocks"][5]["kind"], "pa");
  // The answer reads back as the same chain.
  auto back = rf_blocks_from_json(a["blocks"]);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), 6u);
  EXPECT_EQ((*back)[3].name, "Mixer");
  EXPECT_EQ((*back)[3].gain_db, 8.0);
}

TEST(Chain, DefaultChainTotals) {
  CascadeResult r = cascade_chain(default_chain(), -90, 1e6, 300.15);
  ASSERT_EQ(r.stages.size(), 6u);
  // Gains add in dB: -1.5 + 18 + 20 + 8 - 2 + 22 = 64.5, which takes the -90 dBm input to -25.5
  // dBm.
  EXPECT_NEAR(r.total_gain_db, 64.5, 1e-9);
  EXPECT_NEAR(r.pout_dbm, -25.5, 1e-9);
  EXPECT_EQ(r.s21_db, r.total_gain_db);
  // The input match comes from the first block alone, as its return loss with the sign turned: 15
  // dB gives -15 dB.
  EXPECT_EQ(r.s11_db, -15.0);
  EXPECT_EQ(r.pin_dbm, -90.0);
  // Friis by hand over the six stages.
  const double g[] = {-1.5, 18, 20, 8, -2, 22}, nf[] = {1.5, 1.1, 3, 8, 2, 5},
               oip3[] = {60, 5, 10, 12, 60, 30};
  // Stage 0 seeds the sums because nothing precedes it. An input intercept is the output intercept
  // less the stage's own gain, here 60 + 1.5 = 61.5 dBm.
  double f = lin(nf[0]), gain = lin(g[0]), inv_iip3 = 1 / lin(oip3[0] - g[0]);
  for (int k = 1; k < 6; ++k) {
    // `gain` must still be the gain ahead of stage k here and in the next line, so it is
    // multiplied last. For k = 1 it is lin(-1.5), about 0.708, and the noise term is (1.288 - 1) /
    // 0.708, about 0.407.
    f += (lin(nf[k]) - 1) / gain;
    inv_iip3 += gain / lin(oip3[k] - g[k]);
    gain *= lin(g[k]);
  }
  EXPECT_NEAR(r.total_nf_db, db(f), 1e-9);
  EXPECT_NEAR(r.total_iip3_dbm, -db(inv_iip3), 1e-9);
  // The output intercept is the input intercept plus the total gain, and the input one is
  // -db(inv_iip3).
  EXPECT_NEAR(r.total_oip3_dbm, 64.5 - db(inv_iip3), 1e-9);
  // k·T·B is in watts; the factor 1000 makes it milliwatts, so db() yields dBm, about -113.8 here.
  // Gain lifts signal and noise alike and drops out of the ratio, leaving input power minus
  // thermal noise minus noise figure.
  EXPECT_NEAR(r.snr_out_db, -90 - (db(1.380649e-23 * 300.15 * 1e6 * 1000) + db(f)), 1e-9);
}

TEST(Chain, TwoStageFriisAndInterceptByHand) {
  // LNA: 15 dB, NF 2 dB, OIP3 20 dBm (IIP3 5 dBm); mixer: 10 dB, NF 10 dB, OIP3 25 dBm.
  std::vector<RfBlock> blocks = {{"LNA", "lna", 15, 2, 20, 12, true},
                                 {"Mixer", "mixer", 10, 10, 25, 9, true}};
  CascadeResult r = cascade_chain(blocks, -80, 2e6, 290);
  ASSERT_EQ(r.stages.size(), 2u);
  // 1.585 + 9 / 31.62 is about 1.870, or 2.72 dB: the 15 dB in front shrinks the mixer's 10 dB
  // noise figure to a small addition.
  double f = 1.5848931924611136 + (10.0 - 1) / 31.622776601683793;  // F1 + (F2 − 1)/G1
  // The mixer's own input intercept is 25 - 10 = 15 dBm, or 31.62 mW, and the gain ahead of it is
  // also 31.62, so its term is exactly 1. The sum 1.316 gives a cumulative intercept of about
  // -1.19 dBm.
  double inv = 1 / 3.1622776601683795 + 31.622776601683793 / 31.622776601683793;  // 1/IIP3
  EXPECT_NEAR(r.stages[0].cum_nf_db, 2.0, 1e-12);
  EXPECT_NEAR(r.stages[0].cum_iip3_dbm, 5.0, 1e-12);
  EXPECT_NEAR(r.stages[1].cum_nf_db, db(f), 1e-12);
  EXPECT_NEAR(r.stages[1].cum_iip3_dbm, -db(inv), 1e-12);
  // The 25 here is the cumulative gain, 15 + 10, not the mixer's OIP3, which happens to have the
  // same value.
  EXPECT_NEAR(r.stages[1].cum_oip3_dbm, 25 - db(inv), 1e-12);
  EXPECT_NEAR(r.stages[1].cum_gain_db, 25.0, 1e-12);
  EXPECT_EQ(r.stages[0].p_out_dbm, -65.0);
  EXPECT_EQ(r.stages[1].p_out_dbm, -55.0);
  double n0 = db(1.380649e-23 * 290 * 2e6 * 1000);
  // The noise floor is referred to the chain's input: thermal noise plus cumulative noise figure,
  // without the gain. That is why the next check subtracts it from the input power and not from
  // p_out_dbm.
  EXPECT_NEAR(r.stages[1].noise_floor_dbm, n0 + db(f), 1e-12);
  EXPECT_NEAR(r.stages[1].snr_db, -80 - n0 - db(f), 1e-12);
  EXPECT_EQ(r.stages[1].name, "Mixer");
  // This field repeats the block's own figure, unlike cum_oip3_dbm, which covers the chain up to
  // this stage.
  EXPECT_EQ(r.stages[1].oip3_dbm, 25.0);
  EXPECT_EQ(r.s11_db, -12.0);
}

TEST(Chain, SingleBlockWorkedExample) {
  // Thermal noise in 1 MHz at 300.15 K is -113.83 dBm. Adding the 3 dB noise figure gives -110.83,
  // and -90 + 110.83 leaves 20.83 dB of SNR. The tolerance of 0.005 matches these two-decimal
  // figures.
  CascadeResult r = cascade_chain({{"A", "amp", 10, 3, 20, 10, true}}, -90, 1e6, 27 + 273.15);
  const CascadeStage& s = r.stages.at(0);
  EXPECT_NEAR(s.noise_floor_dbm - 3.0, -113.83, 0.005);
  EXPECT_NEAR(s.noise_floor_dbm, -110.83, 0.005);
  EXPECT_NEAR(s.snr_db, 20.83, 0.005);
  EXPECT_EQ(s.p_out_dbm, -80.0);
  EXPECT_NEAR(s.cum_iip3_dbm, 10.0, 1e-12);
  EXPECT_NEAR(s.cum_oip3_dbm, 20.0, 1e-12);
}

TEST(Chain, DisabledBlocksAreSkipped) {
  // The first block is off, so a cascade that still read the match from it would give -20 instead
  // of -12, and one that summed the disabled gains would give 42 dB instead of 15.
  std::vector<RfBlock> blocks = {{"off", "filter", -3, 3, 40, 20, false},
                                 {"LNA", "lna", 15, 2, 20, 12, true},
                                 {"off2", "amp", 30, 1, 40, 5, false}};
  CascadeResult r = cascade_chain(blocks, -80, 1e6, 290);
  ASSERT_EQ(r.stages.size(), 1u);
  EXPECT_EQ(r.stages[0].name, "LNA");
  EXPECT_EQ(r.s11_db, -12.0);
  EXPECT_NEAR(r.total_gain_db, 15.0, 1e-12);
}

TEST(Chain, EmptyAndAllDisabledChains) {
  for (const auto& blocks :
       {std::vector<RfBlock>{}, std::vector<RfBlock>{{"x", "amp", 10, 3, 20, 10, false}}}) {
    // Without an enabled block there is no first stage to read, so the totals stay at 0 and the
    // input power passes through as output power. The intercept is reported as 0 too, not as
    // infinity.
    CascadeResult r = cascade_chain(blocks, -70, 1e6, 290);
    EXPECT_TRUE(r.stages.empty());
    EXPECT_EQ(r.total_gain_db, 0.0);
    EXPECT_EQ(r.total_nf_db, 0.0);
    EXPECT_EQ(r.total_iip3_dbm, 0.0);
    EXPECT_EQ(r.snr_out_db, 0.0);
    EXPECT_EQ(r.s11_db, 0.0);
    EXPECT_EQ(r.pin_dbm, -70.0);
    EXPECT_EQ(r.pout_dbm, -70.0);
  }
}

TEST(Chain, BandwidthFloorAndAbsoluteZero) {
  std::vector<RfBlock> one = {{"A", "amp", 10, 3, 20, 10, true}};
  // cascade_chain itself accepts a bandwidth of zero or less and computes as if it were 1 Hz,
  // which keeps the logarithm finite. Exact equality holds because the inputs become identical.
  double at1 = cascade_chain(one, -90, 1, 290).stages[0].noise_floor_dbm;
  EXPECT_EQ(cascade_chain(one, -90, 0, 290).stages[0].noise_floor_dbm, at1);
  EXPECT_EQ(cascade_chain(one, -90, -5e6, 290).stages[0].noise_floor_dbm, at1);

  // The model itself at absolute zero: the noise figures are not finite.
  CascadeResult cold = cascade_chain(one, -90, 1e6, 0.0);
  // At 0 K the thermal noise power is 0 and its logarithm is infinite. Gain does not depend on
  // temperature and stays usable.
  EXPECT_TRUE(std::isinf(cold.stages[0].noise_floor_dbm));
  EXPECT_EQ(cold.stages[0].cum_gain_db, 10.0);
}

// The command refuses what no chain can have, and computes nothing.
TEST(Chain, NonPhysicalConditionsAreRefused) {
  struct Case {
    const char* name;
    double bw_hz, temp_c;
    const char* want;  // nullptr: answered
  };
  const Case cases[] = {
      {"negative bandwidth", -1, 27, "参数错误: `bw_hz` 须大于 0，收到 -1"},
      {"zero bandwidth", 0, 27, "参数错误: `bw_hz` 须大于 0，收到 0"},
      {"absolute zero", 1e6, -273.15, "参数错误: `temp_c` 须大于 -273.15，收到 -273.15"},
      {"below absolute zero", 1e6, -300, "参数错误: `temp_c` 须大于 -273.15，收到 -300"},
      {"just above absolute zero", 1e6, -273, nullptr},
      {"half a hertz", 0.5, 27, nullptr},
  };
  // One valid block, so each refusal below can come only from the bandwidth or the temperature.
  Json blocks = Json::array({{{"gain_db", 10}, {"nf_db", 3}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = rf_cascade_answer(blocks, -90, c.bw_hz, c.temp_c);
    if (c.want == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_TRUE((*got)["result"]["stages"][0]["snr_db"].is_number());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.want);
    }
  }
  // A chain that does not read is reported first.
  auto both = rf_cascade_answer(Json::object(), -90, -1, 27);
  // The bandwidth of -1 is wrong as well, so this pins the order of the two checks.
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), "链路参数错误: invalid type: map, expected a sequence");
}

TEST(Chain, GainsBeyondTheLinearRangeStayExactInDb) {
  // 1e-200 each: the linear product of two underflows to 0, the sum in dB does not.
  std::vector<RfBlock> blocks = {{"a", "atten", -2000, 0, 0, 0, true},
                                 {"b", "atten", -2000, 0, 0, 0, true}};
  CascadeResult r = cascade_chain(blocks, 0, 1e6, 290);
  EXPECT_NEAR(r.stages[0].cum_gain_db, -2000.0, 1e-9);
  // Exact, unlike the first stage's tolerance: the sum of two -2000 dB gains is a whole number
  // that a double holds without rounding.
  EXPECT_EQ(r.stages[1].cum_gain_db, -4000.0);
  EXPECT_EQ(r.total_gain_db, -4000.0);
  EXPECT_EQ(r.pout_dbm, -4000.0);
  // Input intercepts of 2000 dBm each (OIP3 0 dBm after −2000 dB): the first block's term,
  // 1/IIP3, is 1e200 times the second's, 1e-200 / IIP3.
  EXPECT_NEAR(r.total_iip3_dbm, 2000.0, 1e-9);
  Json j = to_json(r);
  EXPECT_EQ(j["stages"][1]["cum_gain_db"], -4000.0);
  EXPECT_EQ(j["total_gain_db"], -4000.0);
}

// Every figure a block may carry is refused outside its range with the block and key named,
// counted from 0, disabled blocks included; nothing is computed then.
TEST(Chain, BlockFiguresOutOfRangeAreRefused) {
  struct Case {
    const char* name;
    Json block;
    const char* want;  // nullptr: answered, every number finite
  };
  // Two texts exist for nf_db: a value below 0 gets the "not less than 0" text even at -1e308,
  // while one above 300 gets the range text. rl_db has no upper limit, as the last row's 1e308 is
  // answered.
  const Case cases[] = {
      {"noise figure below 0 dB",
       {{"gain_db", 18}, {"nf_db", -3}},
       "参数错误: `blocks[1].nf_db` 须不小于 0，收到 -3"},
      {"hugely negative noise figure",
       {{"nf_db", -1e308}},
       "参数错误: `blocks[1].nf_db` 须不小于 0，收到 -1e308"},
      {"huge noise figure",
       {{"nf_db", 1e308}},
       "参数错误: `blocks[1].nf_db` 须在 0 到 300 之间，收到 1e308"},
      {"negative return loss", {{"rl_db", -1}}, "参数错误: `blocks[1].rl_db` 须不小于 0，收到 -1"},
      {"huge gain",
       {{"gain_db", 1e308}},
       "参数错误: `blocks[1].gain_db` 须在 -300 到 300 之间，收到 1e308"},
      {"hugely negative intercept",
       {{"oip3_dbm", -1e308}},
       "参数错误: `blocks[1].oip3_dbm` 须在 -300 到 300 之间，收到 -1e308"},
      {"disabled block too",
       {{"nf_db", -0.5}, {"enabled", false}},
       "参数错误: `blocks[1].nf_db` 须不小于 0，收到 -0.5"},
      {"noiseless block", {{"gain_db", 18}, {"nf_db", 0}, {"rl_db", 0}}, nullptr},
      {"edges of every range",
       {{"gain_db", 300}, {"nf_db", 300}, {"oip3_dbm", -300}, {"rl_db", 1e308}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block under test stands second, behind a valid one, so the index 1 in the message shows
    // that the position is really counted.
    Json blocks = Json::array({{{"gain_db", 10}, {"nf_db", 3}}, c.block});
    auto got = rf_cascade_answer(blocks, -90, 1e6, 27);
    if (c.want == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error();
      const Json& r = (*got)["result"];
      EXPECT_GE(r["total_nf_db"].get<double>(), 0.0);
      // The first stage's floor is thermal noise plus its 3 dB, so adding 3 back gives the SNR at
      // the input. No chain may beat that, since every noise figure is at least 0 dB; 1e-9 absorbs
      // rounding.
      EXPECT_LE(r["snr_out_db"].get<double>(),
                -90 - r["stages"][0]["noise_floor_dbm"].get<double>() + 3.0 + 1e-9);
      for (const char* k : {"total_gain_db", "total_iip3_dbm", "total_oip3_dbm", "s11_db"}) {
        EXPECT_TRUE(r[k].is_number()) << k;
      }
      EXPECT_LE(r["s11_db"].get<double>(), 0.0);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.want);
    }
  }
}

// The co-simulation refuses the same blocks and an IC noise figure or intercept out of range,
// before the netlist (here one that would not even parse) is looked at.
TEST(Chain, CosimRefusesFiguresOutOfRange) {
  struct Case {
    const char* name;
    std::vector<RfBlock> blocks;
    double ic_nf_db;
    std::optional<double> ic_iip3_dbm;
    const char* want;
  };
  // A block with every figure in range, so the rows that use it can fail only on the IC figures.
  // Those rows leave the intercept unset unless it is what they test.
  const std::vector<RfBlock> good = {{"LNA", "lna", 18, 1.1, 5, 12, true}};
  const Case cases[] = {
      {"block noise figure",
       {{"LNA", "lna", 18, -3, 5, 12, true}},
       3,
       std::nullopt,
       "参数错误: `blocks[0].nf_db` 须不小于 0，收到 -3"},
      {"block return loss",
       {{"LNA", "lna", 18, 1, 5, -12, true}},
       3,
       std::nullopt,
       "参数错误: `blocks[0].rl_db` 须不小于 0，收到 -12"},
      {"IC noise figure below 0 dB", good, -3, std::nullopt,
       "参数错误: `ic_nf_db` 须不小于 0，收到 -3"},
      {"huge IC noise figure", good, 1e308, std::nullopt,
       "参数错误: `ic_nf_db` 须在 0 到 300 之间，收到 1e308"},
      {"huge IC intercept", good, 3, 1e308,
       "参数错误: `ic_iip3_dbm` 须在 -300 到 300 之间，收到 1e308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = cosimulate(c.blocks, "not a netlist (", 0, -90, 1e6, 27, c.ic_nf_db, c.ic_iip3_dbm);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
  // In range, the netlist is what fails.
  auto parsed = cosimulate(good, "not a netlist (", 0, -90, 1e6, 27, 3, 0.0);
  ASSERT_FALSE(parsed.ok());
  // Only the absence of the parameter-error prefix is checked, which shows that the range checks
  // passed without tying the test to the parser's wording.
  EXPECT_EQ(parsed.error().find("参数错误"), std::string::npos) << parsed.error();
}

// The longest and strongest chains the ranges allow still answer finite numbers: gains and the
// intercept sum are kept in dB, and the thermal noise is a sum of logarithms.
TEST(Chain, ExtremeChainsAnswerFiniteNumbers) {
  Json blocks = Json::array();
  // Forty blocks of 300 dB reach 12000 dB, a linear gain of 1e1200, far above the largest double,
  // near 1.8e308. The ninety blocks after them bring the total down to -15000 dB.
  for (int i = 0; i < 40; ++i) {
    blocks.push_back({{"gain_db", 300}, {"nf_db", 300}, {"oip3_dbm", -300}, {"rl_db", 300}});
  }
  for (int i = 0; i < 90; ++i) {
    blocks.push_back({{"gain_db", -300}, {"nf_db", 300}, {"oip3_dbm", 300}});
  }
  // Visits each leaf of the answer and fails on a null. It is a std::function captured by
  // reference because the lambda has to call itself by name.
  std::function<void(const Json&)> finite = [&](const Json& v) {
    if (v.is_object() || v.is_array()) {
      for (const Json& e : v) finite(e);
    } else {
      EXPECT_FALSE(v.is_null());
    }
  };
  // The first set makes the product of temperature and bandwidth overflow, as 1e308 times 1e308 is
  // not a double. The second goes the other way, to 0.15 K and half a hertz.
  for (auto [pin, bw, temp] : {std::tuple{-1e308, 1e308, 1e308}, std::tuple{1e308, 0.5, -273.0}}) {
    auto got = rf_cascade_answer(blocks, pin, bw, temp);
    ASSERT_TRUE(got.ok()) << got.error();
    finite(*got);
    EXPECT_EQ((*got)["result"]["total_gain_db"], 40 * 300.0 - 90 * 300.0);
  }
}

TEST(Chain, CascadeAnswerKeysAndTemperature) {
  auto answer = rf_cascade_answer(rf_chain_default_answer()["blocks"], -90, 1e6, 27);
  ASSERT_TRUE(answer.ok()) << answer.error();
  const Json& r = (*answer)["result"];
  std::vector<std::string> keys;
  // Keys are collected in iteration order and compared as one list, so an added, dropped or
  // renamed key fails.
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"pin_dbm", "pout_dbm", "s11_db", "s21_db", "snr_out_db",
                                            "stages", "total_gain_db", "total_iip3_dbm",
                                            "total_nf_db", "total_oip3_dbm"}));
  EXPECT_EQ(r["stages"].size(), 6u);
  EXPECT_EQ(r["stages"][0].size(), 12u);
  // 27 °C is 300.15 K.
  CascadeResult direct = cascade_chain(default_chain(), -90, 1e6, 300.15);
  // Compared exactly: apart from the change from Celsius to kelvin, the answer must carry the
  // cascade's number unrounded.
  EXPECT_EQ(r["snr_out_db"].get<double>(), direct.snr_out_db);
}

TEST(Chain, BlockReader) {
  struct Case {
    const char* name;
    Json blocks;
    const char* error;  // nullptr: reads
  };
  // A missing key takes its default, but a key that is present must have the right type, so a null
  // name is refused. Unknown keys are ignored whatever they hold. A block may also be an array of
  // up to seven values; the eighth is one too many.
  const Case cases[] = {
      {"object instead of array",
       {{"gain_db", 1}},
       "链路参数错误: invalid type: map, expected a sequence"},
      {"null chain", nullptr, "链路参数错误: invalid type: null, expected a sequence"},
      {"number element", Json::array({5}),
       "链路参数错误: invalid type: integer `5`, expected struct RfBlock"},
      {"null name", Json::array({{{"name", nullptr}}}),
       "链路参数错误: invalid type: null, expected a string"},
      {"text gain", Json::array({{{"gain_db", "12"}}}),
       "链路参数错误: invalid type: string \"12\", expected f64"},
      {"text enabled", Json::array({{{"enabled", "yes"}}}),
       "链路参数错误: invalid type: string \"yes\", expected a boolean"},
      {"long array element", Json::array({Json::array({"a", "b", 1, 2, 3, 4, true, 8})}),
       "链路参数错误: invalid length 8, expected fewer elements in array"},
      {"bad later element", Json::array({{{"gain_db", 1}}, Json::array({"x", 3})}),
       "链路参数错误: invalid type: integer `3`, expected a string"},
      {"unknown keys", Json::array({{{"gain_db", 1}, {"note", nullptr}}}), nullptr},
      {"empty", Json::array(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reader is driven through the command, so the expected texts include the prefix that a
    // caller sees.
    auto got = rf_cascade_answer(c.blocks, -90, 1e6, 27);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.ok()) << got.error();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(Chain, BlockDefaults) {
  // Omitted numbers read as 0 and omitted strings as empty, but `enabled` defaults to true, so a
  // block that gives just its gain still takes part in the cascade.
  auto only_gain = rf_blocks_from_json(Json::array({{{"gain_db", 12}}}));
  ASSERT_TRUE(only_gain.ok()) << only_gain.error();
  const RfBlock& b = only_gain->at(0);
  EXPECT_EQ(b.name, "");
  EXPECT_EQ(b.kind, "");
  EXPECT_EQ(b.gain_db, 12.0);
  EXPECT_EQ(b.nf_db, 0.0);
  EXPECT_EQ(b.oip3_dbm, 0.0);
  EXPECT_EQ(b.rl_db, 0.0);
  EXPECT_TRUE(b.enabled);

  // The array form is positional: name, kind, gain, noise figure, OIP3, return loss, enabled. A
  // short array fills from the front and the rest keeps the same defaults as missing keys.
  auto short_array = rf_blocks_from_json(Json::array({Json::array({"LNA", "lna", 15, 2})}));
  ASSERT_TRUE(short_array.ok()) << short_array.error();
  EXPECT_EQ(short_array->at(0).nf_db, 2.0);
  EXPECT_EQ(short_array->at(0).oip3_dbm, 0.0);
  EXPECT_TRUE(short_array->at(0).enabled);

  // All seven positions are given, with `enabled` last, so the false here shows that the final one
  // is read and does not fall back to true.
  auto full = rf_blocks_from_json(Json::array({Json::array({"PA", "pa", 22, 5, 30, 8, false})}));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_FALSE(full->at(0).enabled);
  EXPECT_EQ(full->at(0).rl_db, 8.0);
}

}  // namespace
}  // namespace vt::chain
