// The Newton operating point and the AC point solver, in a reference form (assemble_mna and
// solve_complex_dense every time) and a fast form that must give the same bits: stamps compiled
// to row indices, real arithmetic for DC and transient systems (every entry of those is real),
// factor reuse while the matrix stays bit-identical, one solve per Newton call for circuits
// whose system does not depend on the iterate, and no allocation inside the iteration.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "eda/sim/detail/devices.h"
#include "eda/sim/detail/engine.h"
#include "eda/sim/sim.h"

namespace vt::sim::detail {

using namespace vt::netlist;

struct Engine::Impl {
  const SimContext& ctx;
  bool reference;
  std::size_t n;
  std::size_t nodes;
  bool linear = true;  // no diode and no transistor: the system does not depend on the iterate
  std::vector<Stamp> stamps;

  // Sparse storage above kDenseLimit unknowns: values by the pattern's slots. AC systems are
  // also sparse below it when the pattern is (see sparse_enough): the exact sparse path gives
  // the dense kernel's bits on the nonzeros alone, and refactors every point along the plan of
  // the last one.
  bool sparse;
  bool sparse_ac = false;  // decided once the pattern is recorded
  SparsePattern pattern;
  std::vector<double> gv;
  std::vector<Complex> gav;
  SparseSolver<double> sparse_real;
  SparseSolver<Complex> sparse_complex;
  Assembly<double> real_sys;
  Assembly<Complex> complex_sys;

  // Real work space.
  std::vector<double> g, z, x;
  RealSolver real_solver;
  // AC work space.
  std::vector<Complex> ga, za, xa;
  ComplexSolver ac_solver;
  AcDevices ac_devices;  // by stamp index

  // Newton state.
  std::vector<double> state, fresh;

  // Slots of the sparse assemblies, by mode (see Assembly::slots).
  std::vector<std::uint32_t> dc_slots, tran_slots, ac_slots;
  bool have_dc_slots = false, have_tran_slots = false, have_ac_slots = false;

  // Matrix kept for a linear circuit (see matrix_for).
  bool have_matrix = false;
  bool matrix_transient = false;
  double matrix_h = 0;
  double matrix_gmin = kGmin;

  // Continuation of the convergence aids: the conductance from every node to ground (the
  // circuit's own gmin outside gmin stepping) and the factor on every independent source.
  double gmin = kGmin;
  double scale = 1.0;
  // The node that moved most in the last iteration of the last failed Newton solve.
  std::size_t worst_node = 0;

  Impl(const SimContext& c, bool ref)
      : ctx(c),
        reference(ref),
        n(c.unknowns),
        nodes(c.node_count),
        sparse(!ref && c.unknowns > kDenseLimit) {
    real_solver.real.assembled = true;
    real_solver.complex.assembled = true;
    stamps = compile_stamps(ctx, linear);
    z.resize(n);
    real_sys.n = complex_sys.n = n;
    real_sys.rhs = &z;
    complex_sys.rhs = &za;
    sparse_ac = sparse;  // the recording's AC assembly needs no dense block then
    if (!reference) record_pattern();
    sparse_ac = sparse || (!reference && sparse_enough(pattern));
    if (sparse_ac) ga = {};  // a small sparse circuit's recording made one it does not use
    if (sparse) {
      gv.assign(pattern.cols.size(), 0.0);
      real_sys.values = &gv;
      real_sys.pattern = &pattern;
    } else {
      g.resize(n * n);
      real_sys.dense = &g;
    }
    if (sparse_ac) {
      gav.assign(pattern.cols.size(), Complex(0.0, 0.0));
      complex_sys.values = &gav;
      complex_sys.pattern = &pattern;
    } else {
      complex_sys.dense = &ga;
    }
    // Fill beyond four times the matrix's entries goes to KLU, unless the factors are small
    // anyway (the exact path's work grows with the square of its rows' fill).
    sparse_real.budget = sparse_complex.budget =
        std::max<std::size_t>(4 * pattern.cols.size() + n, 8192);
    sparse_complex.reuse = false;  // every AC point has other values
    if (sparse) {
      // A pattern whose fill is beyond twice the budget even in its own order without
      // exchanges goes to KLU at once, rather than after an exact attempt that builds that much.
      const std::size_t limit = 2 * sparse_real.budget;
      const std::size_t fill = pattern.symmetric_fill(limit);
      if (fill > limit) sparse_real.use_klu = sparse_complex.use_klu = true;
    }
    x.resize(n);
    state.resize(nodes + 1);
    fresh.resize(nodes + 1);
  }

