#pragma once
// Modified-nodal-analysis simulator: numbering, device stamps, the dense complex solver, the
// Newton operating point and the analysis driver (op, dc, ac, tran) with its measurements.
// Every function is pure; nothing is kept between calls.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "eda/netlist/netlist.h"

namespace vt::sim {

using Complex = std::complex<double>;

// Where a transient's traces may go once they pass a memory budget: a temporary file in `dir`
// (the data folder's cache), unnamed, so that nothing is left behind whatever ends the run.
struct SpillOptions {
  std::string dir;
  std::size_t budget_bytes = std::size_t{64} << 20;
};

// The numbering and constants of one simulation; read-only once built. Rows 0..N-1 are the
// voltages of nodes 1..N, rows N..n-1 the currents of the L, V and E elements in element order.
struct SimContext {
  const netlist::Netlist* netlist = nullptr;
  std::size_t node_count = 0;  // N; node k has row k-1
  // (element index, row), one entry per L, V or E element, in element order.
  std::vector<std::pair<std::size_t, std::size_t>> branches;
  // Element index -> position in `branches`, or -1 for elements without a branch row.
  std::vector<std::int64_t> branch_of_element;
  double vt = 0.025852;  // thermal voltage of the diode model, volts
  std::size_t unknowns = 0;
  std::uint32_t newton_limit = 300;
  const SpillOptions* spill = nullptr;  // none: every trace stays in memory
};

// One assembled linear system, rows stored one after another (`size` rows of `size` entries).
struct MnaSystem {
  std::vector<Complex> a;    // row-major matrix
  std::vector<Complex> rhs;  // right-hand side
  std::size_t size = 0;
  Complex& at(std::size_t r, std::size_t c) { return a[r * size + c]; }
  const Complex& at(std::size_t r, std::size_t c) const { return a[r * size + c]; }
};

// One DC or transient point: v by node number (v[0] = 0, N+1 values), i in `branches` order.
struct DcSolution {
  std::vector<double> v;
  std::vector<double> i;
};

// The swept source of a DC sweep point, a V or an I source (name compared without regard to
// ASCII case).
struct SweepOverride {
  std::string source;
  double value = 0;  // volts or amperes
};

// What one solve is for: an operating point or DC sweep point (with the swept source's value),
// a transient step ending at `t` after `h` from the solution `prev`, or an AC frequency.
struct AnalysisPoint {
  enum class Mode { dc, transient, ac };
  Mode mode = Mode::dc;
  double t = 0;                          // transient: the time solved for
  double h = 0;                          // transient: the step's length
  const DcSolution* prev = nullptr;      // transient: the solution at t - h
  double freq = 0;                       // ac: hertz; 0 Hz assembles the DC system
  const SweepOverride* sweep = nullptr;  // the swept source's value, when one is swept

  static AnalysisPoint dc(const SweepOverride* sweep = nullptr) {
    AnalysisPoint p;
    p.sweep = sweep;
    return p;
  }
  static AnalysisPoint transient(double t, double h, const DcSolution& prev) {
    AnalysisPoint p;
    p.mode = Mode::transient;
    p.t = t;
    p.h = h;
    p.prev = &prev;
    return p;
  }
  static AnalysisPoint ac(double freq) {
    AnalysisPoint p;
    p.mode = Mode::ac;
    p.freq = freq;
    return p;
  }
};

struct Trace {
  std::string name;  // "V(node)" or "I(element)"
  std::vector<double> re;
  std::vector<double> im;  // empty in op, dc and tran: zero at every point, not stored
  std::string unit;        // "V" or "A"
};

using NamedValues = std::vector<std::pair<std::string, double>>;

// The leading values of a result's traces, written to a file in blocks: block c holds points
// [c*block, (c+1)*block) of every trace in trace order. The points after the last block stay in
// each Trace::re.
class TraceSpill {
 public:
  // Fails when no file can be made in `dir`.
  static Result<std::shared_ptr<TraceSpill>> open(const std::string& dir, std::size_t traces,
                                                  std::size_t block);
  ~TraceSpill();
  TraceSpill(const TraceSpill&) = delete;
  TraceSpill& operator=(const TraceSpill&) = delete;
  std::size_t block() const { return block_; }
  std::size_t blocks() const { return blocks_; }
  // Writes the values of every trace as the next block and empties them; each holds `block`.
  Status write_block(std::vector<Trace>& traces);
  // Trace `trace`'s values of block `c`.
  Status read_block(std::size_t trace, std::size_t c, std::vector<double>& out) const;

