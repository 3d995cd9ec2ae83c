// Newton iteration counts, the analysis driver, point counts, every measurement, and closed
// forms: divider, RC low-pass AC, backward-Euler RC and RL steps, a diode and a level-1 NMOS.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eda/netlist/netlist.h"
#include "eda/sim/sim.h"
#include "tests/unit/demo_netlist.h"

namespace vt::sim {
namespace {

Result<SimOutput> run(const std::string& text) {
  auto nl = netlist::parse_netlist(text, {});
  if (!nl.ok()) return std::move(nl).take_error();
  return simulate(*nl);
}

SimOutput run_ok(const std::string& text) {
  auto r = run(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : SimOutput{};
}

const Trace& trace(const AnalysisResult& r, const std::string& name) {
  for (const Trace& t : r.traces) {
    if (t.name == name) return t;
  }
  ADD_FAILURE() << "no trace " << name;
  static const Trace none;
  return none;
}

double metric(const AnalysisResult& r, const std::string& name) {
  for (const auto& [n, v] : r.metrics) {
    if (n == name) return v;
  }
  ADD_FAILURE() << "no metric " << name;
  return NAN;
}

bool has_metric(const AnalysisResult& r, const std::string& name) {
  for (const auto& [n, v] : r.metrics) {
    if (n == name) return true;
  }
  return false;
}

TEST(Newton, IterationCounts) {
  struct Case {
    const char* name;
    const char* text;
    std::uint32_t want;  // iterations run, the returning one included
  };
  const Case cases[] = {
      {"divider at 1.8 V returns at iteration 5", "V1 a 0 1.8\nR1 a b 1k\nR2 b 0 1k\n", 6},
      {"divider at 100 V returns at iteration 21", "V1 a 0 100\nR1 a b 1k\nR2 b 0 1k\n", 22},
      {"all nodes below the step limit", "V1 a 0 0.3\nR1 a b 1k\nR2 b 0 1k\n", 2},
      {"no unknowns", "R1 0 0 1k\n", 2},
      {"current into a capacitor meets gmin", "I1 0 a 1m\nC1 a 0 1p\n", 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nl = netlist::parse_netlist(c.text, {});
    ASSERT_TRUE(nl.ok());
    SimContext ctx = build_context(*nl);
    std::uint32_t it = 0;
    auto r = solve_operating_point(ctx, AnalysisPoint::dc(),
                                   zero_solution(ctx.branches.size(), ctx.node_count), &it);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->v.size(), ctx.node_count + 1);
    EXPECT_EQ(r->v[0], 0);
    EXPECT_EQ(r->i.size(), ctx.branches.size());
    EXPECT_EQ(it, c.want);
  }
  // A node reached only by a current source and a capacitor sits at I / gmin.
  SimOutput g = run_ok("I1 0 a 1m\nC1 a 0 1p\n");
  EXPECT_NEAR(g.results[0].traces[0].re[0], 1e9, 1);
}

TEST(Newton, Failures) {
  auto fails = [](const std::string& text) {
    auto r = run(text);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error();
  };
  EXPECT_EQ(fails("V1 a 0 1\nV2 a 0 2\n"), kSingularText);
  EXPECT_EQ(fails("L1 a 0 1u\nV1 a 0 1\n"), kSingularText);
  // A negative conductance beside a diode has no operating point to settle on, with or without
  // the aids; the text keeps the plain iteration's last change.
  EXPECT_EQ(fails("G1 a 0 a 0 -1e-3\nD1 a 0 dd\nI1 0 a -1m\n"),
            "直流工作点未收敛，gmin 步进和源步进后仍未收敛（最大变化 3.756e-2）");
}

std::string inverter_chain(int stages, double vin, const std::string& cards) {
  std::string s = "vdd vdd 0 1.8\nvin x0 0 " + std::to_string(vin) + "\n";
  for (int k = 1; k <= stages; ++k) {
    std::string in = "x" + std::to_string(k - 1), out = "x" + std::to_string(k);
    s += "mp" + std::to_string(k) + " " + out + " " + in + " vdd vdd pch w=4u l=0.18u\n";
    s += "mn" + std::to_string(k) + " " + out + " " + in + " 0 0 nch w=2u l=0.18u\n";
  }
  return s + ".model nch nmos vth0=0.45 kp=300u\n.model pch pmos vth0=-0.45 kp=100u\n" + cards;
}

TEST(Newton, ConvergenceAids) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> log;  // empty: fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"plain iteration converges: no aid", inverter_chain(5, 0, ".op\n"), {"工作点分析完成"}, ""},
      {"long chain: gmin stepping",
       inverter_chain(100, 0, ".op\n"),
       {"工作点：经 gmin 步进收敛", "工作点分析完成"},
       ""},
      {"the operating point before a transient",
       inverter_chain(100, 1.8, ".tran 1n 2n\n"),
       {"工作点：经 gmin 步进收敛", ".tran 完成（2 步）"},
       ""},
      // Later points start from the last one's answer and need no aid.
      {"sweep points that need it are counted",
       inverter_chain(100, 0, ".dc vin 0 1.8 0.9\n"),
       {".dc 扫描：1 点经 gmin 步进收敛", ".dc 扫描 vin 完成（3 点）"},
       ""},
      // Negative resistors around two transistors and a diode: gmin stepping does not settle,
      // scaling the sources up from zero does.
      {"source stepping",
       "V1 1 0 dc 1\nR0 3 4 1k\nR1 5 1 -2k\nI2 4 0 -1m\nM3 4 2 5 0 nch w=10u l=1u\nD4 1 3 dd\n"
       "R5 2 1 100\nM6 0 1 2 0 nch w=10u l=1u\nR7 2 4 -2k\n.model dd d is=1e-14\n"
       ".model nch nmos kp=200u\n.op\n",
       {"工作点：经源步进收敛", "工作点分析完成"},
       ""},
      // Singular in structure: refused before Newton, whatever the aids could do.
      {"loop of three sources",
       "V1 a 0 1\nV2 a b 0.5\nV3 b 0 0.5\nR1 a 0 1k\n.op\n",
       {},
       kSingularText},
      {"source across one node", "V1 a a 1\nR1 a 0 1k\n.op\n", {}, kSingularText},
      {"inductor loop in DC", "V1 a 0 1\nL1 a b 1u\nE1 b 0 a 0 1\n.op\n", {}, kSingularText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.text);
    if (c.log.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->log, c.log);
    // The answer satisfies the circuit's own equations: a rail-to-rail chain.
    for (const auto& [name, v] : r->results[0].op) {
      if (name.rfind("V(x", 0) == 0) {
        EXPECT_TRUE(std::fabs(v) < 1e-6 || std::fabs(v - 1.8) < 1e-6) << name << " " << v;
      }
    }
  }
}

TEST(Analyses, ImplicitAndExplicitOp) {
  SimOutput none = run_ok("V1 a 0 1.8\nR1 a b 1k\nR2 b 0 2k\n");
  ASSERT_EQ(none.results.size(), 1u);
  EXPECT_TRUE(none.log.empty());
  const AnalysisResult& imp = none.results[0];
  EXPECT_EQ(imp.kind, "op");
  EXPECT_TRUE(imp.metrics.empty());
  EXPECT_TRUE(imp.sweep.empty());
  EXPECT_EQ(imp.sweep_name, "");

  SimOutput op = run_ok("VDD vdd 0 1.8\nR1 vdd b 1k\nR2 b 0 2k\n.op\n");
  ASSERT_EQ(op.results.size(), 1u);
  EXPECT_EQ(op.log, (std::vector<std::string>{"工作点分析完成"}));
  const AnalysisResult& r = op.results[0];
  ASSERT_EQ(r.traces.size(), 3u);
  EXPECT_EQ(r.traces[0].name, "V(vdd)");
  EXPECT_EQ(r.traces[1].name, "V(b)");
  EXPECT_EQ(r.traces[2].name, "I(VDD)");
  EXPECT_EQ(r.traces[2].unit, "A");
  // gmin (1e-12 S) sits on every node row, the source's own node included.
  const double vb = 1.8 * 1e-3 / (1.5e-3 + 1e-12);
  const double isrc = -((1.8 - vb) / 1e3 + 1.8 * 1e-12);
  EXPECT_NEAR(r.traces[1].re[0], vb, 1e-15);
  // The branch current enters the source at its + node: it delivers power, so it is negative.
  EXPECT_NEAR(r.traces[2].re[0], isrc, 1e-18);
  ASSERT_EQ(r.op.size(), 3u);
  EXPECT_EQ(r.op[1].first, "V(b)");
  ASSERT_EQ(r.metrics.size(), 2u);
  EXPECT_EQ(r.metrics[0].first, "P(VDD)");
  EXPECT_NEAR(r.metrics[0].second, -1.8 * isrc, 1e-18);
  EXPECT_EQ(r.metrics[1].first, "总功耗(W)");
  EXPECT_EQ(r.metrics[1].second, r.metrics[0].second);

  SimOutput nov = run_ok("I1 0 a 1m\nR1 a 0 1k\n.op\n");
  ASSERT_EQ(nov.results[0].metrics.size(), 1u);
  EXPECT_EQ(nov.results[0].metrics[0], (std::pair<std::string, double>{"总功耗(W)", 0}));
}

TEST(Analyses, DcSweepPoints) {
  struct Case {
    const char* name;
    const char* card;
    std::vector<double> want;  // empty: the point-limit error
  };
  const Case cases[] = {
      {"0 to 1.8 by 0.1",
       ".dc VIN 0 1.8 0.1",
       {0, 0.1, 0.2, 0.30000000000000004, 0.4, 0.5, 0.6000000000000001, 0.7000000000000001, 0.8,
        0.9, 1, 1.1, 1.2000000000000002, 1.3, 1.4000000000000001, 1.5, 1.6, 1.7000000000000002,
        1.8}},
      {"downward", ".dc VIN 1 0 0.25", {1, 0.75, 0.5, 0.25, 0}},
      {"3.5 steps round up, past stop", ".dc VIN 0 3.5 1", {0, 1, 2, 3, 4}},
      {"3.4 steps round down, short of stop", ".dc VIN 0 3.4 1", {0, 1, 2, 3}},
      {"zero step, one point", ".dc VIN 0.5 0.5 0", {0.5}},
      {"zero step over a span", ".dc VIN 0 1 0", {}},
      {"exactly 20000 points", ".dc VIN 0 19999 1", std::vector<double>(20000)},
      {"20001 points", ".dc VIN 0 20000 1", {}},
      {"infinite stop", ".dc VIN 0 inf 1", {}},
      {"NaN step", ".dc VIN 0 1 nan", {}},
      {"NaN start", ".dc VIN nan 1 0.1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(std::string("VIN in 0 0\nR1 in 0 1k\n") + c.card + "\n");
    if (c.want.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), ".dc 扫描点数过多");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    const AnalysisResult& d = r->results[0];
    ASSERT_EQ(d.sweep.size(), c.want.size());
    if (c.want.size() < 100) {
      EXPECT_EQ(d.sweep, c.want);
    }
    EXPECT_EQ(d.traces[0].re, d.sweep);  // V(in) is the source's own node
    EXPECT_EQ(r->log[0], ".dc 扫描 VIN 完成（" + std::to_string(c.want.size()) + " 点）");
  }
}

TEST(Analyses, DcSweepSourceNamesAndMeasurements) {
  SimOutput s = run_ok("vin in 0 0\nR1 in out 1k\nR2 out 0 1k\n.dc VIN -1 1 0.5\n");
  const AnalysisResult& d = s.results[0];
  EXPECT_EQ(d.kind, "dc");
  EXPECT_EQ(d.sweep_name, "VIN");
  EXPECT_EQ(s.log[0], ".dc 扫描 VIN 完成（5 点）");
  const std::vector<double> want = {-0.5, -0.25, 0, 0.25, 0.5};
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(trace(d, "V(out)").re[k], want[k], 1e-9);
  EXPECT_NEAR(metric(d, "V(out).max"), 0.5, 1e-9);
  EXPECT_NEAR(metric(d, "V(out).min"), -0.5, 1e-9);
  EXPECT_NEAR(metric(d, "I(vin).max"), 0.5e-3, 1e-11);
  ASSERT_EQ(d.metrics.size(), 6u);
  EXPECT_EQ(d.metrics[0].first, "V(in).max");
  EXPECT_EQ(d.metrics[1].first, "V(in).min");
  EXPECT_EQ(d.op[1].first, "V(out)");
  EXPECT_EQ(d.op[1].second, trace(d, "V(out)").re.back());

  // A current source is swept as a voltage source is; a name no source has is refused.
  SimOutput c = run_ok("I1 0 a 1m\nR1 a 0 1k\n.dc I1 0 1m 0.5m\n");
  const std::vector<double>& v = c.results[0].traces[0].re;
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[0], 0, 1e-12);
  EXPECT_NEAR(v[1], 0.5, 1e-9);
  EXPECT_NEAR(v[2], 1, 1e-9);
  EXPECT_EQ(c.log[0], ".dc 扫描 I1 完成（3 点）");
  EXPECT_FALSE(netlist::parse_netlist("I1 0 a 1m\nR1 a 0 1k\n.dc nothing 0 1 0.5\n", {}).ok());
}

