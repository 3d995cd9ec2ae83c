// Spiral inductor: the RF page's default inductor, the floors, the pi-model S-parameters against
// an independent Y-matrix computation, the SPICE text and the InductorSpec decoder's texts.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "eda/rf/inductor.h"
#include "eda/rf/rf_json.h"

namespace vt::rf {
namespace {

// Checks the chain from an InductorSpec through compute_inductor to an InductorResult, and from
// there to the SPICE text and the S-parameter sweep. compute_inductor raises out-of-range geometry
// and frequency to floors, whereas inductor_answer decodes JSON and refuses such specs with a
// text, so the two are tested separately. Most expected numbers start from this spec, whose
// members are in the order dout_um, width_um, spacing_um, turns, freq_hz, rsheet_ohm_sq; changing
// any of them invalidates the worked values and the exact model text.
InductorSpec default_spec() { return {200, 10, 4, 3.5, 2.4e9, 0.008}; }

TEST(Inductor, DefaultSpecMatchesWorkedExample) {
  InductorResult r = compute_inductor(default_spec());
  // The inner diameter is 200 − 2·3.5·10 − 2·2.5·4 = 110, and the length is four sides per turn at
  // the mean diameter: 4·3.5·155 = 2170.
  EXPECT_DOUBLE_EQ(r.din_um, 110.0);
  EXPECT_DOUBLE_EQ(r.length_um, 2170.0);
  EXPECT_DOUBLE_EQ(r.area_um2, 40000.0);
  EXPECT_NEAR(r.c_f, 1.234e-12, 1e-24);
  // With mean diameter 155 µm and ρ = 90/310, L = 2.9405e-6·3.5²·155e-6/(1 + 2.75·ρ) = 3.1046 nH.
  EXPECT_NEAR(r.l_h, 3.1046e-9, 0.00005e-9);
  // The DC value is 0.008·2170/10 = 1.736 Ω, and the rise with frequency multiplies it by √(1 +
  // 2.4/2) = 1.4832.
  EXPECT_NEAR(r.r_ohm, 2.5749, 0.00005);
  EXPECT_NEAR(r.srf_hz, 2.5713e9, 0.00005e9);
  // Q = (ωL/R)·(1 − (f/SRF)²): 18.18 times 0.1288 gives 2.342. The operating point is so close to
  // resonance that Q is far below its peak.
  EXPECT_NEAR(r.q, 2.342, 0.0005);
  EXPECT_NEAR(r.q_peak, 8.4925, 0.00005);
  // Scan point k = 314.
  EXPECT_NEAR(r.q_peak_freq_hz, 1.3804e9, 0.00005e9);
}

TEST(Inductor, ModelTextOfDefaultSpec) {
  InductorResult r = compute_inductor(default_spec());
  // The text is compared whole, so digits and spacing count too. Values carry six decimals and an
  // unpadded exponent, and the 1.234 pF total is split into two equal shunt capacitors of 0.617
  // pF.
  EXPECT_EQ(inductor_model(r),
            "* 片上螺旋电感模型（Veltrane 提取）\n"
            ".subckt ind_ic p1 p2\n"
            "L1 p1 nmid 3.104633e-9\n"
            "R1 nmid p2 2.574904e0\n"
            "C1 p1 0 6.170000e-13\n"
            "C2 p2 0 6.170000e-13\n"
            ".ends ind_ic\n"
            "* L=3.105 nH  Q=2.34  SRF=2.571 GHz\n");
}

TEST(Inductor, ModelTextWritesZeroAndNonFiniteValues) {
  InductorResult r;
  // The fields are set by hand so that the formatter sees zero, NaN and infinity without depending
  // on what compute_inductor can produce.
  r.l_h = 1.5e-9;
  r.r_ohm = 0.0;
  r.c_f = 0.0;
  r.q = NAN;
  r.srf_hz = INFINITY;
  std::string m = inductor_model(r);
  EXPECT_NE(m.find("L1 p1 nmid 1.500000e-9\n"), std::string::npos) << m;
  EXPECT_NE(m.find("R1 nmid p2 0.000000e0\n"), std::string::npos) << m;
  EXPECT_NE(m.find("* L=1.500 nH  Q=NaN  SRF=inf GHz\n"), std::string::npos) << m;
}

TEST(Inductor, AboveResonanceHasNoQ) {
  InductorSpec s = default_spec();
  s.freq_hz = 5e9;
  InductorResult r = compute_inductor(s);
  InductorResult base = compute_inductor(default_spec());
  // 5 GHz is above the 2.571 GHz resonance, where 1 − (f/SRF)² turns negative; Q is then reported
  // as 0, not as a negative number.
  EXPECT_EQ(r.q, 0.0);
  EXPECT_NEAR(r.r_ohm, 3.2478, 0.00005);
  // The peak comes from its own frequency scan, so it must not move with the operating frequency,
  // unlike r_ohm.
  EXPECT_EQ(r.q_peak, base.q_peak);
  EXPECT_EQ(r.q_peak_freq_hz, base.q_peak_freq_hz);
}

TEST(Inductor, FloorsOfGeometryAndFrequency) {
  struct Case {
    const char* name;
    InductorSpec spec;
    InductorSpec same_as;  // the InductorSpec the floors turn it into
  };
  const Case cases[] = {
      {"zero turns", {200, 10, 4, 0, 2.4e9, 0.008}, {200, 10, 4, 0.5, 2.4e9, 0.008}},
      {"negative turns", {200, 10, 4, -3, 2.4e9, 0.008}, {200, 10, 4, 0.5, 2.4e9, 0.008}},
      {"zero outer diameter", {0, 1, 1, 1, 1e9, 0.01}, {1, 1, 1, 1, 1e9, 0.01}},
      {"zero frequency", {200, 10, 4, 3.5, 0, 0.008}, {200, 10, 4, 3.5, 1, 0.008}},
      {"negative frequency", {200, 10, 4, 3.5, -5, 0.008}, {200, 10, 4, 3.5, 1, 0.008}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InductorResult got = compute_inductor(c.spec);
    InductorResult want = compute_inductor(c.same_as);
    // Exact equality is right here: once the floors apply, both calls compute from identical
    // inputs.
    EXPECT_EQ(got.l_h, want.l_h);
    EXPECT_EQ(got.r_ohm, want.r_ohm);
    EXPECT_EQ(got.q, want.q);
    EXPECT_EQ(got.din_um, want.din_um);
    EXPECT_EQ(got.area_um2, want.area_um2);
  }
  // Half a turn: d_in = d_out − w + s before its floor.
  EXPECT_DOUBLE_EQ(compute_inductor({200, 10, 4, 0, 1e9, 0.01}).din_um, 194.0);
}

TEST(Inductor, InnerDiameterFloorMayExceedOuter) {
  InductorResult r = compute_inductor({5, 10, 4, 3.5, 2.4e9, 0.008});
  // The formula gives 5 − 70 − 20 = −85, which is raised to 10. The area still comes from the
  // outer diameter, 5² = 25.
  EXPECT_EQ(r.din_um, 10.0);
  EXPECT_EQ(r.area_um2, 25.0);
  // ρ = |(5 − 10)/(5 + 10)| = 1/3, d_avg = 7.5.
  EXPECT_NEAR(r.l_h, 2.9405307237600463e-6 * 3.5 * 3.5 * 7.5e-6 / (1 + 2.75 / 3.0), 1e-24);
  // A spiral whose turns overfill the square also gets the floor.
  EXPECT_EQ(compute_inductor({100, 20, 5, 5, 1e9, 0.01}).din_um, 10.0);
}

TEST(Inductor, ZeroWidthFloorsOnlyTheResistance) {
  InductorResult r = compute_inductor({200, 0, 4, 3.5, 2e9, 0.01});
  // The inner diameter uses the width as given: 200 − 0 − 2·2.5·4.
  EXPECT_DOUBLE_EQ(r.din_um, 180.0);
  // The length is 4·3.5·190 = 2660 µm, and the resistance divides by a width of 0.1 µm in place of
  // 0, giving 266 Ω at DC. At 2 GHz the frequency factor is √(1 + 1) = √2.
  double r_dc = 0.01 * r.length_um / 0.1;
  EXPECT_NEAR(r.r_ohm, r_dc * std::sqrt(2.0), 1e-9 * r_dc);
}

TEST(Inductor, ZeroSheetResistanceGivesInfinitePeak) {
  auto answer = inductor_answer({{"dout_um", 200},
                                 {"width_um", 10},
                                 {"spacing_um", 4},
                                 {"turns", 3.5},
                                 {"freq_hz", 2.4e9},
                                 {"rsheet_ohm_sq", 0}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  const Json& r = (*answer)["result"];
  EXPECT_EQ(r["r_ohm"], 0.0);
  EXPECT_EQ(r["q"], 0.0);
  // With no resistance the peak is infinite, which the JSON answer carries as null. The peak
  // frequency is then 1 MHz, the first point of the scan.
  EXPECT_TRUE(r["q_peak"].is_null());
  EXPECT_EQ(r["q_peak_freq_hz"], 1e6);
}

TEST(Inductor, NegativeSheetResistanceFindsNoPeak) {
  InductorResult r = compute_inductor({200, 10, 4, 3.5, 2.4e9, -0.008});
  EXPECT_LT(r.r_ohm, 0.0);
  EXPECT_EQ(r.q, 0.0);
  // A peak frequency of 0 goes with a peak of 0 when the scan finds no positive Q.
  EXPECT_EQ(r.q_peak, 0.0);
  EXPECT_EQ(r.q_peak_freq_hz, 0.0);
}

// Independent two-port: Y matrix of the pi network, S = (I − z0·Y)(I + z0·Y)⁻¹.
void direct_pi_sparams(double f, const InductorResult& r, std::complex<double>& s11,
                       std::complex<double>& s21) {
  using C = std::complex<double>;
  const double w = 2 * std::numbers::pi * f;
  // The series branch is R + jωL, and half of the capacitance sits at each port. Multiplying by 50
  // normalises the admittances to the port impedance, so the identity matrix can be used directly
  // below.
  C ys = 1.0 / C(r.r_ohm, w * r.l_h);
  C yp = C(0, w * r.c_f / 2);
  C y11 = (yp + ys) * 50.0, y12 = -ys * 50.0;
  // Symmetric 2x2: (I + Y)⁻¹ = [[1+y11, −y12], [−y12, 1+y11]] / det.
  C det = (1.0 + y11) * (1.0 + y11) - y12 * y12;
  C i11 = (1.0 + y11) / det, i12 = -y12 / det;
  // The network is symmetric and reciprocal, so y22 = y11 and y21 = y12. One column of the inverse
  // is enough for both S11 and S21.
  s11 = (1.0 - y11) * i11 + (-y12) * i12;
  s21 = (-y12) * i11 + (1.0 - y11) * i12;
}

TEST(Inductor, PiModelSParamsMatchDirectTwoPort) {
  const InductorSpec specs[] = {
      default_spec(), {300, 8, 2, 5.25, 1e9, 0.02}, {80, 4, 4, 1, 5e9, 0.05}};
  for (const InductorSpec& spec : specs) {
    InductorResult r = compute_inductor(spec);
    std::vector<SParamPoint> sp = inductor_sparams(r);
    ASSERT_EQ(sp.size(), 60u);
    EXPECT_EQ(sp.front().f, 1e8);
    // The sweep is 1e8·10^(k/30) for k = 0 … 59, ending near 9.26 GHz, and does not depend on the
    // operating frequency in the spec.
    EXPECT_NEAR(sp.back().f, 1e8 * std::pow(10.0, 59.0 / 30.0), 1.0);
    for (const SParamPoint& p : sp) {
      std::complex<double> s11, s21;
      // One r_ohm, computed at the operating frequency, is used across the sweep; the pi model
      // does not vary its resistance from point to point.
      direct_pi_sparams(p.f, r, s11, s21);
      SCOPED_TRACE(p.f);
      EXPECT_NEAR(p.s11.re, s11.real(), 1e-12);
      EXPECT_NEAR(p.s11.im, s11.imag(), 1e-12);
      EXPECT_NEAR(p.s21.re, s21.real(), 1e-12);
      EXPECT_NEAR(p.s21.im, s21.imag(), 1e-12);
      // A passive network: no more power out than in.
      EXPECT_LE(norm_sq(p.s11) + norm_sq(p.s21), 1.0 + 1e-12);
    }
  }
}

TEST(Inductor, AnswerShape) {
  // The array form is positional, so its numbers must follow the member order of InductorSpec.
  auto answer = inductor_answer(Json::array({200, 10, 4, 3.5, 2.4e9, 0.008}));
  ASSERT_TRUE(answer.ok()) << answer.error();
  const Json& a = *answer;
  EXPECT_EQ(a["ok"], true);
  ASSERT_EQ(a["sparams"].size(), 60u);
  ASSERT_EQ(a["freqs"].size(), 60u);
  for (std::size_t i = 0; i < 60; ++i) EXPECT_EQ(a["freqs"][i], a["sparams"][i]["f"]);
  EXPECT_EQ(a["sparams"][0]["f"], 1e8);
  EXPECT_EQ(a["sparams"][0]["s11"].size(), 2u);
  std::vector<std::string> keys;
  for (auto it = a["result"].begin(); it != a["result"].end(); ++it) keys.push_back(it.key());
  // The whole key list is compared, so adding, dropping or renaming a result member fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"area_um2", "c_f", "din_um", "l_h", "length_um", "q",
                                            "q_peak", "q_peak_freq_hz", "r_ohm", "srf_hz"}));
  EXPECT_EQ(a["model"], inductor_model(compute_inductor(default_spec())));

  auto object_form = inductor_answer({{"dout_um", 200},
                                      {"width_um", 10},
                                      {"spacing_um", 4},
                                      {"turns", 3.5},
                                      {"freq_hz", 2.4e9},
                                      {"rsheet_ohm_sq", 0.008},
                                      {"layer", "M8"}});
  ASSERT_TRUE(object_form.ok()) << object_form.error();
  // Equality with the array answer shows both that the two forms decode alike and that the extra
  // member layer is ignored.
  EXPECT_EQ(*object_form, a);
}

TEST(Inductor, SpecDecoderTexts) {
  struct Case {
    const char* name;
    Json spec;
    const char* want;
  };
  // An array must hold exactly six elements, with different texts for too few and too many. For
  // objects, a member of the wrong type is reported ahead of a missing one, and missing ones in
  // order, so an empty object names dout_um.
  const Case cases[] = {
      {"short array", Json::array({200, 10, 4}),
       "参数错误: invalid length 3, expected struct InductorSpec with 6 elements"},
      {"five numbers", Json::array({200, 10, 4, 3.5, 2.4e9}),
       "参数错误: invalid length 5, expected struct InductorSpec with 6 elements"},
      {"long array", Json::array({200, 10, 4, 3.5, 2.4e9, 0.008, 1}),
       "参数错误: invalid length 7, expected fewer elements in array"},
      {"no turns",
       {{"dout_um", 200},
        {"width_um", 10},
        {"spacing_um", 4},
        {"freq_hz", 1e9},
        {"rsheet_ohm_sq", 0.01}},
       "参数错误: missing field `turns`"},
      {"empty object", Json::object(), "参数错误: missing field `dout_um`"},
      {"null", nullptr, "参数错误: invalid type: null, expected struct InductorSpec"},
      {"integer", 5, "参数错误: invalid type: integer `5`, expected struct InductorSpec"},
      {"text member", {{"dout_um", "200"}}, "参数错误: invalid type: string \"200\", expected f64"},
      // A type error is found while reading, before any absent member is reported.
      {"bad member beside absent ones",
       {{"turns", true}},
       "参数错误: invalid type: boolean `true`, expected f64"},
      {"bad element", Json::array({200, nullptr, 4, 3.5, 2.4e9, 0.008}),
       "参数错误: invalid type: null, expected f64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = inductor_answer(c.spec);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
}

// Member names match exactly: a near miss is skipped, and the real member is then missing.
TEST(Inductor, SpecMemberNamesMatchExactly) {
  const char* near_misses[] = {"Turns", "turns ", "TURNS"};
  for (const char* name : near_misses) {
    SCOPED_TRACE(name);
    Json spec = {{"dout_um", 200}, {"width_um", 10}, {"spacing_um", 4},
                 {name, 3.5},      {"freq_hz", 1e9}, {"rsheet_ohm_sq", 0.01}};
    auto got = inductor_answer(spec);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "参数错误: missing field `turns`");
  }
}

TEST(Inductor, NonPhysicalSpecsAreRefused) {
  struct Case {
    const char* name;
    InductorSpec spec;
    const char* want;
  };
  const Case cases[] = {
      {"negative outer diameter",
       {-200, 10, 4, 3.5, 2.4e9, 0.008},
       "参数错误: `dout_um` 须大于 0，收到 -200"},
      {"zero width", {200, 0, 4, 3.5, 2.4e9, 0.008}, "参数错误: `width_um` 须大于 0，收到 0"},
      {"negative spacing",
       {200, 10, -4, 3.5, 2.4e9, 0.008},
       "参数错误: `spacing_um` 须不小于 0，收到 -4"},
      {"zero turns", {200, 10, 4, 0, 2.4e9, 0.008}, "参数错误: `turns` 须大于 0，收到 0"},
      {"zero frequency", {200, 10, 4, 3.5, 0, 0.008}, "参数错误: `freq_hz` 须大于 0，收到 0"},
      // 200 − 2·3.5·25 − 2·2.5·5 = 0: the turns fill the square.
      {"turns fill the square",
       {200, 25, 5, 3.5, 2.4e9, 0.008},
       "参数错误: `din_um`（dout_um − 2·turns·width_um − 2·(turns − 1)·spacing_um）须大于 0，收到 "
       "0"},
      {"turns overfill the square",
       {5, 10, 4, 3.5, 2.4e9, 0.008},
       "参数错误: `din_um`（dout_um − 2·turns·width_um − 2·(turns − 1)·spacing_um）须大于 0，收到 "
       "-85"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InductorSpec& v = c.spec;
    // The spec is sent as JSON so that it passes through the decoder and the range check; calling
    // compute_inductor would apply the floors and refuse nothing.
    auto got = inductor_answer(
        Json::array({v.dout_um, v.width_um, v.spacing_um, v.turns, v.freq_hz, v.rsheet_ohm_sq}));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.want);
  }
  // In range: zero spacing, a quarter turn (modelled as half a turn), an opening of 1.5 µm
  // (modelled as 10 µm).
  const InductorSpec fine[] = {{200, 10, 0, 3.5, 2.4e9, 0.008},
                               {200, 10, 4, 0.25, 1e9, 0.008},
                               {200, 25.5, 4, 3.5, 1e9, 0.01}};
  // The range check looks at the raw values before any floor: the last spec leaves 200 − 178.5 −
  // 20 = 1.5 µm, which is positive and so accepted.
  for (const InductorSpec& v : fine) {
    EXPECT_TRUE(check_inductor_spec(v).ok()) << v.dout_um << " " << v.width_um << " " << v.turns;
  }
}

}  // namespace
}  // namespace vt::rf
