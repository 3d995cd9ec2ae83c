// Co-simulation: the AC reduction (trace choice, gain, −3 dB interpolation) on small made-up
// results, and the whole path on an RC filter followed by a voltage-controlled gain stage,
// checked against the filter's closed-form response.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>

#include "eda/chain/chain_json.h"
#include "eda/chain/cosim.h"
#include "eda/netlist/netlist.h"
#include "eda/sim/sim.h"

namespace vt::chain {
namespace {

// A quiet NaN compares unequal to everything, itself included, so it stands for a sweep point that
// has no usable value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a purely real trace, so the magnitude at each point is just |re|. The imaginary part must
// be sized before re is moved from, because a moved-from vector no longer promises its length.
sim::Trace trace(std::string name, std::vector<double> re) {
  sim::Trace t;
  t.name = std::move(name);
  t.im.assign(re.size(), 0.0);
  t.re = std::move(re);
  t.unit = "V";
  return t;
}

// The kind text "ac" is what makes a result eligible for the reduction; results of kind "op" and
// "tran" are answered with kNoAcText in the failure test.
sim::AnalysisResult ac(std::vector<double> sweep, std::vector<sim::Trace> traces) {
  sim::AnalysisResult r;
  r.kind = "ac";
  r.sweep_name = "freq";
  r.sweep = std::move(sweep);
  r.traces = std::move(traces);
  return r;
}

sim::SimOutput output(std::vector<sim::AnalysisResult> results) {
  sim::SimOutput out;
  out.results = std::move(results);
  return out;
}

// The gain is read at the first sweep point of the chosen trace, not at its peak: the "higher
// later peak" case picks V(b) for its peak of 3, yet expects 20·log10(0.5). The bandwidth is where
// the magnitude falls to that first value divided by √2, interpolated linearly in frequency. For
// 1.0 falling to 0.5 between 1 and 2 MHz this is 1 + (1 − 0.7071)/0.5 ≈ 1.586 MHz. A trace that
// never falls so far gets its last frequency.
TEST(IcResponse, BandwidthAndTraceChoice) {
  struct Case {
    const char* name;
    sim::SimOutput out;
    const char* node;
    double gain_db, bw_hz;
  };
  const std::vector<double> f3 = {1e6, 2e6, 3e6};
  // In the NaN case the walk skips the gap and interpolates between 0.9 at 3 Hz and 0.6 at 4 Hz: 3
  // + (0.9 − 0.7071)/0.3 ≈ 3.643 Hz. A zero first point would make the logarithm infinite, so the
  // expected gain is the floor of −600 dB, which is a magnitude of 1e-30.
  const Case cases[] = {
      {"linear fall 1.0 to 0.5", output({ac({1e6, 2e6}, {trace("V(out)", {1.0, 0.5})})}), "V(out)",
       0.0, 1e6 + (1 - 1 / std::numbers::sqrt2) / 0.5 * 1e6},
      {"never falls 3 dB", output({ac(f3, {trace("V(out)", {2.0, 1.9, 1.5})})}), "V(out)",
       20 * std::log10(2.0), 3e6},
      {"equal peaks keep the earlier trace",
       output({ac(f3, {trace("V(a)", {1, 2, 0.1}), trace("V(b)", {2, 1, 1})})}), "V(a)", 0.0,
       2e6 + (2 - 1 / std::numbers::sqrt2) / 1.9 * 1e6},
      {"higher later peak wins",
       output({ac(f3, {trace("V(a)", {1, 1, 1}), trace("V(b)", {0.5, 3, 3})})}), "V(b)",
       20 * std::log10(0.5), 3e6},
      {"infinite peak counts, all-NaN trace is passed over",
       output({ac(f3, {trace("V(n)", {kNaN, kNaN, kNaN}), trace("V(a)", {5, 5, 5}),
                       trace("V(b)", {1, kInf, 1})})}),
       "V(b)", 0.0, 3e6},
      {"NaN does not stop the walk",
       output({ac({1, 2, 3, 4}, {trace("V(o)", {1.0, kNaN, 0.9, 0.6})})}), "V(o)", 0.0,
       3 + (0.9 - 1 / std::numbers::sqrt2) / 0.3},
      {"zero first point floors the gain", output({ac(f3, {trace("V(o)", {0.0, 1.0, 1.0})})}),
       "V(o)", -600.0, 1e6},
      {"drop at the second point", output({ac(f3, {trace("V(o)", {1.0, 0.1, 0.05})})}), "V(o)", 0.0,
       1e6 + (1 - 1 / std::numbers::sqrt2) / 0.9 * 1e6},
      {"trace shorter than the sweep ends at its last point",
       output({ac({1, 2, 3, 4}, {trace("V(o)", {1.0, 0.95})})}), "V(o)", 0.0, 2.0},
      // Flat traces (a node pinned by its source) are passed over while another trace moves.
      {"flat source node passed over despite the higher peak",
       output({ac(f3, {trace("V(in)", {1, 1, 1}), trace("V(out)", {0.99, 0.5, 0.1}),
                       trace("I(V1)", {1e-4, 5e-4, 9e-4})})}),
       "V(out)", 20 * std::log10(0.99), 1e6 + (0.99 - 0.99 / std::numbers::sqrt2) / 0.49 * 1e6},
      {"flat trace first, then a lower moving one",
       output({ac(f3, {trace("V(a)", {5, 5, 5}), trace("V(b)", {0.2, 0.1, 0.1})})}), "V(b)",
       20 * std::log10(0.2), 1e6 + (0.2 - 0.2 / std::numbers::sqrt2) / 0.1 * 1e6},
      {"flat with NaN gaps is still flat",
       output({ac(f3, {trace("V(a)", {2, kNaN, 2}), trace("V(b)", {1, 1, 0.1})})}), "V(b)", 0.0,
       2e6 + (1 - 1 / std::numbers::sqrt2) / 0.9 * 1e6},
      {"all flat: the largest peak as before",
       output({ac(f3,
                  {trace("V(a)", {1, 1, 1}), trace("V(b)", {3, 3, 3}), trace("V(c)", {3, 3, 3})})}),
       "V(b)", 20 * std::log10(3.0), 3e6},
      {"only the first ac result counts",
       output({ac(f3, {trace("V(x)", {1, 1, 1})}), ac(f3, {trace("V(y)", {9, 1, 1})})}), "V(x)",
       0.0, 3e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ic_response(c.out);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->node, c.node);
    EXPECT_NEAR(r->gain_db, c.gain_db, 1e-9);
    // The tolerance is relative because the expected bandwidths run from 2 Hz to 3 MHz.
    EXPECT_NEAR(r->bw_hz, c.bw_hz, 1e-9 * c.bw_hz);
    // Each case puts the ac result that counts at index 0, so the sweep of that result serves as
    // the reference.
    EXPECT_EQ(r->f0_hz, c.out.results[0].sweep.front());
    EXPECT_EQ(r->points, c.out.results[0].sweep.size());
  }
}

// A failure belongs to the first ac result: the second case offers a usable V(b) in a later one
// and still expects an error. The empty sweep has its own text although its trace holds a finite
// value.
TEST(IcResponse, Failures) {
  sim::AnalysisResult op;
  op.kind = "op";
  sim::AnalysisResult tran;
  tran.kind = "tran";
  struct Case {
    const char* name;
    sim::SimOutput out;
    std::string_view want;
  };
  const Case cases[] = {
      {"no ac result", output({op, tran}), kNoAcText},
      {"first ac without a finite trace",
       output({ac({1, 2}, {trace("V(a)", {kNaN, kInf})}), ac({1, 2}, {trace("V(b)", {1, 1})})}),
       kNoSignalText},
      {"first ac without traces", output({ac({1, 2}, {})}), kNoSignalText},
      {"empty sweep", output({ac({}, {trace("V(a)", {1.0})})}), kEmptySweepText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ic_response(c.out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

// A file that cannot be opened yields an empty string instead of an error, which is why a caller
// should check for emptiness first. Binary mode keeps the line endings as stored.
std::string fixture(const char* name) {
  std::ifstream in(std::string(VT_RF_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Follows one netlist through parsing, simulation, reduction and the chain budget. The intercept
// is left out here, so the estimate is exercised; the noise figure of 4 dB is passed through
// unchanged.
TEST(Cosim, RcFilterAndGainStage) {
  const std::string netlist = fixture("rc_gain_stage.sp");
  ASSERT_FALSE(netlist.empty());
  auto r = cosimulate(default_chain(), netlist, 2, -90, 1e6, 27, 4.0, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();

  // |V(out)| = 10 / √(1 + (f/fc)²) with fc = 1/(2π·1 kΩ·159.155 nF) = 1 kHz.
  const double fc = 1.0 / (2 * std::numbers::pi * 1e3 * 159.1549431e-9);
  // At 10 Hz the term (f/fc)² is 1e-4, so the expected gain is about 19.9996 dB, which the
  // activity text at the end rounds to 20.00.
  auto h = [&](double f) { return 10.0 / std::sqrt(1 + (f / fc) * (f / fc)); };
  const IcResponse& ic = r->ic;
  EXPECT_EQ(ic.node, "V(out)");
  EXPECT_EQ(ic.f0_hz, 10.0);
  EXPECT_NEAR(ic.gain_db, 20 * std::log10(h(10.0)), 1e-6);
  // Twenty points per decade over seven decades, plus the starting point: 7·20 + 1 = 141, from 10
  // Hz to 100 MHz.
  EXPECT_EQ(ic.points, 141u);
  // The −3 dB point of the first frequency lies just above fc; the linear interpolation
  // between sweep points of the closed-form curve gives the same figure.
  double threshold = h(10.0) / std::numbers::sqrt2;
  // Rebuilds the sweep grid and stops at the first point under the threshold. Point 40 is 1 kHz,
  // where the curve is 7.07107, still above the threshold of 7.07071; point 41 at about 1122 Hz is
  // below it. The crossing therefore interpolates to roughly 1000.1 Hz.
  double f_prev = 10.0, want_bw = 0;
  for (std::uint64_t k = 1; k < ic.points; ++k) {
    double f = 10.0 * std::pow(10.0, k / 20.0);
    if (h(f) < threshold) {
      want_bw = f_prev + (h(f_prev) - threshold) / (h(f_prev) - h(f)) * (f - f_prev);
      break;
    }
    f_prev = f;
  }
  EXPECT_NEAR(ic.bw_hz, want_bw, 1e-6 * want_bw);
  // This second bound does not depend on the loop above, so a mistake shared by the loop and the
  // reduction would still show.
  EXPECT_NEAR(ic.bw_hz, fc, 0.01 * fc);
  EXPECT_FALSE(ic.op.empty());

  // IIP3 estimated as gain − 10 dB; the block sits at position 2 of seven.
  EXPECT_NEAR(r->ic_iip3_dbm, ic.gain_db - 10, 1e-12);
  // The output intercept is the input intercept plus the gain, (gain − 10) + gain, or about 30 dBm
  // at 20 dB.
  EXPECT_NEAR(r->ic_oip3_dbm, 2 * ic.gain_db - 10, 1e-12);
  EXPECT_EQ(r->ic_nf_db, 4.0);
  ASSERT_EQ(r->system.stages.size(), 7u);
  const CascadeStage& st = r->system.stages[2];
  EXPECT_EQ(st.name, "IC:V(out)");
  EXPECT_EQ(st.kind, "ic");
  EXPECT_EQ(st.gain_db, ic.gain_db);
  EXPECT_EQ(st.nf_db, 4.0);
  EXPECT_EQ(st.oip3_dbm, r->ic_oip3_dbm);
  // Gains in dB add, so the other stages contribute a fixed 64.5 dB whatever the IC does.
  EXPECT_NEAR(r->system.total_gain_db, 64.5 + ic.gain_db, 1e-9);
  // cosimulate takes the temperature in °C while cascade_chain is given kelvin: 27 + 273.15 =
  // 300.15.
  CascadeResult without = cascade_chain(default_chain(), -90, 1e6, 300.15);
  EXPECT_EQ(to_json(r->system_without_ic), to_json(without));

  Json j = to_json(*r);
  EXPECT_EQ(j["ic"]["points"], 141);
  EXPECT_TRUE(j["ic"]["op"][0].is_array());
  EXPECT_EQ(j["ic"]["op"][0].size(), 2u);
  EXPECT_EQ(cosim_activity_text(*r), "RF/IC 协同仿真：IC 增益 20.00 dB");
}

// A plain RC low-pass driven straight from its source: the source node is flat at 1 V, the
// output falls through fc = 1/(2π R C) = 159.15 Hz.
TEST(Cosim, RcFilterFromItsSourceTakesTheOutput) {
  const char* rc = "V1 in 0 dc 0 ac 1\nR1 in out 1k\nC1 out 0 1u\n.ac dec 20 1 100k\n.end\n";
  auto r = cosimulate({}, rc, 0, -90, 1e6, 27, 3.0, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->ic.node, "V(out)");
  const double fc = 1.0 / (2 * std::numbers::pi * 1e3 * 1e-6);
  // The 2 % margin leaves room for the straight line drawn between sweep points, which departs
  // slightly from the true curve.
  EXPECT_NEAR(r->ic.bw_hz, fc, 0.02 * fc);
  // Had the flat source node been chosen, the bandwidth would be the end of the sweep, 100 kHz.
  EXPECT_LT(r->ic.bw_hz, 1e5);
}

TEST(Cosim, InsertPositionAndGivenIntercept) {
  const std::string netlist = fixture("rc_gain_stage.sp");
  struct Case {
    const char* name;
    std::vector<RfBlock> blocks;
    // Counts positions in the list of blocks, whereas ic_stage below is an index into the
    // resulting stages, where disabled blocks do not appear.
    std::uint64_t insert_at;
    std::size_t ic_stage;
    std::size_t stages;
  };
  // The last member switches a block on or off. B is off, so the two blocks give one stage and the
  // IC makes the second.
  std::vector<RfBlock> two = {{"A", "amp", 10, 2, 20, 10, true}, {"B", "amp", 5, 6, 15, 9, false}};
  const Case cases[] = {
      {"empty chain", {}, 0, 0, 1},
      {"before the first block", two, 0, 0, 2},
      {"past the end appends", two, 99, 1, 2},
      // Position counts disabled blocks too: after A and the disabled B.
      {"after a disabled block", two, 2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A given intercept of 12.5 dBm must be used as it stands, not replaced by the estimate of
    // gain − 10.
    auto r = cosimulate(c.blocks, netlist, c.insert_at, -90, 1e6, 27, 3.0, 12.5);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->system.stages.size(), c.stages);
    EXPECT_EQ(r->system.stages[c.ic_stage].kind, "ic");
    EXPECT_EQ(r->ic_iip3_dbm, 12.5);
    EXPECT_NEAR(r->ic_oip3_dbm, r->ic.gain_db + 12.5, 1e-12);
  }
  // With no blocks the chain without the IC has no stages, so its output power equals the input of
  // −90 dBm.
  auto empty = cosimulate({}, netlist, 0, -90, 1e6, 27, 3.0, std::nullopt);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->system_without_ic.stages.empty());
  EXPECT_EQ(empty->system_without_ic.pout_dbm, -90.0);
  EXPECT_EQ(empty->system.s11_db, -10.0);
}

// The parser's and simulator's texts are obtained by calling those stages directly, so the test
// holds if their wording changes but fails if cosimulate alters it.
TEST(Cosim, ErrorsComeBackAsTheirTexts) {
  const char* no_ac = "V1 in 0 dc 1\nR1 in 0 1k\n.op\n.tran 1u 10u\n.end\n";
  auto r = cosimulate({}, no_ac, 0, -90, 1e6, 27, 3, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kNoAcText);

  auto parse_error = netlist::parse_netlist("* nothing here\n.end\n", {});
  ASSERT_FALSE(parse_error.ok());
  r = cosimulate({}, "* nothing here\n.end\n", 0, -90, 1e6, 27, 3, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), parse_error.error());

  // Two voltage sources in parallel cannot be solved.
  const char* singular = "V1 a 0 dc 1 ac 1\nV2 a 0 dc 2\nR1 a 0 1k\n.ac dec 5 1k 1meg\n.end\n";
  // Parsing has to succeed here, to show that the error comes from the simulation and not from the
  // parser.
  auto parsed = netlist::parse_netlist(singular, {});
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  auto sim_error = sim::simulate(*parsed);
  ASSERT_FALSE(sim_error.ok());
  r = cosimulate({}, singular, 0, -90, 1e6, 27, 3, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), sim_error.error());
}

// A bandwidth or temperature the chain budget refuses is refused before the netlist is
// simulated: the broken netlist below would otherwise answer its own error first.
TEST(Cosim, RefusesNonPhysicalBandwidthAndTemperature) {
  struct Case {
    const char* name;
    double bw_hz, temp_c;
    const char* field;
  };
  // −273.15 °C is exactly 0 K, the boundary value, and zero bandwidth is likewise refused along
  // with negative ones.
  const Case cases[] = {{"zero bandwidth", 0, 27, "bw_hz"},
                        {"negative bandwidth", -1, 27, "bw_hz"},
                        {"absolute zero", 1e6, -273.15, "temp_c"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = cosimulate({}, "* nothing here\n.end\n", 0, -90, c.bw_hz, c.temp_c, 3, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "参数错误: " + check_cascade_conditions(c.bw_hz, c.temp_c).error());
    EXPECT_NE(r.error().find(c.field), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace vt::chain