TEST(Analyses, AcPointCounts) {
  struct Case {
    const char* name;
    const char* card;
    std::size_t want;  // 0: the point-limit error
    double first;
  };
  const Case cases[] = {
      {"20 per decade 10 Hz to 1 GHz", ".ac dec 20 10 1g", 161, 10},
      {"zero per decade acts as 1", ".ac dec 0 1 1k", 4, 1},
      {"negative acts as 1", ".ac dec -5 1 1k", 4, 1},
      {"250 acts as 100", ".ac dec 250 1 10", 101, 1},
      {"linear: points in all", ".ac lin 10 1k 10k", 10, 1e3},
      {"linear: one point", ".ac lin 1 1k 10k", 1, 1e3},
      {"octaves", ".ac oct 4 100 1600", 17, 100},
      {"40 per octave acts as 30", ".ac oct 40 1 2", 31, 1},
      {"fstart 0 acts as 1e-3", ".ac dec 1 0 1", 4, 1e-3},
      {"fstop below fstart", ".ac dec 10 1k 10", 1, 1e3},
      {"infinite stop", ".ac dec 10 1 inf", 0, 0},
      {"NaN start", ".ac dec 10 nan 1k", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(std::string("V1 in 0 ac 1\nR1 in out 1k\nC1 out 0 1n\n") + c.card + "\n");
    if (!c.want) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), ".ac 频点数过多");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    const AnalysisResult& a = r->results[0];
    EXPECT_EQ(a.sweep.size(), c.want);
    EXPECT_EQ(a.sweep[0], c.first);
    EXPECT_EQ(r->log.back(), ".ac 扫描完成（" + std::to_string(c.want) + " 点）");
  }
  // The spacing named, and the cap said in the log when it changed the count asked.
  SimOutput lin = run_ok("V1 in 0 ac 1\nR1 in 0 1k\n.ac lin 10 1k 10k\n");
  EXPECT_NEAR(lin.results[0].sweep[1], 2e3, 1e-9);
  EXPECT_NEAR(lin.results[0].sweep[9], 1e4, 1e-9);
  EXPECT_EQ(lin.log.size(), 1u);
  SimOutput oct = run_ok("V1 in 0 ac 1\nR1 in 0 1k\n.ac oct 4 100 1600\n");
  EXPECT_NEAR(oct.results[0].sweep[4], 200, 1e-9);
  SimOutput capped = run_ok("V1 in 0 ac 1\nR1 in 0 1k\n.ac dec 1000 1 10meg\n");
  EXPECT_EQ(capped.log,
            (std::vector<std::string>{".ac：每十倍频程最多 100 点，请求 7001 点，实际 701 点",
                                      ".ac 扫描完成（701 点）"}));
  // The operating point is solved, and fails, before the count is checked.
  auto both = run("V1 a 0 1\nV2 a 0 2\n.ac dec 10 1 inf\n");
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), kSingularText);
}

