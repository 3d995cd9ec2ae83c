// The fast path (real arithmetic, factor reuse, one solve per linear Newton call) against the
// reference algorithm (assemble_mna and solve_complex_dense at every step), bit for bit, on
// random systems, random circuits and real ones.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "eda/netlist/netlist.h"
#include "eda/sim/detail/engine.h"
#include "eda/sim/sim.h"

namespace vt::sim {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b,
                      const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(same_bits(a[i], b[i])) << what << "[" << i << "]: " << a[i] << " vs " << b[i];
  }
}

void expect_same_output(const Result<SimOutput>& fast, const Result<SimOutput>& ref) {
  ASSERT_EQ(fast.ok(), ref.ok()) << (fast.ok() ? ref.error() : fast.error());
  if (!fast.ok()) {
    EXPECT_EQ(fast.error(), ref.error());
    return;
  }
  EXPECT_EQ(fast->log, ref->log);
  ASSERT_EQ(fast->results.size(), ref->results.size());
  for (std::size_t r = 0; r < fast->results.size(); ++r) {
    const AnalysisResult& a = fast->results[r];
    const AnalysisResult& b = ref->results[r];
    EXPECT_EQ(a.kind, b.kind);
    expect_same_bits(a.sweep, b.sweep, a.kind + " sweep");
    ASSERT_EQ(a.traces.size(), b.traces.size());
    for (std::size_t t = 0; t < a.traces.size(); ++t) {
      expect_same_bits(a.traces[t].re, b.traces[t].re, a.kind + " " + a.traces[t].name + ".re");
      expect_same_bits(a.traces[t].im, b.traces[t].im, a.kind + " " + a.traces[t].name + ".im");
    }
    for (const auto* lists : {&a.op, &a.metrics}) {
      const auto& other = lists == &a.op ? b.op : b.metrics;
      ASSERT_EQ(lists->size(), other.size());
      for (std::size_t i = 0; i < lists->size(); ++i) {
        EXPECT_EQ((*lists)[i].first, other[i].first);
        EXPECT_TRUE(same_bits((*lists)[i].second, other[i].second))
            << (*lists)[i].first << ": " << (*lists)[i].second << " vs " << other[i].second;
      }
    }
  }
}

void compare_netlist(const std::string& text) {
  SCOPED_TRACE(text);
  auto nl = netlist::parse_netlist(text, {});
  ASSERT_TRUE(nl.ok()) << nl.error();
  SimContext ctx = build_context(*nl);
  expect_same_output(detail::run_analyses_with(ctx, false), detail::run_analyses_with(ctx, true));
}

TEST(Equivalence, RandomDenseSystems) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> pick(0, 9);
  for (int trial = 0; trial < 300; ++trial) {
    std::size_t n = 1 + trial % 12;
    bool complex = trial % 2;
    MnaSystem sys;
    sys.size = n;
    sys.a.resize(n * n);
    sys.rhs.resize(n);
    // Sparse, ill-scaled and partly zero, like MNA matrices; some rows repeated so that equal
    // pivot candidates and exact zeros occur.
    for (auto& z : sys.a) {
      int k = pick(rng);
      double scale = k < 3 ? 0 : k < 5 ? 1e-6 : k < 8 ? 1 : 1e6;
      z = Complex(u(rng) * scale, complex ? u(rng) * scale : 0.0);
    }
    // Now and then an infinity, a NaN or an overflowing entry: both must fail alike.
    if (trial % 17 == 3) sys.a[trial % (n * n)] = Complex(INFINITY, 0.0);
    if (trial % 19 == 4) sys.a[(trial * 7) % (n * n)] = Complex(NAN, 0.0);
    if (trial % 23 == 5) sys.a[(trial * 3) % (n * n)] = Complex(1e300, 0.0);
    if (n > 2 && trial % 5 == 0) {
      for (std::size_t c = 0; c < n; ++c) sys.a[n + c] = sys.a[c];
    }
    // Zero right-hand sides make exact zeros in the solution, where signs of zero matter.
    for (auto& z : sys.rhs)
      z = pick(rng) < 3 ? Complex(0.0, 0.0) : Complex(u(rng), complex ? u(rng) : 0.0);
    auto ref = solve_complex_dense(n, sys);
    std::vector<double> ok_re;
    if (complex) {
      detail::ComplexSolver solver;
      std::vector<Complex> x, a = sys.a;
      bool ok = detail::solve_complex_system(solver, a, sys.rhs, n, x);
      ASSERT_EQ(ok, ref.ok()) << trial;
      if (!ok) continue;
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(same_bits(x[i].real(), (*ref)[i].real())) << trial;
        EXPECT_TRUE(same_bits(x[i].imag(), (*ref)[i].imag())) << trial;
      }
      // The solver took the matrix's storage; a second solve in the same solver, on storage it
      // handed back, gives the same bits again.
      std::vector<Complex> x2;
      a.assign(sys.a.begin(), sys.a.end());
      ASSERT_TRUE(detail::solve_complex_system(solver, a, sys.rhs, n, x2));
      for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(same_bits(x2[i].real(), x[i].real()));
    } else {
      detail::RealSolver solver;
      std::vector<double> a(n * n), b(n), x;
      for (std::size_t i = 0; i < n * n; ++i) a[i] = sys.a[i].real();
      for (std::size_t i = 0; i < n; ++i) b[i] = sys.rhs[i].real();
      bool ok = detail::solve_real_system(solver, a, b, n, x);
      ASSERT_EQ(ok, ref.ok()) << trial;
      if (!ok) continue;
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(same_bits(x[i], (*ref)[i].real())) << trial << " " << i;
      }
    }
  }
}

// A random sparse system of n unknowns in the shape of MNA matrices (a few entries per row,
// ill-scaled, partly repeated rows, zero right-hand sides), with its pattern.
struct SparseCase {
  detail::SparsePattern pattern;
  std::vector<Complex> vals;
  std::vector<Complex> rhs;
};

