#include "eda/rf/inductor.h"

#include <cmath>
#include <numbers>

#include "base/field_check.h"
#include "base/text.h"

namespace vt::rf {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// K1·µ0 of the modified Wheeler formula for a square spiral (K1 = 2.34), in H/m.
constexpr double kWheelerK1Mu0 = 2.9405307237600463e-6;
constexpr double kWheelerK2 = 2.75;
constexpr double kReferenceOhm = 50.0;

// Skin-effect growth of the resistance, a √f law that doubles the loss by 6 GHz.
double r_ac(double r_dc, double f) { return r_dc * std::sqrt(1.0 + f / 2e9); }

double turns_of(const InductorSpec& s) { return std::fmax(s.turns, 0.5); }

double inner_diameter(const InductorSpec& s, double d_out) {
  double n = turns_of(s);
  return d_out - 2.0 * n * s.width_um - 2.0 * (n - 1.0) * s.spacing_um;
}

}  // namespace

Status check_inductor_spec(const InductorSpec& s) {
  VT_CHECK(fields::check(
      {{"dout_um", s.dout_um, fields::kPositive, kSpiralLengthSpan},
       {"width_um", s.width_um, fields::kPositive, kSpiralLengthSpan},
       {"spacing_um", s.spacing_um, fields::kNonNegative, kSpiralLengthSpan},
       {"turns", s.turns, fields::kPositive, kTurnsSpan},
       {"freq_hz", s.freq_hz, fields::kPositive, kInductorFreqSpan},
       {"rsheet_ohm_sq", s.rsheet_ohm_sq, fields::kNonNegative, kSheetResistanceSpan}}));
  double d_in = inner_diameter(s, s.dout_um);
  if (!(d_in > 0.0)) {
    return Err(ErrKind::inductor_inner_diameter, {fields::number_text(d_in)});
  }
  return ok_status();
}

InductorResult compute_inductor(const InductorSpec& s) {
  InductorResult r;
  double n = turns_of(s);
  double d_out = std::fmax(s.dout_um, 1.0);
  // Width and spacing enter unclamped; the floor keeps the inner opening of the model at 10 µm.
  double d_in = std::fmax(inner_diameter(s, d_out), 10.0);
  double d_avg = (d_out + d_in) / 2.0;
  // d_in can exceed d_out after its floor, hence the absolute value.
  double rho = std::fabs((d_out - d_in) / (d_out + d_in));

  r.l_h = kWheelerK1Mu0 * n * n * d_avg * 1e-6 / (kWheelerK2 * rho + 1.0);
  r.length_um = 4.0 * n * d_avg;
  r.din_um = d_in;
  r.area_um2 = d_out * d_out;
  r.c_f = 2e-17 * r.area_um2 + 2e-16 * r.length_um;
  double r_dc = s.rsheet_ohm_sq * r.length_um / std::fmax(s.width_um, 0.1);
  r.srf_hz = 1.0 / (kTwoPi * std::fmax(std::sqrt(r.c_f * r.l_h), 1e-24));

  // The scan does not guard R = 0: the quotient is then infinite and reported as such.
  double best = 0.0;
  double f_best = 0.0;
  for (int k = 0; k < kQScanPoints; ++k) {
    double f = 1e6 * std::pow(10.0, k / 100.0);
    double q = 0.0;
    if (f < r.srf_hz) {
      double ratio = f / r.srf_hz;
      q = kTwoPi * f * r.l_h / r_ac(r_dc, f) * (1.0 - ratio * ratio);
    }
    if (q > best) {  // strict: ties keep the lower frequency, NaN never wins
      best = q;
      f_best = f;
    }
  }
  r.q_peak = best;
  r.q_peak_freq_hz = f_best;

  double f = std::fmax(s.freq_hz, 1.0);
  r.r_ohm = r_ac(r_dc, f);
  double q = r.r_ohm > 1e-9 ? kTwoPi * f * r.l_h / r.r_ohm : 0.0;
  double ratio = f / r.srf_hz;
  q *= 1.0 - ratio * ratio;
  r.q = (q > 0.0 && f < r.srf_hz) ? q : 0.0;
  return r;
}

std::vector<SParamPoint> inductor_sparams(const InductorResult& r) {
  std::vector<SParamPoint> out;
  out.reserve(kInductorSweepPoints);
  for (int k = 0; k < kInductorSweepPoints; ++k) {
    double f = 1e8 * std::pow(10.0, k / 30.0);
    double w = kTwoPi * f;
    Cx z{r.r_ohm, w * r.l_h};
    Cx y{0.0, w * r.c_f / 2.0};
    // Chain matrix of shunt Y, series Z, shunt Y.
    Cx a = Cx{1.0, 0.0} + z * y;
    Cx d = a;
    Cx b = z;
    Cx c = 2.0 * y + y * z * y;
    Cx b_over_z0 = 0.02 * b;  // b / Z0
    Cx c_z0 = kReferenceOhm * c;
    Cx delta = a + b_over_z0 + c_z0 + d;
    Cx inv = reciprocal(delta);
    SParamPoint p;
    p.f = f;
    p.s11 = (a + b_over_z0 - c_z0 - d) * inv;
    p.s21 = Cx{2.0, 0.0} * inv;
    out.push_back(p);
  }
  return out;
}

std::string inductor_model(const InductorResult& r) {
  using text::exp_form;
  using text::fixed_form;
  std::string m;
  m += "* 片上螺旋电感模型（Veltrane 提取）\n";
  m += ".subckt ind_ic p1 p2\n";
  m += "L1 p1 nmid " + exp_form(r.l_h, 6) + "\n";
  m += "R1 nmid p2 " + exp_form(r.r_ohm, 6) + "\n";
  m += "C1 p1 0 " + exp_form(r.c_f / 2.0, 6) + "\n";
  m += "C2 p2 0 " + exp_form(r.c_f / 2.0, 6) + "\n";
  m += ".ends ind_ic\n";
  m += "* L=" + fixed_form(r.l_h * 1e9, 3) + " nH  Q=" + fixed_form(r.q, 2) +
       "  SRF=" + fixed_form(r.srf_hz / 1e9, 3) + " GHz\n";
  return m;
}

}  // namespace vt::rf
