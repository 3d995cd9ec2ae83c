// Whole command bodies of the RF engine, answers built as JSON, as the pages call them.

#include <benchmark/benchmark.h>

#include "eda/chain/chain_json.h"
#include "eda/rf/rf_json.h"

namespace {

void BM_InductorAnswer(benchmark::State& state) {
  const nlohmann::json spec = nlohmann::json::array({200, 10, 4, 3.5, 2.4e9, 0.008});
  for (auto _ : state) benchmark::DoNotOptimize(vt::rf::inductor_answer(spec));
}
BENCHMARK(BM_InductorAnswer);

void BM_MicrostripSweep(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::rf::microstrip_sparams_answer(200, 4.4, 0.02, 50, 50, 10));
  }
}
BENCHMARK(BM_MicrostripSweep);

void BM_FilterDesign(benchmark::State& state) {
  const auto order = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::rf::filter_design_answer("chebyshev", order, 0.5, 1e9, 50));
  }
}
BENCHMARK(BM_FilterDesign)->Arg(3)->Arg(12);

// The Bessel ladder is synthesised (root finding and a continued fraction), not read from a
// formula per element.
void BM_BesselDesign(benchmark::State& state) {
  const auto order = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::rf::filter_design_answer("bessel", order, 0, 1e9, 50));
  }
}
BENCHMARK(BM_BesselDesign)->Arg(3)->Arg(12);

void BM_Cascade(benchmark::State& state) {
  nlohmann::json blocks = nlohmann::json::array();
  for (int64_t i = 0; i < state.range(0); ++i) {
    blocks.push_back({{"name", "b"},
                      {"kind", "amp"},
                      {"gain_db", 3},
                      {"nf_db", 2},
                      {"oip3_dbm", 20},
                      {"rl_db", 10}});
  }
  for (auto _ : state) benchmark::DoNotOptimize(vt::chain::rf_cascade_answer(blocks, -90, 1e6, 27));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Cascade)->Arg(6)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