SparseCase random_sparse_system(std::mt19937_64& rng, std::size_t n, bool complex, int trial) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<std::size_t> col(0, n - 1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::size_t r = 0; r < n; ++r) {
    pairs.emplace_back(r, r);
    for (int k = 0, extra = 1 + pick(rng) % 4; k < extra; ++k) {
      std::size_t c = pick(rng) < 7 ? std::min(n - 1, r + 1 + pick(rng) % 3) : col(rng);
      pairs.emplace_back(r, c);
      pairs.emplace_back(c, r);
    }
  }
  SparseCase s;
  s.pattern = detail::SparsePattern::from_pairs(n, pairs);
  s.vals.resize(s.pattern.cols.size());
  for (auto& z : s.vals) {
    int k = pick(rng);
    double scale = k < 2 ? 0 : k < 4 ? 1e-6 : k < 8 ? 1 : 1e6;
    z = scale == 0 ? Complex(0.0, 0.0) : Complex(u(rng) * scale, complex ? u(rng) * scale : 0.0);
  }
  // Row 1 a copy of row 0 where the patterns allow: equal pivot candidates and exact zeros.
  if (trial % 4 == 0) {
    for (std::size_t j = s.pattern.row_start[0]; j < s.pattern.row_start[1]; ++j) {
      std::size_t c = s.pattern.cols[j];
      auto first = s.pattern.cols.begin() + s.pattern.row_start[1];
      auto last = s.pattern.cols.begin() + s.pattern.row_start[2];
      if (std::binary_search(first, last, static_cast<std::uint32_t>(c)))
        s.vals[s.pattern.slot(1, c)] = s.vals[j];
    }
  }
  if (trial % 13 == 3) s.vals[trial % s.vals.size()] = Complex(INFINITY, 0.0);
  if (trial % 11 == 4) s.vals[(trial * 7) % s.vals.size()] = Complex(-0.0, 0.0);
  s.rhs.resize(n);
  for (auto& z : s.rhs)
    z = pick(rng) < 3 ? Complex(0.0, 0.0) : Complex(u(rng), complex ? u(rng) : 0.0);
  if (trial % 7 == 2) s.rhs[0] = Complex(-0.0, 0.0);
  return s;
}

MnaSystem dense_of(const SparseCase& s) {
  const std::size_t n = s.pattern.n;
  MnaSystem sys;
  sys.size = n;
  sys.a.assign(n * n, Complex(0.0, 0.0));
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t j = s.pattern.row_start[r]; j < s.pattern.row_start[r + 1]; ++j) {
      sys.at(r, s.pattern.cols[j]) = s.vals[j];
    }
  }
  sys.rhs = s.rhs;
  return sys;
}

// The sparse path against the dense reference, bit for bit, at sizes where the engine keeps
// its systems sparse.
TEST(Equivalence, RandomSparseSystems) {
  std::mt19937_64 rng(777);
  int solved = 0, exact = 0;  // exact: solved by the sparse kernel itself, not the dense copy
  for (int trial = 0; trial < 240; ++trial) {
    const std::size_t n = detail::kDenseLimit + 1 + static_cast<std::size_t>(trial) * 7 % 160;
    const bool complex = trial % 2;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n);
    SparseCase s = random_sparse_system(rng, n, complex, trial);
    auto ref = solve_complex_dense(n, dense_of(s));
    std::vector<Complex> x;
    bool ok;
    if (complex) {
      detail::SparseSolver<Complex> solver;
      solver.assembled = false;
      solver.budget = SIZE_MAX;
      ok = detail::solve_sparse_system(solver, s.pattern, s.vals, s.rhs, x);
      exact +=
          ok && solver.exact.status == detail::SparseFactors<Complex>::Status::ok && trial % 7 != 2;
    } else {
      detail::SparseSolver<double> solver;
      solver.assembled = false;
      solver.budget = SIZE_MAX;
      std::vector<double> vals(s.vals.size()), rhs(n), xr;
      for (std::size_t i = 0; i < vals.size(); ++i) vals[i] = s.vals[i].real();
      for (std::size_t i = 0; i < n; ++i) rhs[i] = s.rhs[i].real();
      ok = detail::solve_sparse_system(solver, s.pattern, vals, rhs, xr);
      exact +=
          ok && solver.exact.status == detail::SparseFactors<double>::Status::ok && trial % 7 != 2;
      for (double v : xr) x.emplace_back(v, 0.0);
      // A second solve with the same values reuses the factors and gives the same bits.
      std::vector<double> again;
      if (ok) {
        ASSERT_TRUE(detail::solve_sparse_system(solver, s.pattern, vals, rhs, again));
        expect_same_bits(again, xr, "reused factors");
      }
    }
    ASSERT_EQ(ok, ref.ok());
    if (!ok) continue;
    ++solved;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(same_bits(x[i].real(), (*ref)[i].real())) << i;
      if (complex) {
        ASSERT_TRUE(same_bits(x[i].imag(), (*ref)[i].imag())) << i;
      }
    }
  }
  EXPECT_GT(solved, 100);
  EXPECT_GT(exact, 80);
}

// One solver factorising system after system, as an AC sweep or a Newton loop does: its kept
// work space must carry nothing over. The pattern and size change from trial to trial, the
// values within one (the second system of a trial reuses the structure with new numbers),
// and some factorisations stop half way (a non-finite value, a negative zero, a singular
// matrix) before the next begins.
TEST(Equivalence, RefactorisationInOneSolver) {
  std::mt19937_64 rng(4242);
  detail::SparseSolver<Complex> solver;
  solver.assembled = false;
  solver.budget = SIZE_MAX;
  int solved = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const std::size_t n = detail::kDenseLimit + 1 + static_cast<std::size_t>(trial) * 11 % 150;
    SparseCase s = random_sparse_system(rng, n, true, trial);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << " pass " << pass);
      if (pass == 1) {
        for (auto& z : s.vals) z *= Complex(0.5 + 0.01 * trial, 0.25);
      }
      auto ref = solve_complex_dense(n, dense_of(s));
      std::vector<Complex> x;
      const bool ok = detail::solve_sparse_system(solver, s.pattern, s.vals, s.rhs, x);
      ASSERT_EQ(ok, ref.ok());
      if (!ok) continue;
      ++solved;
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(same_bits(x[i].real(), (*ref)[i].real())) << i;
        ASSERT_TRUE(same_bits(x[i].imag(), (*ref)[i].imag())) << i;
      }
    }
  }
  EXPECT_GT(solved, 100);
}

