#include "src/commands/circuit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/cpu.h"
#include "base/json.h"
#include "base/json_record.h"
#include "eda/netlist/netlist.h"
#include "src/store/store.h"

namespace vt::commands {

namespace {

using Json = nlohmann::json;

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

// One list of numbers as the answer has it: numbers in memory, a trace's real values (its
// spilled blocks read back first), or a run of zeros (the imaginary part of a real analysis).
struct Numbers {
  std::span<const double> values;
  const sim::TraceSpill* spill = nullptr;  // with `trace`, whose blocks come before `values`
  const sim::Trace* trace = nullptr;
  std::size_t k = 0;  // the trace's index in its result
  std::size_t zeros = 0;
  json::VerbatimBuilder* stream = nullptr;  // when written as text: flushed as it grows
};

// Calls `visit` with each run of the list's numbers in order.
template <class Visit>
void for_each_run(const Numbers& n, Visit&& visit) {
  if (n.spill) {
    Status read = sim::for_each_trace_block(n.spill, *n.trace, n.k,
                                            [&](const std::vector<double>& part) { visit(part); });
    // Our own temporary file failing to read back: the answer cannot be finished.
    if (!read.ok()) throw std::runtime_error(read.error());
    return;
  }
  visit(n.values);
}

Json value_json(const Numbers& n) {
  Json a = Json::array();
  if (n.zeros) {
    a.get_ref<Json::array_t&>().assign(n.zeros, Json(0.0));
    return a;
  }
  for_each_run(n, [&](std::span<const double> run) {
    for (double x : run) a.push_back(json::finite_or_null(x));
  });
  return a;
}

void append_value(std::string& out, const Numbers& n) {
  out.push_back('[');
  std::size_t written = 0;
  auto after_each = [&] {
    if ((++written & 4095) == 0 && n.stream) n.stream->flush_if_large();
  };
  if (n.zeros) {
    for (std::size_t k = 0; k < n.zeros; ++k) {
      out += k ? ",0.0" : "0.0";
      after_each();
    }
  } else {
    for_each_run(n, [&](std::span<const double> run) {
      for (double x : run) {
        if (written) out.push_back(',');
        json::append_double(out, x);
        after_each();
      }
    });
  }
  out.push_back(']');
}

// The records of the answer: views of a SimOutput, made as each is written.
struct TraceView {
  Numbers im;
  std::string_view name;
  Numbers re;
  std::string_view unit;
};
inline constexpr auto kTraceRecord =
    json::record(json::field("im", &TraceView::im), json::field("name", &TraceView::name),
                 json::field("re", &TraceView::re), json::field("unit", &TraceView::unit));

struct Streamed;

// The traces of one result, written in parallel when they hold many numbers in memory.
struct TraceList {
  const sim::SimOutput* out = nullptr;
  std::size_t i = 0;             // the result's index
  Streamed* streamed = nullptr;  // when written as the answer's text
};

using NamedSpan = std::span<const std::pair<std::string, double>>;
struct ResultView {
  std::string_view kind;
  NamedSpan metrics;
  NamedSpan op;
  Numbers sweep;
  std::string_view sweep_name;
  TraceList traces;
};
inline constexpr auto kResultRecord = json::record(
    json::field("kind", &ResultView::kind), json::field("metrics", &ResultView::metrics),
    json::field("op", &ResultView::op), json::field("sweep", &ResultView::sweep),
    json::field("sweep_name", &ResultView::sweep_name), json::field("traces", &ResultView::traces));

struct OutputView {
  std::span<const std::string> log;
  json::RecordList<kResultRecord, ResultView> results;
};
inline constexpr auto kOutputRecord = json::record(json::field("log", &OutputView::log),
                                                   json::field("results", &OutputView::results));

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

// What the streamed writer does besides writing: flushes the text and frees each record once
// it is written.
struct Streamed {
  json::VerbatimBuilder& answer;
  sim::SimOutput& out;
  Releaser release;
};

// Numbers held in memory.
Numbers held(std::span<const double> values, json::VerbatimBuilder* stream) {
  Numbers n;
  n.values = values;
  n.stream = stream;
  return n;
}

TraceView trace_view(const sim::SimOutput& out, std::size_t i, std::size_t k,
                     json::VerbatimBuilder* stream) {
  const sim::Trace& t = out.results[i].traces[k];
  const sim::TraceSpill* spill = sim::result_spill(out, i);
  TraceView v;
  v.name = t.name;
  v.unit = t.unit;
  v.re = held(t.re, stream);
  if (spill) {
    v.re.spill = spill;
    v.re.trace = &t;
    v.re.k = k;
  }
  v.im = held(t.im, stream);
  // A trace of a real analysis stores no imaginary part; the answer has its zeros all the same.
  if (t.im.empty()) v.im.zeros = sim::trace_points(spill, t);
  return v;
}

json::RecordList<kTraceRecord, TraceView> trace_records(const TraceList& l) {
  const sim::SimOutput& out = *l.out;
  const std::size_t i = l.i;
  Streamed* streamed = l.streamed;
  json::VerbatimBuilder* stream = streamed ? &streamed->answer : nullptr;
  json::RecordList<kTraceRecord, TraceView> list;
  list.size = out.results[i].traces.size();
  list.at = [&out, i, stream](std::size_t k) { return trace_view(out, i, k, stream); };
  if (streamed) {
    list.written = [streamed, i](std::size_t k) {
      sim::Trace& t = streamed->out.results[i].traces[k];
      streamed->release(t.im);
      streamed->release(t.re);
      streamed->answer.flush_if_large();
    };
  }
  return list;
}

Json value_json(const TraceList& l) { return json::value_json(trace_records(l)); }

// Formatting the numbers is most of the writing: past this many, the traces are cut into runs
// of a few thousand numbers or more, one per processor at a time, each written into its own text
// and appended in order, so that the bytes are those of the one-thread writer.
constexpr std::size_t kParallelNumbers = std::size_t{1} << 16;
constexpr std::size_t kLeastPart = std::size_t{1} << 12;
constexpr std::size_t kMostPart = std::size_t{1} << 14;
// Numbers being formatted at one time: the parts' texts are held beside the answer's until
// they are appended, so a result of long traces takes fewer processors rather than more memory.
constexpr std::size_t kInFlightNumbers = std::size_t{1} << 18;

std::size_t trace_numbers(const sim::Trace& t) {
  return t.re.size() + (t.im.empty() ? t.re.size() : t.im.size());
}

void append_value(std::string& text, const TraceList& l) {
  const sim::AnalysisResult& r = l.out->results[l.i];
  const std::size_t n = r.traces.size();
  std::size_t numbers = 0;
  for (const sim::Trace& t : r.traces) numbers += trace_numbers(t);
  // Spilled traces are read back from one file in order: written by one thread.
  const unsigned cpus =
      numbers >= kParallelNumbers && !sim::result_spill(*l.out, l.i) && n > 1 ? usable_cpus() : 1;
  const json::RecordList<kTraceRecord, TraceView> list = trace_records(l);
  if (cpus < 2) {
    json::append_value(text, list);
    return;
  }
  const std::size_t part_numbers = std::clamp(numbers / cpus, kLeastPart, kMostPart);
  text.push_back('[');
  std::vector<std::string> parts(cpus);
  std::vector<std::exception_ptr> faults(cpus);
  std::vector<std::size_t> cut;
  std::size_t k = 0;
  while (k < n) {
    cut.assign(1, k);
    std::size_t in_flight = 0;
    for (unsigned p = 0; p < cpus && k < n && in_flight < kInFlightNumbers; ++p) {
      std::size_t taken = 0;
      while (k < n && taken < part_numbers) taken += trace_numbers(r.traces[k++]);
      in_flight += taken;
      cut.push_back(k);
    }
    const std::size_t used = cut.size() - 1;
    auto format = [&](std::size_t p) {
      try {
        std::string& s = parts[p];
        s.clear();
        s.reserve(2 * part_numbers * kNumberRoom);
        for (std::size_t t = cut[p]; t < cut[p + 1]; ++t) {
          if (t) s.push_back(',');
          json::append_record<kTraceRecord>(s, trace_view(*l.out, l.i, t, nullptr));
        }
      } catch (...) {
        faults[p] = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> workers;
      workers.reserve(used - 1);
      std::size_t p = 1;
      try {
        for (; p < used; ++p) workers.emplace_back(format, p);
      } catch (const std::system_error&) {
        // No thread to be had: this one writes the parts left.
        for (; p < used; ++p) format(p);
      }
      format(0);
    }
    for (std::size_t p = 0; p < used; ++p) {
      if (faults[p]) std::rethrow_exception(faults[p]);
    }
    for (std::size_t p = 0; p < used; ++p) {
      text += parts[p];
      std::string().swap(parts[p]);
      if (list.written) {
        for (std::size_t t = cut[p]; t < cut[p + 1]; ++t) list.written(t);
      }
    }
  }
  text.push_back(']');
}

ResultView result_view(const sim::SimOutput& out, std::size_t i, Streamed* streamed) {
  const sim::AnalysisResult& r = out.results[i];
  json::VerbatimBuilder* stream = streamed ? &streamed->answer : nullptr;
  ResultView v;
  v.kind = r.kind;
  v.metrics = r.metrics;
  v.op = r.op;
  v.sweep = held(r.sweep, stream);
  v.sweep_name = r.sweep_name;
  v.traces.out = &out;
  v.traces.i = i;
  v.traces.streamed = streamed;
  return v;
}

OutputView output_view(const sim::SimOutput& out, Streamed* streamed) {
  OutputView v;
  v.log = out.log;
  v.results.size = out.results.size();
  v.results.at = [&out, streamed](std::size_t i) { return result_view(out, i, streamed); };
  if (streamed) {
    v.results.written = [streamed](std::size_t i) {
      sim::AnalysisResult& r = streamed->out.results[i];
      streamed->release(r.sweep);
      streamed->release(r.traces);
      if (i < streamed->out.spills.size()) streamed->out.spills[i].reset();  // its file goes too
    };
  }
  return v;
}

}  // namespace

Json sim_output_answer(sim::SimOutput out) {
  json::VerbatimBuilder answer;
  answer.reserve(answer_room(out));
  Streamed streamed{answer, out, {}};
  json::append_record<kOutputRecord>(answer.text(), output_view(out, &streamed));
  return std::move(answer).finish();
}

Json sim_output_json(const sim::SimOutput& out) {
  return json::record_json<kOutputRecord>(output_view(out, nullptr));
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
