// Simulator timings: operating point, AC sweep and transient on an RC ladder and a MOS inverter
// chain of 5, 20, 50 and 100 unknowns; each also through the reference algorithm (plain complex
// assembly and elimination at every step) to show what the fast path saves; and the exact
// sparse solver alone over an RC ladder's AC points, fresh at every point and refactored.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench/sim_circuits.h"
#include "eda/netlist/netlist.h"
#include "eda/sim/detail/engine.h"
#include "eda/sim/sim.h"

namespace {

using Builder = std::string (*)(int, const std::string&);

void run(benchmark::State& state, Builder build, const char* card, bool reference) {
  std::string text = build(static_cast<int>(state.range(0)), card);
  auto nl = vt::netlist::parse_netlist(text, {});
  if (!nl.ok()) {
    state.SkipWithError(nl.error().c_str());
    return;
  }
  vt::sim::SimContext ctx = vt::sim::build_context(*nl);
  for (auto _ : state) {
    auto out = vt::sim::detail::run_analyses_with(ctx, reference);
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["unknowns"] = static_cast<double>(ctx.unknowns);
}

#define SIM_BENCH(name, builder, card)                                                \
  void name(benchmark::State& s) { run(s, builder, card, false); }                    \
  void name##_reference(benchmark::State& s) { run(s, builder, card, true); }         \
  BENCHMARK(name)->Arg(5)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond); \
  BENCHMARK(name##_reference)->Arg(5)->Arg(20)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond)

SIM_BENCH(rc_ladder_op, vt::bench::rc_ladder, vt::bench::kOpCard);
SIM_BENCH(rc_ladder_ac, vt::bench::rc_ladder, vt::bench::kAcCard);
SIM_BENCH(rc_ladder_tran, vt::bench::rc_ladder, vt::bench::kTranCard);
SIM_BENCH(inverter_chain_op, vt::bench::inverter_chain, vt::bench::kOpCard);
SIM_BENCH(inverter_chain_ac, vt::bench::inverter_chain, vt::bench::kAcCard);
SIM_BENCH(inverter_chain_tran, vt::bench::inverter_chain, vt::bench::kTranCard);

// 1001 points of a 10-section LC ladder (21 unknowns, the dense complex kernel): the cost of one
// AC point around its solve.
void lc_ladder_ac(benchmark::State& s) {
  run(s, vt::bench::lc_ladder, vt::bench::kDenseAcCard, false);
}
BENCHMARK(lc_ladder_ac)->Arg(10)->Unit(benchmark::kMicrosecond);

// The exact sparse path alone over an AC sweep of an RC ladder's matrices (1 kohm, 1 pF, the
// source's branch last; 101 points from 1 kHz to 100 MHz): a fresh elimination at every point
// against the refactorisation along the last one's plan.
void sparse_ladder_ac(benchmark::State& state, bool refactor) {
  using vt::sim::Complex;
  const auto nodes = static_cast<std::size_t>(state.range(0));
  const std::size_t n = nodes + 1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::size_t k = 0; k < nodes; ++k) {
    for (std::size_t c = k == 0 ? 0 : k - 1; c <= std::min(k + 1, nodes - 1); ++c)
      pairs.emplace_back(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(c));
  }
  const auto branch = static_cast<std::uint32_t>(nodes);
  pairs.emplace_back(0, branch);
  pairs.emplace_back(branch, 0);
  auto pattern = vt::sim::detail::SparsePattern::from_pairs(n, pairs);
  std::vector<std::vector<Complex>> points;
  for (int f = 0; f <= 100; ++f) {
    const double omega = 2 * 3.14159265358979323846 * 1e3 * std::pow(10.0, f / 20.0);
    std::vector<Complex> vals(pattern.cols.size(), Complex(0.0, 0.0));
    const double g = 1e-3;
    for (std::size_t k = 0; k < nodes; ++k) {
      if (k > 0) {
        vals[pattern.slot(k, k)] += Complex(g, omega * 1e-12);
        vals[pattern.slot(k - 1, k - 1)] += g;
        vals[pattern.slot(k, k - 1)] -= g;
        vals[pattern.slot(k - 1, k)] -= g;
      }
    }
    vals[pattern.slot(0, branch)] = 1.0;
    vals[pattern.slot(branch, 0)] = 1.0;
    points.push_back(std::move(vals));
  }
  std::vector<Complex> rhs(n, Complex(0.0, 0.0)), x;
  rhs[branch] = 1.0;
  vt::sim::detail::SparseSolver<Complex> solver;
  solver.reuse = false;
  solver.budget = 4 * pattern.cols.size() + n;
  for (auto _ : state) {
    for (const auto& vals : points) {
      if (!refactor) solver.exact.plan.valid = false;
      if (!vt::sim::detail::solve_sparse_system(solver, pattern, vals, rhs, x)) {
        state.SkipWithError("singular");
        return;
      }
      benchmark::DoNotOptimize(x.data());
    }
  }
  state.counters["refactored"] = static_cast<double>(solver.exact.refactored);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * points.size()));
}
void sparse_ladder_ac_fresh(benchmark::State& s) { sparse_ladder_ac(s, false); }
void sparse_ladder_ac_refactor(benchmark::State& s) { sparse_ladder_ac(s, true); }
BENCHMARK(sparse_ladder_ac_fresh)->Arg(20)->Arg(400)->Arg(6400)->Unit(benchmark::kMillisecond);
BENCHMARK(sparse_ladder_ac_refactor)->Arg(20)->Arg(400)->Arg(6400)->Unit(benchmark::kMillisecond);

void parse_inverter_chain_100(benchmark::State& state) {
  std::string text = vt::bench::inverter_chain(100, vt::bench::kTranCard);
  for (auto _ : state) benchmark::DoNotOptimize(vt::netlist::parse_netlist(text, {}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_inverter_chain_100);

}  // namespace

BENCHMARK_MAIN();