// A sweep through one solver, as AC points and Newton iterates go: the pattern stays, the values
// change. Each point is solved again by a fresh solver and by the dense reference; every bit
// must agree, whether the point was refactored along the last point's plan or the plan was
// given up (another pivot, another zero, a value not finite) for the fresh path.
struct SweepCounts {
  int refactored = 0, fell_back = 0, pivots_changed = 0;
};

template <typename T>
SweepCounts sweep_in_one_solver(const detail::SparsePattern& p,
                                const std::vector<std::vector<Complex>>& points,
                                const std::vector<Complex>& crhs) {
  auto to_t = [](const std::vector<Complex>& v) {
    std::vector<T> out;
    for (const Complex& z : v) {
      if constexpr (std::is_same_v<T, double>) {
        out.push_back(z.real());
      } else {
        out.push_back(z);
      }
    }
    return out;
  };
  const std::vector<T> rhs = to_t(crhs);
  detail::SparseSolver<T> solver;
  solver.budget = SIZE_MAX;
  solver.assembled = false;  // not from the assembly: look for negative zeros
  SweepCounts counts;
  std::vector<std::size_t> last_pivots;
  for (std::size_t k = 0; k < points.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "point " << k);
    const std::vector<T> vals = to_t(points[k]);
    MnaSystem sys;
    sys.size = p.n;
    sys.a.assign(p.n * p.n, Complex(0.0, 0.0));
    for (std::size_t r = 0; r < p.n; ++r) {
      for (std::size_t j = p.row_start[r]; j < p.row_start[r + 1]; ++j)
        sys.a[r * p.n + p.cols[j]] = Complex(vals[j]);
    }
    for (const T& b : rhs) sys.rhs.emplace_back(b);
    const auto ref = solve_complex_dense(p.n, sys);
    const bool planned = solver.exact.plan.valid;
    const std::size_t refactored = solver.exact.refactored;
    std::vector<T> x, fresh_x;
    const bool ok = detail::solve_sparse_system(solver, p, vals, rhs, x);
    detail::SparseSolver<T> fresh;
    fresh.budget = SIZE_MAX;
    fresh.assembled = false;
    const bool fresh_ok = detail::solve_sparse_system(fresh, p, vals, rhs, fresh_x);
    EXPECT_EQ(fresh.exact.refactored, 0u);
    if (solver.exact.refactored > refactored) {
      ++counts.refactored;
    } else if (planned) {
      ++counts.fell_back;
    }
    if (solver.exact.status == detail::SparseFactors<T>::Status::ok) {
      if (!last_pivots.empty() && solver.exact.pivot != last_pivots) ++counts.pivots_changed;
      last_pivots = solver.exact.pivot;
    }
    EXPECT_EQ(ok, ref.ok());
    EXPECT_EQ(fresh_ok, ref.ok());
    if (!ok || !ref.ok() || !fresh_ok) continue;
    for (std::size_t i = 0; i < p.n; ++i) {
      // A real solution is the reference's real part (its imaginary parts are signed zeros).
      const Complex got(x[i]), again(fresh_x[i]);
      const Complex want = std::is_same_v<T, double> ? Complex((*ref)[i].real()) : (*ref)[i];
      EXPECT_TRUE(same_bits(got.real(), want.real()) && same_bits(got.imag(), want.imag()))
          << i << ": " << got << " vs " << want;
      EXPECT_TRUE(same_bits(got.real(), again.real()) && same_bits(got.imag(), again.imag()))
          << i << " against a fresh solver";
    }
  }
  return counts;
}

// An RC ladder's AC matrices (1 kohm, 1 pF, the source's branch last), `points` frequencies
// from 1 kHz up by `step` decades: the fill that the source's row drags down the ladder shrinks
// faster at higher frequencies, towards underflow, so the step where it vanishes moves.
detail::SparsePattern ladder_pattern(std::size_t nodes) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (std::uint32_t k = 0; k < nodes; ++k) {
    for (std::uint32_t c = k == 0 ? 0 : k - 1; c <= std::min<std::uint32_t>(k + 1, nodes - 1); ++c)
      pairs.emplace_back(k, c);
  }
  const auto branch = static_cast<std::uint32_t>(nodes);
  pairs.emplace_back(0, branch);
  pairs.emplace_back(branch, 0);
  return detail::SparsePattern::from_pairs(nodes + 1, pairs);
}

std::vector<Complex> ladder_values(const detail::SparsePattern& p, double freq) {
  const std::size_t nodes = p.n - 1;
  const double g = 1e-3, wc = 2 * 3.14159265358979323846 * freq * 1e-12;
  std::vector<Complex> vals(p.cols.size(), Complex(0.0, 0.0));
  for (std::size_t k = 1; k < nodes; ++k) {
    vals[p.slot(k, k)] += Complex(g, wc);
    vals[p.slot(k - 1, k - 1)] += g;
    vals[p.slot(k, k - 1)] -= g;
    vals[p.slot(k - 1, k)] -= g;
  }
  vals[p.slot(0, nodes)] = 1.0;
  vals[p.slot(nodes, 0)] = 1.0;
  return vals;
}

