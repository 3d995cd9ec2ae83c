// Simulator timings: operating point, AC sweep and transient on an RC ladder and a MOS inverter
// chain of 5, 20, 50 and 100 unknowns; each also through the reference algorithm (plain complex
// assembly and elimination at every step) to show what the fast path saves.

#include <benchmark/benchmark.h>

#include <string>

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

void parse_inverter_chain_100(benchmark::State& state) {
  std::string text = vt::bench::inverter_chain(100, vt::bench::kTranCard);
  for (auto _ : state) benchmark::DoNotOptimize(vt::netlist::parse_netlist(text, {}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_inverter_chain_100);

}  // namespace

BENCHMARK_MAIN();
