// LC ladder synthesis: prototype values against the textbook tables, component values, loads,
// clamps and refusals, and the cascaded response against the closed forms of the Butterworth,
// Chebyshev, Bessel and high-pass magnitudes, with an ABCD chain written here for each ladder.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "eda/rf/filter.h"
#include "eda/rf/rf_json.h"

namespace vt::rf {
namespace {

// Checks a filter design at each stage: prototype values, component values, and the frequency
// response worked out from them. Tests that need the JSON form go through this helper, which
// records a refusal as a test failure and hands back a null Json, while refusals themselves are
// tested on filter_design_answer directly. The numeric sweeps call design_filter and pass its
// FilterDesign to filter_response. Expected curves come from closed forms, and ladder_s21_db
// recomputes the response from the component list and terminations, so a wrong element and a wrong
// response calculation can be told apart.
Json answer(std::string_view kind, std::uint64_t order, double ripple, double fc, double z0) {
  auto a = filter_design_answer(kind, order, ripple, fc, z0);
  EXPECT_TRUE(a.ok()) << a.error();
  return a.ok() ? *a : Json();
}

TEST(Filter, ButterworthThirdOrderWorkedExample) {
  Json a = answer("butterworth", 3, 0.5, 1e9, 50);
  const Json& d = a["design"];
  EXPECT_EQ(d["kind"], "Butterworth");
  EXPECT_EQ(d["order"], 3);
  // The call passes 0.5 dB, but a Butterworth design has no ripple, so the design reports 0
  // instead of echoing the argument.
  EXPECT_EQ(d["ripple_db"], 0.0);
  EXPECT_EQ(d["load_ohm"], 50.0);
  ASSERT_EQ(d["g"].size(), 3u);
  EXPECT_NEAR(d["g"][0].get<double>(), 1.0, 1e-12);
  EXPECT_NEAR(d["g"][1].get<double>(), 2.0, 1e-12);
  EXPECT_NEAR(d["g"][2].get<double>(), 1.0, 1e-12);
  const Json& c = a["components"];
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0]["kind"], "L");
  EXPECT_EQ(c[0]["position"], 1);
  // L = g·z0/(2π·fc) = 1·50/(2π·1e9) = 7.9577 nH. The shunt element below is C = g/(z0·2π·fc) =
  // 2/(50·2π·1e9) = 6.3662 pF.
  EXPECT_NEAR(c[0]["value"].get<double>(), 7.9577e-9, 0.00005e-9);
  EXPECT_EQ(c[1]["kind"], "C");
  EXPECT_EQ(c[1]["position"], 2);
  EXPECT_NEAR(c[1]["value"].get<double>(), 6.3662e-12, 0.00005e-12);
  EXPECT_EQ(c[2]["kind"], "L");
  EXPECT_EQ(c[2]["position"], 3);
  EXPECT_EQ(a["components"], d["components"]);

  const Json& resp = a["response"];
  ASSERT_EQ(resp.size(), 121u);
  // The grid runs from fc/10^1.3 at index 0 through fc at index 60 to fc·10^1.3 at index 120. At
  // the top end the third-order loss is close to 20·3·1.3 = 78 dB.
  EXPECT_EQ(resp[60][0], 1e9);
  EXPECT_NEAR(resp[60][1].get<double>(), -3.0103, 0.00005);
  EXPECT_NEAR(resp[120][0].get<double>(), 1e9 * std::pow(10.0, 1.3), 1.0);
  EXPECT_NEAR(resp[120][1].get<double>(), -78.0, 0.05);
  EXPECT_NEAR(resp[0][0].get<double>(), 1e9 / std::pow(10.0, 1.3), 1e-3);
}

TEST(Filter, ChebyshevWorkedExamples) {
  Json a = answer("chebyshev", 3, 0.5, 1e9, 50);
  EXPECT_EQ(a["design"]["kind"], "Chebyshev");
  EXPECT_EQ(a["design"]["load_ohm"], 50.0);
  EXPECT_EQ(a["design"]["ripple_db"], 0.5);
  const double g3[] = {1.5963, 1.0967, 1.5963};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a["design"]["g"][k].get<double>(), g3[k], 0.00005);
  // Tn(1) = 1 for every order, so the loss at the cut-off is the effective ripple:
  // 0.5·17.3718/17.37 = 0.50005 dB, slightly more than the 0.5 requested.
  EXPECT_NEAR(a["response"][60][1].get<double>(), -0.5001, 0.00005);

  FilterDesign d5 = design_filter("chebyshev", 5, 0.1, 1e9, 50);
  const double g5[] = {1.1468, 1.3712, 1.9750, 1.3712, 1.1468};
  ASSERT_EQ(d5.g.size(), 5u);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(d5.g[k], g5[k], 0.00005);
}