TEST(Equivalence, SweepRefactorsAlongThePlanOrFallsBackToTheFreshBits) {
  using Points = std::vector<std::vector<Complex>>;
  std::mt19937_64 rng(2027);
  std::uniform_real_distribution<double> u(-1, 1);
  // 60 unknowns, a diagonal and three more entries a row (and their mirror images), values of
  // moduli 0.5 to 2: the pivots a column offers lie close enough to change places as the
  // values drift, far enough apart that most points keep them. `tied`: row 1 is row 0.
  auto base = [&](bool tie) {
    const std::size_t n = 60;
    std::uniform_int_distribution<std::uint32_t> col(0, n - 1);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t r = 0; r < n; ++r) {
      pairs.emplace_back(r, r);
      for (int e = 0; e < 3; ++e) {
        const std::uint32_t c = col(rng);
        pairs.emplace_back(r, c);
        pairs.emplace_back(c, r);
      }
    }
    if (tie) {
      for (const auto& [r, c] : std::vector(pairs)) {
        if (r == 0) pairs.emplace_back(1, c);
        if (r == 1) pairs.emplace_back(0, c);
      }
    }
    SparseCase s;
    s.pattern = detail::SparsePattern::from_pairs(n, pairs);
    // The draws are sequenced, so every compiler makes the same values (the phase is drawn
    // first, as the cases were chosen with).
    for (std::size_t j = 0; j < s.pattern.cols.size(); ++j) {
      const double phase = 3.14159265358979 * u(rng);
      const double magnitude = std::exp2(2 * u(rng));
      s.vals.push_back(std::polar(magnitude, phase));
    }
    if (tie) {
      for (std::size_t j = s.pattern.row_start[0]; j < s.pattern.row_start[1]; ++j)
        s.vals[s.pattern.row_start[1] + (j - s.pattern.row_start[0])] = s.vals[j];
    }
    for (std::size_t r = 0; r < n; ++r) {
      const double im = u(rng);
      const double re = u(rng);
      s.rhs.emplace_back(re, im);
    }
    return s;
  };
  const SparseCase tied = base(true), plain = base(false);
  struct Case {
    const char* name;
    const SparseCase* base;
    // Changes point k's values (a copy of the base's).
    std::function<void(std::vector<Complex>&, int)> vary;
    // What the sweep shows besides the bits: some points refactored and some given back to
    // the fresh path (`both`), some of those for other pivots (`pivots`). Values that reach
    // the ends of the range make other exact zeros (underflow) at nearly every point.
    enum class Shows { pivots, both, bits } shows;
  };
  std::vector<double> drift(plain.vals.size());
  for (double& d : drift) d = u(rng);
  const std::size_t row1 = tied.pattern.row_start[1], row2 = tied.pattern.row_start[2];
  const Case cases[] = {
      // Every value drifts a little further at each point: the moduli of candidates cross.
      {"drifting values", &plain,
       [&](std::vector<Complex>& v, int k) {
         for (std::size_t j = 0; j < v.size(); ++j)
           v[j] *= Complex(1 + 0.01 * k * drift[j], 0.002 * k);
       },
       Case::Shows::pivots},
      // Row 1 (a copy of row 0 where the patterns allow) turned by exact unit factors and
      // scaled by powers of two: equal moduli, won by the upper position, or one just larger.
      {"equal moduli", &tied,
       [&](std::vector<Complex>& v, int k) {
         const Complex turns[] = {{1, 0}, {-1, 0}, {2, 0}, {0.5, 0}, {1, 0}, {0, 1}, {0, -1}};
         for (std::size_t j = row1; j < row2; ++j) v[j] *= turns[k % 7];
       },
       Case::Shows::pivots},
      // Pattern values that are exact zeros at some points only, and rows that cancel.
      {"zeros come and go", &tied,
       [&](std::vector<Complex>& v, int k) {
         if (k % 3 == 1) v[(7 * static_cast<std::size_t>(k)) % v.size()] = Complex(0.0, 0.0);
         if (k % 4 == 2) {
           for (std::size_t j = row1; j < row2; ++j) v[j] *= Complex(1 + 1e-3 * k, 0);
         }
       },
       Case::Shows::both},
      // Squares beyond the range where they decide alone: leading entries left of the
      // diagonal scaled to the ends of the range (squares below 1e-300, above 1e300, and near
      // those bounds), the diagonals kept, so that candidates far apart in scale meet.
      {"extreme scales", &plain,
       [&](std::vector<Complex>& v, int k) {
         const double scales[] = {1e-152, 1e-150, 1e-146, 1e146, 1e149, 1e150 * (1 + 0x1p-52),
                                  1e152,  1};
         for (std::size_t r = 0; r < plain.pattern.n; ++r) {
           const std::size_t j = plain.pattern.row_start[r];
           if (plain.pattern.cols[j] < r) v[j] *= scales[r * 5 % 8];
         }
         for (std::size_t j = 0; j < v.size(); ++j) v[j] *= 1 + 0.01 * k * drift[j];
       },
       Case::Shows::bits},
      // A point with an infinity and one with a negative zero (both the dense kernel's), one
      // singular (a row of zeros), and the points after them.
      {"not finite, singular", &plain,
       [&](std::vector<Complex>& v, int k) {
         for (std::size_t j = 0; j < v.size(); ++j) v[j] *= 1 + 1e-3 * k * drift[j];
         if (k == 3) v[5] = Complex(INFINITY, 0.0);
         if (k == 9) v[11] = Complex(-0.0, 0.0);
         if (k == 6) {
           for (std::size_t j = plain.pattern.row_start[9]; j < plain.pattern.row_start[10]; ++j)
             v[j] = Complex(0.0, 0.0);
         }
       },
       Case::Shows::both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Points points;
    for (int k = 0; k < 14; ++k) {
      points.push_back(c.base->vals);
      c.vary(points.back(), k);
    }
    // The bits are checked at every point; the counts show both ways were taken.
    const SweepCounts complex = sweep_in_one_solver<Complex>(c.base->pattern, points, c.base->rhs);
    const SweepCounts real = sweep_in_one_solver<double>(c.base->pattern, points, c.base->rhs);
    if (c.shows != Case::Shows::bits) {
      EXPECT_GT(complex.refactored + real.refactored, 0);
      EXPECT_GT(complex.fell_back + real.fell_back, 0);
    }
    if (c.shows == Case::Shows::pivots) {
      EXPECT_GT(complex.pivots_changed + real.pivots_changed, 0);
    }
  }
  {
    SCOPED_TRACE("ladder towards underflow");
    const detail::SparsePattern p = ladder_pattern(600);
    Points points;
    for (int k = 0; k < 40; ++k) points.push_back(ladder_values(p, 1e3 * std::pow(10.0, 0.15 * k)));
    std::vector<Complex> rhs(p.n, Complex(0.0, 0.0));
    rhs[p.n - 1] = 1.0;
    const SweepCounts counts = sweep_in_one_solver<Complex>(p, points, rhs);
    EXPECT_GT(counts.refactored, 0);
    EXPECT_GT(counts.fell_back, 0);
  }
}

