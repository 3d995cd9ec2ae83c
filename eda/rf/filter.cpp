#include "eda/rf/filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "base/text.h"
#include "eda/rf/complex.h"

namespace vt::rf {

namespace {

constexpr double kPi = std::numbers::pi;

enum class Prototype { butterworth, chebyshev, bessel, highpass };

Prototype prototype_of(std::string_view kind) {
  std::string k = text::trim(kind);
  if (text::equals_ascii_ci(k, "chebyshev")) return Prototype::chebyshev;
  if (text::equals_ascii_ci(k, "bessel")) return Prototype::bessel;
  if (text::equals_ascii_ci(k, "highpass")) return Prototype::highpass;
  return Prototype::butterworth;
}

const char* kind_name(Prototype p) {
  switch (p) {
    case Prototype::chebyshev:
      return "Chebyshev";
    case Prototype::bessel:
      return "Bessel";
    case Prototype::highpass:
      return "Butterworth high-pass";
    case Prototype::butterworth:
      break;
  }
  return "Butterworth";
}

std::vector<double> butterworth_g(std::uint64_t n) {
  std::vector<double> g;
  for (std::uint64_t k = 1; k <= n; ++k) {
    g.push_back(2.0 * std::sin((2.0 * k - 1.0) * kPi / (2.0 * n)));
  }
  return g;
}

double chebyshev_beta(double ripple_db) {
  // A ripple of 0 or less has no equal-ripple design; the floor only keeps the values finite.
  double r = ripple_db > 0.0 ? ripple_db : 0.001;
  return std::log(1.0 / std::tanh(r / 17.37));
}

std::vector<double> chebyshev_g(std::uint64_t n, double ripple_db) {
  double beta = chebyshev_beta(ripple_db);
  double gamma = std::sinh(beta / (2.0 * n));
  auto a = [n](std::uint64_t k) { return std::sin((2.0 * k - 1.0) * kPi / (2.0 * n)); };
  std::vector<double> g;
  g.push_back(2.0 * a(1) / gamma);
  for (std::uint64_t k = 1; k < n; ++k) {
    double s = std::sin(k * kPi / n);
    g.push_back(4.0 * a(k) * a(k + 1) / ((s * s + gamma * gamma) * g[k - 1]));
  }
  return g;
}

// The load of the prototype in units of the source: an even-order Chebyshev ladder passes DC at
// a ripple minimum, which takes the mismatch coth²(β/4).
double load_ratio(Prototype p, std::uint64_t n, double ripple_db) {
  if (p != Prototype::chebyshev || n % 2 == 1) return 1.0;
  double c = 1.0 / std::tanh(chebyshev_beta(ripple_db) / 4.0);
  return c * c;
}

using Real = long double;
using Poly = std::vector<Real>;  // coefficient k multiplies s^k
using CxL = std::complex<Real>;

// Roots of a real polynomial by the Durand–Kerner iteration, started on a circle that holds
// them all; the degrees here are at most 11, which it resolves in long double.
std::vector<CxL> poly_roots(const Poly& p) {
  std::size_t deg = p.size() - 1;
  std::vector<CxL> monic(p.size());
  for (std::size_t k = 0; k <= deg; ++k) monic[k] = p[k] / p[deg];
  auto eval = [&](CxL x) {
    CxL v = monic[deg];
    for (std::size_t k = deg; k-- > 0;) v = v * x + monic[k];
    return v;
  };
  // Fujiwara's bound: every root lies within 2·max |a_k|^(1/(deg − k)) of a monic polynomial.
  Real radius = 0;
  for (std::size_t k = 0; k < deg; ++k) {
    Real a = std::abs(monic[k].real()) / (k == 0 ? 2 : 1);
    radius = std::max(radius, 2 * std::pow(a, Real(1) / static_cast<Real>(deg - k)));
  }
  std::vector<CxL> z(deg);
  for (std::size_t i = 0; i < deg; ++i) {
    z[i] = std::polar(radius, static_cast<Real>(2 * kPi * (i + 0.25) / static_cast<Real>(deg)));
  }
  for (int it = 0; it < 2000; ++it) {
    Real moved = 0;
    for (std::size_t i = 0; i < deg; ++i) {
      CxL den = 1;
      for (std::size_t j = 0; j < deg; ++j) {
        if (j != i) den *= z[i] - z[j];
      }
      CxL step = eval(z[i]) / den;
      z[i] -= step;
      moved = std::max(moved, std::abs(step) / std::max<Real>(1, std::abs(z[i])));
    }
    if (moved < 1e-18L) break;
  }
  return z;
}

// Unit-delay Bessel polynomial: b_k = (2n − k)! / (2^(n−k) k! (n − k)!).
Poly bessel_poly(std::uint64_t n) {
  Poly b(n + 1);
  b[n] = 1;
  for (std::uint64_t k = n; k-- > 0;) {
    // b_k / b_(k+1) = (2n − k)(k + 1) / (2(n − k)).
    b[k] = b[k + 1] * static_cast<Real>(2 * n - k) * static_cast<Real>(k + 1) /
           (2 * static_cast<Real>(n - k));
  }
  return b;
}

Real abs2_on_axis(const Poly& b, Real w) {
  CxL v = 0;
  for (std::size_t k = b.size(); k-- > 0;) v = v * CxL(0, w) + b[k];
  return std::norm(v);
}

// The −3 dB frequency of b0/B(s), |B(jω)|² = 2·b0², by bisection (|B(jω)| rises with ω).
Real minus_3db(const Poly& b) {
  const Real target = 2 * b[0] * b[0];
  Real lo = 0, hi = 1;
  while (abs2_on_axis(b, hi) < target) hi *= 2;
  for (int i = 0; i < 200; ++i) {
    Real mid = (lo + hi) / 2;
    (abs2_on_axis(b, mid) < target ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

}  // namespace

bool is_filter_kind(std::string_view kind) {
  std::string k = text::trim(kind);
  if (k.empty()) return true;
  for (std::string_view known : kFilterKinds) {
    if (text::equals_ascii_ci(k, known)) return true;
  }
  return false;
}

std::vector<double> bessel_g(std::uint64_t n) {
  if (n == 0) return {};
  Poly b = bessel_poly(n);
  // Darlington: with S21 = b0/B(s), the reflection numerator N obeys N(s)N(−s) = B(s)B(−s) − b0².
  // That even polynomial, in x = s², has a root at 0; the others give N's zeros as ±√x. The
  // right-half-plane choice puts the smallest element next to the source, as the tables do.
  Poly e(n + 1, 0);  // coefficients of x^m = s^(2m)
  for (std::size_t i = 0; i <= n; ++i) {
    for (std::size_t j = 0; j <= n; ++j) {
      if ((i + j) % 2 == 0) e[(i + j) / 2] += b[i] * b[j] * ((j % 2 == 0) ? 1 : -1);
    }
  }
  std::vector<CxL> zeros{0};
  if (n > 1) {
    Poly q(e.begin() + 1, e.end());
    for (CxL x : poly_roots(q)) zeros.push_back(std::sqrt(x));  // principal root: Re ≥ 0
  }
  std::vector<CxL> nc{b[n]};
  for (CxL z : zeros) {
    std::vector<CxL> next(nc.size() + 1, 0);
    for (std::size_t k = 0; k < nc.size(); ++k) {
      next[k + 1] += nc[k];
      next[k] -= z * nc[k];
    }
    nc = std::move(next);
  }
  // Zin = (B + N) / (B − N) of the ladder ended in 1 Ω; its continued fraction at infinity gives
  // the elements. The leading terms that a step removes are zero by construction and are set so.
  Poly num(n + 1), den(n + 1);
  for (std::size_t k = 0; k <= n; ++k) {
    num[k] = b[k] + nc[k].real();
    den[k] = b[k] - nc[k].real();
  }
  // Scaling every element by ω3 moves the −3 dB point of the unit-delay design to ω = 1.
  const Real w3 = minus_3db(b);
  std::size_t dn = n, dd = n - 1;
  std::vector<double> g;
  for (std::uint64_t k = 0; k < n; ++k) {
    Real gk = num[dn] / den[dd];
    for (std::size_t i = 0; i <= dd; ++i) num[i + 1] -= gk * den[i];
    // What remains falls two degrees, to one below den, except at the last step, where the
    // constant left over is the termination.
    num[dn] = 0;
    if (dn >= 2) num[dn - 1] = 0;
    g.push_back(static_cast<double>(gk * w3));
    std::swap(num, den);
    dn = dd;
    dd = dn == 0 ? 0 : dn - 1;
  }
  return g;
}

namespace {

struct Abcd {
  Cx m11{1.0, 0.0}, m12{0.0, 0.0}, m21{0.0, 0.0}, m22{1.0, 0.0};
};

Abcd times(const Abcd& a, const Abcd& b) {
  return {a.m11 * b.m11 + a.m12 * b.m21, a.m11 * b.m12 + a.m12 * b.m22,
          a.m21 * b.m11 + a.m22 * b.m21, a.m21 * b.m12 + a.m22 * b.m22};
}

}  // namespace

FilterDesign design_filter(std::string_view kind, std::uint64_t order, double ripple_db,
                           double fcut_hz, double z0) {
  FilterDesign d;
  std::uint64_t n = order == 0 ? 1 : std::min(order, kMaxFilterOrder);
  Prototype p = prototype_of(kind);
  d.kind = kind_name(p);
  d.order = static_cast<std::int64_t>(n);
  d.ripple_db = p == Prototype::chebyshev ? ripple_db : 0.0;
  d.fcut_hz = fcut_hz;
  d.z0 = z0;
  d.load_ohm = load_ratio(p, n, ripple_db) * z0;
  switch (p) {
    case Prototype::chebyshev:
      d.g = chebyshev_g(n, ripple_db);
      break;
    case Prototype::bessel:
      d.g = bessel_g(n);
      break;
    case Prototype::butterworth:
    case Prototype::highpass:
      d.g = butterworth_g(n);
      break;
  }
  double wc = 2.0 * kPi * std::fmax(fcut_hz, 1.0);
  for (std::uint64_t k = 1; k <= n; ++k) {
    FilterComponent c;
    double gk = d.g[k - 1];
    bool series = k % 2 == 1;
    if (p == Prototype::highpass) {
      // s → ωc/s: a series L of g becomes a series C of 1/g, a shunt C a shunt L of 1/g.
      c.kind = series ? "C" : "L";
      c.value = series ? 1.0 / (gk * z0 * wc) : z0 / (gk * wc);
    } else {
      c.kind = series ? "L" : "C";
      c.value = series ? gk * z0 / wc : gk / (z0 * wc);
    }
    c.position = static_cast<std::int64_t>(k);
    d.components.push_back(c);
  }
  return d;
}

std::vector<ResponsePoint> filter_response(const FilterDesign& d) {
  std::vector<ResponsePoint> out;
  out.reserve(kFilterResponsePoints);
  const double rs = d.z0;
  const double rl = d.load_ohm;
  for (int i = 0; i < kFilterResponsePoints; ++i) {
    double f = std::pow(10.0, -1.3 + 2.6 * i / 120.0) * d.fcut_hz;
    double w = 2.0 * kPi * f;
    Abcd m;
    for (const FilterComponent& c : d.components) {
      // jωL for an inductor, 1/(jωC) for a capacitor, as impedance in series or admittance
      // (jωC, 1/(jωL)) in shunt.
      bool series = c.position % 2 == 1;
      bool inductor = c.kind == "L";
      Cx own = {0.0, w * c.value};  // jωL or jωC
      Cx inverse = reciprocal(own);
      Abcd e;
      if (series) {
        e.m12 = inductor ? own : inverse;
      } else {
        e.m21 = inductor ? inverse : own;
      }
      m = times(m, e);
    }
    // Power-wave S21 between rs and rl: 2√(rs·rl) / (A·rl + B + C·rs·rl + D·rs), divided
    // through by rl; 1/rl is taken as 0 for a zero load.
    double inv_rl = rl == 0.0 ? 0.0 : 1.0 / rl;
    double ratio = rs == rl ? 1.0 : rs * inv_rl;  // rs / rl, exact for equal terminations
    Cx delta = m.m11 + inv_rl * m.m12 + rs * m.m21 + ratio * m.m22;
    double scale = 2.0 * std::sqrt(ratio);
    Cx s21 = Cx{scale, 0.0} * reciprocal(delta);
    // fmax turns a magnitude that is not a number into the −600 dB floor as well.
    double db = 20.0 * std::log10(std::fmax(magnitude(s21), 1e-30));
    out.push_back({f, db});
  }
  return out;
}

}  // namespace vt::rf