  // A small system whose factors, judged by its pattern's fill in its own order, take at most
  // a third of the block: then refactoring along the last point's plan costs less than
  // clearing, scanning and eliminating the dense block (measured: a 21-unknown LC ladder,
  // filling 0.18 of its block, 1.2 times faster sparse; a 43-unknown RC mesh at 0.30 1.3
  // times; meshes at 0.36 and 0.52 alike either way; a random RC network at 0.94 1.2 times
  // slower).
  static bool sparse_enough(const SparsePattern& p) {
    if (p.n < 12) return false;
    const std::size_t limit = p.n * p.n / 3;
    return p.symmetric_fill(limit) <= limit;
  }

  // ---- assembly, every analysis through the stamps of devices.h ----

  // Every position a DC, transient or AC assembly writes: one assembly of each, recorded.
  void record_pattern() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    real_sys.record = complex_sys.record = &pairs;
    std::vector<double> zeros(nodes + 1, 0.0);
    Point dc, tran;
    tran.transient = true;
    tran.h = 1;
    assemble(real_sys, zeros.data(), dc);
    assemble(real_sys, zeros.data(), tran);
    ac_begin(zero_solution(ctx.branches.size(), nodes));
    Point ac;
    ac.ac = true;
    ac.omega = 1;
    assemble(complex_sys, zeros.data(), ac);
    real_sys.record = complex_sys.record = nullptr;
    pattern = SparsePattern::from_pairs(n, std::move(pairs));
  }

  // Assembles from zeros (the matrix only when m.write_matrix); `xv` is the iterate's node
  // voltages for DC and transient systems, AC systems use the operating point's devices.
  template <typename T>
  void assemble(Assembly<T>& m, const double* xv, const Point& p) {
    if (m.write_matrix && !m.record) {
      if (m.values) {
        std::fill(m.values->begin(), m.values->end(), T(0.0));
      } else {
        m.dense->resize(n * n);  // an AC solve takes the block and leaves another
        // +0 is all zero bits, in double and complex alike: cleared as bytes.
        if (n != 0) std::memset(static_cast<void*>(m.dense->data()), 0, n * n * sizeof(T));
      }
    }
    // Every sparse matrix assembly of a mode visits the same positions in the same order (the
    // stamps' writes depend on the circuit alone; gmin, never zero outside AC, adds one on every
    // node row): the first records each position's slot, the later ones replay the list.
    const bool traced = m.values && m.write_matrix && !m.record && (p.ac || gmin != 0);
    if (traced) {
      std::vector<std::uint32_t>& trace = p.ac ? ac_slots : p.transient ? tran_slots : dc_slots;
      bool& have = p.ac ? have_ac_slots : p.transient ? have_tran_slots : have_dc_slots;
      if (have) {
        m.replay = true;
        m.replay_values = m.values->data();
        m.replay_slots = trace.data();
        m.cursor = 0;
        assemble_stamps(m, ctx, stamps, xv, p, &ac_devices, gmin);
        m.replay = false;
        return;
      }
      trace.clear();
      m.slots = &trace;
      assemble_stamps(m, ctx, stamps, xv, p, &ac_devices, gmin);
      m.slots = nullptr;
      have = true;
      return;
    }
    assemble_stamps(m, ctx, stamps, xv, p, &ac_devices, gmin);
  }

  void assemble_real(const double* xv, const AnalysisPoint& at) {
    assemble(real_sys, xv, point_of(at, scale));
  }

  // Solves the assembled real system into x; false when singular.
  bool solve_real(bool same_matrix) {
    if (!sparse) return solve_real_system(real_solver, g, z, n, x, same_matrix);
    return solve_sparse_system(sparse_real, pattern, gv, z, x, same_matrix);
  }

