// check_layout and export_gds as the pages call them (JSON in, JSON out, the file written), and
// the spacing check's grid search beside the pairwise reference.

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "eda/layout/drc.h"
#include "eda/layout/gds.h"
#include "eda/layout/layout.h"
#include "src/app/state.h"
#include "src/commands/layout.h"

namespace {

using nlohmann::json;

// A layout of constant density: about 40 µm² of chip per shape, on the editor's nine layers,
// mostly rects with some paths and polygons, as a standard-cell block looks.
json random_layout(std::size_t n) {
  // A fixed seed in a local generator means that equal n gives equal layouts on every call, so
  // benchmarks of the same size work on the same shapes.
  std::mt19937_64 rng(20260);
  // The chip area grows with n, which keeps the number of neighbours per shape roughly constant:
  // 1,000 shapes get 40,000 µm², a side of 200 µm.
  const double side = std::sqrt(static_cast<double>(n) * 40.0);
  std::uniform_real_distribution<double> pos(0, side), size(0.1, 4), width(0.1, 1), step(-6, 6);
  const char* layers[] = {"M1", "M2", "M3", "M4", "POLY", "DIFF", "NWELL", "VIA", "MIM"};
  json shapes = json::array();
  for (std::size_t k = 0; k < n; ++k) {
    json s = json::object();
    s["id"] = "s" + std::to_string(k);
    s["layer"] = layers[rng() % 9];
    s["net"] = "n" + std::to_string(rng() % 64);
    const double x = pos(rng), y = pos(rng);
    // Out of 20 values, 0 and 1 give a path, 2 a polygon and the other 17 a rect, so about 10, 5
    // and 85 percent.
    const auto pick = rng() % 20;
    if (pick < 2) {
      s["kind"] = "path";
      s["width"] = width(rng);
      json pts = json::array({json::array({x, y})});
      double px = x, py = y;
      // Steps 0 and 2 move x and step 1 moves y, so the path has four points and right-angled
      // bends.
      for (int p = 0; p < 3; ++p) {
        (p % 2 ? py : px) += step(rng);
        pts.push_back(json::array({px, py}));
      }
      s["points"] = pts;
    } else if (pick < 3) {
      s["kind"] = "poly";
      // A right triangle with its corner at (x, y). Items of a braced list are evaluated left to
      // right, so the order of the two size draws is fixed.
      s["points"] = json::array(
          {json::array({x, y}), json::array({x + size(rng), y}), json::array({x, y + size(rng)})});
    } else {
      s["kind"] = "rect";
      s["x"] = x;
      s["y"] = y;
      s["w"] = size(rng);
      s["h"] = size(rng);
    }
    shapes.push_back(std::move(s));
  }
  json ports = json::array(
      {json{{"name", "in"}, {"x", 0}, {"y", 0}}, json{{"name", "out"}, {"x", side}, {"y", side}}});
  return json{{"cell", "bench"}, {"shapes", shapes}, {"ports", ports}};
}

// A temporary application state for one benchmark. It is built before the timed loop, and its
// directory is removed when the benchmark function returns.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<vt::state::AppState> state;
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and tmpl holds
    // the real path afterwards. The directory has to exist before the state is set up on it.
    if (!mkdtemp(tmpl.data())) abort();
    dir = tmpl;
    state = vt::app::setup_app_state(dir);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

void BM_CheckLayout(benchmark::State& st) {
  const json layout = random_layout(static_cast<std::size_t>(st.range(0)));
  Fixture f;
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto got = vt::commands::check_layout(*f.state, layout);
    if (!got.ok()) st.SkipWithError(got.error().c_str());
    // This call sits inside the timed loop, so producing the answer's text counts in the time
    // along with the check.
    bytes = vt::json::verbatim_text(*got).size();
    benchmark::DoNotOptimize(got);
  }
  st.counters["answer_bytes"] = static_cast<double>(bytes);
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

// The same from the layout's JSON text, as `call @FILE` and the bridge hand it over.
void BM_CheckLayoutText(benchmark::State& st) {
  // The text is made once, outside the timing, and outlives the loop, so the view given to each
  // Document stays valid.
  const std::string text =
      vt::json::write_compact(random_layout(static_cast<std::size_t>(st.range(0))));
  Fixture f;
  for (auto _ : st) {
    auto got = vt::commands::check_layout(*f.state, vt::state::Document(std::string_view(text)));
    if (!got.ok()) st.SkipWithError(got.error().c_str());
    benchmark::DoNotOptimize(got);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text.size()));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_ExportGds(benchmark::State& st) {
  const json layout = random_layout(static_cast<std::size_t>(st.range(0)));
  Fixture f;
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto got = vt::commands::export_gds(*f.state, layout, "bench", "generic");
    if (!got.ok()) st.SkipWithError(got.error().c_str());
    // The size comes from the command's own answer, so the byte rate refers to the exported stream
    // and not to the JSON that went in.
    bytes = (*got)["bytes"];
    benchmark::DoNotOptimize(got);
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(bytes));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

// Decodes the generated layout ahead of the timed loops, so the two spacing benchmarks measure
// only the check, and on the same shapes for the same n.
std::vector<vt::layout::Shape> shapes_of(std::size_t n) {
  return vt::layout::layout_from_json(random_layout(n))->shapes;
}

void BM_SpacingGrid(benchmark::State& st) {
  const auto shapes = shapes_of(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(vt::layout::check_spacing(shapes));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_SpacingPairwise(benchmark::State& st) {
  const auto shapes = shapes_of(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(vt::layout::check_spacing_pairwise(shapes));
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

// A stream of one boundary on each of `n` distinct layer numbers: the read-back's per-layer count.
void BM_SummarizeLayers(benchmark::State& st) {
  std::string stream;
  for (auto _ : st) {
    // The stream is rebuilt on each pass with the clock stopped, so only the summary and its check
    // are timed. Clearing the string typically keeps its storage for the next pass.
    st.PauseTiming();
    stream.clear();
    auto rec = [&](vt::layout::GdsRecord type, std::string_view payload) {
      if (!vt::layout::gds_record(stream, type, vt::layout::GdsData::INT2, payload).ok()) abort();
    };
    for (std::int64_t k = 0; k < st.range(0); ++k) {
      rec(vt::layout::GdsRecord::BOUNDARY, {});
      // The cast wraps above 32767, so 32768 becomes -32768 and 65535 becomes -1. The numbers stay
      // distinct up to 65,536 of them; a larger argument would repeat layers and fail the count
      // below.
      rec(vt::layout::GdsRecord::LAYER, vt::layout::gds_i16(static_cast<std::int16_t>(k)));
    }
    rec(vt::layout::GdsRecord::ENDLIB, {});
    st.ResumeTiming();
    auto got = vt::layout::summarize_gds(stream);
    // Each boundary has its own layer number, so the summary must list exactly as many layers as
    // there were boundaries. The ok() test comes first because the layers can be read only from a
    // successful result.
    if (!got.ok() || got->layers.size() != static_cast<std::size_t>(st.range(0))) {
      st.SkipWithError("summary lost layers");
    }
    benchmark::DoNotOptimize(got);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

}  // namespace

BENCHMARK(BM_SummarizeLayers)->Arg(256)->Arg(65536)->Unit(benchmark::kMillisecond);
// The sizes rise by tens at constant density, so a falling rate of items per second shows cost
// that grows faster than the number of shapes.
BENCHMARK(BM_CheckLayout)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckLayoutText)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportGds)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpacingGrid)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The pairwise check grows with the square: 100,000 shapes (five billion pairs) take minutes, so
// it stops at 10,000 here.
BENCHMARK(BM_SpacingPairwise)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
