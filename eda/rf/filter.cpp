#include "eda/rf/filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/text.h"
#include "eda/rf/complex.h"

namespace vt::rf {

namespace {

constexpr double kPi = std::numbers::pi;

std::vector<double> butterworth_g(std::uint64_t n) {
  std::vector<double> g;
  for (std::uint64_t k = 1; k <= n; ++k) {
    g.push_back(2.0 * std::sin((2.0 * k - 1.0) * kPi / (2.0 * n)));
  }
  return g;
}

std::vector<double> chebyshev_g(std::uint64_t n, double ripple_db) {
  double r = std::fmax(ripple_db, 0.001);
  double beta = std::log(1.0 / std::tanh(r / 17.37));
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
  bool cheby = kind.size() == 9 && text::equals_ascii_ci(kind, "chebyshev");
  d.kind = cheby ? "Chebyshev" : "Butterworth";
  d.order = static_cast<std::int64_t>(n);
  d.ripple_db = cheby ? ripple_db : 0.0;
  d.fcut_hz = fcut_hz;
  d.z0 = z0;
  d.g = cheby ? chebyshev_g(n, ripple_db) : butterworth_g(n);
  double wc = 2.0 * kPi * std::fmax(fcut_hz, 1.0);
  for (std::uint64_t k = 1; k <= n; ++k) {
    FilterComponent c;
    double gk = d.g[k - 1];
    if (k % 2 == 1) {
      c.kind = "L";
      c.value = gk * z0 / wc;
    } else {
      c.kind = "C";
      c.value = gk / (z0 * wc);
    }
    c.position = static_cast<std::int64_t>(k);
    d.components.push_back(c);
  }
  return d;
}

std::vector<ResponsePoint> filter_response(const FilterDesign& d) {
  std::vector<ResponsePoint> out;
  out.reserve(kFilterResponsePoints);
  double inv_z0 = d.z0 == 0.0 ? 0.0 : 1.0 / d.z0;
  for (int i = 0; i < kFilterResponsePoints; ++i) {
    double f = std::pow(10.0, -1.3 + 2.6 * i / 120.0) * d.fcut_hz;
    double w = 2.0 * kPi * f;
    Abcd m;
    for (const FilterComponent& c : d.components) {
      Abcd e;
      if (c.kind == "L") {
        e.m12 = {0.0, w * c.value};
      } else {
        e.m21 = {0.0, w * c.value};
      }
      m = times(m, e);
    }
    Cx delta = m.m11 + inv_z0 * m.m12 + d.z0 * m.m21 + m.m22;
    Cx s21 = Cx{2.0, 0.0} * reciprocal(delta);
    // fmax turns a magnitude that is not a number into the −600 dB floor as well.
    double db = 20.0 * std::log10(std::fmax(magnitude(s21), 1e-30));
    out.push_back({f, db});
  }
  return out;
}

}  // namespace vt::rf
