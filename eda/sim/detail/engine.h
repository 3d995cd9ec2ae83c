#pragma once
// Internals shared by the simulator's source files and its tests: model look-up, the
// elimination kernels and the fast engine that gives the reference algorithm's bits.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eda/sim/sim.h"

namespace vt::sim::detail {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kGmin = 1e-12;

// 1/R with |R| floored at 1e-12 ohm; a negative resistor keeps its sign, a zero becomes +1e-12.
inline double resistor_conductance(double r) {
  if (std::fabs(r) < 1e-12) r = r < 0 ? -1e-12 : 1e-12;
  return 1.0 / r;
}

const netlist::MosModel& mos_model_of(const netlist::Netlist& nl, const netlist::Mosfet& m);
netlist::DiodeModel diode_model_of(const netlist::Netlist& nl, const netlist::Diode& d);

// ---- elimination ---------------------------------------------------------------------------

// LU factors kept in place: U in the upper triangle, the elimination factors below it (a zero
// factor marks a row the elimination left alone), rows exchanged whole as the reference does.
// Replaying the row exchanges and factors on a right-hand side performs the same operations,
// in the same order, as eliminating it together with the matrix.
template <typename T>
struct Factors {
  std::size_t n = 0;
  std::vector<T> lu;
  std::vector<std::size_t> pivot;    // row exchanged with row k at step k
  std::vector<T> inv_diag;           // reciprocal of each pivot
  std::vector<T> last;               // the matrix these factors belong to
  std::vector<std::size_t> u_start;  // U's row k: nonzero columns u_cols[u_start[k] .. k+1)
  std::vector<std::size_t> u_cols;
  std::vector<std::size_t> first_nonzero;  // leftmost nonzero column of each row
  bool valid = false;
  bool singular = false;
  bool skip_zeros = false;  // in force for the present factors
  // Skip products with exact zeros where that gives the same bits: a system without a
  // negative zero (see solver.cpp).
  bool sparse = true;
  // Keep a copy of the matrix and reuse the factors while the next one is bit-identical.
  bool reuse = true;
  // The matrix comes from the assembly, which never makes a negative zero: no need to look.
  bool assembled = false;
};

// Factorises `a` (n*n, row-major). Reuses the previous factors when `a` is bit-identical to
// the matrix they were made from. Returns false when the matrix is singular.
template <typename T>
bool factorise(Factors<T>& f, const std::vector<T>& a, std::size_t n);
// The same, taking the matrix's storage when no copy is kept (`a` is left with other storage).
template <typename T>
bool factorise_consuming(Factors<T>& f, std::vector<T>& a, std::size_t n);
// Solves with the factors; `b` is overwritten, the solution goes to `x`. False on a
// non-finite solution entry.
template <typename T>
bool substitute(const Factors<T>& f, std::vector<T>& b, std::vector<T>& x);

// Solves a real system (every imaginary part zero) with the numbers the complex reference
// gives. Real arithmetic agrees with it on every value but the sign of an exact zero (the
// reference carries signed zero imaginary parts), so a solution holding an exact zero is
// solved again in complex arithmetic. Factors are kept for bit-identical matrices.
struct RealSolver {
  Factors<double> real;
  Factors<Complex> complex;
  std::vector<double> b;
  std::vector<Complex> ca, cb, cx;
};
// `same_matrix`: the caller knows `a` is the matrix of the last call, so it is not compared.
bool solve_real_system(RealSolver& s, const std::vector<double>& a, const std::vector<double>& rhs,
                       std::size_t n, std::vector<double>& x, bool same_matrix = false);

// One complex solve (AC points: every matrix differs, so no copy is kept for reuse). The
// matrix's storage is taken over; `a` comes back with storage of the same size to reassemble.
struct ComplexSolver {
  ComplexSolver() { factors.reuse = false; }
  Factors<Complex> factors;
  std::vector<Complex> b;
};
bool solve_complex_system(ComplexSolver& s, std::vector<Complex>& a,
                          const std::vector<Complex>& rhs, std::size_t n, std::vector<Complex>& x);

// ---- sparse systems ------------------------------------------------------------------------

// Bytes of memory available to this process now (MemAvailable), or the most a size_t holds
// when that is unknown.
std::size_t available_memory();
// Whether `values` trace values fit in `available` bytes: 8 bytes a value, 16 in AC
// (`complex`). The answer's text is not counted: every front end sends it as it is written.
bool traces_fit_in(std::uint64_t values, bool complex, std::size_t available);
// Whether an n x n block of `entry_bytes` entries fits in half the available memory.
bool dense_fits(std::size_t n, std::size_t entry_bytes);

// Above this many unknowns the engine keeps its systems sparse.
inline constexpr std::size_t kDenseLimit = 48;

// The positions a circuit's stamps can write, row by row with sorted columns (every mode's).
struct SparsePattern {
  std::size_t n = 0;
  std::vector<std::size_t> row_start;  // n + 1 offsets into cols
  std::vector<std::uint32_t> cols;
  // Slot of (r, c) in the value array; the position must be in the pattern.
  std::size_t slot(std::size_t r, std::size_t c) const;
  // Entries of L and U when the symmetric closure of the pattern is eliminated in its own order
  // without exchanges, every structural entry taken as nonzero; counting stops past `limit`.
  std::size_t symmetric_fill(std::size_t limit) const;
  // Built from (row, column) pairs, duplicates allowed.
  static SparsePattern from_pairs(std::size_t n,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs);
};

// Elimination of a sparse system with the dense algorithm's pivots, row order and arithmetic,
// on the nonzero entries only: the same bits as `factorise` and `substitute`. Rows are held as
// sorted (column, value) runs that grow by their fill.
template <typename T>
struct SparseEntry {
  std::uint32_t c;
  std::uint32_t s;  // the entry's place in the refactorisation's values (see SparsePlan)
  T v;
};

// The course of the last fresh elimination, recorded for a numeric refactorisation of the
// next values of the same pattern: each entry (a pattern slot or a fill) has a fixed place in
// one value array, and every step is a list of those places. The refactorisation repeats the
// pivot search on the same candidates in the same order and takes the plan only while every
// choice and every zero test comes out as it did; otherwise the fresh path runs.
struct SparsePlan {
  bool valid = false;
  std::vector<std::size_t> row_start;  // the pattern it belongs to
  std::vector<std::uint32_t> cols;
  std::vector<std::uint32_t> zeros;       // pattern slots whose value was an exact zero
  std::size_t places = 0;                 // pattern slots, then the fill
  std::size_t peak = 0;                   // most entries live at once (the budget's measure)
  std::vector<std::uint32_t> cand_start;  // by step, into the candidate lists
  std::vector<std::uint32_t> cand_place, cand_pos;  // leading entry, position of each candidate
  std::vector<std::uint8_t> cand_merged;            // a nonzero factor: merged with the pivot row
  std::vector<std::uint32_t> chosen;                // the pivot, as an index into its step's list
  std::vector<std::uint32_t> u_place;               // by U entry
  std::vector<std::uint32_t> target;   // by merge, one place per entry of the pivot row
  std::vector<std::uint32_t> dropped;  // places whose result was an exact zero, left out
};

template <typename T>
struct SparseFactors {
  enum class Status { ok, singular, dense, over_budget };
  // Work space of the elimination, kept between factorisations so that a refactorisation of
  // the same structure allocates nothing. The active rows are segments of one pool (an updated
  // row is written behind the last one; the pool is compacted when full); the candidate rows
  // of each column are a list in the order the rows joined it.
  std::vector<SparseEntry<T>> pool;
  std::vector<SparseEntry<T>> spare;  // the pool's next place, filled by a compaction
  std::vector<std::size_t> row_off, row_len;
  std::vector<std::uint32_t> head, tail, next;  // list of the rows by leftmost column
  std::vector<std::uint32_t> pos_of, at_pos, l_phys;
  std::size_t n = 0;
  std::vector<std::size_t> pivot;  // row exchanged with row k at step k, as the dense form
  std::vector<T> inv_diag;
  std::vector<std::size_t> u_start, l_start;  // U by row, L (elimination factors) by column
  std::vector<std::uint32_t> u_cols, l_rows;
  std::vector<T> u_vals, l_vals;
  std::vector<T> last;  // the values these factors belong to
  bool valid = false;
  Status status = Status::singular;
  std::size_t entries = 0;  // L and U entries of the last factorisation
  SparsePlan plan;
  std::vector<T> work;                    // the refactorisation's values, by the plan's places
  std::vector<std::uint32_t> cands;       // one step's candidate rows
  std::size_t fresh = 0, refactored = 0;  // factorisations made either way
  // The values come from the assembly, which never makes a negative zero: no need to look.
  bool assembled = false;
};

// Factorises the values of `pattern`. Status dense: a value or intermediate result is not
// finite, so the dense kernel (which takes every product there) must solve it; over_budget:
// the factors would exceed `budget` entries.
template <typename T>
typename SparseFactors<T>::Status sparse_factorise(SparseFactors<T>& f, const SparsePattern& p,
                                                   const std::vector<T>& vals, std::size_t budget);
// Solves with the factors into x (b is overwritten). False on a non-finite solution entry.
// `b` must hold no negative zero (the caller gives such a system to the dense kernel).
template <typename T>
bool sparse_substitute(const SparseFactors<T>& f, std::vector<T>& b, std::vector<T>& x);
// Factorises the values of `pattern` along the plan of the last fresh elimination, in time
// linear in the factors' entries and the operations: the same bits as sparse_factorise. False
// (nothing to rely on in `f` but the plan) when there is no plan for the pattern or the fresh
// path would go another way at some step; then sparse_factorise must run.
template <typename T>
bool sparse_refactorise(SparseFactors<T>& f, const SparsePattern& p, const std::vector<T>& vals,
                        std::size_t budget);

// KLU (SuiteSparse): fill-reducing ordering with partial pivoting, numeric refactorisation
// while the pattern stays the same. Agrees with the exact path to rounding, not to the bit.
template <typename T>
class KluSolver {
 public:
  KluSolver();
  ~KluSolver();
  KluSolver(const KluSolver&) = delete;
  KluSolver& operator=(const KluSolver&) = delete;
  // Factorises (or refactorises) and solves; false when singular or not finite.
  // `same_matrix`: the values are those of the last call, so the factors serve as they are.
  bool solve(const SparsePattern& p, const std::vector<T>& vals, const std::vector<T>& rhs,
             std::vector<T>& x, bool same_matrix = false);
  // The last failure was KLU running out of memory.
  bool out_of_memory() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One sparse system after another: the exact path while its factors stay within `budget`
// entries, KLU from the first system that would not (for good, and `use_klu` tells); systems
// the exact path gives back go to the dense kernel on a copy when that fits in memory. Real
// solutions hold the complex reference's bits: with every value finite, its zero imaginary
// parts only turn negative zeros positive. Factors are kept while the values stay the same
// (`reuse`, with a copy of the values) or when the caller says so (`same_matrix`); other values
// are refactored along the plan of the last fresh elimination while it holds for them.
template <typename T>
struct SparseSolver {
  SparseFactors<T> exact;
  KluSolver<T> klu;
  std::size_t budget = 0;
  bool use_klu = false;
  bool reuse = true;
  bool assembled = true;  // values from the assembly: no negative zero among them
  std::vector<T> b;
};
template <typename T>
bool solve_sparse_system(SparseSolver<T>& s, const SparsePattern& p, const std::vector<T>& vals,
                         const std::vector<T>& rhs, std::vector<T>& x, bool same_matrix = false);

// Why the last Newton solve ended without a solution, as a value: callers decide on it
// (retry a smaller step, name the aids' failure) without reading the message.
struct NewtonFailure {
  enum class Kind { none, singular, too_large, no_convergence };
  Kind kind = Kind::none;
  double change = 0;  // the largest relative node change of the last iteration
};

// ---- the engine ----------------------------------------------------------------------------

// One simulation's compiled stamps and work space. With `reference` set every step runs the
// plain assembly and solver; otherwise real arithmetic for DC and transient systems, one solve
// per Newton call for circuits without diodes or transistors, and factor reuse while the
// matrix stays bit-identical. Both give the same numbers.
class Engine {
 public:
  // `force_klu`: KLU for every sparse system (a fill budget of nothing), for the tests.
  Engine(const SimContext& ctx, bool reference, bool force_klu = false);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // `at` is a DC or transient point.
  Result<DcSolution> newton(const AnalysisPoint& at, const DcSolution& guess,
                            std::uint32_t* iterations);
  // The convergence aids' continuation: `gmin` from every node to ground in place of the
  // circuit's own (kGmin), every independent source's DC value times `source_scale`. Newton
  // solves after it use these until the next call; (kGmin, 1) is the plain circuit.
  void set_continuation(double gmin, double source_scale);
  // Linearises the devices at the operating point for the AC points that follow.
  void ac_begin(const DcSolution& op);
  // Solves one AC point; the solution (one entry per unknown) is valid until the next call.
  Result<const std::vector<Complex>*> ac_point(double freq);
  // KLU has solved at least one system (the exact path would have filled beyond its budget).
  bool used_klu() const;
  // AC points depend on nothing but their frequency while they are solved on the dense block
  // (each from scratch) or on the exact sparse path (whose refactorisation gives a fresh
  // elimination's bits): another engine of the same circuit solves any of them to the same bits.
  // Not once KLU solves, whose factors carry over from point to point.
  bool ac_points_independent() const;
  // AC points are solved on the sparse path (exact or KLU), not on the dense block.
  bool ac_sparse() const;
  // What one AC point works on, as matrix entries: the dense block's, or the sparse pattern's.
  std::size_t ac_point_entries() const;
  // Factorisations of the exact sparse path so far, fresh and along the last one's plan (real
  // and AC systems together).
  struct SparseCounts {
    std::size_t fresh = 0, refactored = 0;
  };
  SparseCounts sparse_counts() const;
  // The node (by number) that moved most in the last iteration of the last Newton solve.
  std::size_t worst_node() const;
  // What stopped the last Newton solve; Kind::none after a solution.
  const NewtonFailure& last_failure() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Result<SimOutput> run_analyses_with(const SimContext& ctx, bool reference, bool force_klu = false);

}  // namespace vt::sim::detail
