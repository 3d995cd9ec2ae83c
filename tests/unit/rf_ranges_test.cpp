// The RF calculators' ranges: values no model can take, and values beyond where a model answers
// finite, meaningful numbers, are refused with the key, the range and the value; every input
// inside the ranges answers finite numbers only. Also the stripline of zero thickness against
// Cohn's exact conformal-mapping value.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "eda/rf/filter.h"
#include "eda/rf/inductor.h"
#include "eda/rf/microstrip.h"
#include "eda/rf/rf_json.h"

namespace vt::rf {
namespace {

// Every number of an answer, however deep; a null is a number that was not finite.
void expect_all_finite(const Json& v, const std::string& at = "") {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      expect_all_finite(it.value(), at + "." + it.key());
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i)
      expect_all_finite(v[i], at + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_FALSE(v.is_null()) << at;
    if (v.is_number()) {
      EXPECT_TRUE(std::isfinite(v.get<double>())) << at;
    }
  }
}

struct Refusal {
  const char* name;
  Result<Json> got;
  const char* want;
};

void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.ok()) << c.got->dump().substr(0, 200);
    EXPECT_EQ(c.got.error(), c.want);
  }
}

Result<Json> inductor(double dout, double w, double s, double n, double f, double rsheet) {
  return inductor_answer(Json::array({dout, w, s, n, f, rsheet}));
}

TEST(RfRanges, InductorOutsideTheModelIsRefused) {
  expect_refusals({
      {"negative sheet resistance", inductor(200, 10, 4, 3.5, 2.4e9, -1),
       "参数错误: `rsheet_ohm_sq` 须不小于 0，收到 -1"},
      {"frequency far beyond the lumped model", inductor(200, 10, 4, 3.5, 1e30, 0.008),
       "参数错误: `freq_hz` 须在 1 到 1e12 之间，收到 1e30"},
      {"below a hertz, where the model was floored", inductor(200, 10, 4, 3.5, 0.5, 0.008),
       "参数错误: `freq_hz` 须在 1 到 1e12 之间，收到 0.5"},
      {"huge outer diameter", inductor(1e308, 10, 4, 3.5, 2.4e9, 0.008),
       "参数错误: `dout_um` 须在 0 到 100000 之间，收到 1e308"},
      {"huge width", inductor(200, 1e308, 4, 3.5, 2.4e9, 0.008),
       "参数错误: `width_um` 须在 0 到 100000 之间，收到 1e308"},
      {"huge spacing", inductor(200, 10, 1e308, 3.5, 2.4e9, 0.008),
       "参数错误: `spacing_um` 须在 0 到 100000 之间，收到 1e308"},
      {"huge turns", inductor(200, 10, 4, 1e308, 2.4e9, 0.008),
       "参数错误: `turns` 须在 0 到 1000 之间，收到 1e308"},
      {"huge sheet resistance", inductor(200, 10, 4, 3.5, 2.4e9, 1e308),
       "参数错误: `rsheet_ohm_sq` 须在 0 到 1e6 之间，收到 1e308"},
  });
}

TEST(RfRanges, InductorInsideTheRangesAnswersFiniteNumbers) {
  struct Spec {
    double dout, w, s, n, f, rsheet;
  };
  const Spec specs[] = {
      {1e5, 1e-300, 0, 1000, 1e12, 1e6},     // the largest spiral, thinnest trace, highest f
      {1e5, 49, 0, 1000, 1, 1e-300},         // nearly filled, lowest frequency
      {1e-300, 1e-301, 0, 1e-300, 1e12, 0},  // the smallest everything
      {1e5, 1e-3, 1e5 / 3, 1.5, 5e11, 1e6},  // wide spacing
      {200, 10, 4, 3.5, 2.4e9, 0.008},       // the page's default
  };
  for (const Spec& s : specs) {
    SCOPED_TRACE(std::to_string(s.dout) + " " + std::to_string(s.n) + " " + std::to_string(s.f));
    auto got = inductor(s.dout, s.w, s.s, s.n, s.f, s.rsheet);
    ASSERT_TRUE(got.ok()) << got.error();
    Json answer = *got;
    // A lossless spiral's peak Q is genuinely infinite; everything else is finite.
    if (s.rsheet == 0) answer["result"].erase("q_peak");
    expect_all_finite(answer);
    EXPECT_GE((*got)["result"]["r_ohm"].get<double>(), 0.0);
  }
  // The SPICE line of the resistance is never negative, ready for a netlist.
  auto zero = inductor(200, 10, 4, 3.5, 2.4e9, 0);
  ASSERT_TRUE(zero.ok());
  EXPECT_NE((*zero)["model"].get<std::string>().find("R1 nmid p2 0.000000e0\n"), std::string::npos);
}