// |S21|² of a doubly terminated Butterworth ladder: 1 / (1 + (f/fc)^(2n)).
TEST(Filter, ButterworthResponseMatchesClosedForm) {
  for (std::uint64_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    FilterDesign d = design_filter("butterworth", n, 0, 2.5e8, 75);
    for (const ResponsePoint& p : filter_response(d)) {
      double x = p.f_hz / 2.5e8;
      double want = -10 * std::log10(1 + std::pow(x, 2.0 * n));
      // The relative part of the tolerance matters in the deep stop band: order 12 at 10^1.3 times
      // the cut-off is about 312 dB down.
      EXPECT_NEAR(p.s21_db, want, 1e-6 + 1e-9 * std::fabs(want)) << p.f_hz;
    }
  }
}

double chebyshev_t(int n, double x) {
  // acos is real only up to |x| = 1, so the polynomial switches to its hyperbolic form in the stop
  // band. acosh in turn needs x ≥ 1, so the argument must not go below −1; callers pass positive
  // frequency ratios.
  if (std::fabs(x) <= 1) return std::cos(n * std::acos(x));
  return std::cosh(n * std::acosh(x));
}

// Odd-order Chebyshev ladders between equal terminations: 1 / (1 + ε² Tn²(f/fc)). The designer
// takes 17.37 for 40·log10(e), so its ripple is r·40·log10(e)/17.37.
TEST(Filter, ChebyshevResponseMatchesClosedForm) {
  const double ripples[] = {0.01, 0.1, 0.5, 1.0, 3.0};
  for (double r : ripples) {
    // Only odd orders fit equal terminations: Tn(0) is 0 for odd n, giving no loss at zero
    // frequency, but ±1 for even n, which puts the full ripple there and calls for an unequal
    // load.
    for (int n : {1, 3, 5, 7, 9, 11}) {
      SCOPED_TRACE("ripple " + std::to_string(r) + " order " + std::to_string(n));
      FilterDesign d = design_filter("Chebyshev", n, r, 1e9, 50);
      double r_eff = r * 40.0 * std::log10(std::numbers::e) / 17.37;
      double eps2 = std::pow(10.0, r_eff / 10.0) - 1.0;
      for (const ResponsePoint& p : filter_response(d)) {
        double t = chebyshev_t(n, p.f_hz / 1e9);
        double want = -10 * std::log10(1 + eps2 * t * t);
        EXPECT_NEAR(p.s21_db, want, 1e-6 + 1e-9 * std::fabs(want)) << p.f_hz;
      }
    }
  }
}