  Err failure_error() const {
    if (sparse_real.klu.out_of_memory() || sparse_complex.klu.out_of_memory()) {
      return Err(ErrKind::circuit_too_large, {std::to_string(n)});
    }
    return Err(ErrKind::matrix_singular, {});
  }

  // Records why the solve failed and gives its text.
  Err solve_failed() {
    const bool memory = sparse_real.klu.out_of_memory() || sparse_complex.klu.out_of_memory();
    failure.kind = memory ? NewtonFailure::Kind::too_large : NewtonFailure::Kind::singular;
    return failure_error();
  }

  // The system of a circuit without diodes and transistors depends on the mode and the step
  // only: the matrix of the last full assembly (and its factors) serves every point of that
  // mode and step, and only the right-hand side is assembled again.
  bool matrix_for(bool transient, double h) const {
    return have_matrix && matrix_transient == transient && (!transient || matrix_h == h) &&
           matrix_gmin == gmin;
  }

  void set_continuation(double node_gmin, double source_scale) {
    gmin = node_gmin;
    scale = source_scale;
  }

  // The reference step: the same stamps on a plain dense complex system with gmin, solved by
  // solve_complex_dense; real parts into x.
  Status solve_reference(const std::vector<double>& xv, const AnalysisPoint& at) {
    MnaSystem sys;
    sys.size = n;
    sys.a.assign(n * n, Complex(0.0, 0.0));
    sys.rhs.assign(n, Complex(0.0, 0.0));
    Assembly<Complex> as;
    as.n = n;
    as.dense = &sys.a;
    as.rhs = &sys.rhs;
    assemble_stamps(as, ctx, stamps, xv.data(), point_of(at, scale), nullptr, gmin);
    auto sol = solve_complex_dense(n, std::move(sys));
    if (!sol.ok()) return std::move(sol).take_error();
    for (std::size_t r = 0; r < n; ++r) x[r] = (*sol)[r].real();
    return ok_status();
  }

  Result<DcSolution> newton(const AnalysisPoint& at, const DcSolution& guess,
                            std::uint32_t* iterations) {
    const bool transient = at.mode == AnalysisPoint::Mode::transient;
    // A guess of another size (not one of ours) counts as zeros where it has no value.
    std::fill(state.begin(), state.end(), 0.0);
    std::copy_n(guess.v.begin(), std::min(guess.v.size(), state.size()), state.begin());
    state[0] = 0;
    double last = 0;
    failure = NewtonFailure{};
    std::vector<double> ref_state;
    for (std::uint32_t k = 0; k < ctx.newton_limit; ++k) {
      if (reference) {
        ref_state.assign(state.begin(), state.end());
        if (Status solved = solve_reference(ref_state, at); !solved.ok()) {
          failure.kind = NewtonFailure::Kind::singular;
          return std::move(solved).take_error();
        }
      } else if (k == 0 || !linear) {
        const bool same = linear && matrix_for(transient, at.h);
        real_sys.write_matrix = !same;
        assemble_real(state.data(), at);
        real_sys.write_matrix = true;
        if (linear) {
          have_matrix = true;
          matrix_transient = transient;
          matrix_h = at.h;
          matrix_gmin = gmin;
        }
        if (!solve_real(same)) return solve_failed();
      }
      fresh[0] = 0;
      for (std::size_t j = 1; j <= nodes; ++j) fresh[j] = x[j - 1];
      double change = 0;
      std::size_t worst = 0;
      for (std::size_t j = 1; j <= nodes; ++j) {
        double term = std::fabs(fresh[j] - state[j]) / (std::fabs(fresh[j]) + 1);
        if (!std::isnan(term) && term > change) {
          change = term;
          worst = j;
        }
      }
      worst_node = worst;
      last = change;
      if (k >= 1 && change < 1e-10) {
        if (iterations) *iterations = k + 1;
        DcSolution out;
        out.v.assign(fresh.begin(), fresh.end());
        out.i.resize(ctx.branches.size());
        for (std::size_t e = 0; e < ctx.branches.size(); ++e) out.i[e] = x[ctx.branches[e].second];
        return out;
      }
      for (std::size_t j = 1; j <= nodes; ++j) {
        double delta = fresh[j] - state[j];
        if (k < 20 && std::fabs(delta) > 0.4) {
          state[j] = state[j] + (delta > 0 ? 0.4 : -0.4);
        } else {
          state[j] = fresh[j];
        }
      }
    }
    if (iterations) *iterations = ctx.newton_limit;
    failure = {NewtonFailure::Kind::no_convergence, last};
    return Err(ErrKind::dc_unconverged, {vt::text::exp_form(last, 3)});
  }