TEST(RfRanges, LinesOutsideTheModelsAreRefused) {
  expect_refusals({
      {"analysis: huge width", microstrip_analyze_answer(1e308, 200, 4.4, 0.02, 10, 2.4e9),
       "参数错误: `w_um` 须在 0.001 到 1e6 之间，收到 1e308"},
      {"analysis: width below a nanometre",
       microstrip_analyze_answer(1e-300, 200, 4.4, 0.02, 10, 2.4e9),
       "参数错误: `w_um` 须在 0.001 到 1e6 之间，收到 1e-300"},
      {"analysis: strip narrower than the model",
       microstrip_analyze_answer(0.001, 1e4, 4.4, 0.02, 10, 2.4e9),
       "参数错误: `w_um` / `h_um` 须不小于 1e-6，收到 1e-7"},
      {"analysis: huge permittivity", microstrip_analyze_answer(380, 200, 1e308, 0.02, 10, 2.4e9),
       "参数错误: `er` 须在 1 到 100000 之间，收到 1e308"},
      {"analysis: huge loss tangent", microstrip_analyze_answer(380, 200, 4.4, 1e308, 10, 2.4e9),
       "参数错误: `tan_d` 须在 0 到 10 之间，收到 1e308"},
      {"analysis: huge length", microstrip_analyze_answer(380, 200, 4.4, 0.02, 1e308, 2.4e9),
       "参数错误: `length_mm` 须在 0 到 1e6 之间，收到 1e308"},
      {"analysis: huge frequency", microstrip_analyze_answer(380, 200, 4.4, 0.02, 10, 1e308),
       "参数错误: `freq_hz` 须在 1 到 1e12 之间，收到 1e308"},
      {"analysis: below a hertz", microstrip_analyze_answer(380, 200, 4.4, 0.02, 10, 0.5),
       "参数错误: `freq_hz` 须在 1 到 1e12 之间，收到 0.5"},
      {"synthesis: target above reach", microstrip_synth_answer(1000, 200, 4.4),
       "参数错误: `z0` 须在 1.74 到 241.9 之间（εr = 4.4 时线宽综合所能达到的范围），收到 1000"},
      {"synthesis: target below reach", microstrip_synth_answer(0.001, 200, 4.4),
       "参数错误: `z0` 须在 1.74 到 241.9 之间（εr = 4.4 时线宽综合所能达到的范围），收到 0.001"},
      {"synthesis: reach on air", microstrip_synth_answer(600, 200, 1),
       "参数错误: `z0` 须在 3.61 到 401.07 之间（εr = 1 时线宽综合所能达到的范围），收到 600"},
      {"synthesis: huge height", microstrip_synth_answer(50, 1e308, 4.4),
       "参数错误: `h_um` 须在 0.001 到 1e6 之间，收到 1e308"},
      {"sweep: huge height", microstrip_sparams_answer(1e308, 4.4, 0.02, 50, 50, 10),
       "参数错误: `h_um` 须在 0.001 到 1e6 之间，收到 1e308"},
      {"sweep: target above reach", microstrip_sparams_answer(200, 4.4, 0.02, 300, 50, 10),
       "参数错误: `z0_target` 须在 1.74 到 241.9 之间（εr = 4.4 时线宽综合所能达到的范围），收到 "
       "300"},
      {"sweep: huge length", microstrip_sparams_answer(200, 4.4, 0.02, 50, 50, 1e308),
       "参数错误: `length_mm` 须在 0 到 1e6 之间，收到 1e308"},
      {"stripline: huge width", stripline_answer(1e308, 500, 35, 4.4),
       "参数错误: `w_um` 须在 0.001 到 1e6 之间，收到 1e308"},
      {"stripline: huge spacing", stripline_answer(380, 1e308, 35, 4.4),
       "参数错误: `b_um` 须在 0.001 到 1e6 之间，收到 1e308"},
  });
}