TEST(Analyses, RcLowPassAc) {
  SimOutput s = run_ok("V1 in 0 dc 0 ac 1\nR1 in out 1k\nC1 out 0 1n\n.ac dec 10 1k 100meg\n");
  const AnalysisResult& a = s.results[0];
  EXPECT_EQ(a.kind, "ac");
  EXPECT_EQ(a.sweep_name, "freq");
  const Trace& out = trace(a, "V(out)");
  const double pi = 3.14159265358979323846;
  for (std::size_t k = 0; k < a.sweep.size(); ++k) {
    SCOPED_TRACE(k);
    double wrc = 2 * pi * a.sweep[k] * 1e3 * 1e-9;
    double d = 1 + wrc * wrc;
    EXPECT_NEAR(out.re[k], 1 / d, 1e-12);
    EXPECT_NEAR(out.im[k], -wrc / d, 1e-12);
  }
  std::vector<double> mag = complex_magnitudes(out, 0, out.re.size());
  EXPECT_DOUBLE_EQ(metric(a, "V(out).gain_db"), 20 * std::log10(mag[0]));
  // -3 dB between its neighbours, interpolated linearly in magnitude and logarithmically in
  // frequency; the pole is at 159.155 kHz.
  double target = mag[0] / std::sqrt(2.0);
  std::size_t i = 1;
  while (mag[i] > target) ++i;
  double frac = (mag[i - 1] - target) / (mag[i - 1] - mag[i]);
  double f3 = a.sweep[i - 1] * std::pow(a.sweep[i] / a.sweep[i - 1], frac);
  EXPECT_DOUBLE_EQ(metric(a, "V(out).f3db_hz"), f3);
  EXPECT_EQ(metric(a, "V(out).bw_hz"), metric(a, "V(out).f3db_hz"));
  EXPECT_NEAR(f3, 1 / (2 * pi * 1e-6), 2e3);
  // The input never falls: its -3 dB point is the last frequency.
  EXPECT_EQ(metric(a, "V(in).f3db_hz"), a.sweep.back());
  EXPECT_EQ(metric(a, "V(in).gain_db"), 0);
  // Branch currents get no measurements; a node at zero magnitude gets none either.
  EXPECT_FALSE(has_metric(a, "I(V1).gain_db"));
  SimOutput z = run_ok("V1 in 0 ac 1\nR1 in 0 1k\nR2 q 0 1k\n.ac dec 1 1 10\n");
  EXPECT_FALSE(has_metric(z.results[0], "V(q).gain_db"));
  EXPECT_EQ(z.results[0].metrics.size(), 3u);
  // A node that only a current source reaches is singular without gmin.
  auto floating = run("I1 0 a ac 1\nC1 a b 1n\nR1 b 0 1k\nI2 0 c 1m\n.ac dec 1 1 10\n");
  ASSERT_FALSE(floating.ok());
  EXPECT_EQ(floating.error(), kSingularText);
}

