// Reading and writing a workspace of tens of MB: base/json against nlohmann::json's own parse and
// dump on the same data. Bytes per second are of the pretty text.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/json.h"

namespace {

using vt::json::Json;

// A workspace shaped like the real ones: libraries of cells whose views hold schematics (records
// of texts and pixel positions) and layouts (shapes with micrometre coordinates).
Json make_workspace(int libraries, int cells) {
  // The fixed seed makes each run build the same workspace with a given standard library, so
  // timings of separate runs can be compared.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> um(-500.0, 500.0);
  std::uniform_int_distribution<int> px(0, 1600);
  const char* kinds[] = {"R", "C", "L", "NMOS", "PMOS", "V", "GND", "PORT"};
  Json libs = Json::array();
  for (int l = 0; l < libraries; ++l) {
    Json lib;
    lib["name"] = "lib_" + std::to_string(l);
    Json cell_list = Json::array();
    for (int c = 0; c < cells; ++c) {
      Json comps = Json::array();
      for (int k = 0; k < 40; ++k) {
        // A braced list whose items are all pairs led by a string becomes an object, so each push
        // adds one record. For k = 5 the kind is "V" and the rotation is 90 * 1 = 90.
        comps.push_back({{"id", "x" + std::to_string(k)},
                         {"kind", kinds[k % 8]},
                         {"name", "M" + std::to_string(k)},
                         {"value", "1.5k"},
                         {"params", {{"w", "2u"}, {"l", "180n"}}},
                         {"x", px(rng)},
                         {"y", px(rng)},
                         {"rot", 90 * (k % 4)}});
      }
      Json wires = Json::array();
      for (int k = 0; k < 40; ++k) {
        // The wires close a ring: wire k joins part k to the next one, and the modulo leads wire
        // 39 back to x0, so each end names a component made above.
        wires.push_back({{"a", "x" + std::to_string(k) + ":1"},
                         {"b", "x" + std::to_string((k + 1) % 40) + ":2"}});
      }
      Json shapes = Json::array();
      for (int k = 0; k < 60; ++k) {
        // The width is drawn from -500..500 and shifted by 600, so it stays between 100 and 1100;
        // the height runs from 0 for the first shape to 10.62 for the last.
        shapes.push_back({{"layer", "METAL1"},
                          {"x", um(rng)},
                          {"y", um(rng)},
                          {"w", um(rng) + 600.0},
                          {"h", 0.18 * k},
                          {"net", "n" + std::to_string(k % 9)}});
      }
      Json views;
      views["schematic"] = {{"name", "amp"},
                            {"components", comps},
                            {"wires", wires},
                            {"analyses", {".op", ".ac dec 20 10 1g"}}};
      views["layout"] = {{"shapes", shapes}, {"ports", Json::array()}};
      // Line breaks, which JSON has to escape, and non-ASCII text put string content in the data
      // that the short identifiers elsewhere lack.
      views["netlist"] = "* 中文注释\nR1 in out 1k\nC1 out 0 1p\n.op\n.end";
      cell_list.push_back({{"name", "cell_" + std::to_string(c)}, {"views", views}});
    }
    lib["cells"] = cell_list;
    libs.push_back(lib);
  }
  return Json{{"libraries", libs}};
}

const Json& workspace() {
  // Built on the first call and then shared, which matters because the library may call a
  // benchmark function several times while it settles the iteration count. It holds 20 * 40 = 800
  // cells with 32,000 components and 48,000 shapes.
  static const Json ws = make_workspace(20, 40);
  return ws;
}
const std::string& pretty_text() {
  static const std::string text = vt::json::write_pretty(workspace());
  return text;
}

void BM_ReadBase(benchmark::State& state) {
  // Fetched before the loop, so building the workspace and writing its text stay out of the
  // timing.
  const std::string& text = pretty_text();
  for (auto _ : state) {
    auto v = vt::json::parse(text);
    if (!v.ok()) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadNlohmann(benchmark::State& state) {
  const std::string& text = pretty_text();
  for (auto _ : state) {
    // Json::parse throws on malformed text, so there is no result to check here. The tree is
    // destroyed at the end of each pass, so freeing it is timed, as in BM_ReadBase.
    Json v = Json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CheckBase(benchmark::State& state) {
  // Form check without building values, as a record reader skips unknown members.
  const std::string& text = pretty_text();
  for (auto _ : state) {
    // A new reader for each pass, so that each one starts again at the beginning of the text.
    vt::json::TextReader r(text);
    vt::Status s = r.skip_value();
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One writer over the workspace; bytes per second are of the text it writes.
template <typename Write>
void write_workspace(benchmark::State& state, Write write) {
  const Json& ws = workspace();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write(ws);
    // The tree does not change between passes, so the size from the last pass stands for all of
    // them in the byte rate.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_WritePrettyBase(benchmark::State& state) {
  write_workspace(state, [](const Json& ws) { return vt::json::write_pretty(ws); });
}

void BM_WritePrettyNlohmann(benchmark::State& state) {
  // The argument of dump is the indent width; BM_WriteCompactNlohmann leaves it out and gets the
  // form without line breaks.
  write_workspace(state, [](const Json& ws) { return ws.dump(2); });
}

void BM_WriteCompactBase(benchmark::State& state) {
  write_workspace(state, [](const Json& ws) { return vt::json::write_compact(ws); });
}

void BM_WriteCompactNlohmann(benchmark::State& state) {
  write_workspace(state, [](const Json& ws) { return ws.dump(); });
}

BENCHMARK(BM_ReadBase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckBase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePrettyBase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePrettyNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompactBase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteCompactNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
