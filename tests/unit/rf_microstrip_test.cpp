// Microstrip and stripline closed forms, the width synthesis, the line analysis and the
// S-parameter sweep, the sweep checked against the chain matrix of a lossy line.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "eda/rf/microstrip.h"
#include "eda/rf/rf_json.h"

namespace vt::rf {
namespace {

// Checks the line models against fixed figures and against independent formulas written beside the
// tests. Functions ending in _answer return a Result<Json> and refuse non-physical input, while
// the plain model functions accept a zero width, frequency or length, so refusals are tested on
// the former and degenerate cases on the latter. Wheeler's formula judges the synthesis, Cohn's
// the stripline and a chain matrix the sweep. A sweep first synthesises a width for its target,
// then carries that line, its analysis at 1 GHz and the S-parameter points, so its tests compare
// these parts with one another. The tests share no state.
TEST(Microstrip, SynthesisOf50OhmOnFr4) {
  Json a = *microstrip_synth_answer(50, 200, 4.4);
  EXPECT_EQ(a["ok"], true);
  EXPECT_NEAR(a["w_um"].get<double>(), 385.37, 0.005);
  EXPECT_NEAR(a["z0_ohm"].get<double>(), 50.0, 1e-9);
  EXPECT_NEAR(a["eeff"].get<double>(), 3.3323, 0.00005);
  EXPECT_NEAR(a["loss_db_per_mm"].get<double>(), 0.00673, 0.000005);
  EXPECT_NEAR(a["tdr_ps_per_mm"].get<double>(), 6.089, 0.0005);
  EXPECT_NEAR(a["lambda_g_mm"].get<double>(), 164.23, 0.005);
}

// Wheeler's closed-form synthesis (wide strips, W/h > 2), a different approximation of the same
// physics: the bisection on the Hammerstad analysis must land within about one percent of it.
double wheeler_width_over_h(double z0, double er) {
  // Both logarithms below need b above 1, which holds for low enough z0·√εr. For 50 Ω on εr 4.4, b
  // is about 5.65 and the returned W/h about 1.913, against 385.37/200 = 1.927 from the bisection.
  double b = 377.0 * std::numbers::pi / (2.0 * z0 * std::sqrt(er));
  return 2.0 / std::numbers::pi *
         (b - 1.0 - std::log(2.0 * b - 1.0) +
          (er - 1.0) / (2.0 * er) * (std::log(b - 1.0) + 0.39 - 0.61 / er));
}

TEST(Microstrip, SynthesisAgreesWithWheelerForWideStrips) {
  const double cases[][2] = {{50, 4.4}, {35, 4.4}, {50, 10.2}, {25, 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    // The height is fixed at 100 µm because Wheeler's formula gives the ratio W/h: dividing the
    // synthesised width by the same 100 makes the two comparable. The 1.5 percent tolerance scales
    // with the width, so wide and narrow cases are held equally tightly.
    MicrostripSynthesis s = synth_microstrip_width(c[0], 100.0, c[1]);
    EXPECT_NEAR(s.z0_ohm, c[0], 1e-9);
    EXPECT_NEAR(s.w_um / 100.0, wheeler_width_over_h(c[0], c[1]), 0.015 * s.w_um / 100.0);
  }
}

// The expected widths put the search bracket at 0.01 h to 100 h, which is 2 µm to 20000 µm for h =
// 200. A target out of reach gives the nearer end with the impedance of that width, so a caller
// must compare z0_ohm with what it asked for to notice the miss.
TEST(Microstrip, SynthesisOutsideTheBracketStopsAtItsEnds) {
  MicrostripSynthesis high = synth_microstrip_width(1e4, 200, 4.4);
  EXPECT_NEAR(high.w_um, 2.0, 1e-9);
  EXPECT_LT(high.z0_ohm, 1e4);
  MicrostripSynthesis low = synth_microstrip_width(0.1, 200, 4.4);
  EXPECT_NEAR(low.w_um, 20000.0, 1e-6);
  EXPECT_GT(low.z0_ohm, 0.1);
}

TEST(Microstrip, AnalysisWorkedExample) {
  // The figures hang together: 0.01301 dB/mm over 10 mm gives the −0.1301 dB of S21. The delay is
  // √3.3285/c, about 6.086 ps/mm, so 10 mm takes 60.86 ps, which at 2.4 GHz is 0.1461 of a turn,
  // or −52.58°.
  MicrostripResult r = analyze_microstrip(380, 200, 4.4, 0.02, 10, 2.4e9);
  EXPECT_NEAR(r.z0_ohm, 50.42, 0.005);
  EXPECT_NEAR(r.eeff, 3.3285, 0.00005);
  EXPECT_NEAR(r.alpha_db_per_mm, 0.01301, 0.000005);
  EXPECT_NEAR(r.s21_db, -0.1301, 0.00005);
  EXPECT_NEAR(r.phase_deg, -52.58, 0.005);
  EXPECT_EQ(r.w_um, 380.0);
  EXPECT_EQ(r.h_um, 200.0);
  // Delay and wavelength are one quantity seen two ways: λg · f = 1 / delay.
  EXPECT_NEAR(r.lambda_g_mm * 1e-3 * 2.4e9, 1.0 / (r.tdr_ps_per_mm * 1e-9), 1e-3);
}

TEST(Microstrip, SquareStripTakesTheNarrowFormula) {
  // Equal width and height give u = w/h = 1 exactly, the last value on the narrow side. There the
  // logarithm's argument 8/u + u/4 is 8.25, so the check fails if the boundary case moves to the
  // wide formula.
  auto [z0, eeff] = microstrip_z0(100, 100, 4.4);
  EXPECT_DOUBLE_EQ(z0, 60.0 / std::sqrt(eeff) * std::log(8.0 + 0.25));
  auto [z0_wide, eeff_wide] = microstrip_z0(100.000001, 100, 4.4);
  // Just past u = 1 the wide-strip formula takes over; the two forms meet within a percent.
  EXPECT_NE(z0_wide, z0);
  EXPECT_NEAR(z0_wide, z0, 0.01 * z0);
  EXPECT_NEAR(eeff_wide, eeff, 1e-6);
}

TEST(Microstrip, AirLineHasNoDielectricLoss) {
  // The two runs differ in tan δ alone, and the attenuations are compared exactly: at εr 1 the
  // dielectric term must vanish entirely, not merely be small. What remains is the conductor's
  // loss, hence the check that it is above zero.
  MicrostripResult lossy = analyze_microstrip(300, 200, 1.0, 0.02, 10, 1e9);
  MicrostripResult lossless = analyze_microstrip(300, 200, 1.0, 0.0, 10, 1e9);
  EXPECT_EQ(lossy.eeff, 1.0);
  EXPECT_EQ(lossy.alpha_db_per_mm, lossless.alpha_db_per_mm);
  EXPECT_GT(lossy.alpha_db_per_mm, 0.0);
}

TEST(Microstrip, ZeroFrequencyIsAnalysedAtOneHertz) {
  // The model raises a frequency of 0 to 1 Hz, which keeps the wavelength finite. The answer
  // function refuses 0 before it gets that far, so this floor matters to direct callers of the
  // model.
  MicrostripResult at0 = analyze_microstrip(380, 200, 4.4, 0.02, 10, 0);
  MicrostripResult at1 = analyze_microstrip(380, 200, 4.4, 0.02, 10, 1);
  EXPECT_EQ(at0.alpha_db_per_mm, at1.alpha_db_per_mm);
  EXPECT_EQ(at0.lambda_g_mm, at1.lambda_g_mm);
  EXPECT_EQ(at0.phase_deg, at1.phase_deg);
}

TEST(Microstrip, ZeroWidthModelHasInfiniteLoss) {
  // An infinite loss is the model's expected result here, and s21_db inherits it through the
  // length. The impedance must stay finite all the same, so a zero width may not spoil the other
  // fields.
  MicrostripResult r = analyze_microstrip(0, 200, 4.4, 0.02, 10, 2.4e9);
  EXPECT_TRUE(std::isinf(r.alpha_db_per_mm));
  EXPECT_TRUE(std::isinf(r.s21_db));
  EXPECT_TRUE(std::isfinite(r.z0_ohm));
}

// Every calculator answer refuses a value outside its field's physical range, naming it.
TEST(Microstrip, NonPhysicalArgumentsAreRefused) {
  // Each got is computed while the table is built, so all the calls have run before the loop
  // starts; the loop just compares, and name tells which row failed.
  struct Case {
    const char* name;
    Result<Json> got;
    const char* want;
  };
  const Case cases[] = {
      {"analysis: zero width", microstrip_analyze_answer(0, 200, 4.4, 0.02, 10, 2.4e9),
       "参数错误: `w_um` 须大于 0，收到 0"},
      {"analysis: negative height", microstrip_analyze_answer(380, -200, 4.4, 0.02, 10, 2.4e9),
       "参数错误: `h_um` 须大于 0，收到 -200"},
      {"analysis: permittivity below 1", microstrip_analyze_answer(380, 200, 0.5, 0.02, 10, 2.4e9),
       "参数错误: `er` 须不小于 1，收到 0.5"},
      {"analysis: negative loss tangent",
       microstrip_analyze_answer(380, 200, 4.4, -0.01, 10, 2.4e9),
       "参数错误: `tan_d` 须不小于 0，收到 -0.01"},
      {"analysis: zero length", microstrip_analyze_answer(380, 200, 4.4, 0.02, 0, 2.4e9),
       "参数错误: `length_mm` 须大于 0，收到 0"},
      {"analysis: zero frequency", microstrip_analyze_answer(380, 200, 4.4, 0.02, 10, 0),
       "参数错误: `freq_hz` 须大于 0，收到 0"},
      {"synthesis: negative target", microstrip_synth_answer(-50, 200, 4.4),
       "参数错误: `z0` 须大于 0，收到 -50"},
      {"synthesis: negative height", microstrip_synth_answer(50, -200, 4.4),
       "参数错误: `h_um` 须大于 0，收到 -200"},
      {"synthesis: permittivity below 1", microstrip_synth_answer(50, 200, 0.5),
       "参数错误: `er` 须不小于 1，收到 0.5"},
      {"sweep: zero height", microstrip_sparams_answer(0, 4.4, 0.02, 50, 50, 10),
       "参数错误: `h_um` 须大于 0，收到 0"},
      {"sweep: permittivity below 1", microstrip_sparams_answer(200, 0.9, 0.02, 50, 50, 10),
       "参数错误: `er` 须不小于 1，收到 0.9"},
      {"sweep: negative loss tangent", microstrip_sparams_answer(200, 4.4, -1, 50, 50, 10),
       "参数错误: `tan_d` 须不小于 0，收到 -1"},
      {"sweep: zero target", microstrip_sparams_answer(200, 4.4, 0.02, 0, 50, 10),
       "参数错误: `z0_target` 须大于 0，收到 0"},
      {"sweep: negative port", microstrip_sparams_answer(200, 4.4, 0.02, 50, -50, 10),
       "参数错误: `zl` 须不小于 0，收到 -50"},
      {"sweep: negative length", microstrip_sparams_answer(200, 4.4, 0.02, 50, 50, -10),
       "参数错误: `length_mm` 须大于 0，收到 -10"},
      {"stripline: zero width", stripline_answer(0, 500, 35, 4.4),
       "参数错误: `w_um` 须大于 0，收到 0"},
      {"stripline: negative spacing", stripline_answer(380, -500, 35, 4.4),
       "参数错误: `b_um` 须大于 0，收到 -500"},
      {"stripline: negative thickness", stripline_answer(380, 500, -1, 4.4),
       "参数错误: `t_um` 须不小于 0，收到 -1"},
      {"stripline: zero permittivity", stripline_answer(380, 500, 35, 0),
       "参数错误: `er` 须不小于 1，收到 0"},
      {"stripline: strip as thick as the spacing", stripline_answer(380, 500, 500, 4.4),
       "参数错误: `t_um` 须小于 `b_um`（500），收到 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT rather than EXPECT, because error() is read next and there is no error to read if the
    // value was accepted.
    ASSERT_FALSE(c.got.ok());
    EXPECT_EQ(c.got.error(), c.want);
  }
  // The edges of the ranges are in: εr 1, tan δ 0, a shorted port.
  EXPECT_TRUE(microstrip_analyze_answer(380, 200, 1, 0, 10, 1e9).ok());
  EXPECT_TRUE(microstrip_sparams_answer(200, 4.4, 0, 50, 0, 10).ok());
  EXPECT_TRUE(stripline_answer(380, 500, 35, 1).ok());
}

// Complete elliptic integral of the first kind by the arithmetic-geometric mean.
double ellip_k(double k) {
  // The mean starts from 1 and the complementary modulus k′ = √(1 − k²), since K(k) = π /
  // (2·AGM(1, k′)). For k = 0 both start at 1 and the result is π/2.
  double a = 1, b = std::sqrt(1 - k * k);
  for (int i = 0; i < 60; ++i) {
    // The new a is held aside because b must be formed from the old one. The mean converges
    // quadratically, so 60 rounds are far more than double precision needs and no stopping test is
    // required.
    double an = (a + b) / 2;
    b = std::sqrt(a * b);
    a = an;
  }
  return std::numbers::pi / (2 * a);
}

// Cohn's exact zero-thickness stripline: 30π/√εr · K(k)/K(k′), k = sech(πw/2b), k′ = tanh(πw/2b).
double cohn_exact(double w, double b, double er) {
  // Since sech² + tanh² = 1, the two moduli are complementary, as the formula demands. For w = b,
  // x is π/2 and they are about 0.399 and 0.917.
  double x = std::numbers::pi * w / (2 * b);
  return 30 * std::numbers::pi / std::sqrt(er) * ellip_k(1 / std::cosh(x)) / ellip_k(std::tanh(x));
}

// Cohn's thick strip for wide strips (w/(b − t) ≥ 0.35): parallel-plate plus fringing
// capacitance.
double cohn_thick(double w, double b, double t, double er) {
  // g equals b/(b − t), so w/b·g below is w/(b − t). The thickness must be above zero and below b:
  // at t = 0 the fringing term would multiply 0 by the logarithm of 0. For t 35 and b 500, g is
  // 1.0753 and cf about 0.544, which gives a 1500 µm strip on εr 4.4 about 11.9 Ω.
  double g = 1 / (1 - t / b);
  double cf = (2 * g * std::log(g + 1) - (g - 1) * std::log(g * g - 1)) / std::numbers::pi;
  return 94.15 / std::sqrt(er) / (w / b * g + cf);
}

TEST(Stripline, MatchesCohnAcrossWidths) {
  struct Case {
    double w, b, t, er;
  };
  // From a strip a hundredth of the spacing wide to six times it, thin and thick.
  const Case thin[] = {{5, 500, 1e-4, 4.4},    {50, 500, 1e-4, 4.4},   {380, 500, 1e-4, 4.4},
                       {1500, 500, 1e-4, 4.4}, {3000, 500, 1e-4, 2.2}, {200, 300, 1e-4, 10.2}};
  for (const Case& c : thin) {
    SCOPED_TRACE(c.w);
    // Cohn's exact form has no thickness, so a film of 1e-4 µm stands in for zero in the model
    // under test.
    double z = stripline_z0(c.w, c.b, c.t, c.er);
    EXPECT_NEAR(z, cohn_exact(c.w, c.b, c.er), 0.005 * z);
  }
  // These rows must respect the validity limit of cohn_thick. The tightest is 200 wide in 400
  // spacing with t 20, where w/(b − t) is 0.53, above the 0.35 needed.
  const Case thick[] = {{380, 500, 35, 4.4},
                        {1500, 500, 35, 4.4},
                        {300, 500, 100, 4.4},
                        {1000, 500, 50, 3.0},
                        {200, 400, 20, 10.2}};
  for (const Case& c : thick) {
    SCOPED_TRACE(c.w);
    double z = stripline_z0(c.w, c.b, c.t, c.er);
    EXPECT_GT(z, 0.0);
    EXPECT_NEAR(z, cohn_thick(c.w, c.b, c.t, c.er), 0.01 * z);
  }
  // The fault this catches: w 1500, b 500 answered a negative impedance.
  Json a = *stripline_answer(1500, 500, 35, 4.4);
  EXPECT_NEAR(a["z0_ohm"].get<double>(), cohn_thick(1500, 500, 35, 4.4), 0.1);
  // A thicker strip has the lower impedance.
  EXPECT_LT(stripline_z0(380, 500, 100, 4.4), stripline_z0(380, 500, 10, 4.4));
}

// Independent two-port: the chain matrix of a line of impedance z0 and propagation γl between
// ports of zl, converted to S-parameters.
void direct_line(double z0, double zl, double nepers, double theta, std::complex<double>& s11,
                 std::complex<double>& s21) {
  using C = std::complex<double>;
  C gl(nepers, theta);
  // The determinant ad − bc is cosh² − sinh² = 1, which is why S21 below reduces to 2/delta. With
  // zl equal to z0, S11 is 0 and S21 is e^(−γl). The port zl must not be zero, as b is divided by
  // it.
  C a = std::cosh(gl), b = z0 * std::sinh(gl), c = std::sinh(gl) / z0, d = std::cosh(gl);
  C delta = a + b / zl + c * zl + d;
  s11 = (a + b / zl - c * zl - d) / delta;
  s21 = 2.0 / delta;
}

TEST(MicrostripSweep, MatchesLineChainMatrix) {
  struct Case {
    const char* name;
    double h, er, tan_d, z0_target, zl, length_mm;
  };
  const Case cases[] = {
      {"matched-ish FR-4", 200, 4.4, 0.02, 50, 50, 10},
      {"75 ohm ports", 200, 4.4, 0.02, 50, 75, 25},
      {"low impedance line", 500, 10.2, 0.001, 20, 50, 5},
      {"lossless dielectric", 100, 3.0, 0.0, 90, 30, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MicrostripSweep s = microstrip_sweep(c.h, c.er, c.tan_d, c.z0_target, c.zl, c.length_mm);
    ASSERT_EQ(s.points.size(), 81u);
    EXPECT_EQ(s.points.front().f, 1e8);
    EXPECT_EQ(s.points.back().f, 1e10);
    double len = c.length_mm * 1e-3;
    // Converts dB/mm to nepers over the whole length: ×1000 gives dB/m, ×ln(10)/20 nepers per
    // metre. For example 0.01 dB/mm over 10 mm is 0.1 dB, or 0.0115 Np. It sits outside the loop
    // because the sweep holds one loss figure for all its frequencies; only the phase follows f.
    double nepers = s.tl.alpha_db_per_mm * 1000 * std::log(10.0) / 20.0 * len;
    for (const SParamPoint& p : s.points) {
      double theta = 2 * std::numbers::pi * p.f * std::sqrt(s.line.eeff) / 299792458.0 * len;
      std::complex<double> s11, s21;
      direct_line(s.line.z0_ohm, c.zl, nepers, theta, s11, s21);
      EXPECT_NEAR(p.s11.re, s11.real(), 1e-9);
      EXPECT_NEAR(p.s11.im, s11.imag(), 1e-9);
      EXPECT_NEAR(p.s21.re, s21.real(), 1e-9);
      EXPECT_NEAR(p.s21.im, s21.imag(), 1e-9);
    }
  }
}

// S11 is the reflection the port sees: a quarter-wave 20 Ω line turns a 50 Ω port into
// Z0²/zl = 8 Ω, so S11 is near (8 − 50)/(8 + 50), on the low-impedance side.
TEST(MicrostripSweep, QuarterWaveLineReflectsOnTheLowImpedanceSide) {
  MicrostripSynthesis line = synth_microstrip_width(20, 500, 10.2);
  // A quarter of the guided wavelength at 1 GHz, in millimetres. The line is synthesised
  // beforehand because this length depends on its eeff, and the sweep arrives at the same line
  // from the same height, εr and target.
  double quarter_mm = 299792458.0 / (4 * 1e9 * std::sqrt(line.eeff)) * 1e3;
  MicrostripSweep s = microstrip_sweep(500, 10.2, 0.0, 20, 50, quarter_mm);
  // The sweep is logarithmic with 40 steps to a decade, so index 40 is 1e8 · 10 = 1 GHz, the
  // frequency the length was cut for.
  const SParamPoint& p = s.points[40];
  double zin = line.z0_ohm * line.z0_ohm / 50.0;
  // About −0.724. The margin of 0.01 leaves room for the conductor loss, which remains although
  // tan δ is 0.
  EXPECT_NEAR(p.s11.re, (zin - 50) / (zin + 50), 0.01);
  EXPECT_NEAR(p.s11.im, 0.0, 0.01);
}

TEST(MicrostripSweep, MatchedLineAgreesWithItsAnalysis) {
  MicrostripSweep s = microstrip_sweep(200, 4.4, 0.02, 50, 50, 10);
  for (const SParamPoint& p : s.points) EXPECT_LT(magnitude(p.s11), 1e-9);
  const SParamPoint& at1g = s.points[40];
  // The analysis in s.tl is made at 1 GHz, so the comparisons below mean something at that point
  // alone.
  ASSERT_EQ(at1g.f, 1e9);
  EXPECT_NEAR(20 * std::log10(magnitude(at1g.s21)), s.tl.s21_db, 1e-9);
  double angle = std::atan2(at1g.s21.im, at1g.s21.re) * 180 / std::numbers::pi;
  // Angles are compared modulo a full turn, because atan2 answers within ±180°: 170° and −190°
  // would count as equal.
  EXPECT_NEAR(std::remainder(angle - s.tl.phase_deg, 360.0), 0.0, 1e-6);
  // The conductor alone still loses a little.
  MicrostripSweep no_tan = microstrip_sweep(200, 4.4, 0.0, 50, 50, 10);
  EXPECT_LT(magnitude(no_tan.points[40].s21), 1.0);
}

TEST(MicrostripSweep, DegenerateLinesAndPorts) {
  // With no length the chain matrix is the identity and the two ports are joined directly, so
  // nothing reflects even though 75 Ω ports do not match the 50 Ω line.
  MicrostripSweep zero_len = microstrip_sweep(200, 4.4, 0.02, 50, 75, 0);
  for (const SParamPoint& p : zero_len.points) {
    EXPECT_NEAR(magnitude(p.s11), 0.0, 1e-15);
    EXPECT_NEAR(p.s21.re, 1.0, 1e-15);
    EXPECT_NEAR(p.s21.im, 0.0, 1e-15);
  }
  MicrostripSweep shorted = microstrip_sweep(200, 4.4, 0.02, 50, 0, 10);
  for (const SParamPoint& p : shorted.points) EXPECT_EQ(magnitude(p.s21), 0.0);

  // A port of exactly −Z0 makes zl + z0 zero, the divisor of the reflection coefficient. The
  // synthesised impedance is used since it may differ from 50 in its last bits, and the model is
  // expected to hand back a non-finite value.
  double z0 = synth_microstrip_width(50, 200, 4.4).z0_ohm;
  MicrostripSweep minus_z0 = microstrip_sweep(200, 4.4, 0.02, 50, -z0, 10);
  EXPECT_FALSE(std::isfinite(minus_z0.points[10].s11.re));
}

TEST(MicrostripSweep, AnswerShape) {
  Json a = *microstrip_sparams_answer(200, 4.4, 0.02, 50, 50, 10);
  EXPECT_EQ(a["sparams"].size(), 81u);
  EXPECT_NEAR(a["z0_ohm"].get<double>(), 50.0, 1e-9);
  EXPECT_EQ(a["w_um"], a["tl"]["w_um"]);
  EXPECT_EQ(a["tl"]["h_um"], 200.0);
  // Exact equality with a separate analysis at 1 GHz shows that the answer's width is unrounded:
  // feeding it back must reproduce every field of tl.
  EXPECT_EQ(a["tl"], (*microstrip_analyze_answer(a["w_um"].get<double>(), 200, 4.4, 0.02, 10,
                                                 1e9))["result"]);
}

}  // namespace
}  // namespace vt::rf