// Textbook tables (Matthaei, Young and Jones): maximally flat delay, normalised to −3 dB at
// ω = 1, smallest element next to the source; equal-ripple even orders with their load g(n+1).
TEST(Filter, PrototypeValuesMatchTextbookTables) {
  struct Case {
    const char* name;
    const char* kind;
    std::uint64_t n;
    double ripple;
    std::vector<double> g;  // g1 … gn, then g(n+1)
    double tol;
  };
  const Case cases[] = {
      {"bessel 1", "bessel", 1, 0, {2.0000, 1}, 5e-5},
      {"bessel 2", "bessel", 2, 0, {0.5755, 2.1478, 1}, 5e-5},
      {"bessel 3", "bessel", 3, 0, {0.3374, 0.9705, 2.2034, 1}, 5e-5},
      {"bessel 4", "bessel", 4, 0, {0.2334, 0.6725, 1.0815, 2.2404, 1}, 5e-5},
      {"bessel 5", "bessel", 5, 0, {0.1743, 0.5072, 0.8040, 1.1110, 2.2582, 1}, 5e-5},
      {"bessel 7",
       "bessel",
       7,
       0,
       {0.1106, 0.3259, 0.5249, 0.7020, 0.8690, 1.1052, 2.2659, 1},
       5e-5},
      {"bessel 10",
       "bessel",
       10,
       0,
       {0.0672, 0.1998, 0.3270, 0.4454, 0.5528, 0.6493, 0.7420, 0.8561, 1.0781, 2.2641, 1},
       5e-5},
      // The designer's 17.37 for 40·log10(e) moves the fourth decimal by at most one.
      {"chebyshev 0.5 dB 2", "chebyshev", 2, 0.5, {1.4029, 0.7071, 1.9841}, 2e-4},
      {"chebyshev 0.5 dB 4", "chebyshev", 4, 0.5, {1.6703, 1.1926, 2.3661, 0.8419, 1.9841}, 2e-4},
      {"chebyshev 0.5 dB 6",
       "chebyshev",
       6,
       0.5,
       {1.7254, 1.2479, 2.6064, 1.3137, 2.4758, 0.8696, 1.9841},
       2e-4},
      {"chebyshev 0.1 dB 4", "chebyshev", 4, 0.1, {1.1088, 1.3061, 1.7703, 0.8180, 1.3554}, 2e-4},
      {"chebyshev 1 dB 4", "chebyshev", 4, 1.0, {2.0991, 1.0644, 2.8312, 0.7892, 2.6599}, 2e-4},
      {"chebyshev 0.5 dB 5",
       "chebyshev",
       5,
       0.5,
       {1.7058, 1.2296, 2.5408, 1.2296, 1.7058, 1},
       2e-4},
      {"butterworth 4", "butterworth", 4, 0, {0.7654, 1.8478, 1.8478, 0.7654, 1}, 5e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json d = answer(c.kind, c.n, c.ripple, 1e9, 50)["design"];
    // This has to be an ASSERT, since the loop below indexes both lists up to n. The table row
    // holds one entry more, the load ratio at c.g[c.n].
    ASSERT_EQ(d["g"].size(), c.n);
    for (std::size_t k = 0; k < c.n; ++k) EXPECT_NEAR(d["g"][k].get<double>(), c.g[k], c.tol) << k;
    // The load is g(n+1)·z0, so the tolerance on g is scaled by the same 50 Ω. For the 0.5 dB even
    // orders that is 1.9841·50 = 99.205 Ω, give or take 0.01.
    EXPECT_NEAR(d["load_ohm"].get<double>(), c.g[c.n] * 50, c.tol * 50);
    EXPECT_EQ(d["z0"], 50.0);
  }
}

// The ladder of a design, cascaded here from its component list: odd positions in series, even
// ones in shunt, from a source of z0 into the design's load.
double ladder_s21_db(const FilterDesign& d, double f) {
  using C = std::complex<double>;
  const C jw(0, 2 * std::numbers::pi * f);
  // The chain starts as the identity matrix, a through connection, and each element is multiplied
  // on from the right, so the components must be listed from source to load.
  C a = 1, b = 0, c = 0, dd = 1;
  for (const FilterComponent& e : d.components) {
    C z = e.kind == "L" ? jw * e.value : 1.0 / (jw * e.value);  // the element's impedance
    // The new entries are held apart until all four are known, because each product needs the
    // values from before this element.
    C na, nb, nc, nd;
    // A series impedance multiplies by [[1, z], [0, 1]] and a shunt one by [[1, 0], [1/z, 1]]. The
    // choice rests on position, not on kind, so the same code serves the high-pass ladder, where
    // capacitors are in series.
    if (e.position % 2 == 1) {
      na = a, nb = a * z + b, nc = c, nd = c * z + dd;
    } else {
      na = a + b / z, nb = b, nc = c + dd / z, nd = dd;
    }
    a = na, b = nb, c = nc, dd = nd;
  }
  double rs = d.z0, rl = d.load_ohm;
  // The square root normalises for unequal terminations, so 0 dB means all the power available
  // from the source reaches the load. With no elements and rs = rl = 50 this is 2·50/(50 + 50) =
  // 1.
  C s21 = 2.0 * std::sqrt(rs * rl) / (a * rl + b + c * rs * rl + dd * rs);
  return 20 * std::log10(std::abs(s21));
}

// Unit-delay Bessel polynomial from its factorial form, b_k = (2n−k)! / (2^(n−k) k! (n−k)!).
std::vector<double> bessel_coefficients(int n) {
  // tgamma(m + 1) stands in for m!. Coefficients are stored from the constant term up: n = 2 gives
  // 3, 3, 1, the polynomial s² + 3s + 3.
  std::vector<double> b;
  for (int k = 0; k <= n; ++k) {
    b.push_back(std::tgamma(2 * n - k + 1) /
                (std::pow(2.0, n - k) * std::tgamma(k + 1) * std::tgamma(n - k + 1)));
  }
  return b;
}

double bessel_gain_sq(const std::vector<double>& b, double w) {
  std::complex<double> v = 0;
  // Horner evaluation at s = jw from the highest coefficient down. The test k-- > 0 compares
  // before it decrements, so the unsigned index reaches 0 without wrapping inside the body.
  for (std::size_t k = b.size(); k-- > 0;) v = v * std::complex<double>(0, w) + b[k];
  return b[0] * b[0] / std::norm(v);
}

// |S21|² in closed form for each kind, x = f / fcut.
double closed_form_db(const FilterDesign& d, double x) {
  int n = static_cast<int>(d.order);
  if (d.kind == "Butterworth") return -10 * std::log10(1 + std::pow(x, 2.0 * n));
  // The high-pass curve is the low-pass one with x replaced by 1/x, so both meet at −3.01 dB when
  // x = 1.
  if (d.kind == "Butterworth high-pass") return -10 * std::log10(1 + std::pow(1 / x, 2.0 * n));
  if (d.kind == "Chebyshev") {
    double r_eff = d.ripple_db * 40.0 * std::log10(std::numbers::e) / 17.37;
    double eps2 = std::pow(10.0, r_eff / 10.0) - 1.0;
    double t = chebyshev_t(n, x);
    return -10 * std::log10(1 + eps2 * t * t);
  }
  // Bessel: find the −3 dB frequency of the unit-delay polynomial, then scale.
  std::vector<double> b = bessel_coefficients(n);
  // Bisection on a falling gain: it is 1 at w = 0 and under one half at 2n + 2, so the half-power
  // point stays between lo and hi. 200 halvings are more than a double can resolve, and no
  // stopping test is needed.
  double lo = 0, hi = 2.0 * n + 2;
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    (bessel_gain_sq(b, mid) > 0.5 ? lo : hi) = mid;
  }
  return 10 * std::log10(bessel_gain_sq(b, x * (lo + hi) / 2));
}

