#include "src/commands/circuit.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/json.h"
#include "eda/netlist/netlist.h"
#include "src/store/store.h"

namespace vt::commands {

namespace {

using Json = nlohmann::json;

Json numbers(const std::vector<double>& xs) {
  Json a = Json::array();
  a.get_ref<Json::array_t&>().reserve(xs.size());
  for (double x : xs) a.push_back(json::finite_or_null(x));
  return a;
}

// Most bytes a number takes in the compact text, its comma included ("-1.2345678901234567e-308,").
constexpr std::size_t kNumberRoom = 25;
// Most bytes a text takes once written: quotes, and six for a byte written as \u00XX.
std::size_t text_room(const std::string& s) { return 2 + 6 * s.size(); }

std::size_t named_room(const sim::NamedValues& pairs) {
  std::size_t room = 2;
  for (const auto& [name, value] : pairs) room += 4 + text_room(name) + kNumberRoom;
  return room;
}

// A trace of a real analysis stores no imaginary part; the answer has its zeros all the same.
std::size_t imaginary_count(const sim::TraceSpill* spill, const sim::Trace& t) {
  return t.im.empty() ? sim::trace_points(spill, t) : t.im.size();
}

// An upper bound of the answer's size, so that the text is never moved as it grows; pages that
// are never written take no memory.
std::size_t answer_room(const sim::SimOutput& out) {
  std::size_t room = 32;
  for (const std::string& line : out.log) room += 1 + text_room(line);
  for (std::size_t i = 0; i < out.results.size(); ++i) {
    const sim::AnalysisResult& r = out.results[i];
    const sim::TraceSpill* spill = sim::result_spill(out, i);
    room += 96 + text_room(r.kind) + text_room(r.sweep_name) + named_room(r.metrics) +
            named_room(r.op) + kNumberRoom * r.sweep.size();
    for (const sim::Trace& t : r.traces) {
      room += 64 + text_room(t.name) + text_room(t.unit) +
              kNumberRoom * (sim::trace_points(spill, t) + imaginary_count(spill, t));
    }
  }
  return room;
}

// The numbers of `xs` after `written` others of the same list.
void append_run(json::VerbatimBuilder& answer, const std::vector<double>& xs, std::size_t written) {
  std::string& out = answer.text();
  for (std::size_t k = 0; k < xs.size(); ++k) {
    if (k + written) out.push_back(',');
    json::append_double(out, xs[k]);
    if ((k & 4095) == 4095) answer.flush_if_large();
  }
}

void append_numbers(json::VerbatimBuilder& answer, const std::vector<double>& xs) {
  answer.text().push_back('[');
  append_run(answer, xs, 0);
  answer.text().push_back(']');
}

// The real values of trace `k`, read back from the result's file where they were spilled.
void append_real(json::VerbatimBuilder& answer, const sim::TraceSpill* spill, const sim::Trace& t,
                 std::size_t k) {
  if (!spill) return append_numbers(answer, t.re);
  answer.text().push_back('[');
  std::size_t written = 0;
  Status read = sim::for_each_trace_block(spill, t, k, [&](const std::vector<double>& part) {
    append_run(answer, part, written);
    written += part.size();
  });
  // Our own temporary file failing to read back: the answer cannot be finished.
  if (!read.ok()) throw std::runtime_error(read.error());
  answer.text().push_back(']');
}

void append_imaginary(json::VerbatimBuilder& answer, const sim::TraceSpill* spill,
                      const sim::Trace& t) {
  if (!t.im.empty()) return append_numbers(answer, t.im);
  std::string& out = answer.text();
  out.push_back('[');
  for (std::size_t k = 0, n = sim::trace_points(spill, t); k < n; ++k) {
    out += k ? ",0.0" : "0.0";
    if ((k & 4095) == 4095) answer.flush_if_large();
  }
  out.push_back(']');
}

void append_named(std::string& out, const sim::NamedValues& pairs) {
  out.push_back('[');
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (k) out.push_back(',');
    out.push_back('[');
    json::append_string(out, pairs[k].first);
    out.push_back(',');
    json::append_double(out, pairs[k].second);
    out.push_back(']');
  }
  out.push_back(']');
}

// Frees a written vector. The traces are many small blocks that the allocator keeps for reuse,
// while the text grows elsewhere: the freed pages are handed back every so often, or the traces
// and the whole text would be held side by side after all.
class Releaser {
 public:
  template <typename T>
  void operator()(std::vector<T>& v) {
    freed_ += v.capacity() * sizeof(T);
    std::vector<T>().swap(v);
#if defined(__GLIBC__)
    if (freed_ >= kTrimEvery) {
      malloc_trim(0);
      freed_ = 0;
    }
#endif
  }