// The ends of the reachable range shown are themselves answered, with the impedance asked for.
TEST(RfRanges, SynthesisAnswersTheImpedanceAskedForAcrossItsReach) {
  for (double er : {1.0, 4.4, 11.9}) {
    auto [lo, hi] = synthesis_reach(er);
    double shown_lo = std::ceil(lo * 100) / 100, shown_hi = std::floor(hi * 100) / 100;
    for (double z0 : {shown_lo, 50.0, shown_hi}) {
      SCOPED_TRACE(std::to_string(er) + " " + std::to_string(z0));
      auto got = microstrip_synth_answer(z0, 200, er);
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_NEAR((*got)["z0_ohm"].get<double>(), z0, 1e-9 * z0);
      expect_all_finite(*got);
    }
    EXPECT_FALSE(microstrip_synth_answer(shown_hi + 0.01, 200, er).ok());
    EXPECT_FALSE(microstrip_synth_answer(shown_lo - 0.01, 200, er).ok());
  }
}

TEST(RfRanges, LinesInsideTheRangesAnswerFiniteNumbers) {
  for (double w : {1e-3, 1.0, 1e6}) {
    for (double h : {1e-3, 1e3, 1e6}) {
      if (w / h < 1e-6) continue;
      for (double er : {1.0, 1e5}) {
        for (double f : {1.0, 1e12}) {
          SCOPED_TRACE(std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(er));
          auto a = microstrip_analyze_answer(w, h, er, 10, 1e6, f);
          ASSERT_TRUE(a.ok()) << a.error();
          expect_all_finite(*a);
        }
      }
      for (double t : {0.0, 1e-300, 0.999999 * h}) {
        auto s = stripline_answer(w, h, t, 1e5);
        ASSERT_TRUE(s.ok()) << s.error();
        expect_all_finite(*s);
        EXPECT_GT((*s)["z0_ohm"].get<double>(), 0.0) << w << " " << h << " " << t;
      }
    }
  }
  for (double h : {1e-3, 1e6}) {
    for (double zl : {0.0, 50.0, 1e308}) {
      auto s = microstrip_sparams_answer(h, 1e5, 10, 0.5, zl, 1e6);
      ASSERT_TRUE(s.ok()) << s.error();
      expect_all_finite(*s);
    }
  }
}

// Cohn's exact zero-thickness stripline, 30π/√εr · K(k)/K(k′) with k = sech(πw/2b) and
// k′ = tanh(πw/2b), K the complete elliptic integral of the first kind. K(k) = π/(2·AGM(1, k′)),
// so the ratio is AGM(1, k)/AGM(1, k′), with both moduli computed directly: neither is taken as
// √(1 − m²) of the other, which would lose the small one for a wide strip.
double agm(double a, double b) {
  for (int i = 0; i < 60; ++i) {
    double m = (a + b) / 2;
    b = std::sqrt(a * b);
    a = m;
  }
  return a;
}

double cohn_z0(double w, double b, double er) {
  double x = std::numbers::pi * w / (2 * b);
  return 30 * std::numbers::pi / std::sqrt(er) * agm(1, 1 / std::cosh(x)) / agm(1, std::tanh(x));
}