TEST(Filter, LadderWithItsLoadMatchesClosedForm) {
  struct Case {
    const char* kind;
    double ripple;
  };
  const Case cases[] = {{"chebyshev", 0.5}, {"chebyshev", 0.1}, {"chebyshev", 1.0},
                        {"bessel", 0},      {"highpass", 0},    {"butterworth", 0}};
  for (const Case& c : cases) {
    for (std::uint64_t n = 1; n <= 12; ++n) {
      SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.ripple) + " order " +
                   std::to_string(n));
      FilterDesign d = design_filter(c.kind, n, c.ripple, 2e8, 50);
      for (const ResponsePoint& p : filter_response(d)) {
        double want = closed_form_db(d, p.f_hz / 2e8);
        double tol = 1e-6 + 1e-7 * std::fabs(want);
        // The two checks are independent: the first depends on component values and load, the
        // second on the designer's own response. If only one fails, it shows which side moved.
        EXPECT_NEAR(ladder_s21_db(d, p.f_hz), want, tol) << p.f_hz;
        EXPECT_NEAR(p.s21_db, want, tol) << p.f_hz;
      }
    }
  }
}

// The fault this catches: an even-order Chebyshev ladder ended in z0 instead of g(n+1)·z0 rippled
// by more than its design ripple.
TEST(Filter, EvenChebyshevKeepsItsRippleInThePassband) {
  for (std::uint64_t n : {2u, 4u, 6u, 8u, 10u, 12u}) {
    SCOPED_TRACE(n);
    FilterDesign d = design_filter("chebyshev", n, 0.5, 1e9, 50);
    // With a load of 1.9841·50 Ω on a 50 Ω source, the mismatch alone gives 2·√1.9841/2.9841 =
    // 0.944 at low frequency, which is −0.5 dB. An even-order design needs that starting loss.
    EXPECT_GT(d.load_ohm, 50.0);
    double worst = 0;
    for (const ResponsePoint& p : filter_response(d)) {
      // The cut-off point is included, since an equal-ripple response is still at its ripple limit
      // there and leaves the band only beyond it.
      if (p.f_hz <= 1e9) worst = std::fmin(worst, p.s21_db);
    }
    EXPECT_GT(worst, -0.5 * 40.0 * std::log10(std::numbers::e) / 17.37 - 1e-9);
    FilterDesign in_z0 = d;
    // Only the termination changes; the elements remain those designed for the larger load. The
    // ripple then exceeds 1 dB, so the bound above does depend on the load.
    in_z0.load_ohm = 50.0;
    double worst_z0 = 0;
    for (const ResponsePoint& p : filter_response(in_z0)) {
      if (p.f_hz <= 1e9) worst_z0 = std::fmin(worst_z0, p.s21_db);
    }
    EXPECT_LT(worst_z0, -1.0);
  }
}

