// 150 runs of the demo netlist (30 values of RD under the five corners), serial and on one
// worker per core. The records are identical either way; only the wall time differs.

#include <benchmark/benchmark.h>

#include <thread>

#include "eda/ade/ade.h"
#include "tests/unit/demo_netlist.h"

namespace {

const std::string kDemo = kDemoNetlist;

void run_batch(benchmark::State& state, unsigned threads) {
  std::vector<double> values;
  for (int i = 0; i < 30; ++i) values.push_back(1000.0 + 250.0 * i);
  const auto grid = vt::ade::sweep_grid({{"RD", values}});
  const auto corners = vt::ade::resolve_corners({"TT", "FF", "SS", "FS", "SF"});
  for (auto _ : state) {
    auto runs = vt::ade::run_batch(kDemo, grid, corners, threads);
    benchmark::DoNotOptimize(runs.data());
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(grid.size() * corners.size()));
  state.counters["threads"] = threads ? threads : std::thread::hardware_concurrency();
}

void BM_AdeBatchSerial(benchmark::State& state) { run_batch(state, 1); }
void BM_AdeBatchParallel(benchmark::State& state) { run_batch(state, 0); }
// How the wall time falls with the number of workers.
void BM_AdeBatchThreads(benchmark::State& state) {
  run_batch(state, static_cast<unsigned>(state.range(0)));
}

BENCHMARK(BM_AdeBatchSerial)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdeBatchParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdeBatchThreads)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