TEST(Analyses, BackwardEulerRcStep) {
  // R 1k, C 1n, step 10n: h/RC = 0.01, so V(out)[k] = 1 - 1.01^-k, up to the gmin on the node:
  // exactly v[k] = vinf (1 - rho^k), rho = (C/h) / (G + C/h + gmin), vinf = G / (G + gmin).
  SimOutput s = run_ok("V1 in 0 pulse(0 1 0 0 0 1 0)\nR1 in out 1k\nC1 out 0 1n\n.tran 10n 5u\n");
  const AnalysisResult& t = s.results[0];
  EXPECT_EQ(t.kind, "tran");
  EXPECT_EQ(t.sweep_name, "time");
  ASSERT_EQ(t.sweep.size(), 501u);
  EXPECT_EQ(s.log[0], ".tran 完成（500 步）");
  const Trace& out = trace(t, "V(out)");
  for (std::size_t k = 0; k < out.re.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(t.sweep[k], static_cast<double>(k) * 10e-9);
    const double g = 1e-3, ch = 0.1, gmin = 1e-12;
    double exact = g / (g + gmin) * (1 - std::pow(ch / (g + ch + gmin), static_cast<double>(k)));
    EXPECT_NEAR(out.re[k], exact, 1e-13);
    EXPECT_NEAR(out.re[k], 1 - std::pow(1.01, -static_cast<double>(k)), 2e-9);
  }
  EXPECT_TRUE(out.im.empty());  // zero throughout, not stored
  double final = out.re.back();
  EXPECT_NEAR(final, 1 - std::pow(1.01, -500.0), 2e-9);
  EXPECT_EQ(metric(t, "V(out).final"), final);
  EXPECT_EQ(metric(t, "V(out).max"), final);
  EXPECT_EQ(metric(t, "V(out).min"), 0);
  EXPECT_EQ(metric(t, "V(out).overshoot_pct"), 0);
  // 10 % and 90 % of the swing, at recorded points.
  auto first_at = [&](double level) {
    return std::ceil(std::log(1 / (1 - level)) / std::log(1.01));
  };
  double rise = (first_at(0.9 * final) - first_at(0.1 * final)) * 10e-9;
  EXPECT_NEAR(metric(t, "V(out).rise_time_s"), rise, 1e-15);
  EXPECT_EQ(t.op[1].second, final);
}

TEST(Analyses, BackwardEulerRlStep) {
  // R 1k, L 1m, step 10n: hR/L = 0.01, so V(out)[k] = 1.01^-k and I(L1) = 1 mA (1 - 1.01^-k).
  SimOutput s = run_ok("V1 in 0 pulse(0 1 0 0 0 1 0)\nR1 in out 1k\nL1 out 0 1m\n.tran 10n 2u\n");
  const AnalysisResult& t = s.results[0];
  const Trace& out = trace(t, "V(out)");
  const Trace& il = trace(t, "I(L1)");
  ASSERT_EQ(out.re.size(), 201u);
  EXPECT_EQ(out.re[0], 0);  // the inductor is a short at the operating point
  // With gmin on the node: i = G (1 - v) - gmin v and v = (L/h)(i - i_prev).
  const double g = 1e-3, gmin = 1e-12, lh = 1e5;
  double i_prev = 0;
  for (std::size_t k = 1; k < out.re.size(); ++k) {
    SCOPED_TRACE(k);
    double v = lh * (g - i_prev) / (1 + lh * (g + gmin));
    double i = g - (g + gmin) * v;
    EXPECT_NEAR(out.re[k], v, 1e-13);
    EXPECT_NEAR(il.re[k], i, 1e-16);
    double decay = std::pow(1.01, -static_cast<double>(k));
    EXPECT_NEAR(out.re[k], decay, 2e-9);
    EXPECT_NEAR(il.re[k], 1e-3 * (1 - decay), 2e-12);
    i_prev = i;
  }
  // Falling from its first recorded value: the peak after the edge is overshoot.
  EXPECT_GT(metric(t, "V(out).overshoot_pct"), 0);
}