// An AC sweep of a sparse ladder factors its first point afresh and refactors the others along
// its plan; a nonlinear circuit's Newton iterates do the same. The bits are the reference's.
TEST(Equivalence, SweepsAndNewtonIteratesReuseThePlan) {
  std::string ladder = "v1 n0 0 dc 1 ac 1\n";
  for (int k = 1; k < 80; ++k) {
    const std::string a = "n" + std::to_string(k - 1), b = "n" + std::to_string(k);
    ladder += "r" + std::to_string(k) + " " + a + " " + b + " 1k\nc" + std::to_string(k) + " " + b +
              " 0 1p\n";
  }
  std::string chain = "vdd vdd 0 1.8\nvin x0 0 0.9\n";
  for (int k = 1; k <= 60; ++k) {
    const std::string in = "x" + std::to_string(k - 1), out = "x" + std::to_string(k);
    chain += "mp" + std::to_string(k) + " " + out + " " + in + " vdd vdd pch w=4u l=0.18u\n";
    chain += "mn" + std::to_string(k) + " " + out + " " + in + " 0 0 nch w=2u l=0.18u\n";
    chain += "r" + std::to_string(k) + " " + out + " 0 2k\n";
  }
  chain += ".model nch nmos kp=300u\n.model pch pmos kp=100u\n";
  struct Case {
    const char* name;
    std::string netlist;
    int ac_points;  // at 10 a decade from 1 kHz
  };
  const Case cases[] = {{"rc ladder ac", ladder, 61}, {"inverter chain op", chain, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto nl = netlist::parse_netlist(c.netlist, {});
    ASSERT_TRUE(nl.ok()) << nl.error();
    SimContext ctx = build_context(*nl);
    ASSERT_GT(ctx.unknowns, detail::kDenseLimit);
    detail::Engine fast(ctx, false), ref(ctx, true);
    std::uint32_t iterations = 0;
    auto op = fast.newton(AnalysisPoint::dc(), DcSolution{}, &iterations);
    auto op_ref = ref.newton(AnalysisPoint::dc(), DcSolution{}, nullptr);
    ASSERT_TRUE(op.ok() && op_ref.ok());
    expect_same_bits(op->v, op_ref->v, "operating point");
    const auto after_op = fast.sparse_counts();
    if (c.ac_points == 0) {
      // One factorisation an iterate; where no device changes region (no entry turns to an
      // exact zero or from one) the iterate is refactored along the last one's plan.
      EXPECT_EQ(after_op.fresh + after_op.refactored, iterations);
      EXPECT_GT(after_op.refactored, 0u);
      continue;
    }
    fast.ac_begin(*op);
    ref.ac_begin(*op_ref);
    for (int k = 0; k < c.ac_points; ++k) {
      const double f = 1e3 * std::pow(10.0, k / 10.0);
      auto x = fast.ac_point(f);
      auto want = ref.ac_point(f);
      ASSERT_TRUE(x.ok() && want.ok());
      for (std::size_t i = 0; i < ctx.unknowns; ++i) {
        ASSERT_TRUE(same_bits((**x)[i].real(), (**want)[i].real()) &&
                    same_bits((**x)[i].imag(), (**want)[i].imag()))
            << f << " Hz, unknown " << i;
      }
    }
    const auto counts = fast.sparse_counts();
    EXPECT_EQ(counts.fresh - after_op.fresh, 1u);
    EXPECT_EQ(counts.refactored - after_op.refactored, static_cast<std::size_t>(c.ac_points - 1));
  }
}

// A random circuit of every element kind, tied to ground so that most have a DC path.
// `linear`: resistors in place of diodes and transistors.
std::string random_circuit(std::mt19937_64& rng, int index, int nodes = 5, int elements = 10,
                           bool linear = false) {
  std::uniform_int_distribution<int> node(0, nodes), kind(0, 9);
  std::uniform_real_distribution<double> u(0.1, 10);
  auto n = [&] { return std::to_string(node(rng)); };
  std::string s;
  // Now and then a source written as -0, the one way a negative zero enters a system.
  s += "V0 1 0 dc " + (index % 7 == 3 ? std::string("-0") : std::to_string(u(rng))) + " ac " +
       (index % 5 == 2 ? "-0" : "1") + " sin(0 0.5 1meg)\n";
  for (int k = 1; k <= nodes; ++k)
    s += "RG" + std::to_string(k) + " " + std::to_string(k) + " 0 10k\n";
  for (int e = 0; e < elements; ++e) {
    std::string id = std::to_string(e);
    std::string a = n(), b = n();
    int k = kind(rng);
    if (linear && k >= 6) k = 0;
    switch (k) {
      case 0:
        s += "R" + id + " " + a + " " + b + " " + std::to_string(u(rng)) + "k\n";
        break;
      case 1:
        s += "C" + id + " " + a + " " + b + " " + std::to_string(u(rng)) + "p\n";
        break;
      case 2:
        s += "L" + id + " " + a + " " + b + " " + std::to_string(u(rng)) + "u\n";
        break;
      case 3:
        s += "I" + id + " " + a + " " + b + " dc " + std::to_string(u(rng)) + "u ac 0.1\n";
        break;
      case 4:
        s += "E" + id + " " + a + " " + b + " " + n() + " " + n() + " 0.5\n";
        break;
      case 5:
        s += "G" + id + " " + a + " " + b + " " + n() + " " + n() + " 1m\n";
        break;
      case 6:
        s += "D" + id + " " + a + " " + b + " dmod\n";
        break;
      case 7:
      case 8:
        s += "M" + id + " " + a + " " + b + " " + n() + " 0 nch W=2u L=1u\n";
        break;
      default:
        s += "M" + id + " " + a + " " + b + " " + n() + " 1 pch W=4u L=1u\n";
        break;
    }
  }
  s += ".model nch nmos kp=200u\n.model pch pmos kp=100u\n.model dmod d is=1e-15\n";
  switch (index % 4) {
    case 0:
      s += ".op\n.dc V0 0 3 0.5\n";
      break;
    case 1:
      s += ".ac dec 5 1k 1g\n";
      break;
    case 2:
      s += ".tran 1n 50n\n";
      break;
    default:
      s += ".op\n.ac dec 3 1 1meg\n.tran 5n 40n\n";
      break;
  }
  return s;
}

TEST(Equivalence, RandomCircuits) {
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 120; ++i) compare_netlist(random_circuit(rng, i));
}

