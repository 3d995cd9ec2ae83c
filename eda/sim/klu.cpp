// KLU from SuiteSparse for circuits whose matrix fills beyond the exact path's budget. Our rows
// are KLU's columns, so KLU factors the transpose and the transposed solve gives A x = b.

#include <klu.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "eda/sim/detail/engine.h"

namespace vt::sim::detail {

template <typename T>
struct KluSolver<T>::Impl {
  static constexpr bool kComplex = !std::is_same_v<T, double>;
  klu_common common;
  klu_symbolic* symbolic = nullptr;
  klu_numeric* numeric = nullptr;
  std::vector<int> ap, ai;
  std::vector<double> ax, bx;

  Impl() { klu_defaults(&common); }
  ~Impl() {
    drop_numeric();
    if (symbolic) klu_free_symbolic(&symbolic, &common);
  }
  void drop_numeric() {
    if (!numeric) return;
    if constexpr (kComplex) {
      klu_z_free_numeric(&numeric, &common);
    } else {
      klu_free_numeric(&numeric, &common);
    }
  }
  void factor() {
    drop_numeric();
    if constexpr (kComplex) {
      numeric = klu_z_factor(ap.data(), ai.data(), ax.data(), symbolic, &common);
    } else {
      numeric = klu_factor(ap.data(), ai.data(), ax.data(), symbolic, &common);
    }
    if (numeric && common.status != KLU_OK) drop_numeric();
  }
  bool refactor() {
    int ok;
    if constexpr (kComplex) {
      ok = klu_z_refactor(ap.data(), ai.data(), ax.data(), symbolic, numeric, &common);
    } else {
      ok = klu_refactor(ap.data(), ai.data(), ax.data(), symbolic, numeric, &common);
    }
    return ok && common.status == KLU_OK;
  }
  void tsolve(int n) {
    if constexpr (kComplex) {
      klu_z_tsolve(symbolic, numeric, n, 1, bx.data(), 0, &common);
    } else {
      klu_tsolve(symbolic, numeric, n, 1, bx.data(), &common);
    }
  }
};

template <typename T>
KluSolver<T>::KluSolver() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete.
template <typename T>
KluSolver<T>::~KluSolver() = default;

namespace {

template <typename T>
inline constexpr bool kComplexValues = !std::is_same_v<T, double>;

inline bool all_finite(const std::vector<double>& v) {
  for (double d : v) {
    if (!std::isfinite(d)) return false;
  }
  return true;
}

// |re| + |im|: within a factor sqrt(2) of the modulus, with no call in the loop.
inline double bound(double v) { return std::fabs(v); }
inline double bound(const Complex& v) { return std::fabs(v.real()) + std::fabs(v.imag()); }
inline double product(double a, double b) { return a * b; }
inline Complex product(const Complex& a, const Complex& b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(),
                 a.real() * b.imag() + a.imag() * b.real());
}

// Largest |A x - b| against the scale of the terms: a refactorisation on the last pivot
// order that lost accuracy shows here, and then the matrix is factored afresh. One
// matrix-vector product; on the |re| + |im| bounds the tolerance is 1e-9 / sqrt(2), so that
// passing it implies a residual modulus within 1e-9 of the terms' moduli.
template <typename T>
bool accurate(const SparsePattern& p, const std::vector<T>& vals, const std::vector<T>& x,
              const std::vector<T>& b) {
  constexpr double kTolerance = kComplexValues<T> ? 1e-9 * 0.70710678118654752 : 1e-9;
  const std::uint32_t* cols = p.cols.data();
  const T* v = vals.data();
  const T* xv = x.data();
  for (std::size_t r = 0; r < p.n; ++r) {
    T sum = T(0.0);
    double scale = bound(b[r]);
    for (std::size_t j = p.row_start[r]; j < p.row_start[r + 1]; ++j) {
      const T term = product(v[j], xv[cols[j]]);
      sum += term;
      scale += bound(term);
    }
    if (!(bound(sum - b[r]) <= kTolerance * scale)) return false;
  }
  return true;
}

}  // namespace

template <typename T>
bool KluSolver<T>::solve(const SparsePattern& p, const std::vector<T>& vals,
                         const std::vector<T>& rhs, std::vector<T>& x, bool same_matrix) {
  Impl& k = *impl_;
  const int n = static_cast<int>(p.n);
  constexpr std::size_t parts = Impl::kComplex ? 2 : 1;
  if (!k.symbolic) {
    k.ap.assign(p.row_start.begin(), p.row_start.end());
    k.ai.assign(p.cols.begin(), p.cols.end());
    k.symbolic = klu_analyze(n, k.ap.data(), k.ai.data(), &k.common);
    if (!k.symbolic) return false;
  }
  bool refactored = false;
  if (!(same_matrix && k.numeric)) {
    const auto* v = reinterpret_cast<const double*>(vals.data());
    k.ax.assign(v, v + vals.size() * parts);
    if (!all_finite(k.ax)) return false;
    refactored = k.numeric && k.refactor();
    if (!refactored) k.factor();
  }
  if (!k.numeric) return false;
  auto run = [&] {
    const auto* b = reinterpret_cast<const double*>(rhs.data());
    k.bx.assign(b, b + rhs.size() * parts);
    k.tsolve(n);
    x.resize(p.n);
    std::copy(k.bx.begin(), k.bx.end(), reinterpret_cast<double*>(x.data()));
    return all_finite(k.bx);
  };
  bool ok = run();
  if (refactored && !(ok && accurate(p, vals, x, rhs))) {
    k.factor();
    if (!k.numeric) return false;
    ok = run();
  }
  return ok;
}

template <typename T>
bool KluSolver<T>::out_of_memory() const {
  return impl_->common.status == KLU_OUT_OF_MEMORY;
}

template class KluSolver<double>;
template class KluSolver<Complex>;

}  // namespace vt::sim::detail