  // ---- AC ----

  void ac_begin(const DcSolution& op) {
    op_v = op.v;
    linearise_devices(ctx, stamps, op_v, ac_devices);
    if (!sparse_ac) ga.resize(n * n);
    za.resize(n);
    xa.resize(n);
    ac_solver.factors.assembled = true;
  }

  void assemble_ac(double freq) {
    Point p;
    p.ac = true;
    p.omega = 2.0 * kPi * freq;
    assemble(complex_sys, op_v.data(), p);
  }

  Result<const std::vector<Complex>*> ac_point(double freq) {
    if (reference) {
      auto sol = solve_complex_dense(n, assemble_mna(ctx, op_v, AnalysisPoint::ac(freq)));
      if (!sol.ok()) return std::move(sol).take_error();
      xa = std::move(sol).value();
      return &xa;
    }
    assemble_ac(freq);
    if (!sparse_ac) {
      if (!solve_complex_system(ac_solver, ga, za, n, xa)) return Err(ErrKind::matrix_singular, {});
      return &xa;
    }
    if (!solve_complex_sparse()) return failure_error();
    return &xa;
  }

  bool solve_complex_sparse() {
    // One solver's choice for both: once the real systems needed KLU, so do these.
    if (sparse_real.use_klu) sparse_complex.use_klu = true;
    return solve_sparse_system(sparse_complex, pattern, gav, za, xa);
  }

  std::vector<double> op_v;
  NewtonFailure failure;
};

Engine::Engine(const SimContext& ctx, bool reference, bool force_klu)
    : impl_(std::make_unique<Impl>(ctx, reference)) {
  if (force_klu) impl_->sparse_real.budget = impl_->sparse_complex.budget = 0;
}
// Defined here, where Impl is complete.
Engine::~Engine() = default;

Result<DcSolution> Engine::newton(const AnalysisPoint& at, const DcSolution& guess,
                                  std::uint32_t* iterations) {
  return impl_->newton(at, guess, iterations);
}

void Engine::set_continuation(double gmin, double source_scale) {
  impl_->set_continuation(gmin, source_scale);
}

void Engine::ac_begin(const DcSolution& op) { impl_->ac_begin(op); }

Result<const std::vector<Complex>*> Engine::ac_point(double freq) { return impl_->ac_point(freq); }

std::size_t Engine::worst_node() const { return impl_->worst_node; }

const NewtonFailure& Engine::last_failure() const { return impl_->failure; }

bool Engine::ac_points_independent() const {
  // A forced KLU engine (no exact budget) may not have solved yet, but will.
  return !impl_->reference && !used_klu() && impl_->sparse_complex.budget > 0;
}

bool Engine::ac_sparse() const { return impl_->sparse_ac; }

std::size_t Engine::ac_point_entries() const {
  return impl_->sparse_ac ? impl_->pattern.cols.size() + impl_->n : impl_->n * impl_->n;
}
Engine::SparseCounts Engine::sparse_counts() const {
  const auto& real = impl_->sparse_real.exact;
  const auto& ac = impl_->sparse_complex.exact;
  return {real.fresh + ac.fresh, real.refactored + ac.refactored};
}

bool Engine::used_klu() const {
  return impl_->sparse_real.use_klu || impl_->sparse_complex.use_klu;
}

}  // namespace vt::sim::detail

namespace vt::sim {

Result<DcSolution> solve_operating_point(const SimContext& ctx, const AnalysisPoint& at,
                                         const DcSolution& guess, std::uint32_t* iterations) {
  detail::Engine engine(ctx, false);
  return engine.newton(at, guess, iterations);
}

}  // namespace vt::sim