TEST(Analyses, TransientMeasurementsOnARamp) {
  // V(a) is the source itself: 0 -> 2 over 1 ms, 1 ms high, falling; at 2.5 ms it reads 1.
  SimOutput up = run_ok("V1 a 0 pulse(0 2 0 1m 1m 1m 0)\nR1 a 0 1k\n.tran 0.1m 2.5m\n");
  const AnalysisResult& r = up.results[0];
  EXPECT_NEAR(metric(r, "V(a).final"), 1, 1e-12);
  EXPECT_EQ(metric(r, "V(a).max"), 2);
  EXPECT_EQ(metric(r, "V(a).min"), 0);
  EXPECT_NEAR(metric(r, "V(a).overshoot_pct"), 100, 1e-9);
  EXPECT_NEAR(metric(r, "V(a).rise_time_s"), 0.4e-3, 1e-15);  // 0.2 V at 0.1 ms, 1.0 V at 0.5 ms
  ASSERT_EQ(r.metrics.size(), 5u);
  EXPECT_EQ(r.metrics[0].first, "V(a).final");
  EXPECT_EQ(r.metrics[3].first, "V(a).overshoot_pct");

  // The mirror image, a falling swing: dc 2 plus a wave that falls to -2 and comes back to -1.
  SimOutput down = run_ok("V1 a 0 dc 2 pulse(0 -2 0 1m 1m 1m 0)\nR1 a 0 1k\n.tran 0.1m 2.5m\n");
  EXPECT_NEAR(metric(down.results[0], "V(a).overshoot_pct"), 100, 1e-9);
  EXPECT_NEAR(metric(down.results[0], "V(a).rise_time_s"), 0.4e-3, 1e-15);

  // The operating point ignores the wave: this trace starts at 0, jumps to 1.8 and ends at 1,
  // a rising swing of 1 with a peak of 1.8; both crossings fall on the first step.
  SimOutput jump = run_ok("V1 a 0 pulse(2 0 0 1m 1m 1m 0)\nR1 a 0 1k\n.tran 0.1m 2.5m\n");
  EXPECT_NEAR(metric(jump.results[0], "V(a).overshoot_pct"), 80, 1e-9);
  EXPECT_EQ(metric(jump.results[0], "V(a).rise_time_s"), 0);

  // A flat trace gets only final, max and min.
  SimOutput flat = run_ok("V1 a 0 1\nR1 a 0 1k\n.tran 1n 10n\n");
  EXPECT_EQ(flat.results[0].metrics.size(), 3u);
}

TEST(Analyses, TransientPointsAndLimits) {
  struct Case {
    const char* name;
    const char* card;
    std::size_t points;   // recorded
    std::uint64_t steps;  // 0 with points 0: the step-limit error
  };
  const Case cases[] = {
      {"1 ns to 10 us", ".tran 1n 10u", 10001, 10000},
      {"end below the step runs one step", ".tran 1u 1n", 2, 1},
      {"tstart records the tail", ".tran 1n 10n 5n", 6, 10},
      {"tstart beyond the end", ".tran 1n 10n 1", 0, 10},
      {"more than 2e6 steps", ".tran 1f 2.001n", 0, 0},
      {"infinite end", ".tran 1n inf", 0, 0},
      {"NaN step", ".tran nan 1u", 0, 0},
      {"NaN end", ".tran 1n nan", 0, 0},
      {"infinite step", ".tran inf 1u", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(std::string("V1 a 0 1\nR1 a b 1k\nC1 b 0 1p\n") + c.card + "\n");
    if (!c.steps) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), ".tran 步数过多（>2e6）");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    const AnalysisResult& t = r->results[0];
    EXPECT_EQ(t.sweep.size(), c.points);
    for (const Trace& tr : t.traces) EXPECT_EQ(tr.re.size(), c.points);
    EXPECT_EQ(r->log[0], ".tran 完成（" + std::to_string(c.steps) + " 步）");
    EXPECT_EQ(t.op.size(), 3u);
    if (c.points == 0) {
      EXPECT_TRUE(t.metrics.empty());
      EXPECT_NEAR(t.op[1].second, 1, 1e-6);
    }
  }
}

TEST(Analyses, TransientOfExactlyTwoMillionStepsRuns) {
  // The smallest circuit and nothing recorded: the limit itself is what is checked here.
  SimOutput s = run_ok("V1 a 0 1\n.tran 1f 2n 1\n");
  EXPECT_EQ(s.log[0], ".tran 完成（2000000 步）");
  EXPECT_TRUE(s.results[0].sweep.empty());
}

TEST(Analyses, SweepOfACircuitWithoutUnknowns) {
  // Every point reuses the factors of an empty system.
  SimOutput s = run_ok("R1 0 0 1k\nI1 0 0 1m\n.dc I1 0 1 0.5\n.tran 1n 3n\n");
  EXPECT_EQ(s.results[0].sweep.size(), 3u);
  EXPECT_TRUE(s.results[0].traces.empty());
  EXPECT_EQ(s.results[1].sweep.size(), 4u);
}