 private:
  TraceSpill(int fd, std::size_t traces, std::size_t block)
      : fd_(fd), traces_(traces), block_(block) {}
  int fd_;
  std::size_t traces_, block_, blocks_ = 0;
};

struct AnalysisResult {
  std::string kind;        // "op", "dc", "ac", "tran"
  std::string sweep_name;  // "", dc source as written, "freq", "time"
  std::vector<double> sweep;
  std::vector<Trace> traces;  // node voltages, then branch currents
  NamedValues op;
  NamedValues metrics;
};

struct SimOutput {
  std::vector<AnalysisResult> results;
  std::vector<std::string> log;
  // By result index, the file of the result's leading trace values where they passed the
  // budget; shorter than `results` or null where every value is in memory.
  std::vector<std::shared_ptr<const TraceSpill>> spills;
};

// The spill of result `i`, or null.
const TraceSpill* result_spill(const SimOutput& out, std::size_t i);
// Points of `trace` (trace `k` of its result), the spilled ones included.
std::size_t trace_points(const TraceSpill* spill, const Trace& trace);
// Calls `visit` with the real values of `trace` (trace `k` of its result) in order: each
// spilled block, then the ones in memory.
Status for_each_trace_block(const TraceSpill* spill, const Trace& trace, std::size_t k,
                            const std::function<void(const std::vector<double>&)>& visit);

// The text of matrix_singular (a row's text is a whole literal, so its data ends in a NUL).
inline constexpr const char* kSingularText = err_kind_row(ErrKind::matrix_singular).format.data();

// ---- set-up ------------------------------------------------------------------------------

// Numbers the unknowns of `netlist`, which must outlive the context.
SimContext build_context(const netlist::Netlist& netlist);
// Row of a node, none for ground.
std::optional<std::size_t> node_row(const SimContext& ctx, netlist::NodeId node);

// ---- devices -----------------------------------------------------------------------------

// Value of a source waveform at time t (seconds).
double source_value_at(const netlist::Waveform& wave, double t);
// Level-1 drain current from drain to source, amperes (devices.h holds the equations). With vds
// below zero (above for p-channel) the source side is the drain: the roles are exchanged and
// the current is negative.
double mos_drain_current(const netlist::MosModel& model, double vgs, double vds, double vbs,
                         double w_over_l, double m);

// Assembles the system from zeros. DC: !transient && freq <= 0; AC: !transient && freq > 0
// (x = the operating point); transient: prev = the previous time point, h the step. `x` holds
// node voltages by node number and is read only by diode and MOS stamps. Never fails.
MnaSystem assemble_mna(const SimContext& ctx, const std::vector<double>& x,
                       const AnalysisPoint& at);

// Gaussian elimination with partial pivoting (the uppermost of equal candidates wins). Fails with
// kSingularText on a pivot below 1e-30 or not finite, or a non-finite solution entry.
Result<std::vector<Complex>> solve_complex_dense(std::size_t n, MnaSystem system);

// ---- Newton operating point --------------------------------------------------------------

// Newton-Raphson from `guess` (gmin 1e-12 on node rows, 0.4 V step limit for 20 iterations,
// tolerance 1e-10 on the relative node-voltage change, at most ctx.newton_limit iterations).
// `iterations`, when given, receives the number of iterations run (the returning one included).
// `at` is a DC or transient point.
Result<DcSolution> solve_operating_point(const SimContext& ctx, const AnalysisPoint& at,
                                         const DcSolution& guess,
                                         std::uint32_t* iterations = nullptr);

// ---- analyses ----------------------------------------------------------------------------

// Parses nothing: numbers the netlist and runs every analysis card (an implicit op without any).
// With `spill`, a transient whose traces pass its budget keeps them in a temporary file beyond
// it, and says so in the log.
Result<SimOutput> simulate(const netlist::Netlist& netlist, const SpillOptions* spill = nullptr);
Result<SimOutput> run_analyses(const SimContext& ctx);

DcSolution zero_solution(std::size_t branch_count, std::size_t node_count);
std::vector<Trace> op_traces(const SimContext& ctx, const DcSolution& sol);
NamedValues op_values(const SimContext& ctx, const DcSolution& sol);
// "0" for ground, the name of node k for 1 <= k <= N, else "n{k}".
std::string node_name(const std::vector<std::string>& node_names, netlist::NodeId k);
// |re + j im| by hypot over `count` points from `first` (clipped to the common length).
std::vector<double> complex_magnitudes(const Trace& trace, std::size_t first, std::size_t count);
// The same over the first min(re.size(), im.size()) points.
std::vector<double> complex_magnitudes(const std::vector<double>& re,
                                       const std::vector<double>& im);

}  // namespace vt::sim