TEST(RfRanges, StriplineOfZeroThickness) {
  for (double ratio : {0.01, 0.05, 0.1, 0.3, 0.76, 1.0, 2.0, 5.0, 8.0, 10.0}) {
    SCOPED_TRACE(ratio);
    double b = 500, w = ratio * b;
    auto got = stripline_answer(w, b, 0, 4.4);
    ASSERT_TRUE(got.ok()) << got.error();
    double z0 = (*got)["z0_ohm"].get<double>();
    EXPECT_NEAR(z0 / cohn_z0(w, b, 4.4), 1.0, 0.005) << z0;
    // Continuous with the thick-strip answers: a film a millionth of the spacing thick moves it
    // by little, and thinner films converge on it.
    double thin = stripline_z0(w, b, 1e-6 * b, 4.4);
    EXPECT_LT(thin, z0);
    EXPECT_NEAR(thin / z0, 1.0, 1e-4);
    EXPECT_NEAR(stripline_z0(w, b, 1e-200 * b, 4.4), z0, 1e-12 * z0);
    EXPECT_LE(std::fabs(stripline_z0(w, b, 1e-12 * b, 4.4) - z0), std::fabs(thin - z0));
  }
}

Result<Json> filter(std::string_view kind, double ripple, double fc, double z0) {
  return filter_design_answer(kind, 5, ripple, fc, z0);
}

TEST(RfRanges, FiltersOutsideTheDesignAreRefused) {
  expect_refusals({
      {"negative ripple", filter("chebyshev", -2, 1e9, 50),
       "参数错误: `ripple_db` 须大于 0，收到 -2"},
      {"zero ripple", filter("Chebyshev", 0, 1e9, 50), "参数错误: `ripple_db` 须大于 0，收到 0"},
      {"huge ripple", filter("chebyshev", 1e308, 1e9, 50),
       "参数错误: `ripple_db` 须在 1e-6 到 100 之间，收到 1e308"},
      {"ripple below the design's resolution", filter(" chebyshev", 1e-7, 1e9, 50),
       "参数错误: `ripple_db` 须在 1e-6 到 100 之间，收到 1e-7"},
      {"huge cut-off", filter("butterworth", 0.5, 1e308, 50),
       "参数错误: `fcut_hz` 须在 1 到 1e15 之间，收到 1e308"},
      {"cut-off below a hertz", filter("butterworth", 0.5, 0.25, 50),
       "参数错误: `fcut_hz` 须在 1 到 1e15 之间，收到 0.25"},
      {"huge impedance", filter("bessel", 0.5, 1e9, 1e308),
       "参数错误: `z0` 须在 0.001 到 1e6 之间，收到 1e308"},
      {"tiny impedance", filter("highpass", 0.5, 1e9, 1e-300),
       "参数错误: `z0` 须在 0.001 到 1e6 之间，收到 1e-300"},
  });
  // The ripple is a Chebyshev design's only: the other kinds take any number there.
  EXPECT_TRUE(filter("butterworth", -2, 1e9, 50).ok());
}

TEST(RfRanges, FiltersInsideTheRangesAnswerFiniteNumbers) {
  for (std::string_view kind : kFilterKinds) {
    for (std::uint64_t order : {1u, 2u, 12u}) {
      for (double ripple : {1e-6, 100.0}) {
        for (double fc : {1.0, 1e15}) {
          for (double z0 : {1e-3, 1e6}) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(order) + " " +
                         std::to_string(ripple) + " " + std::to_string(fc) + " " +
                         std::to_string(z0));
            auto got = filter_design_answer(kind, order, ripple, fc, z0);
            ASSERT_TRUE(got.ok()) << got.error();
            expect_all_finite(*got);
          }
        }
      }
    }
  }
}

// A ripple below a thousandth of a dB is designed as asked, not as 0.001 dB: the odd-order
// ladder reads −ripple at its band edge.
TEST(RfRanges, SmallRippleIsDesignedAsAsked) {
  for (double ripple : {1e-4, 5e-4}) {
    auto got = filter_design_answer("chebyshev", 3, ripple, 1e9, 50);
    ASSERT_TRUE(got.ok()) << got.error();
    const Json& at_cutoff = (*got)["response"][60];
    EXPECT_NEAR(at_cutoff[0].get<double>(), 1e9, 1e-3);
    EXPECT_NEAR(at_cutoff[1].get<double>(), -ripple, 2e-3 * ripple);
    EXPECT_EQ((*got)["design"]["ripple_db"], ripple);
  }
}

}  // namespace
}  // namespace vt::rf