TEST(Filter, HighPassIsSeriesCapacitorsAndShuntInductors) {
  FilterDesign d = design_filter("highpass", 3, 0.5, 1e9, 50);
  const double wc = 2 * std::numbers::pi * 1e9;
  ASSERT_EQ(d.components.size(), 3u);
  // Butterworth g = 1, 2, 1 transformed by s → ωc/s.
  EXPECT_EQ(d.components[0].kind, "C");
  // Each low-pass inductor becomes C = 1/(g·z0·ωc), here 3.183 pF, and each capacitor becomes L =
  // z0/(g·ωc), here 3.979 nH.
  EXPECT_NEAR(d.components[0].value, 1 / (1 * 50 * wc), 1e-24);
  EXPECT_EQ(d.components[1].kind, "L");
  EXPECT_NEAR(d.components[1].value, 50 / (2 * wc), 1e-20);
  EXPECT_EQ(d.components[2].kind, "C");
  EXPECT_EQ(d.ripple_db, 0.0);
  EXPECT_EQ(d.load_ohm, 50.0);
  std::vector<ResponsePoint> r = filter_response(d);
  EXPECT_NEAR(r[60].s21_db, -3.0103, 0.00005);
  // The grid ends swap roles compared with the low-pass: index 0 lies 78 dB down and index 120 is
  // in the pass band, with a loss near 7e-8 dB.
  EXPECT_NEAR(r[0].s21_db, -78.0, 0.05);
  EXPECT_NEAR(r[120].s21_db, 0.0, 1e-6);
}

TEST(Filter, KindChoice) {
  struct Case {
    const char* kind;
    const char* want;
  };
  // Matching ignores case and surrounding white space, including the ideographic space, and a
  // blank kind means Butterworth. Anything else must match in full: neither a prefix such as cheby
  // nor a longer word such as chebyshev1 is accepted.
  const Case cases[] = {
      {"chebyshev", "Chebyshev"},
      {"CHEBYSHEV", "Chebyshev"},
      {"Chebyshev", "Chebyshev"},
      {"butterworth", "Butterworth"},
      {"bessel", "Bessel"},
      {"Bessel", "Bessel"},
      {"highpass", "Butterworth high-pass"},
      {"HighPass", "Butterworth high-pass"},
      {"", "Butterworth"},
      {"   ", "Butterworth"},
      {"chebyshev ", "Chebyshev"},
      {" Bessel\t", "Bessel"},
      {"\u3000highpass", "Butterworth high-pass"},
      {"chebyshev1", nullptr},
      {"bessel2", nullptr},
      {"high-pass", nullptr},
      {"cheby", nullptr},
      {"lowpass", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.want == nullptr) {
      // A kind the designer does not know is refused, never designed as another filter.
      auto got = filter_design_answer(c.kind, 3, 0.5, 1e9, 50);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), std::string("参数错误: `kind` 须是 butterworth、chebyshev、bessel、"
                                         "highpass 之一，收到 \"") +
                                 c.kind + "\"");
      continue;
    }
    Json d = answer(c.kind, 3, 0.5, 1e9, 50)["design"];
    EXPECT_EQ(d["kind"], c.want);
    // The same 0.5 dB is passed for each kind, but only Chebyshev keeps it in the design.
    EXPECT_EQ(d["ripple_db"], std::string(c.want) == "Chebyshev" ? 0.5 : 0.0);
  }
}

