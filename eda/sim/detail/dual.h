#pragma once
// Forward-mode dual numbers: a value and its partial derivatives with respect to N inputs,
// carried through the same arithmetic as the value. A device function written once on a
// scalar S gives its value with S = double and its exact Jacobian with S = Dual<N>.

#include <array>
#include <cmath>
#include <cstddef>

namespace vt::sim::detail {

template <std::size_t N>
struct Dual {
  double v = 0;
  std::array<double, N> d{};

  Dual() = default;
  Dual(double value) : v(value) {}  // NOLINT: a constant has no derivative
  // The k-th input, with value `value`.
  static Dual input(double value, std::size_t k) {
    Dual x(value);
    x.d[k] = 1.0;
    return x;
  }
};

template <std::size_t N>
Dual<N> operator+(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> r(a.v + b.v);
  for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] + b.d[k];
  return r;
}
template <std::size_t N>
Dual<N> operator-(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> r(a.v - b.v);
  for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] - b.d[k];
  return r;
}
template <std::size_t N>
Dual<N> operator-(const Dual<N>& a) {
  Dual<N> r(-a.v);
  for (std::size_t k = 0; k < N; ++k) r.d[k] = -a.d[k];
  return r;
}
template <std::size_t N>
Dual<N> operator*(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> r(a.v * b.v);
  for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
  return r;
}
template <std::size_t N>
Dual<N> operator/(const Dual<N>& a, const Dual<N>& b) {
  Dual<N> r(a.v / b.v);
  for (std::size_t k = 0; k < N; ++k) r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
  return r;
}
template <std::size_t N>
Dual<N> operator+(const Dual<N>& a, double b) {
  return a + Dual<N>(b);
}
template <std::size_t N>
Dual<N> operator+(double a, const Dual<N>& b) {
  return Dual<N>(a) + b;
}
template <std::size_t N>
Dual<N> operator-(const Dual<N>& a, double b) {
  return a - Dual<N>(b);
}
template <std::size_t N>
Dual<N> operator-(double a, const Dual<N>& b) {
  return Dual<N>(a) - b;
}
template <std::size_t N>
Dual<N> operator*(const Dual<N>& a, double b) {
  Dual<N> r(a.v * b);
  for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] * b;
  return r;
}
template <std::size_t N>
Dual<N> operator*(double a, const Dual<N>& b) {
  return b * a;
}
template <std::size_t N>
Dual<N> operator/(const Dual<N>& a, double b) {
  Dual<N> r(a.v / b);
  for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] / b;
  return r;
}

template <std::size_t N>
Dual<N> exp(const Dual<N>& a) {
  Dual<N> r(std::exp(a.v));
  for (std::size_t k = 0; k < N; ++k) r.d[k] = r.v * a.d[k];
  return r;
}
template <std::size_t N>
Dual<N> sqrt(const Dual<N>& a) {
  Dual<N> r(std::sqrt(a.v));
  for (std::size_t k = 0; k < N; ++k) r.d[k] = a.d[k] / (2.0 * r.v);
  return r;
}

// The value of a scalar, for branches and comparisons.
inline double value_of(double x) { return x; }
template <std::size_t N>
double value_of(const Dual<N>& x) {
  return x.v;
}

inline double exp_of(double x) { return std::exp(x); }
inline double sqrt_of(double x) { return std::sqrt(x); }
template <std::size_t N>
Dual<N> exp_of(const Dual<N>& x) {
  return exp(x);
}
template <std::size_t N>
Dual<N> sqrt_of(const Dual<N>& x) {
  return sqrt(x);
}

// min and max by value: the derivative is that of the argument taken.
template <typename S>
S min_of(const S& a, const S& b) {
  return value_of(b) < value_of(a) ? b : a;
}
template <typename S>
S max_of(const S& a, const S& b) {
  return value_of(a) < value_of(b) ? b : a;
}

}  // namespace vt::sim::detail
