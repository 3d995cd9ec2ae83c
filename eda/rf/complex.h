#pragma once
// Complex arithmetic of the RF models. Written out rather than taken from std::complex so that
// every product and quotient is the plain textbook formula: division multiplies by the
// reciprocal conj(z)/|z|², and the reciprocal of an exact zero is zero (a dead port or a shorted
// reference then reads as S = 0 instead of NaN).

#include <cmath>

namespace vt::rf {

struct Cx {
  double re = 0.0;
  double im = 0.0;
};

inline Cx operator+(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx operator*(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Cx operator*(double s, Cx a) { return {s * a.re, s * a.im}; }

inline double norm_sq(Cx z) { return z.re * z.re + z.im * z.im; }
inline double magnitude(Cx z) { return std::hypot(z.re, z.im); }

// conj(z)/|z|², and 0 when |z|² is exactly 0.
inline Cx reciprocal(Cx z) {
  double n = norm_sq(z);
  if (n == 0.0) return {0.0, 0.0};
  return {z.re / n, -z.im / n};
}

// e^(jφ).
inline Cx unit_phasor(double phi) { return {std::cos(phi), std::sin(phi)}; }

}  // namespace vt::rf