TEST(Filter, OrderClampsAndRippleFloor) {
  // Orders are clamped to 1 … 12 without an error, and both the reported order and the component
  // count follow the clamped value.
  EXPECT_EQ(design_filter("butterworth", 0, 0, 1e9, 50).order, 1);
  EXPECT_EQ(design_filter("butterworth", 0, 0, 1e9, 50).components.size(), 1u);
  FilterDesign big = design_filter("chebyshev", 20, 0.5, 1e9, 50);
  EXPECT_EQ(big.order, 12);
  EXPECT_EQ(big.components.size(), 12u);
  EXPECT_EQ(design_filter("butterworth", 4, 0, 1e9, 50).components.size(), 4u);

  FilterDesign zero = design_filter("chebyshev", 3, 0, 1e9, 50);
  FilterDesign floor = design_filter("chebyshev", 3, 0.001, 1e9, 50);
  // The design reports the ripple as requested, while the element values are computed with at
  // least 0.001 dB. Zero and negative ripples therefore give exactly the same g as 0.001.
  EXPECT_EQ(zero.ripple_db, 0.0);
  EXPECT_EQ(zero.g, floor.g);
  EXPECT_EQ(design_filter("chebyshev", 3, -2, 1e9, 50).g, floor.g);
}

// The design itself keeps its floors: a zero impedance gives zero and infinite elements and
// the response reads the floor, a single 0 H inductor passes everything.
TEST(Filter, ZeroImpedanceDesign) {
  FilterDesign two = design_filter("butterworth", 3, 0, 1e9, 0);
  EXPECT_EQ(two.components[0].value, 0.0);
  EXPECT_TRUE(std::isinf(two.components[1].value));
  // The infinite shunt capacitor shorts the signal, and −600 dB corresponds to a magnitude of
  // 1e-30, so the result stays finite.
  for (const ResponsePoint& p : filter_response(two)) EXPECT_NEAR(p.s21_db, -600.0, 1e-9);
  for (const ResponsePoint& p : filter_response(design_filter("butterworth", 1, 0, 1e9, 0))) {
    EXPECT_EQ(p.s21_db, 0.0);
  }
}

TEST(Filter, NonPhysicalArgumentsAreRefused) {
  struct Case {
    const char* name;
    double fcut_hz, z0;
    const char* want;
  };
  const Case cases[] = {
      {"zero cut-off", 0, 50, "参数错误: `fcut_hz` 须大于 0，收到 0"},
      {"negative cut-off", -1e9, 50, "参数错误: `fcut_hz` 须大于 0，收到 -1000000000"},
      {"zero impedance", 1e9, 0, "参数错误: `z0` 须大于 0，收到 0"},
      {"negative impedance", 1e9, -50, "参数错误: `z0` 须大于 0，收到 -50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // filter_design_answer refuses these values, although design_filter accepts them and applies
    // its floors, as the tests on either side show.
    auto got = filter_design_answer("butterworth", 3, 0.5, c.fcut_hz, c.z0);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
}

TEST(Filter, NonPositiveCutOff) {
  FilterDesign at0 = design_filter("butterworth", 3, 0, 0, 50);
  FilterDesign at1 = design_filter("butterworth", 3, 0, 1, 50);
  EXPECT_EQ(at0.fcut_hz, 0.0);
  // Elements for a zero cut-off are computed as if it were 1 Hz, but fcut_hz keeps the 0. The grid
  // scales with fcut_hz, so its frequencies all collapse to 0, where a low-pass has no loss.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(at0.components[k].value, at1.components[k].value);
  for (const ResponsePoint& p : filter_response(at0)) {
    EXPECT_EQ(p.f_hz, 0.0);
    EXPECT_EQ(p.s21_db, 0.0);
  }
  // A negative cut-off is not floored in the grid either: its sign carries through to each
  // frequency.
  for (const ResponsePoint& p : filter_response(design_filter("butterworth", 3, 0, -1e9, 50))) {
    EXPECT_LT(p.f_hz, 0.0);
  }
}

}  // namespace
}  // namespace vt::rf