// The same at sizes where the engine keeps its systems sparse.
TEST(Equivalence, LargeRandomCircuits) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 12; ++i) compare_netlist(random_circuit(rng, i, 50, 90));
}

// Chains of about 40 unknowns whose elements join neighbouring nodes: a sparse pattern with
// little fill, whose AC points the engine solves on the exact sparse path below the dense
// limit. Every element kind, sources written as -0 now and then.
TEST(Equivalence, SmallSparseCircuitsInAc) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> u(0.1, 10);
  std::uniform_int_distribution<int> kind(0, 13);
  for (int i = 0; i < 24; ++i) {
    const int nodes = 36 + i % 6;
    auto nd = [](int k) { return k == 0 ? std::string("0") : "n" + std::to_string(k); };
    std::string s = "V0 n1 0 dc " + std::string(i % 5 == 2 ? "-0" : "1") + " ac " +
                    (i % 7 == 3 ? "-0" : "1") + "\n";
    for (int k = 1; k < nodes; ++k) {
      const std::string id = std::to_string(k), a = nd(k), b = nd(k + 1);
      s += "RG" + id + " " + b + " 0 " + std::to_string(u(rng)) + "k\n";
      int what = kind(rng);
      // Branch rows add fill: one chain in four has inductors and voltage-controlled sources.
      if (i % 4 != 0 && (what == 3 || what == 4)) what = 0;
      switch (what) {
        case 0:
        case 1:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
          s += "R" + id + " " + a + " " + b + " " + std::to_string(u(rng)) + "k\n";
          break;
        case 2:
          s += "C" + id + " " + a + " " + b + " " + std::to_string(u(rng)) + "p\n";
          break;
        case 3:
          s += "L" + id + " " + a + " " + b + " " + std::to_string(u(rng)) + "u\n";
          break;
        case 4:
          s += "E" + id + " " + b + " 0 " + a + " 0 0.5\nR" + id + " " + a + " " + b + " 1k\n";
          break;
        case 5:
          s += "G" + id + " " + b + " 0 " + a + " 0 1m\nC" + id + " " + a + " " + b + " 1p\n";
          break;
        case 6:
        case 8:
          s += "D" + id + " " + a + " " + b + " dmod\nR" + id + " " + a + " " + b + " 10k\n";
          break;
        default:
          s += "M" + id + " " + b + " " + a + " 0 0 nch W=2u L=1u\nR" + id + " " + a + " " + b +
               " 10k\n";
          break;
      }
    }
    s += ".model nch nmos kp=200u\n.model dmod d is=1e-15\n.ac dec 7 1k 10g\n";
    compare_netlist(s);
  }
}

// Pivot candidates of equal or nearly equal modulus (rotations of one value, values a unit in
// the last place apart, unit values at random angles): the fast kernels pick the pivot the moduli
// pick, as the reference.
TEST(Equivalence, ComplexPivotsOfEqualModulus) {
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> u(-1, 1);
  const double ulp = std::ldexp(1.0, -52);
  const Complex ties[] = {{3, 4},
                          {4, 3},
                          {-5, 0},
                          {0, 5},
                          {-3, -4},
                          {4, -3},
                          {5 * (1 + ulp), 0},
                          {3 * (1 + ulp), 4},
                          {0.6, 0.8},
                          {0.8, 0.6}};
  int solved = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t n = trial % 4 < 2 ? 12 : detail::kDenseLimit + 4;
    const double scale = trial % 3 == 0 ? 1.0 : trial % 3 == 1 ? 1e-20 : 1e160;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    MnaSystem sys;
    sys.size = n;
    sys.a.assign(n * n, Complex(0.0, 0.0));
    sys.rhs.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
      // Every row starts in column r - r % 5: groups of five candidates for each pivot.
      const std::size_t first = r - r % 5;
      for (std::size_t c = first; c < n && c < first + 7; ++c) {
        Complex z = Complex(u(rng), u(rng));
        if (c == first) {
          // Unit moduli at random angles differ from one another by a unit in the last place or
          // two, where squared moduli and hypot can disagree on the order.
          z = trial % 2 ? ties[(r + static_cast<std::size_t>(trial)) % std::size(ties)]
                        : std::polar(1.0, 3.14159265358979 * u(rng));
        }
        if (c == first && trial % 4 == 1) z *= Complex(0.0, 1.0);
        sys.a[r * n + c] = z * scale;
        pairs.emplace_back(r, c);
      }
      sys.rhs[r] = Complex(u(rng), u(rng));
    }
    auto ref = solve_complex_dense(n, sys);
    std::vector<Complex> x;
    bool ok;
    if (n <= detail::kDenseLimit) {
      detail::ComplexSolver solver;
      std::vector<Complex> a = sys.a;
      ok = detail::solve_complex_system(solver, a, sys.rhs, n, x);
    } else {
      detail::SparsePattern p = detail::SparsePattern::from_pairs(n, pairs);
      std::vector<Complex> vals(p.cols.size());
      for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t j = p.row_start[r]; j < p.row_start[r + 1]; ++j)
          vals[j] = sys.a[r * n + p.cols[j]];
      }
      detail::SparseSolver<Complex> solver;
      solver.budget = SIZE_MAX;
      ok = detail::solve_sparse_system(solver, p, vals, sys.rhs, x);
    }
    ASSERT_EQ(ok, ref.ok());
    if (!ok) continue;
    ++solved;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(same_bits(x[i].real(), (*ref)[i].real())) << i;
      ASSERT_TRUE(same_bits(x[i].imag(), (*ref)[i].imag())) << i;
    }
  }
  EXPECT_GT(solved, 40);
}