 private:
  static constexpr std::size_t kTrimEvery = std::size_t{32} << 20;
  std::size_t freed_ = 0;
};

}  // namespace

Json sim_output_answer(sim::SimOutput out) {
  json::VerbatimBuilder answer;
  answer.reserve(answer_room(out));
  std::string& text = answer.text();
  Releaser release;
  // Keys in byte order, as the tree writer puts them.
  text += "{\"log\":";
  json::append_string_list(text, out.log);
  text += ",\"results\":[";
  for (std::size_t i = 0; i < out.results.size(); ++i) {
    sim::AnalysisResult& r = out.results[i];
    const sim::TraceSpill* spill = sim::result_spill(out, i);
    if (i) text.push_back(',');
    text += "{\"kind\":";
    json::append_string(text, r.kind);
    text += ",\"metrics\":";
    append_named(text, r.metrics);
    text += ",\"op\":";
    append_named(text, r.op);
    text += ",\"sweep\":";
    append_numbers(answer, r.sweep);
    release(r.sweep);
    text += ",\"sweep_name\":";
    json::append_string(text, r.sweep_name);
    text += ",\"traces\":[";
    for (std::size_t k = 0; k < r.traces.size(); ++k) {
      sim::Trace& t = r.traces[k];
      if (k) text.push_back(',');
      text += "{\"im\":";
      append_imaginary(answer, spill, t);
      release(t.im);
      text += ",\"name\":";
      json::append_string(text, t.name);
      text += ",\"re\":";
      append_real(answer, spill, t, k);
      release(t.re);
      text += ",\"unit\":";
      json::append_string(text, t.unit);
      text.push_back('}');
      answer.flush_if_large();
    }
    text += "]}";
    release(r.traces);
    if (i < out.spills.size()) out.spills[i].reset();  // its file goes with it
  }
  text += "]}";
  return std::move(answer).finish();
}

Json sim_output_json(const sim::SimOutput& out) {
  Json results = Json::array();
  for (std::size_t i = 0; i < out.results.size(); ++i) {
    const sim::AnalysisResult& r = out.results[i];
    const sim::TraceSpill* spill = sim::result_spill(out, i);
    Json traces = Json::array();
    for (std::size_t k = 0; k < r.traces.size(); ++k) {
      const sim::Trace& t = r.traces[k];
      std::vector<double> re;
      if (spill) {
        Status read = sim::for_each_trace_block(spill, t, k, [&](const std::vector<double>& part) {
          re.insert(re.end(), part.begin(), part.end());
        });
        if (!read.ok()) throw std::runtime_error(read.error());
      }
      const std::vector<double>& values = spill ? re : t.re;
      Json tj = Json::object();
      tj["im"] = t.im.empty() ? numbers(std::vector<double>(values.size(), 0.0)) : numbers(t.im);
      tj["name"] = t.name;
      tj["re"] = numbers(values);
      tj["unit"] = t.unit;
      traces.push_back(std::move(tj));
    }
    Json rj = Json::object();
    rj["kind"] = r.kind;
    rj["metrics"] = json::named_numbers(r.metrics);
    rj["op"] = json::named_numbers(r.op);
    rj["sweep"] = numbers(r.sweep);
    rj["sweep_name"] = r.sweep_name;
    rj["traces"] = std::move(traces);
    results.push_back(std::move(rj));
  }
  Json answer = Json::object();
  answer["log"] = out.log;
  answer["results"] = std::move(results);
  return answer;
}

Result<Json> run_sim(state::AppState& state, const std::string& netlist) {
  VT_TRY(netlist::Netlist parsed, netlist::parse_netlist(netlist, {}));
  // A long transient keeps its traces beyond the budget in the data folder's cache; without a
  // cache folder it runs in memory.
  sim::SpillOptions spill;
  std::error_code ec;
  {
    std::lock_guard<std::mutex> lock(state.store_mutex);
    spill.dir = (state.store.data_dir / "cache").string();
  }
  std::filesystem::create_directories(spill.dir, ec);
  const bool cache = !ec && std::filesystem::is_directory(spill.dir, ec);
  VT_TRY(sim::SimOutput out, sim::simulate(parsed, cache ? &spill : nullptr));
  std::lock_guard<std::mutex> lock(state.store_mutex);
  store::record_activity(state.store,
                         "仿真完成（" + std::to_string(out.results.size()) + " 个分析）");
  return sim_output_answer(std::move(out));
}

}  // namespace vt::commands
