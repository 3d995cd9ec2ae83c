// LC ladder synthesis: prototype values, component values, clamps, and the cascaded response
// against the textbook closed forms of the Butterworth and Chebyshev magnitudes.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "eda/rf/filter.h"
#include "eda/rf/rf_json.h"

namespace vt::rf {
namespace {

TEST(Filter, ButterworthThirdOrderWorkedExample) {
  Json a = filter_design_answer("butterworth", 3, 0.5, 1e9, 50);
  const Json& d = a["design"];
  EXPECT_EQ(d["kind"], "Butterworth");
  EXPECT_EQ(d["order"], 3);
  EXPECT_EQ(d["ripple_db"], 0.0);
  ASSERT_EQ(d["g"].size(), 3u);
  EXPECT_NEAR(d["g"][0].get<double>(), 1.0, 1e-12);
  EXPECT_NEAR(d["g"][1].get<double>(), 2.0, 1e-12);
  EXPECT_NEAR(d["g"][2].get<double>(), 1.0, 1e-12);
  const Json& c = a["components"];
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0]["kind"], "L");
  EXPECT_EQ(c[0]["position"], 1);
  EXPECT_NEAR(c[0]["value"].get<double>(), 7.9577e-9, 0.00005e-9);
  EXPECT_EQ(c[1]["kind"], "C");
  EXPECT_EQ(c[1]["position"], 2);
  EXPECT_NEAR(c[1]["value"].get<double>(), 6.3662e-12, 0.00005e-12);
  EXPECT_EQ(c[2]["kind"], "L");
  EXPECT_EQ(c[2]["position"], 3);
  EXPECT_EQ(a["components"], d["components"]);

  const Json& resp = a["response"];
  ASSERT_EQ(resp.size(), 121u);
  EXPECT_EQ(resp[60][0], 1e9);
  EXPECT_NEAR(resp[60][1].get<double>(), -3.0103, 0.00005);
  EXPECT_NEAR(resp[120][0].get<double>(), 1e9 * std::pow(10.0, 1.3), 1.0);
  EXPECT_NEAR(resp[120][1].get<double>(), -78.0, 0.05);
  EXPECT_NEAR(resp[0][0].get<double>(), 1e9 / std::pow(10.0, 1.3), 1e-3);
}

TEST(Filter, ChebyshevWorkedExamples) {
  Json a = filter_design_answer("chebyshev", 3, 0.5, 1e9, 50);
  EXPECT_EQ(a["design"]["kind"], "Chebyshev");
  EXPECT_EQ(a["design"]["ripple_db"], 0.5);
  const double g3[] = {1.5963, 1.0967, 1.5963};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a["design"]["g"][k].get<double>(), g3[k], 0.00005);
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
      EXPECT_NEAR(p.s21_db, want, 1e-6 + 1e-9 * std::fabs(want)) << p.f_hz;
    }
  }
}

double chebyshev_t(int n, double x) {
  if (std::fabs(x) <= 1) return std::cos(n * std::acos(x));
  return std::cosh(n * std::acosh(x));
}

// Odd-order Chebyshev ladders between equal terminations: 1 / (1 + ε² Tn²(f/fc)). The designer
// takes 17.37 for 40·log10(e), so its ripple is r·40·log10(e)/17.37.
TEST(Filter, ChebyshevResponseMatchesClosedForm) {
  const double ripples[] = {0.01, 0.1, 0.5, 1.0, 3.0};
  for (double r : ripples) {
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

TEST(Filter, KindChoice) {
  struct Case {
    const char* kind;
    const char* want;
  };
  const Case cases[] = {
      {"chebyshev", "Chebyshev"},    {"CHEBYSHEV", "Chebyshev"},
      {"Chebyshev", "Chebyshev"},    {"butterworth", "Butterworth"},
      {"bessel", "Butterworth"},     {"highpass", "Butterworth"},
      {"", "Butterworth"},           {"chebyshev ", "Butterworth"},
      {"chebyshev1", "Butterworth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Json d = filter_design_answer(c.kind, 3, 0.5, 1e9, 50)["design"];
    EXPECT_EQ(d["kind"], c.want);
    EXPECT_EQ(d["ripple_db"], std::string(c.want) == "Chebyshev" ? 0.5 : 0.0);
  }
}

TEST(Filter, OrderClampsAndRippleFloor) {
  EXPECT_EQ(design_filter("butterworth", 0, 0, 1e9, 50).order, 1);
  EXPECT_EQ(design_filter("butterworth", 0, 0, 1e9, 50).components.size(), 1u);
  FilterDesign big = design_filter("chebyshev", 20, 0.5, 1e9, 50);
  EXPECT_EQ(big.order, 12);
  EXPECT_EQ(big.components.size(), 12u);
  EXPECT_EQ(design_filter("butterworth", 4, 0, 1e9, 50).components.size(), 4u);

  FilterDesign zero = design_filter("chebyshev", 3, 0, 1e9, 50);
  FilterDesign floor = design_filter("chebyshev", 3, 0.001, 1e9, 50);
  EXPECT_EQ(zero.ripple_db, 0.0);
  EXPECT_EQ(zero.g, floor.g);
  EXPECT_EQ(design_filter("chebyshev", 3, -2, 1e9, 50).g, floor.g);
}

TEST(Filter, ZeroImpedance) {
  Json two = filter_design_answer("butterworth", 3, 0, 1e9, 0);
  EXPECT_EQ(two["components"][0]["value"], 0.0);
  EXPECT_TRUE(two["components"][1]["value"].is_null());
  for (const Json& p : two["response"]) EXPECT_NEAR(p[1].get<double>(), -600.0, 1e-9);
  Json one = filter_design_answer("butterworth", 1, 0, 1e9, 0);
  for (const Json& p : one["response"]) EXPECT_EQ(p[1].get<double>(), 0.0);
}

TEST(Filter, NonPositiveCutOff) {
  FilterDesign at0 = design_filter("butterworth", 3, 0, 0, 50);
  FilterDesign at1 = design_filter("butterworth", 3, 0, 1, 50);
  EXPECT_EQ(at0.fcut_hz, 0.0);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(at0.components[k].value, at1.components[k].value);
  for (const ResponsePoint& p : filter_response(at0)) {
    EXPECT_EQ(p.f_hz, 0.0);
    EXPECT_EQ(p.s21_db, 0.0);
  }
  for (const ResponsePoint& p : filter_response(design_filter("butterworth", 3, 0, -1e9, 50))) {
    EXPECT_LT(p.f_hz, 0.0);
  }
}

}  // namespace
}  // namespace vt::rf