// Random circuits with zero, negative, huge, tiny, infinite and NaN values: every run ends in a
// result or in one of the simulator's own error texts, and never in a crash (the sanitizer build
// runs this too).
TEST(Analyses, HostileValuesEndInAnAnswer) {
  std::mt19937 rng(11);
  const char* vals[] = {"1k",    "0",      "-1",     "inf", "-inf", "nan",
                        "1e308", "1e-308", "1e-320", "5",   "1p",   "-0"};
  const char* nodes[] = {"0", "a", "b", "c"};
  auto v = [&] { return std::string(vals[rng() % 12]); };
  auto nd = [&] { return std::string(nodes[rng() % 4]); };
  int answered = 0;
  for (int t = 0; t < 400; ++t) {
    std::string s;
    for (int l = 0, lines = 1 + static_cast<int>(rng() % 5); l < lines; ++l) {
      std::string id = std::to_string(l);
      switch (rng() % 7) {
        case 0:
          s += "R" + id + " " + nd() + " " + nd() + " " + v() + "\n";
          break;
        case 1:
          s += "C" + id + " " + nd() + " " + nd() + " " + v() + "\n";
          break;
        case 2:
          s += "L" + id + " " + nd() + " " + nd() + " " + v() + "\n";
          break;
        case 3:
          s += "V" + id + " " + nd() + " " + nd() + " dc " + v() + " ac " + v() + " sin(" + v() +
               " " + v() + " " + v() + ")\n";
          break;
        case 4:
          s += "D" + id + " " + nd() + " " + nd() + " dd\n";
          break;
        case 5:
          s += "M" + id + " " + nd() + " " + nd() + " " + nd() + " 0 nch w=" + v() + " l=" + v() +
               "\n";
          break;
        default:
          s += "G" + id + " " + nd() + " " + nd() + " " + nd() + " 0 " + v() + "\n";
          break;
      }
    }
    s += ".model nch nmos vth0=" + v() + " kp=" + v() + "\n.model dd d is=" + v() + "\n";
    const std::string cards[] = {".op", ".dc V0 " + v() + " " + v() + " " + v(),
                                 ".ac dec 3 " + v() + " " + v(), ".tran " + v() + " " + v()};
    s += cards[rng() % 4] + "\n";
    SCOPED_TRACE(s);
    auto r = run(s);
    if (r.ok()) {
      ++answered;
      continue;
    }
    const std::string& e = r.error();
    // A sweep of V0 in a deck without it is refused by its line; a failed sweep point and a
    // failed time step name where they failed.
    const bool missing_v0 = e.find("未定义的源 V0") != std::string::npos;
    EXPECT_TRUE(e == kSingularText || e == ".dc 扫描点数过多" || e == ".ac 频点数过多" ||
                e == ".tran 步数过多（>2e6）" || e.rfind("直流工作点未收敛（最大变化 ", 0) == 0 ||
                e.rfind("直流工作点未收敛，gmin 步进和源步进后仍未收敛（", 0) == 0 ||
                e.rfind(".dc 扫描在 V0 = ", 0) == 0 || e.rfind("瞬态分析在 t = ", 0) == 0 ||
                missing_v0)
        << e;
  }
  EXPECT_GT(answered, 0);
}

TEST(Analyses, AnswersBeyondMemoryAreRefusedByName) {
  // 2,000,001 time points of 8002 traces would take over a hundred gigabytes: refused before
  // anything is solved, with the count of unknowns, never as an allocation failure.
  std::string s = "V1 n0 0 1\n";
  for (int k = 1; k <= 8000; ++k) {
    s +=
        "R" + std::to_string(k) + " n" + std::to_string(k - 1) + " n" + std::to_string(k) + " 1k\n";
  }
  auto r = run(s + ".tran 1p 2u\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "电路过大：8002 个未知量超出可用内存");
  // The same circuit with an answer that fits runs.
  auto small = run(s + ".tran 1n 10n\n");
  EXPECT_TRUE(small.ok()) << small.error();
}

// A sparse circuit holds its systems by the pattern alone: no n x n block for its AC points
// (at 60,001 unknowns one would take about 58 GB and fail as an allocation).
TEST(Analyses, LargeSparseCircuitHoldsNoDenseBlock) {
  std::string s = "V1 n0 0 dc 1 ac 1\n";
  for (int k = 1; k <= 60000; ++k) {
    const std::string id = std::to_string(k);
    s += "R" + id + " n" + std::to_string(k - 1) + " n" + id + " 1\nC" + id + " n" + id + " 0 1p\n";
  }
  auto r = run(s + ".ac lin 1 1meg 1meg\n");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->results.size(), 1u);
  EXPECT_EQ(r->results[0].sweep.size(), 1u);
}

TEST(Analyses, CardsInOrderAndFirstFailureWins) {
  SimOutput s =
      run_ok("V1 in 0 dc 1 ac 1\nR1 in out 1k\nC1 out 0 1p\n.op\n.ac dec 1 1 10\n.dc V1 0 1 1\n");
  ASSERT_EQ(s.results.size(), 3u);
  EXPECT_EQ(s.results[0].kind, "op");
  EXPECT_EQ(s.results[1].kind, "ac");
  EXPECT_EQ(s.results[2].kind, "dc");
  EXPECT_EQ(s.log.size(), 3u);
  auto fail = run("V1 in 0 1\nR1 in 0 1k\n.op\n.dc V1 0 1 0\n");
  ASSERT_FALSE(fail.ok());
  EXPECT_EQ(fail.error(), ".dc 扫描点数过多");
}

TEST(ClosedForm, ResistorValuesKeepTheirSign) {
  // V1 1 V, R1 1k from a to b, R2 from b to ground: V(b) = G1 / (G1 + G2 + gmin).
  struct Case {
    const char* r2;
    double g2;  // the conductance R2 is stamped with
  };
  const Case cases[] = {
      {"3k", 1 / 3e3}, {"-3k", -1 / 3e3}, {"-1e-15", -1e12},
      {"1e-15", 1e12}, {"-1", -1.0},      {"-1e-12", -1e12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r2);
    SimOutput s = run_ok(std::string("V1 a 0 1\nR1 a b 1k\nR2 b 0 ") + c.r2 + "\n.op\n");
    double want = 1e-3 / (1e-3 + c.g2 + 1e-12);
    EXPECT_NEAR(trace(s.results[0], "V(b)").re[0], want, 1e-12 * std::fabs(want));
  }
  // The divider of a -3k resistor: 1.5 V, not the 0 V of a short.
  SimOutput d = run_ok("V1 a 0 1\nR1 a b 1k\nR2 b 0 -3k\n.op\n");
  EXPECT_NEAR(trace(d.results[0], "V(b)").re[0], 1.5, 1e-8);
}

