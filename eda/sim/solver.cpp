// Gaussian elimination with partial pivoting on dense rows, in real and complex arithmetic.
// The real kernel is the complex one with every imaginary part zero: the modulus is |re|, the
// reciprocal re/(re*re) (rounded as re/|z|^2 is), so the pivots and the numbers agree.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "eda/sim/detail.h"
#include "eda/sim/sim.h"

namespace vt::sim {

namespace detail {

namespace {

inline double modulus(const Complex& z) { return std::hypot(z.real(), z.imag()); }
// hypot(x, +-0) is |x| exactly (C Annex F), so the pivot choice is the same without the call.
inline double fast_modulus(double x) { return std::fabs(x); }
inline double fast_modulus(const Complex& z) {
  if (z.imag() == 0) return std::fabs(z.real());
  if (z.real() == 0) return std::fabs(z.imag());
  return std::hypot(z.real(), z.imag());
}

inline double reciprocal(double x) {
  double d = x * x;
  return d == 0 ? 0.0 : x / d;
}
inline Complex reciprocal(const Complex& z) {
  double d = z.real() * z.real() + z.imag() * z.imag();
  if (d == 0) return Complex(0.0, 0.0);
  return Complex(z.real() / d, -z.imag() / d);
}

inline double mul(double a, double b) { return a * b; }
// Written out rather than std::complex's operator*, whose special-value handling differs.
inline Complex mul(const Complex& a, const Complex& b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(),
                 a.real() * b.imag() + a.imag() * b.real());
}

inline bool is_zero(double x) { return x == 0; }
inline bool is_zero(const Complex& z) { return z.real() == 0 && z.imag() == 0; }

inline bool finite(double x) { return std::isfinite(x); }
inline bool finite(const Complex& z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// Skipping the products with exact zeros changes only the sign of zeros, and only where a
// negative zero is already present: x - y is a negative zero only for x = -0. So a system free
// of negative zeros gives the same bits with the zeros skipped. Assembly never makes one (the
// sum of a positive zero and any zero is a positive zero); a source written as -0 can.
template <typename T>
bool any_negative_zero(const std::vector<T>& v) {
  // Bit pattern of -0.0, compared as integers so that the loop vectorises.
  constexpr std::uint64_t kNegativeZero = 0x8000000000000000ULL;
  const std::size_t count = v.size() * (sizeof(T) / sizeof(double));
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  std::uint64_t hit = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, p + i * sizeof bits, sizeof bits);
    hit |= static_cast<std::uint64_t>(bits == kNegativeZero);
  }
  return hit != 0;
}

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  // memcmp must not see the null data of an empty vector.
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

}  // namespace

namespace {

// Eliminates f.lu, which holds the matrix.
template <typename T>
bool factor_in_place(Factors<T>& f, std::size_t n) {
  f.n = n;
  f.pivot.resize(n);
  f.inv_diag.resize(n);
  f.u_start.assign(n + 1, 0);
  f.u_cols.clear();
  f.valid = true;
  f.singular = false;
  f.skip_zeros = f.sparse && (f.assembled || !any_negative_zero(f.lu));
  T* m = f.lu.data();
  // Leftmost nonzero column of each row. Elimination never fills a row left of it, so a row
  // whose first nonzero lies right of column k holds a zero there: it cannot be the pivot and
  // its factor is zero, and the scan of the column can pass it by.
  f.first_nonzero.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    std::size_t c = 0;
    while (c < n && is_zero(m[r * n + c])) ++c;
    f.first_nonzero[r] = c;
  }
  const std::size_t* first = f.first_nonzero.data();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    double best = fast_modulus(m[k * n + k]);
    for (std::size_t r = k + 1; r < n; ++r) {
      if (first[r] > k) continue;
      const T& z = m[r * n + k];
      if (is_zero(z)) continue;  // a modulus of 0 never moves the pivot
      double mod = fast_modulus(z);
      if (mod > best) {
        p = r;
        best = mod;
      }
    }
    if (best < 1e-30 || !std::isfinite(best)) {
      f.singular = true;
      return false;
    }
    f.pivot[k] = p;
    if (p != k) {
      for (std::size_t c = 0; c < n; ++c) std::swap(m[k * n + c], m[p * n + c]);
      std::swap(f.first_nonzero[k], f.first_nonzero[p]);
    }
    const T r = reciprocal(m[k * n + k]);
    f.inv_diag[k] = r;
    const T* pivot_row = m + k * n;
    // Row k is final now: its nonzero columns right of the diagonal are U's row k.
    f.u_start[k] = f.u_cols.size();
    if (f.skip_zeros) {
      for (std::size_t c = k + 1; c < n; ++c) {
        if (!is_zero(pivot_row[c])) f.u_cols.push_back(c);
      }
    }
    f.u_start[k + 1] = f.u_cols.size();
    const std::size_t* nz = f.u_cols.data() + f.u_start[k];
    const std::size_t nz_count = f.u_start[k + 1] - f.u_start[k];
    for (std::size_t w = k + 1; w < n; ++w) {
      if (first[w] > k) continue;
      T* row = m + w * n;
      const T factor = mul(row[k], r);
      row[k] = factor;
      if (is_zero(factor)) continue;
      // A product with a zero of the pivot row is a signed zero; subtracting it can only flip
      // the sign of a zero entry, unless the factor is not finite (then it makes NaN).
      if (f.skip_zeros && finite(factor)) {
        for (std::size_t j = 0; j < nz_count; ++j) {
          const std::size_t c = nz[j];
          row[c] = row[c] - mul(factor, pivot_row[c]);
        }
      } else {
        for (std::size_t c = k + 1; c < n; ++c) row[c] = row[c] - mul(factor, pivot_row[c]);
      }
    }
  }
  return true;
}

}  // namespace

