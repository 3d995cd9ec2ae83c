#include "src/commands/circuit.h"

#include <cmath>
#include <mutex>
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
std::size_t imaginary_count(const sim::Trace& t) {
  return t.im.empty() ? t.re.size() : t.im.size();
}

// An upper bound of the answer's size, so that the text is never moved as it grows; pages that
// are never written take no memory.
std::size_t answer_room(const sim::SimOutput& out) {
  std::size_t room = 32;
  for (const std::string& line : out.log) room += 1 + text_room(line);
  for (const sim::AnalysisResult& r : out.results) {
    room += 96 + text_room(r.kind) + text_room(r.sweep_name) + named_room(r.metrics) +
            named_room(r.op) + kNumberRoom * r.sweep.size();
    for (const sim::Trace& t : r.traces) {
      room += 64 + text_room(t.name) + text_room(t.unit) +
              kNumberRoom * (t.re.size() + imaginary_count(t));
    }
  }
  return room;
}

void append_numbers(json::VerbatimBuilder& answer, const std::vector<double>& xs) {
  std::string& out = answer.text();
  out.push_back('[');
  for (std::size_t k = 0; k < xs.size(); ++k) {
    if (k) out.push_back(',');
    json::append_double(out, xs[k]);
    if ((k & 4095) == 4095) answer.flush_if_large();
  }
  out.push_back(']');
}

void append_imaginary(json::VerbatimBuilder& answer, const sim::Trace& t) {
  if (!t.im.empty()) return append_numbers(answer, t.im);
  std::string& out = answer.text();
  out.push_back('[');
  for (std::size_t k = 0; k < t.re.size(); ++k) {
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
      append_imaginary(answer, t);
      release(t.im);
      text += ",\"name\":";
      json::append_string(text, t.name);
      text += ",\"re\":";
      append_numbers(answer, t.re);
      release(t.re);
      text += ",\"unit\":";
      json::append_string(text, t.unit);
      text.push_back('}');
      answer.flush_if_large();
    }
    text += "]}";
    release(r.traces);
  }
  text += "]}";
  return std::move(answer).finish();
}

Json sim_output_json(const sim::SimOutput& out) {
  Json results = Json::array();
  for (const sim::AnalysisResult& r : out.results) {
    Json traces = Json::array();
    for (const sim::Trace& t : r.traces) {
      Json tj = Json::object();
      tj["im"] = t.im.empty() ? numbers(std::vector<double>(t.re.size(), 0.0)) : numbers(t.im);
      tj["name"] = t.name;
      tj["re"] = numbers(t.re);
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
  VT_TRY(sim::SimOutput out, sim::simulate(parsed));
  std::lock_guard<std::mutex> lock(state.store_mutex);
  store::record_activity(state.store,
                         "仿真完成（" + std::to_string(out.results.size()) + " 个分析）");
  return sim_output_answer(std::move(out));
}

}  // namespace vt::commands