TEST(ClosedForm, DividerDiodeAndNmos) {
  SimOutput div = run_ok("V1 a 0 5\nR1 a b 3k\nR2 b 0 2k\n.op\n");
  EXPECT_NEAR(div.results[0].traces[1].re[0], 5 * (1 / 3e3) / (1 / 3e3 + 1 / 2e3 + 1e-12), 1e-14);
  EXPECT_NEAR(div.results[0].traces[1].re[0], 2.0, 1e-8);

  // Diode: (1 - vd)/1k = is (e^(vd/vt) - 1) + 1e-12 vd (leakage) + 1e-12 vd (gmin).
  SimOutput d = run_ok("V1 a 0 1\nR1 a b 1k\nD1 b 0 dd\n.op\n");
  const double vt = 0.025852, is = 1e-14;
  auto f = [&](double v) { return (1 - v) / 1e3 - (is * (std::exp(v / vt) - 1) + 2e-12 * v); };
  double lo = 0, hi = 1;
  for (int k = 0; k < 200; ++k) {
    double mid = (lo + hi) / 2;
    (f(mid) > 0 ? lo : hi) = mid;
  }
  EXPECT_NEAR(d.results[0].traces[1].re[0], lo, 1e-9 * lo);

  // NMOS in saturation: vov 0.45, Id = (kp/2)(W/L) vov^2 (1 + lambda vds), vds = 1.8 - 4k Id.
  SimOutput m = run_ok(
      "VDD vdd 0 1.8\nVIN in 0 0.9\nRD vdd out 4k\nM1 out in 0 0 nch W=10u L=1u\n"
      ".model nch nmos kp=200u\n.op\n");
  double k = 0.5 * 200e-6 * 10 * 0.45 * 0.45;
  // gmin on the drain: (1.8 - vds)/4k = Id + 1e-12 vds.
  double vds = (1.8 - 4e3 * k) / (1 + 4e3 * k * 0.05 + 4e3 * 1e-12);
  EXPECT_NEAR(trace(m.results[0], "V(out)").re[0], vds, 1e-9 * vds);
}

TEST(Analyses, DemoNetlist) {
  SimOutput s = run_ok(kDemoNetlist);
  ASSERT_EQ(s.results.size(), 3u);
  EXPECT_EQ(s.log, (std::vector<std::string>{"工作点分析完成", ".ac 扫描完成（161 点）",
                                             ".dc 扫描 VIN 完成（19 点）"}));
  const AnalysisResult& ac = s.results[1];
  // Small-signal gain of a common-source stage: well above unity at low frequency.
  EXPECT_GT(metric(ac, "V(out).gain_db"), 10);
  EXPECT_GT(metric(ac, "V(out).f3db_hz"), 1e6);
}

}  // namespace
}  // namespace vt::sim

