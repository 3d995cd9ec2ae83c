#include "src/commands/circuit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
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
  // In runs of a few thousand numbers, the streamed text flushed after each.
  constexpr std::size_t kRun = 4096;
  out.push_back('[');
  std::size_t written = 0;
  if (n.zeros) {
    static constexpr std::string_view kZeros = ",0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0";
    constexpr std::size_t kPerPiece = kZeros.size() / 4;
    for (; written < n.zeros; written += kRun) {
      std::size_t count = std::min(kRun, n.zeros - written);
      if (written == 0) {
        out += "0.0";
        --count;
      }
      for (; count >= kPerPiece; count -= kPerPiece) out += kZeros;
      out.append(kZeros.data(), 4 * count);
      if (n.stream) n.stream->flush_if_large();
    }
  } else {
    for_each_run(n, [&](std::span<const double> run) {
      for (std::size_t at = 0; at < run.size(); at += kRun) {
        const std::span<const double> piece = run.subspan(at, std::min(kRun, run.size() - at));
        json::append_doubles(out, piece, written > 0);
        written += piece.size();
        if (n.stream) n.stream->flush_if_large();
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

// The threads that format parts of the traces, started at the first result that needs them and
// kept for the whole answer: a result of a few tens of thousands of numbers then costs no
// thread start, which costs more than formatting it.
class PartWriters {
 public:
  explicit PartWriters(unsigned cpus) : most_(cpus > 0 ? cpus - 1 : 0) {}
  PartWriters(const PartWriters&) = delete;
  PartWriters& operator=(const PartWriters&) = delete;
  ~PartWriters() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
  }

  // Runs job(p) for every p below `count`, each part taken by the next free thread (this one
  // among them); returns when every part is done. `job` must not throw.
  void run(std::size_t count, const std::function<void(std::size_t)>& job) {
    while (workers_.size() + 1 < count && workers_.size() < most_) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        most_ = workers_.size();  // no thread to be had: the ones there write the parts
      }
    }
    const std::size_t helpers = std::min(count > 0 ? count - 1 : 0, workers_.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job;
      count_ = count;
      next_ = 0;
      wanted_ = helpers;
      pending_ = helpers;
      ++generation_;
    }
    if (helpers > 0) start_.notify_all();
    take_parts(job, count);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void take_parts(const std::function<void(std::size_t)>& job, std::size_t count) {
    for (std::size_t p; (p = next_.fetch_add(1)) < count;) job(p);
  }

  void work() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      if (wanted_ == 0) continue;  // enough threads on this run
      --wanted_;
      const std::function<void(std::size_t)>* job = job_;
      const std::size_t count = count_;
      lock.unlock();
      take_parts(*job, count);
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::size_t most_;  // workers beside the calling thread
  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::uint64_t generation_ = 0;
  std::size_t count_ = 0, wanted_ = 0, pending_ = 0;
  std::atomic<std::size_t> next_{0};
  const std::function<void(std::size_t)>* job_ = nullptr;
  bool stop_ = false;
  std::vector<std::jthread> workers_;  // last, so that they are joined before the rest goes
};

// A run of traces of one result, formatted into its own text.
struct Part {
  std::size_t result = 0, first = 0, last = 0;
  std::string text;
};

// What the streamed writer does besides writing: flushes the text, frees each record once it
// is written, and formats long lists of traces on the processors.
struct Streamed {
  json::VerbatimBuilder& answer;
  sim::SimOutput& out;
  Releaser release;
  PartWriters writers;
  std::vector<Part> ahead;          // traces of the next results, formatted with an earlier one's
  std::vector<std::string> spares;  // texts of appended parts, kept for the next ones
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

// Formatting the numbers is most of the writing: past this many in a result, the traces are cut
// into runs of a few thousand numbers or more, formatted by the processors at a time, each into
// its own text, and appended in order, so that the bytes are those of the one-thread writer.
// The last runs of a result are joined by the traces of the results after it that fit in the
// numbers in flight, so that many results of a few thousand numbers each gain as well.
constexpr std::size_t kParallelNumbers = std::size_t{1} << 13;
constexpr std::size_t kLeastPart = std::size_t{1} << 11;
constexpr std::size_t kMostPart = std::size_t{1} << 14;
// Numbers being formatted at one time: the parts' texts are held beside the answer's until
// they are appended, so a result of long traces takes fewer processors rather than more memory.
constexpr std::size_t kInFlightNumbers = std::size_t{1} << 16;
// A part's text is kept for the next one up to this size; a longer one (a single long trace)
// is freed once appended.
constexpr std::size_t kKeptText = std::size_t{1} << 20;

std::size_t trace_numbers(const sim::Trace& t) {
  return t.re.size() + (t.im.empty() ? t.re.size() : t.im.size());
}

std::size_t result_numbers(const sim::AnalysisResult& r) {
  std::size_t numbers = 0;
  for (const sim::Trace& t : r.traces) numbers += trace_numbers(t);
  return numbers;
}

// Cuts the traces of result i from trace k into parts of about `part_numbers` numbers, at most
// `most` of them and until `in_flight` reaches the bound; k and in_flight advance.
void plan_parts(Streamed& st, std::vector<Part>& plan, std::size_t i, std::size_t& k,
                std::size_t part_numbers, std::size_t most, std::size_t& in_flight) {
  const std::vector<sim::Trace>& traces = st.out.results[i].traces;
  for (std::size_t made = 0; made < most && k < traces.size() && in_flight < kInFlightNumbers;
       ++made) {
    Part part;
    part.result = i;
    part.first = k;
    std::size_t taken = 0, room = 0;
    for (; k < traces.size() && taken < part_numbers; ++k) {
      const sim::Trace& t = traces[k];
      taken += trace_numbers(t);
      room += 65 + text_room(t.name) + text_room(t.unit) + kNumberRoom * trace_numbers(t);
    }
    part.last = k;
    in_flight += taken;
    if (!st.spares.empty()) {
      part.text = std::move(st.spares.back());
      st.spares.pop_back();
    }
    // Reserved here, so that the formatting threads neither map memory nor wait for this one to.
    part.text.reserve(room);
    plan.push_back(std::move(part));
  }
}

// Appends a formatted part and frees what its traces held.
void append_part(std::string& text, Streamed& st, Part& part,
                 const json::RecordList<kTraceRecord, TraceView>& list) {
  text += part.text;
  part.text.clear();
  if (part.text.capacity() <= kKeptText) st.spares.push_back(std::move(part.text));
  for (std::size_t t = part.first; t < part.last; ++t) list.written(t);
}

void append_value(std::string& text, const TraceList& l) {
  const sim::AnalysisResult& r = l.out->results[l.i];
  const std::size_t n = r.traces.size();
  const json::RecordList<kTraceRecord, TraceView> list = trace_records(l);
  Streamed* st = l.streamed;
  if (st && !st->ahead.empty() && st->ahead.front().result == l.i) {
    // Formatted with an earlier result's traces, every trace of it.
    text.push_back('[');
    std::size_t used = 0;
    while (used < st->ahead.size() && st->ahead[used].result == l.i)
      append_part(text, *st, st->ahead[used++], list);
    st->ahead.erase(st->ahead.begin(), st->ahead.begin() + static_cast<std::ptrdiff_t>(used));
    text.push_back(']');
    return;
  }
  const std::size_t numbers = result_numbers(r);
  // Spilled traces are read back from one file in order: written by one thread.
  const unsigned cpus =
      st && numbers >= kParallelNumbers && !sim::result_spill(*l.out, l.i) && n > 1 ? usable_cpus()
                                                                                    : 1;
  if (cpus < 2) {
    json::append_value(text, list);
    return;
  }
  const auto part_size = [cpus](std::size_t count) {
    return std::clamp(count / cpus, kLeastPart, kMostPart);
  };
  text.push_back('[');
  std::vector<Part> plan;
  std::vector<std::exception_ptr> faults;
  std::size_t k = 0;
  while (k < n) {
    plan.clear();
    std::size_t in_flight = 0;
    plan_parts(*st, plan, l.i, k, part_size(numbers), cpus, in_flight);
    if (k == n && st->ahead.empty()) {
      for (std::size_t j = l.i + 1; j < l.out->results.size(); ++j) {
        const std::size_t more = result_numbers(l.out->results[j]);
        if (sim::result_spill(*l.out, j) || in_flight + more > kInFlightNumbers) break;
        std::size_t from = 0;
        plan_parts(*st, plan, j, from, part_size(more), SIZE_MAX, in_flight);
      }
    }
    faults.assign(plan.size(), nullptr);
    const std::function<void(std::size_t)> format = [&](std::size_t p) {
      try {
        Part& part = plan[p];
        std::string& s = part.text;
        s.clear();
        for (std::size_t t = part.first; t < part.last; ++t) {
          if (t) s.push_back(',');
          json::append_record<kTraceRecord>(s, trace_view(*l.out, part.result, t, nullptr));
        }
      } catch (...) {
        faults[p] = std::current_exception();
      }
    };
    st->writers.run(plan.size(), format);
    for (const std::exception_ptr& fault : faults) {
      if (fault) std::rethrow_exception(fault);
    }
    std::size_t p = 0;
    for (; p < plan.size() && plan[p].result == l.i; ++p) append_part(text, *st, plan[p], list);
    for (; p < plan.size(); ++p) st->ahead.push_back(std::move(plan[p]));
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
  Streamed streamed{answer, out, {}, PartWriters(usable_cpus()), {}, {}};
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