template <typename T>
bool factorise(Factors<T>& f, const std::vector<T>& a, std::size_t n) {
  if (f.reuse && f.valid && f.n == n && same_bits(f.last, a)) return !f.singular;
  if (f.reuse) f.last = a;
  f.lu = a;
  return factor_in_place(f, n);
}

template <typename T>
bool factorise_consuming(Factors<T>& f, std::vector<T>& a, std::size_t n) {
  if (f.reuse) return factorise(f, a, n);
  f.lu.swap(a);
  return factor_in_place(f, n);
}

template <typename T>
bool substitute(const Factors<T>& f, std::vector<T>& b, std::vector<T>& x) {
  const std::size_t n = f.n;
  const T* m = f.lu.data();
  for (std::size_t k = 0; k < n; ++k) {
    if (f.pivot[k] != k) std::swap(b[k], b[f.pivot[k]]);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const T bk = b[k];
    for (std::size_t w = k + 1; w < n; ++w) {
      if (f.first_nonzero[w] > k) continue;
      const T factor = m[w * n + k];
      if (is_zero(factor)) continue;
      b[w] = b[w] - mul(factor, bk);
    }
  }
  // A negative zero on the right-hand side can meet a skipped zero product; then take them all.
  const bool skip = f.skip_zeros && !any_negative_zero(b);
  x.resize(n);
  for (std::size_t l = n; l-- > 0;) {
    T s = b[l];
    const T* row = m + l * n;
    if (skip) {
      for (std::size_t j = f.u_start[l]; j < f.u_start[l + 1]; ++j) {
        const std::size_t c = f.u_cols[j];
        s = s - mul(row[c], x[c]);
      }
    } else {
      for (std::size_t c = l + 1; c < n; ++c) s = s - mul(row[c], x[c]);
    }
    x[l] = mul(s, f.inv_diag[l]);
    if (!finite(x[l])) return false;
  }
  return true;
}

template bool factorise<double>(Factors<double>&, const std::vector<double>&, std::size_t);
template bool factorise<Complex>(Factors<Complex>&, const std::vector<Complex>&, std::size_t);
template bool factorise_consuming<Complex>(Factors<Complex>&, std::vector<Complex>&, std::size_t);
template bool substitute<double>(const Factors<double>&, std::vector<double>&,
                                 std::vector<double>&);
template bool substitute<Complex>(const Factors<Complex>&, std::vector<Complex>&,
                                  std::vector<Complex>&);

bool solve_real_system(RealSolver& s, const std::vector<double>& a, const std::vector<double>& rhs,
                       std::size_t n, std::vector<double>& x, bool same_matrix) {
  if (same_matrix && s.real.valid && s.real.n == n) {
    if (s.real.singular) return false;
  } else if (!factorise(s.real, a, n)) {
    return false;
  }
  s.b.assign(rhs.begin(), rhs.end());
  if (!substitute(s.real, s.b, x)) return false;
  bool exact_zero = false;
  for (double v : x) exact_zero |= v == 0;
  if (!exact_zero) return true;
  // The complex reference may give this zero the other sign: solve as it does.
  s.ca.resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) s.ca[i] = Complex(a[i], 0.0);
  s.cb.resize(n);
  for (std::size_t i = 0; i < n; ++i) s.cb[i] = Complex(rhs[i], 0.0);
  if (!factorise(s.complex, s.ca, n) || !substitute(s.complex, s.cb, s.cx)) return false;
  for (std::size_t i = 0; i < n; ++i) x[i] = s.cx[i].real();
  return true;
}

bool solve_complex_system(ComplexSolver& s, std::vector<Complex>& a,
                          const std::vector<Complex>& rhs, std::size_t n, std::vector<Complex>& x) {
  if (!factorise_consuming(s.factors, a, n)) return false;
  s.b.assign(rhs.begin(), rhs.end());
  return substitute(s.factors, s.b, x);
}

}  // namespace detail

Result<std::vector<Complex>> solve_complex_dense(std::size_t n, MnaSystem system) {
  using detail::modulus;
  if (n == 0) return std::vector<Complex>{};
  std::vector<Complex> b = system.rhs;
  Complex* a = system.a.data();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    double best = detail::modulus(a[k * n + k]);
    for (std::size_t m = k + 1; m < n; ++m) {
      double mod = detail::modulus(a[m * n + k]);
      if (mod > best) {
        p = m;
        best = mod;
      }
    }
    if (best < 1e-30 || !std::isfinite(best)) return Err(kSingularText);
    if (p != k) {
      for (std::size_t c = 0; c < n; ++c) std::swap(a[k * n + c], a[p * n + c]);
      std::swap(b[k], b[p]);
    }
    Complex r = detail::reciprocal(a[k * n + k]);
    for (std::size_t w = k + 1; w < n; ++w) {
      Complex f = detail::mul(a[w * n + k], r);
      if (detail::modulus(f) == 0) continue;
      for (std::size_t c = k; c < n; ++c)
        a[w * n + c] = a[w * n + c] - detail::mul(f, a[k * n + c]);
      b[w] = b[w] - detail::mul(f, b[k]);
    }
  }
  std::vector<Complex> x(n);
  for (std::size_t l = n; l-- > 0;) {
    Complex s = b[l];
    for (std::size_t c = l + 1; c < n; ++c) s = s - detail::mul(a[l * n + c], x[c]);
    x[l] = detail::mul(s, detail::reciprocal(a[l * n + l]));
    if (!detail::finite(x[l])) return Err(kSingularText);
  }
  return x;
}

}  // namespace vt::sim
