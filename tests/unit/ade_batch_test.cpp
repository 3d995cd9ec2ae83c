// Runs of the batch runner against the real parser and simulator: records, failures inside a
// batch, the corner scaling, the measurement cap, and parallel runs equal to serial ones.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "base/json.h"
#include "eda/ade/ade.h"
#include "tests/unit/demo_netlist.h"

namespace vt::ade {
namespace {

const std::string kDemo = kDemoNetlist;

double value_of(const std::vector<NamedValue>& pairs, const std::string& name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  ADD_FAILURE() << "no " << name;
  return 0;
}

std::string batch_text(const std::vector<AdeRun>& runs) {
  nlohmann::json a = nlohmann::json::array();
  for (const AdeRun& r : runs) a.push_back(ade_run_to_json(r));
  return json::write_compact(a);
}

TEST(AdeBatch, RecordOfASuccessfulRun) {
  AdeRun r = run_one(kDemo, {{"RD", 2000}}, default_corners()[0]);
  ASSERT_FALSE(r.error.has_value()) << *r.error;
  EXPECT_EQ(r.corner, "TT");
  EXPECT_EQ(r.params, (GridPoint{{"RD", 2000}}));
  EXPECT_EQ(r.analysis_kinds, (std::vector<std::string>{"op", "ac", "dc"}));
  ASSERT_FALSE(r.op.empty());
  EXPECT_EQ(r.op.front().first, "V(vdd)");
  // Measurements are prefixed by their analysis kind, in result order.
  EXPECT_EQ(r.metrics.front().first, "op.P(VDD)");
  EXPECT_GT(value_of(r.metrics, "ac.V(out).gain_db"), 0.0);
  EXPECT_GT(value_of(r.metrics, "dc.V(out).max"), value_of(r.metrics, "dc.V(out).min"));
  // The swept RD reaches the parser: the drop across it is its current times 2k, the current
  // being what VDD delivers less the 1e-12 S gmin leakage of its own node.
  const double i_rd = -value_of(r.op, "I(VDD)") - 1.8e-12;
  EXPECT_NEAR(1.8 - value_of(r.op, "V(out)"), i_rd * 2000, 1e-12);
}

TEST(AdeBatch, DemoRunsWithItsOwnThreshold) {
  // The card gives vto=0.5. In saturation I = KP/2 W/L (VGS - VTO)^2 (1 + lambda (1.8 - RD I)),
  // linear in I: with W/L = 10 and VGS = 0.9, I = a (1 + 1.8 lambda) / (1 + a lambda RD).
  AdeRun r = run_one(kDemo, {}, default_corners()[0]);
  ASSERT_FALSE(r.error) << *r.error;
  const double a = 200e-6 / 2 * 10 * (0.9 - 0.5) * (0.9 - 0.5);
  const double i = a * (1 + 0.05 * 1.8) / (1 + a * 0.05 * 4000);
  EXPECT_NEAR(value_of(r.op, "V(out)"), 1.8 - 4000 * i, 1e-6);  // 1.1240 V, as ngspice gives
  EXPECT_NEAR(-value_of(r.op, "I(VDD)"), i, 1e-9);
}

TEST(AdeBatch, CornerScalesEveryMosModel) {
  // FF raises KP and lowers VTH0, so the same bias draws more current than at TT.
  const auto corners = default_corners();
  AdeRun tt = run_one(kDemo, {}, corners[0]);
  AdeRun ff = run_one(kDemo, {}, corners[1]);
  AdeRun ss = run_one(kDemo, {}, corners[2]);
  ASSERT_FALSE(tt.error || ff.error || ss.error);
  const double v_tt = value_of(tt.op, "V(out)");
  EXPECT_LT(value_of(ff.op, "V(out)"), v_tt);
  EXPECT_GT(value_of(ss.op, "V(out)"), v_tt);

  // The square law: in saturation I = KP/2 W/L (VGS - VTH)^2 (1 + lambda VDS); with RD tiny, VDS
  // stays at 1.8 V, so the current under FF is set by KP x 1.15 and VTH0 x 0.95 alone.
  const std::string tiny = kDemo;
  AdeRun ff_tiny = run_one(tiny, {{"RD", 1e-3}}, corners[1]);
  ASSERT_FALSE(ff_tiny.error);
  const double kp = 200e-6 * 1.15, vth = 0.5 * 0.95, vov = 0.9 - vth;  // the card's vto=0.5
  const double vds = value_of(ff_tiny.op, "V(out)");
  const double want = kp / 2 * 10 * vov * vov * (1 + 0.05 * vds);
  EXPECT_NEAR(-value_of(ff_tiny.op, "I(VDD)"), want, want * 1e-6);
}

TEST(AdeBatch, SweptModelParameterIsScaledToo) {
  AdeRun swept = run_one(kDemo, {{"NMOS.KP", 100e-6}}, default_corners()[1]);
  AdeRun plain = run_one(kDemo, {}, Corner{"X", 1.15 * 0.5, 0.95, 27});
  ASSERT_FALSE(swept.error || plain.error);
  EXPECT_NEAR(value_of(swept.op, "V(out)"), value_of(plain.op, "V(out)"), 1e-12);
}

TEST(AdeBatch, FailingRunsDoNotStopTheBatch) {
  // A KP of 1e308 overflows the transistor's conductance, which the solver refuses.
  const std::vector<GridPoint> grid = sweep_grid({{"nmos.kp", {200e-6, 1e308, 300e-6}}});
  const std::vector<AdeRun> runs = run_batch(kDemo, grid, resolve_corners({"tt", "ff"}), 1);
  ASSERT_EQ(runs.size(), 6u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].corner, i % 2 ? "FF" : "TT");
    EXPECT_EQ(runs[i].params, grid[i / 2]);
    if (i / 2 == 1) {
      ASSERT_TRUE(runs[i].error.has_value());
      EXPECT_NE(runs[i].error->find("矩阵奇异"), std::string::npos) << *runs[i].error;
      EXPECT_TRUE(runs[i].metrics.empty());
      EXPECT_TRUE(runs[i].analysis_kinds.empty());
      EXPECT_TRUE(runs[i].op.empty());
    } else {
      EXPECT_FALSE(runs[i].error.has_value());
      EXPECT_EQ(runs[i].analysis_kinds.size(), 3u);
    }
  }
}