// The operating points two runs report with their results agree to Newton's stopping test
// (1e-6 of the largest value, with room for its rounding).
bool same_operating_point(const SimOutput& a, const SimOutput& b) {
  for (std::size_t r = 0; r < a.results.size() && r < b.results.size(); ++r) {
    const NamedValues& x = a.results[r].op;
    const NamedValues& y = b.results[r].op;
    if (x.size() != y.size()) return false;
    double scale = 0;
    for (const auto& [name, v] : x) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (std::fabs(x[k].second - y[k].second) > 1e-6 * scale + 1e-12) return false;
    }
  }
  return true;
}

// KLU agrees with the exact path to rounding on circuits small enough to run both ways: 1e-12
// norm-wise for the ladder, 1e-11 for random linear circuits (some transients grow without
// bound, and 50 steps of growth magnify rounding). With diodes or transistors the two Newton
// iterations stop at points the convergence test (1e-10 on the change) cannot tell apart:
// 1e-9 there.
TEST(Equivalence, KluAgreesWithTheExactPath) {
  std::mt19937_64 rng(5);
  std::vector<std::string> circuits;
  for (int i = 0; i < 16; ++i) circuits.push_back(random_circuit(rng, i, 60, 110, i % 2 == 0));
  std::string ladder = "V1 n0 0 dc 1 ac 1 pulse(0 1 0 1n 1n 5n 10n)\n";
  for (int k = 1; k <= 80; ++k) {
    ladder += "R" + std::to_string(k) + " n" + std::to_string(k - 1) + " n" + std::to_string(k) +
              " 1k\nC" + std::to_string(k) + " n" + std::to_string(k) + " 0 1p\n";
  }
  circuits.push_back(ladder + ".op\n.ac dec 10 1k 1g\n.tran 0.1n 5n\n");
  int compared = 0, linear_compared = 0, several_points = 0;
  for (const std::string& text : circuits) {
    SCOPED_TRACE(text);
    auto nl = netlist::parse_netlist(text, {});
    ASSERT_TRUE(nl.ok()) << nl.error();
    SimContext ctx = build_context(*nl);
    ASSERT_GT(ctx.unknowns, detail::kDenseLimit);
    auto exact = detail::run_analyses_with(ctx, false);
    auto klu = detail::run_analyses_with(ctx, false, true);
    if (!exact.ok() || !klu.ok()) continue;  // a singular or failing circuit: nothing to compare
    // A random circuit with feedback can have more than one operating point, and the two
    // paths' Newton iterations may settle on different ones: such a circuit compares nothing
    // about the solvers.
    if (!same_operating_point(*exact, *klu)) {
      ++several_points;
      continue;
    }
    ++compared;
    bool nonlinear = false;
    for (const auto& el : nl->elements) {
      auto kind = netlist::element_kind(el);
      nonlinear |= kind == netlist::ElementKind::D || kind == netlist::ElementKind::M;
    }
    const bool random = text.rfind("V0 ", 0) == 0;
    const double tol = nonlinear ? 1e-9 : random ? 1e-11 : 1e-12;
    linear_compared += !nonlinear;
    ASSERT_EQ(klu->results.size(), exact->results.size());
    // The run names the solver once, before the line of the first card that used it.
    const std::string named = "线性求解：消去填充超出预算，改用 KLU 稀疏求解器";
    EXPECT_EQ(std::count(klu->log.begin(), klu->log.end(), named), 1);
    EXPECT_EQ(std::count(exact->log.begin(), exact->log.end(), named), 0);
    for (std::size_t r = 0; r < exact->results.size(); ++r) {
      const auto& a = exact->results[r].traces;
      const auto& b = klu->results[r].traces;
      ASSERT_EQ(a.size(), b.size());
      // Norm-wise: relative to the largest entry of the analysis's solutions, the usual
      // measure of a linear solver's error (a small current that is the difference of two
      // near voltages has no more digits than they have).
      double scale = 0;
      for (const Trace& tr : a) {
        for (std::size_t k = 0; k < tr.re.size(); ++k)
          scale = std::max(scale, std::hypot(tr.re[k], tr.im.empty() ? 0.0 : tr.im[k]));
      }
      for (std::size_t t = 0; t < a.size(); ++t) {
        ASSERT_EQ(b[t].im.size(), a[t].im.size()) << a[t].name;
        for (std::size_t k = 0; k < a[t].re.size(); ++k) {
          ASSERT_NEAR(b[t].re[k], a[t].re[k], tol * scale + 1e-300) << a[t].name << " @" << k;
          if (!a[t].im.empty()) {
            ASSERT_NEAR(b[t].im[k], a[t].im[k], tol * scale + 1e-300) << a[t].name << " @" << k;
          }
        }
      }
    }
  }
  EXPECT_GE(compared, 8);
  EXPECT_GE(linear_compared, 1);
  EXPECT_LE(several_points, 2);
}