namespace vt::sim {
namespace {

// Runs `text` with at most `limit` Newton iterations a solve.
Result<SimOutput> run_limited(const std::string& text, std::uint32_t limit) {
  auto nl = netlist::parse_netlist(text, {});
  if (!nl.ok()) return std::move(nl).take_error();
  SimContext ctx = build_context(*nl);
  ctx.newton_limit = limit;
  return run_analyses(ctx);
}

// A 5 V edge into a diode: a whole step needs more iterations than the limit allows (0.4 V a
// limited iteration), halved steps fewer. The answer's points stay on the grid.
const char* kDiodeEdge =
    "V1 in 0 pulse(0 5 1n 0.5n 0.5n 20n 40n)\nD1 in out dd\nR1 out 0 1k\nC1 out 0 1p\n"
    ".model dd d is=1e-14\n.tran 1n 5n\n";

TEST(Transient, FailedStepsAreCutAndRejoinTheGrid) {
  auto full = run_limited(kDiodeEdge, 300);
  ASSERT_TRUE(full.ok()) << full.error();
  auto cut = run_limited(kDiodeEdge, 9);
  ASSERT_TRUE(cut.ok()) << cut.error();
  const AnalysisResult& r = cut->results[0];
  ASSERT_EQ(r.sweep.size(), 6u);
  for (std::size_t k = 0; k < r.sweep.size(); ++k) EXPECT_EQ(r.sweep[k], k * 1e-9);
  // The output charges to about 5 V minus a diode drop either way; the cut steps integrate the
  // edge more finely, so the values differ by the step's error only.
  const Trace& a = trace(r, "V(out)");
  const Trace& b = trace(full->results[0], "V(out)");
  EXPECT_GT(a.re.back(), 4.0);
  EXPECT_NEAR(a.re.back(), b.re.back(), 0.05);
}

TEST(Transient, AFailureNamesTheTimeAndTheNode) {
  auto r = run_limited(kDiodeEdge, 2);
  ASSERT_FALSE(r.ok());
  // Halved steps got past the corner at 1 ns and stopped 32 ps into the edge.
  EXPECT_EQ(r.error(), "瞬态分析在 t = 1.032 ns 处未收敛（节点 out 变化最大）");
  // The operating point keeps its own wording.
  auto op = run_limited("V1 in 0 5\nD1 in out dd\nR1 out 0 1k\n.model dd d\n.op\n", 2);
  ASSERT_FALSE(op.ok());
  EXPECT_EQ(op.error().rfind("直流工作点未收敛，gmin 步进和源步进后仍未收敛（", 0), 0u)
      << op.error();
}

TEST(Transient, AFailedSweepPointNamesItsValue) {
  auto r = run_limited("V1 in 0 0\nD1 in out dd\nR1 out 0 1k\n.model dd d\n.dc V1 0 5 2.5\n", 2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(".dc 扫描在 V1 = 2.5 V 处失败：直流工作点未收敛", 0), 0u) << r.error();
}

// A 5 ps glitch seen with a 10 ps step: the steps land on its corners, so the RC (100 ps)
// takes its charge; without them it would vanish between two grid points.
TEST(Transient, StepsLandOnSourceCorners) {
  SimOutput s =
      run_ok("V1 in 0 pulse(0 1 13p 1f 1f 5p 1n)\nR1 in out 100\nC1 out 0 1p\n.tran 10p 100p\n");
  const AnalysisResult& r = s.results[0];
  ASSERT_EQ(r.sweep.size(), 11u);
  const Trace& out = trace(r, "V(out)");
  EXPECT_EQ(out.re[1], 0);
  // Exactly: 1 - e^(-0.05) at the end of the glitch, decaying for 2 ps: 0.0478.
  EXPECT_NEAR(out.re[2], 0.0478, 0.004);
  EXPECT_LT(out.re[10], out.re[2]);
  // A 1 ns step with an edge 0.3 ns into it: the edge is taken at 0.3 ns, not at 1 ns.
  SimOutput late =
      run_ok("V1 in 0 pulse(0 1 0.3n 1p 1p 10n 20n)\nR1 in out 1k\nC1 out 0 1p\n.tran 1n 2n\n");
  // Backward Euler over 0.299 ns then 0.699 ns from the corners: 0.699/1.699.
  EXPECT_NEAR(trace(late.results[0], "V(out)").re[1], 0.699 / 1.699, 1e-3);
}

// The transistor's own capacitances in transient: a gate driven through 10k with drain,
// source and bulk grounded is an RC of Cgs + Cgd, integrated by backward Euler like a drawn one.
TEST(Transient, DeviceCapacitancesAreIntegrated) {
  SimOutput s = run_ok(
      "V1 in 0 pulse(0 1 0 1f 1f 1u 2u)\nR1 in g 10k\nM1 0 g 0 0 nch w=10u l=1u\n"
      ".model nch nmos\n.tran 50p 2n\n");
  const double c = (2.0 / 3.0) * 0.0086 * 10e-6 * 1e-6 + 2e-10 * 10e-6 + 2e-10 * 10e-6;
  const double a = 50e-12 / (10e3 * c);
  const Trace& g = trace(s.results[0], "V(g)");
  // The first step lands on the pulse's corner at 1 fs; from there on steps of 50 ps.
  auto step = [](double v, double ak) { return (v + ak) / (1 + ak); };
  double v = step(0, a * 1e-15 / 50e-12);
  for (std::size_t k = 1; k < g.re.size(); ++k) {
    v = step(v, k == 1 ? a * (50e-12 - 1e-15) / 50e-12 : a);
    EXPECT_NEAR(g.re[k], v, 1e-6) << k;
  }
  EXPECT_GT(g.re[4], 0.2);
  EXPECT_LT(g.re[4], 0.5);
}

TEST(Analyses, AcPhaseOfASource) {
  SimOutput s = run_ok(
      "VIN inn 0 dc 0.9 ac 0.5 180\nR1 inn out 1k\nR2 out 0 1k\n.op\n"
      ".ac dec 1 1k 10k\n");
  EXPECT_DOUBLE_EQ(s.results[0].op[0].second, 0.9);
  const Trace& out = trace(s.results[1], "V(out)");
  EXPECT_NEAR(out.re[0], -0.25, 1e-12);
  EXPECT_NEAR(out.im[0], 0, 1e-12);
  SimOutput q = run_ok("I1 0 a ac 1m 90\nR1 a 0 1k\n.ac dec 1 1k 1k\n");
  EXPECT_NEAR(trace(q.results[0], "V(a)").re[0], 0, 1e-12);
  EXPECT_NEAR(trace(q.results[0], "V(a)").im[0], 1, 1e-12);
}

// A self-biased current reference whose zero-current state sits at threshold: the 10 uV
// differences straddled the kink there and the iteration cycled.
TEST(Newton, BetaMultiplierAtOneVolt) {
  const std::string deck =
      "VDD vdd 0 1.0\nM3 n1 n1 vdd vdd pmos w=10u l=1u\nM4 n2 n1 vdd vdd pmos w=10u l=1u\n"
      "M1 n2 n2 0 0 nmos w=2u l=1u\nM2 n1 n2 ns 0 nmos w=8u l=1u\nRS ns 0 20k\n";
  auto op = run(deck + ".op\n");
  ASSERT_TRUE(op.ok()) << op.error();
  auto dc = run(deck + ".dc VDD 0 1.8 0.05\n");
  ASSERT_TRUE(dc.ok()) << dc.error();
  EXPECT_EQ(dc->results[0].sweep.size(), 37u);
}

// With a 5k source resistor the reference's off state ends at VDD = 0.9 V and the sweep point
// after it has to find the started state: no aid reached it from the last point's answer, and
// the sweep failed at 0.95 V. Between 0.9 and about 0.915 V no iteration finds any state
// (ngspice's fails there too), and that failure still names the sweep value.
TEST(Newton, BetaMultiplierStartsUpInASweep) {
  const std::string deck =
      "VDD vdd 0 1.0\nM3 n1 n1 vdd vdd pmos w=10u l=1u\nM4 n2 n1 vdd vdd pmos w=10u l=1u\n"
      "M1 n2 n2 0 0 nmos w=2u l=1u\nM2 n1 n2 ns 0 nmos w=8u l=1u\nRS ns 0 5k\n";
  auto dc = run(deck + ".dc VDD 0 1.8 0.05\n");
  ASSERT_TRUE(dc.ok()) << dc.error();
  const AnalysisResult& r = dc->results[0];
  ASSERT_EQ(r.sweep.size(), 37u);
  const Trace& ns = trace(r, "V(ns)");
  EXPECT_LT(ns.re[18], 1e-9);            // 0.9 V: off
  EXPECT_NEAR(ns.re[19], 0.1407, 1e-3);  // 0.95 V: started, 28 uA through 5k
  EXPECT_NE(std::find(dc->log.begin(), dc->log.end(), ".dc 扫描：1 点经细分扫描步长收敛"),
            dc->log.end());
  auto fine = run(deck + ".dc VDD 0 1.8 0.01\n");
  ASSERT_FALSE(fine.ok());
  EXPECT_EQ(fine.error().rfind(".dc 扫描在 VDD = 910 mV 处失败：直流工作点未收敛", 0), 0u)
      << fine.error();
}

}  // namespace
}  // namespace vt::sim