TEST(AdeBatch, ParseErrorKeptInEveryRecord) {
  const std::string bad = rewrite_analyses(kDemo, {".ac dec x 1 1g"});
  const std::vector<AdeRun> runs =
      run_batch(bad, sweep_grid({{"RD", {1, 2}}}), resolve_corners({}), 2);
  ASSERT_EQ(runs.size(), 2u);
  for (const AdeRun& r : runs) {
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(*r.error, "第 8 行: ac 点数错误 (.ac dec x 1 1g)");
    EXPECT_EQ(r.corner, "TT");
  }
}

TEST(AdeBatch, SweptParameterMustBeInTheNetlist) {
  struct Case {
    std::vector<std::string> params;
    const char* want;  // empty: accepted
  };
  const Case cases[] = {
      {{}, ""},
      {{"RD"}, ""},
      {{"rd", "VIN", "cl"}, ""},
      {{"M1.W", "m1.l"}, ""},
      {{"NMOS.KP", "nmos.vto", "nmos.vth0", "nmos.lambda"}, ""},
      {{"R1"}, "扫描参数 R1 不在网表中"},
      {{"RD", "nmos.tox"}, "扫描参数 nmos.tox 不在网表中"},
      {{"M1"}, "扫描参数 M1 不在网表中"},
      {{"pmos.kp"}, "扫描参数 pmos.kp 不在网表中"},
      {{""}, "扫描参数  不在网表中"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::vector<SweepSpec> sweeps;
    for (const std::string& p : c.params) sweeps.push_back({p, {1.0}});
    Status st = check_sweep_params(kDemo, sweeps);
    EXPECT_EQ(st.ok() ? "" : st.error(), c.want);
  }
  // A netlist that does not parse is left to the runs, which each report the parse error.
  EXPECT_TRUE(check_sweep_params("R1 a b\n", {{"R9", {1.0}}}).ok());
}

TEST(AdeBatch, MeasurementsCappedAt400) {
  // A ladder of 260 nodes under a DC sweep gives a max and a min per trace: over 500 in all.
  std::string ladder = "V1 n0 0 dc 1\n";
  for (int i = 0; i < 260; ++i)
    ladder +=
        "R" + std::to_string(i) + " n" + std::to_string(i) + " n" + std::to_string(i + 1) + " 1k\n";
  ladder += "RL n260 0 1k\n.dc V1 0 1 0.5\n.end\n";
  AdeRun r = run_one(ladder, {}, default_corners()[0]);
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_EQ(r.metrics.size(), kMaxMetrics);
  EXPECT_EQ(r.metrics[0].first, "dc.V(n0).max");
  EXPECT_EQ(r.metrics[1].first, "dc.V(n0).min");
  EXPECT_EQ(r.metrics[399].first, "dc.V(n199).min");
}

TEST(AdeBatch, ParallelEqualsSerial) {
  // Mixed batch: failing and succeeding runs, every corner, a swept model parameter.
  const std::vector<GridPoint> grid =
      sweep_grid({{"RD", {1000, 2500, 4000, 8000}}, {"nmos.kp", {150e-6, 1e308, 250e-6}}});
  const std::vector<Corner> corners = resolve_corners({"TT", "FF", "SS", "FS", "SF", "nope"});
  const std::string serial = batch_text(run_batch(kDemo, grid, corners, 1));
  for (unsigned threads : {2u, 3u, 8u, 0u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(batch_text(run_batch(kDemo, grid, corners, threads)), serial);
  }
  EXPECT_NE(serial.find("矩阵奇异"), std::string::npos);
  EXPECT_NE(serial.find("\"error\":null"), std::string::npos);
}

// Progress rises one run at a time up to the total; a stop request seen after some runs leaves
// exactly the runs that finished, in run order, each one whole, and starts no other.
TEST(AdeBatch, ProgressAndCancel) {
  std::vector<GridPoint> grid;
  for (int k = 0; k < 12; ++k) grid.push_back({{"RD", 1000.0 + 100 * k}});
  const std::vector<Corner> corners = resolve_corners({"TT", "FF"});
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> stop{false};
    std::vector<std::size_t> seen;
    std::mutex m;
    BatchControl control;
    control.cancel = &stop;
    control.progress = [&](std::size_t done, std::size_t total) {
      std::lock_guard<std::mutex> lock(m);
      EXPECT_EQ(total, 24u);
      seen.push_back(done);
      if (done >= 5) stop = true;
    };
    BatchOutcome out = run_batch(kDemo, grid, corners, control, threads);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(out.total, 24u);
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    // Each worker finishes the run it holds: at most one more per worker after the request.
    EXPECT_GE(out.runs.size(), 5u);
    EXPECT_LE(out.runs.size(), 5u + threads);
    EXPECT_EQ(out.runs.size(), seen.back());
    const std::vector<AdeRun> all = run_batch(kDemo, grid, corners, 1);
    for (const AdeRun& r : out.runs) {
      ASSERT_FALSE(r.error.has_value());
      // The same run of the full batch: same corner, same point, same measurements.
      bool found = false;
      for (const AdeRun& a : all) {
        if (a.corner == r.corner && a.params == r.params) {
          found = true;
          EXPECT_EQ(batch_text({a}), batch_text({r}));
        }
      }
      EXPECT_TRUE(found);
    }
    // A batch left alone makes every run and says so.
    std::atomic<bool> never{false};
    BatchControl quiet;
    quiet.cancel = &never;
    BatchOutcome whole = run_batch(kDemo, grid, corners, quiet, threads);
    EXPECT_FALSE(whole.cancelled);
    EXPECT_EQ(batch_text(whole.runs), batch_text(all));
  }
}

}  // namespace
}  // namespace vt::ade