TEST(Equivalence, RealCircuits) {
  const char* circuits[] = {
      // The demo amplifier.
      "VDD vdd 0 dc 1.8\nVIN in 0 dc 0.9 ac 1\nRD vdd out 4k\nM1 out in 0 0 nmos W=10u L=1u\n"
      "CL out 0 500f\n.model nmos nmos level=1 vto=0.5 kp=200u lambda=0.05\n.op\n"
      ".ac dec 20 10 1g\n.dc VIN 0 1.8 0.1\n.end",
      // CMOS inverter pair driven by a pulse.
      "VDD vdd 0 1.8\nVIN in 0 pulse(0 1.8 1n 0.2n 0.2n 3n 8n)\n"
      "MP1 mid in vdd vdd pch W=4u L=0.18u\nMN1 mid in 0 0 nch W=2u L=0.18u\nC1 mid 0 10f\n"
      "MP2 out mid vdd vdd pch W=4u L=0.18u\nMN2 out mid 0 0 nch W=2u L=0.18u\nC2 out 0 10f\n"
      ".model nch nmos kp=300u\n.model pch pmos kp=100u\n.op\n.tran 0.05n 16n\n.dc VIN 0 1.8 "
      "0.05\n",
      // RLC ladder with a current source and controlled sources.
      "V1 in 0 dc 1 ac 1 pulse(0 1 0 1n 1n 20n 50n)\nR1 in a 50\nL1 a b 10n\nC1 b 0 1p\nR2 b c "
      "100\n"
      "L2 c d 5n\nC2 d 0 2p\nE1 e 0 d 0 2\nR3 e f 1k\nG1 0 f b 0 1m\nR4 f 0 1k\nI1 0 f 1u\n"
      ".op\n.ac dec 10 1meg 10g\n.tran 0.1n 30n\n",
      // Diode rectifier with exp and sin sources.
      ("V1 in 0 sin(0 2 10meg)\nD1 in out dx\nR1 out 0 1k\nC1 out 0 10p\nV2 x 0 exp(0 1)\n"
       "R2 x y 1k\nD2 y 0 dx\n.model dx d is=1e-14 n=1.5\n.tran 1n 200n\n.op\n"),
      // A 100-stage inverter chain: the operating point needs gmin stepping.
      [] {
        static std::string s = [] {
          std::string t = "vdd vdd 0 1.8\nvin x0 0 0\n";
          for (int k = 1; k <= 100; ++k) {
            std::string in = "x" + std::to_string(k - 1), out = "x" + std::to_string(k);
            t += "mp" + std::to_string(k) + " " + out + " " + in + " vdd vdd pch w=4u l=0.18u\n";
            t += "mn" + std::to_string(k) + " " + out + " " + in + " 0 0 nch w=2u l=0.18u\n";
          }
          return t + ".model nch nmos kp=300u\n.model pch pmos kp=100u\n.op\n.dc vin 0 1.8 0.6\n";
        }();
        return s.c_str();
      }(),
      // An operating point that needs source stepping (the reference scales its netlist).
      "V1 1 0 dc 1\nR0 3 4 1k\nR1 5 1 -2k\nI2 4 0 -1m\nM3 4 2 5 0 nch w=10u l=1u\nD4 1 3 dd\n"
      "R5 2 1 100\nM6 0 1 2 0 nch w=10u l=1u\nR7 2 4 -2k\n.model dd d is=1e-14\n"
      ".model nch nmos kp=200u\n.op\n",
      // Floating node: fails the same way in both.
      "V1 a 0 1\nR1 a 0 1k\nI1 0 b ac 1\n.ac dec 1 1 10\n",
  };
  for (const char* c : circuits) compare_netlist(c);
}

// Long AC sweeps of dense systems are solved in runs of points by engines of their own, on the
// processors: every point has the reference's bits, in its place, and a sweep that fails
// fails as the reference does.
TEST(Equivalence, LongAcSweepsInRuns) {
  std::string lc = "v1 l0 0 dc 0 ac 1\nrs l0 l1 50\n";
  for (int k = 1; k < 10; ++k) {
    lc += "l" + std::to_string(k) + " l" + std::to_string(k) + " l" + std::to_string(k + 1) +
          " 10n\nc" + std::to_string(k) + " l" + std::to_string(k + 1) + " 0 4p\n";
  }
  lc += "rl l10 0 50\n";
  std::string ladder = "v1 n0 0 dc 1 ac 1\n";
  for (int k = 1; k < 200; ++k) {
    ladder += "r" + std::to_string(k) + " n" + std::to_string(k - 1) + " n" + std::to_string(k) +
              " 1k\nc" + std::to_string(k) + " n" + std::to_string(k) + " 0 1p\n";
  }
  const std::string circuits[] = {
      lc + ".ac dec 100 1 10g\n.ac lin 1500 1meg 2g\n.ac oct 30 1k 1g\n.op\n",
      // A transistor stage: the points use the devices linearised at the operating point.
      "VDD vdd 0 dc 1.8\nVIN in 0 dc 0.9 ac 1 90\nRD vdd out 4k\nM1 out in 0 0 nmos W=10u L=1u\n"
      "CL out 0 500f\nG1 0 out in 0 1m\n.model nmos nmos level=1 vto=0.5 kp=200u\n"
      ".ac dec 100 10 10g\n",
      // Singular at every point (a node held by a current source alone).
      "V1 a 0 1\nR1 a 0 1k\nI1 0 b ac 1\nC1 b 0 1p\n.ac lin 2000 1 1g\n",
      // The exact sparse path (beyond the dense block's size), refactoring in every run.
      ladder + ".ac dec 100 1k 1g\n",
  };
  for (const std::string& c : circuits) compare_netlist(c);
}

// Both forms say why a Newton solve stopped as a value, and the text agrees with it.
TEST(Equivalence, NewtonFailuresAsValues) {
  using Kind = detail::NewtonFailure::Kind;
  struct Case {
    const char* name;
    const char* text;
    std::uint32_t limit;
    Kind kind;
  };
  const Case cases[] = {
      {"solved", "V1 a 0 1\nR1 a b 1k\nR2 b 0 1k\n", 100, Kind::none},
      {"two sources in a loop", "V1 a 0 1\nV2 a 0 2\n", 100, Kind::singular},
      {"iteration limit", "V1 in 0 5\nD1 in out dd\nR1 out 0 1k\n.model dd d\n", 2,
       Kind::no_convergence},
  };
  for (const Case& c : cases) {
    for (bool reference : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (reference ? " (reference)" : ""));
      auto nl = netlist::parse_netlist(c.text, {});
      ASSERT_TRUE(nl.ok()) << nl.error();
      SimContext ctx = build_context(*nl);
      ctx.newton_limit = c.limit;
      detail::Engine engine(ctx, reference);
      auto r = engine.newton(AnalysisPoint::dc(),
                             zero_solution(ctx.branches.size(), ctx.node_count), nullptr);
      const detail::NewtonFailure& f = engine.last_failure();
      EXPECT_EQ(f.kind, c.kind);
      EXPECT_EQ(r.ok(), c.kind == Kind::none);
      if (c.kind == Kind::singular) {
        EXPECT_EQ(r.error(), kSingularText);
      }
      if (c.kind == Kind::no_convergence) {
        EXPECT_GT(f.change, 1e-10);
        EXPECT_EQ(r.error(),
                  "直流工作点未收敛（最大变化 " + vt::text::exp_form(f.change, 3) + "）");
      }
    }
  }
}

}  // namespace
}  // namespace vt::sim
