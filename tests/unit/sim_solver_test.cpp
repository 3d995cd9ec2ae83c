// The dense solver, the device models, the source waveforms and the assembled stamps.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eda/netlist/netlist.h"
#include "eda/sim/detail/devices.h"
#include "eda/sim/detail/engine.h"
#include "eda/sim/sim.h"

namespace vt::sim {
namespace {

MnaSystem system_of(std::size_t n, std::vector<Complex> a, std::vector<Complex> rhs) {
  MnaSystem s;
  s.size = n;
  s.a = std::move(a);
  s.rhs = std::move(rhs);
  return s;
}

TEST(Solver, Cases) {
  struct Case {
    const char* name;
    std::size_t n;
    std::vector<Complex> a, rhs, want;  // want empty: the singular text
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"one by one complex", 1, {{2, 0}}, {{4, 2}}, {{2, 1}}},
      {"pivots on the second row",
       2,
       {{0, 0}, {1, 0}, {1, 0}, {0, 0}},
       {{3, 0}, {5, 0}},
       {{5, 0}, {3, 0}}},
      {"equal candidates keep the upper row",
       2,
       {{1, 0}, {1, 0}, {1, 0}, {-1, 0}},
       {{2, 0}, {0, 0}},
       {{1, 0}, {1, 0}}},
      {"pivot of exactly 1e-30 passes", 1, {{1e-30, 0}}, {{1e-30, 0}}, {{1, 0}}},
      {"pivot below 1e-30 fails", 1, {{9.99e-31, 0}}, {{1, 0}}, {}},
      {"solution overflows", 1, {{1e-20, 0}}, {{1e300, 0}}, {}},
      {"NaN pivot", 1, {{nan, 0}}, {{1, 0}}, {}},
      {"parallel voltage sources", 2, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{1, 0}, {2, 0}}, {}},
      {"complex pivot by modulus",
       2,
       {{0, 1}, {1, 0}, {2, 0}, {0, 0}},
       {{0, 1}, {2, 0}},
       {{1, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = solve_complex_dense(c.n, system_of(c.n, c.a, c.rhs));
    if (c.want.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), kSingularText);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_DOUBLE_EQ((*r)[i].real(), c.want[i].real());
      EXPECT_DOUBLE_EQ((*r)[i].imag(), c.want[i].imag());
    }
  }
  auto empty = solve_complex_dense(0, MnaSystem{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(Devices, MosDrainCurrent) {
  netlist::MosModel n;  // vth0 0.45, kp 2e-4, gamma 0.4, phi 0.7, lambda 0.05
  netlist::MosModel p;
  p.is_pmos = true;
  p.vth0 = -0.45;
  struct Case {
    const char* name;
    const netlist::MosModel* model;
    double vgs, vds, vbs, wl, m, want;
  };
  const Case cases[] = {
      {"cut off", &n, 0.2, 1, 0, 10, 1, std::exp((0.2 - 0.45) / 0.026) * 1e-15},
      // vds < 0: the source is the drain, with vgd, -vds and vbd in their places.
      {"reverse vds, on from the drain side", &n, 0.2, -1, 0, 10, 1,
       -(10 * 1e-4 * 0.75 * 0.75 * 1.05)},
      {"reverse vds, off from both sides", &n, -1, -0.2, 0, 10, 1,
       -std::exp((-0.8 - 0.45) / 0.026) * 1e-15 * (1 - std::exp(-0.2 / 0.026))},
      // The floor vanishes at vds = 0 and is odd in vds.
      {"off at vds 0", &n, 0.2, 0, 0, 10, 1, 0},
      {"off, small vds", &n, 0.2, 0.01, 0, 10, 1,
       std::exp((0.2 - 0.45) / 0.026) * 1e-15 * (1 - std::exp(-0.01 / 0.026))},
      {"floor capped and not scaled by W/L", &n, 0.45, 1, 0, 100, 2, 2e-15},
      {"saturation", &n, 1.0, 1.0, 0, 10, 1, 10 * 1e-4 * 0.55 * 0.55 * 1.05},
      {"triode", &n, 1.0, 0.2, 0, 10, 1, 10 * 2e-4 * (0.55 * 0.2 - 0.02) * 1.01},
      {"triode with vds below zero, drain and source exchanged", &n, 1.0, -0.2, 0, 1, 1,
       -(2e-4 * (0.75 * 0.2 - 0.02) * 1.01)},
      {"pmos with vds above zero, exchanged", &p, -1, 0.2, 0, 1, 1,
       2e-4 * (0.75 * 0.2 - 0.02) * 1.01},
      {"multiplier", &n, 1.0, 1.0, 0, 10, 3, 3 * 10 * 1e-4 * 0.55 * 0.55 * 1.05},
      {"body effect", &n, 1.5, 2, -1, 1, 1,
       [] {
         double vth = 0.45 + 0.4 * (std::sqrt(1.7) - std::sqrt(0.7));
         return 1e-4 * (1.5 - vth) * (1.5 - vth) * 1.1;
       }()},
      {"forward body bias leaves vth", &n, 1.0, 1.0, 0.3, 10, 1, 10 * 1e-4 * 0.55 * 0.55 * 1.05},
      {"pmos off at vgs 0", &p, 0, -1, 0, 1, 1, -std::exp(-0.45 / 0.026) * 1e-15},
      {"pmos saturation", &p, -1, -1, 0, 1, 1, -(1e-4 * 0.55 * 0.55 * 1.05)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(mos_drain_current(*c.model, c.vgs, c.vds, c.vbs, c.wl, c.m), c.want,
                std::fabs(c.want) * 1e-12);
  }
}

// Odd in vds about a stack's middle node: with the gate 0.2 V above the node on either side,
// exchanging drain and source flips the sign and nothing else.
TEST(Devices, FloorCurrentIsOddInVds) {
  netlist::MosModel n;
  for (double vds : {1e-6, 1e-3, 0.02, 0.3}) {
    SCOPED_TRACE(vds);
    // Gate and body referred to the lower terminal in both orientations.
    double forward = mos_drain_current(n, 0.2, vds, 0, 1, 1);
    double reverse = mos_drain_current(n, 0.2 - vds, -vds, -vds, 1, 1);
    EXPECT_GT(forward, 0);
    EXPECT_DOUBLE_EQ(reverse, -forward);
  }
}

// The Jacobian is the derivative of the same function: closed forms in saturation and triode,
// also 5 uV above threshold where a 10 uV one-sided difference straddles the kink, and a
// central difference elsewhere.
TEST(Devices, MosDerivativesAreExact) {
  netlist::MosModel n;  // vth0 0.45, kp 2e-4, lambda 0.05, gamma 0.4, phi 0.7
  netlist::Mosfet m;
  m.d = 1, m.g = 2, m.s = 0, m.b = 0;
  m.w = 2e-6, m.l = 1e-6;  // W/L = 2
  auto at = [&](double vg, double vd) {
    std::vector<double> x = {0, vd, vg};
    return detail::mos_linearise(n, m, x.data());
  };
  {
    SCOPED_TRACE("saturation 5 uV above threshold");
    const double vov = 5e-6, vds = 0.5;
    auto lin = at(0.45 + vov, vds);
    EXPECT_NEAR(lin.gm, 2 * 2e-4 * vov * (1 + 0.05 * vds), 1e-9 * 2e-4 * vov);
    EXPECT_NEAR(lin.gds, 2 * 1e-4 * vov * vov * 0.05, 1e-20);
  }
  {
    SCOPED_TRACE("triode");
    const double vov = 0.55, vds = 0.2;
    auto lin = at(1.0, vds);
    EXPECT_NEAR(lin.gm, 2 * 2e-4 * vds * (1 + 0.05 * vds), 1e-15);
    const double f = vov * vds - vds * vds / 2;
    EXPECT_NEAR(lin.gds, 2 * 2e-4 * ((vov - vds) * (1 + 0.05 * vds) + f * 0.05), 1e-15);
  }
  // Central differences of the same function, away from region boundaries.
  const double points[][3] = {{1.2, 1.5, -0.3}, {0.3, 0.8, -0.5}, {0.9, -0.4, -0.2}};
  for (const auto& pt : points) {
    SCOPED_TRACE(pt[0]);
    const double vg = pt[0], vd = pt[1], vb = pt[2], wl = 2, dv = 1e-7;
    std::vector<double> x = {0, vd, vg, vb};
    m.b = 3;
    auto lin = detail::mos_linearise(n, m, x.data());
    auto f = [&](double g, double d, double b) { return mos_drain_current(n, g, d, b, wl, 1); };
    double gm = (f(vg + dv, vd, vb) - f(vg - dv, vd, vb)) / (2 * dv);
    double gds = (f(vg, vd + dv, vb) - f(vg, vd - dv, vb)) / (2 * dv);
    double gmb = (f(vg, vd, vb + dv) - f(vg, vd, vb - dv)) / (2 * dv);
    const double scale = std::fabs(lin.gm) + std::fabs(lin.gds) + 1e-20;
    EXPECT_NEAR(lin.gm, gm, 1e-6 * scale);
    EXPECT_NEAR(lin.gds, gds, 1e-6 * scale);
    EXPECT_NEAR(lin.gmb, gmb, 1e-6 * scale);
    m.b = 0;
  }
}

TEST(Devices, Waveforms) {
  using namespace vt::netlist;
  const double pi = 3.14159265358979323846;
  SinWave s{1, 0.5, 1000, 1e-4, 100, 90};
  PulseWave p{0, 1, 1e-6, 1e-7, 2e-7, 5e-7, 2e-6};
  PulseWave once{0, 1, 0, 1e-7, 1e-7, 1e-7, 0};
  PulseWave step{0, 1, 1e-6, 0, 0, 1, 0};
  ExpWave x{};
  struct Case {
    const char* name;
    Waveform wave;
    double t, want;
  };
  const Case cases[] = {
      {"sin before delay", s, 5e-5, 1},
      {"sin damped", s, 3e-4,
       1 + 0.5 * std::exp(-100 * 2e-4) * std::sin(2 * pi * 1000 * 2e-4 + pi / 2)},
      {"pulse before delay", p, 5e-7, 0},
      {"pulse rising", p, 1.05e-6, 0.5},
      {"pulse at the end of the rise", p, 1.1e-6, 1},
      {"pulse falling", p, 1.7e-6, 0.5},
      {"pulse low", p, 2.5e-6, 0},
      {"pulse next period", p, 3.05e-6, 0.5},
      {"single pulse without period", once, 1e-3, 0},
      {"zero rise is a step", step, 1e-6 + 1e-17, 1},
      {"exp rising", x, 2e-9, 1 - std::exp(-2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(source_value_at(c.wave, c.t), c.want, 1e-12);
  }
}

TEST(Assembly, StampsOfEachMode) {
  auto nl = netlist::parse_netlist(
      "V1 a 0 dc 1 ac 2 sin(0 0.5 1k)\nR1 a b 0\nC1 b 0 1n\nL1 b c 1u\nI1 c 0 dc 1m ac 3\n"
      "E1 d 0 b c 2\nG1 d 0 a 0 0.5\n",
      {});
  ASSERT_TRUE(nl.ok());
  SimContext ctx = build_context(*nl);
  ASSERT_EQ(ctx.unknowns, 7u);  // a b c d, V1 L1 E1
  std::vector<double> x(5, 0.0);
  MnaSystem dc = assemble_mna(ctx, x, AnalysisPoint::dc());
  const std::size_t a = 0, b = 1, c = 2, d = 3, v1 = 4, l1 = 5, e1 = 6;
  EXPECT_DOUBLE_EQ(dc.at(a, a).real(), 1e9);  // 0 ohm is read as 1e-9 ohm
  EXPECT_DOUBLE_EQ(dc.at(a, b).real(), -1e9);
  EXPECT_DOUBLE_EQ(dc.at(b, b).real(), 1e9);  // capacitor open in DC
  EXPECT_EQ(dc.at(l1, l1), Complex(0, 0));    // inductor a short
  EXPECT_EQ(dc.at(b, l1).real(), 1);
  EXPECT_EQ(dc.at(l1, c).real(), -1);
  EXPECT_EQ(dc.rhs[v1].real(), 1);
  EXPECT_EQ(dc.rhs[c].real(), -1e-3);
  EXPECT_EQ(dc.at(e1, b).real(), -2);
  EXPECT_EQ(dc.at(e1, c).real(), 2);
  EXPECT_EQ(dc.at(d, a).real(), 0.5);
  SweepOverride sw{"v1", 0.7};
  EXPECT_EQ(assemble_mna(ctx, x, AnalysisPoint::dc(&sw)).rhs[v1].real(), 0.7);

  MnaSystem ac = assemble_mna(ctx, x, AnalysisPoint::ac(1e6));
  const double w = 2 * 3.14159265358979323846 * 1e6;
  EXPECT_EQ(ac.at(b, b).imag(), w * 1e-9);
  EXPECT_EQ(ac.at(l1, l1).imag(), -w * 1e-6);
  EXPECT_EQ(ac.rhs[v1], Complex(2, 0));
  EXPECT_EQ(ac.rhs[c], Complex(-3, 0));

  DcSolution prev{{0, 1, 0.5, 0.25, 0}, {0, 2e-3, 0}};
  MnaSystem tr = assemble_mna(ctx, x, AnalysisPoint::transient(2.5e-4, 1e-9, prev));
  EXPECT_DOUBLE_EQ(tr.at(b, b).real(), 1e9 + 1.0);  // C/h = 1
  EXPECT_EQ(tr.rhs[b].real(), 1.0 * 0.5);
  EXPECT_DOUBLE_EQ(tr.at(l1, l1).real(), -1e3);
  EXPECT_DOUBLE_EQ(tr.rhs[l1].real(), -1e3 * 2e-3);
  EXPECT_NEAR(tr.rhs[v1].real(), 1.5, 1e-12);  // dc + sin at a quarter period
}

// A refactorisation keeps the last pivot order; values that make it unstable (tiny diagonal
// pivots under unit couplings) fail the residual check and are factored afresh.
TEST(Solver, KluRefactorOnABadPivotOrderIsFactoredAfresh) {
  const std::size_t n = 60;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t r = 0; r < n; ++r) {
    pairs.emplace_back(r, r);
    if (r + 1 < n) {
      pairs.emplace_back(r, r + 1);
      pairs.emplace_back(r + 1, r);
    }
  }
  const detail::SparsePattern p = detail::SparsePattern::from_pairs(n, pairs);
  auto values = [&](Complex diag, Complex off) {
    std::vector<Complex> v(p.cols.size());
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t j = p.row_start[r]; j < p.row_start[r + 1]; ++j)
        v[j] = p.cols[j] == r ? diag : off * Complex(1.0, 0.1 * static_cast<double>(r % 7));
    }
    return v;
  };
  std::vector<Complex> rhs(n);
  for (std::size_t r = 0; r < n; ++r) rhs[r] = Complex(1.0 + static_cast<double>(r % 3), -0.5);
  detail::KluSolver<Complex> klu;
  std::vector<Complex> x;
  for (const auto& [diag, off] : {std::pair{Complex(10.0, 1.0), Complex(1.0, 0.0)},
                                  std::pair{Complex(1e-13, 1e-14), Complex(1.0, 0.0)},
                                  std::pair{Complex(3.0, -2.0), Complex(0.5, 0.0)}}) {
    SCOPED_TRACE(testing::Message() << "diagonal " << diag);
    const std::vector<Complex> v = values(diag, off);
    ASSERT_TRUE(klu.solve(p, v, rhs, x));
    MnaSystem dense;
    dense.size = n;
    dense.a.assign(n * n, Complex(0.0, 0.0));
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t j = p.row_start[r]; j < p.row_start[r + 1]; ++j)
        dense.a[r * n + p.cols[j]] = v[j];
    }
    dense.rhs = rhs;
    auto want = solve_complex_dense(n, std::move(dense));
    ASSERT_TRUE(want.ok());
    double scale = 0, err = 0;
    for (std::size_t r = 0; r < n; ++r) {
      scale = std::max(scale, std::abs((*want)[r]));
      err = std::max(err, std::abs(x[r] - (*want)[r]));
    }
    EXPECT_LE(err, 1e-12 * scale);
  }
}

// The fill of a pattern's symmetric closure eliminated in its own order: L and U entries with
// the diagonal once, counted up to a limit.
TEST(Solver, SymmetricFillInTheNaturalOrder) {
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  auto arrow = [](std::uint32_t n, bool hub_first) {
    Pairs p;
    const std::uint32_t hub = hub_first ? 0 : n - 1;
    for (std::uint32_t r = 0; r < n; ++r) {
      p.emplace_back(r, r);
      if (r != hub) p.emplace_back(hub, r);  // one-sided: the closure adds (r, hub)
    }
    return p;
  };
  Pairs chain, tree;
  for (std::uint32_t r = 0; r < 10; ++r) {
    chain.emplace_back(r, r);
    if (r) chain.emplace_back(r, r - 1);
  }
  // A star whose leaves come first, then its centre: no fill; and a parent before its children
  // (node 0 joined to 1, 2, 3): eliminating 0 joins all three.
  for (std::uint32_t r = 0; r < 4; ++r) tree.emplace_back(r, r);
  for (std::uint32_t r = 1; r < 4; ++r) tree.emplace_back(0, r);
  struct Case {
    const char* name;
    std::size_t n;
    Pairs pairs;
    std::size_t limit;
    std::size_t want;
  };
  const Case cases[] = {
      {"hub last: no fill", 8, arrow(8, false), 1000, 8 + 2 * 7},
      {"hub first: dense", 8, arrow(8, true), 1000, 64},
      {"hub first, stopped past the limit", 8, arrow(8, true), 30, 32},
      {"chain", 10, chain, 1000, 10 + 2 * 9},
      {"parent first", 4, tree, 1000, 16},
      {"diagonal only", 5, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 1000, 5},
      {"empty", 0, {}, 1000, 0},
  };
  for (const Case& c : cases) {
    const detail::SparsePattern p = detail::SparsePattern::from_pairs(c.n, c.pairs);
    EXPECT_EQ(p.symmetric_fill(c.limit), c.want) << c.name;
  }
}

TEST(Memory, TracesCountWhatTheRunHolds) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // A 1000-node tree's `.tran 1p 400n`: 400,001 points of 1002 traces, about 3.2 GB held in
  // memory (its text goes out as it is written), fits in 8 GB; it did not when every value was
  // reckoned at 64 bytes, nor with its text counted.
  const std::uint64_t tree = std::uint64_t{400001} * 1002;
  struct Case {
    std::uint64_t values;
    bool complex;
    std::uint64_t available;
    bool fits;
  };
  const Case cases[] = {
      {tree, false, 8 * kGiB, true},
      {tree, false, 2 * kGiB, false},
      {tree, true, 8 * kGiB, true},  // 16 bytes a value in AC
      {tree, true, 4 * kGiB, false},
      {1000, false, 8000, true},  // the bounds themselves
      {1000, false, 7999, false},
      {1000, true, 16000, true},
      {1000, true, 15999, false},
      {0, false, 0, true},  // nothing to hold
      {std::uint64_t{1} << 62, false, SIZE_MAX, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::traces_fit_in(c.values, c.complex, static_cast<std::size_t>(c.available)),
              c.fits)
        << c.values << (c.complex ? " ac " : " real ") << c.available;
  }
}

}  // namespace
}  // namespace vt::sim
