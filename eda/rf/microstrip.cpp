#include "eda/rf/microstrip.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace vt::rf {

namespace {

constexpr double kC = 299792458.0;
constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kSigmaCopper = 5.8e7;
constexpr double kPi = std::numbers::pi;
const double kNeperToDb = 20.0 / std::log(10.0);

}  // namespace

std::pair<double, double> microstrip_z0(double w, double h, double er) {
  // fmax also turns a ratio that is not a number into the floor.
  double u = std::fmax(w / h, 1e-6);
  double eeff = (er + 1.0) / 2.0 + (er - 1.0) / 2.0 * std::pow(1.0 + 12.0 / u, -0.5);
  double z0;
  if (u > 1.0) {
    z0 = 376.99111843077515 / (std::sqrt(eeff) * (u + 1.393 + 0.667 * std::log(u + 1.444)));
  } else {
    z0 = 60.0 / std::sqrt(eeff) * std::log(8.0 / u + u / 4.0);
  }
  return {z0, eeff};
}

MicrostripSynthesis synth_microstrip_width(double z0_target, double h, double er) {
  double lo = kSynthMinRatio * h;
  double hi = kSynthMaxRatio * h;
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2.0;
    // Z0 falls as the strip widens: too high means too narrow. NaN moves hi.
    if (microstrip_z0(mid, h, er).first > z0_target) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  double w = (lo + hi) / 2.0;
  auto [z0, eeff] = microstrip_z0(w, h, er);
  return {w, z0, eeff};
}

std::pair<double, double> synthesis_reach(double er) {
  return {microstrip_z0(kSynthMaxRatio, 1.0, er).first,
          microstrip_z0(kSynthMinRatio, 1.0, er).first};
}

MicrostripResult analyze_microstrip(double w_um, double h_um, double er, double tan_d,
                                    double length_mm, double freq_hz) {
  MicrostripResult r;
  auto [z0, eeff] = microstrip_z0(w_um, h_um, er);
  double f = std::fmax(freq_hz, 1.0);
  double rs = std::sqrt(kPi * f * kMu0 / kSigmaCopper);
  double alpha_c = rs / (w_um * 1e-6 * z0);
  double lambda0 = kC / f;
  double sqrt_eeff = std::sqrt(eeff);
  double alpha_d =
      (eeff - 1.0) * (er * kPi / sqrt_eeff) / std::fmax(er - 1.0, 1e-6) * tan_d / lambda0;
  double alpha = alpha_d + alpha_c;
  double len_m = length_mm * 0.001;
  r.z0_ohm = z0;
  r.eeff = eeff;
  r.w_um = w_um;
  r.h_um = h_um;
  r.alpha_db_per_mm = alpha * kNeperToDb * 0.001;
  r.tdr_ps_per_mm = sqrt_eeff / kC * 0.001 * 1e12;
  r.lambda_g_mm = (kC / f) / sqrt_eeff * 1000.0;
  r.s21_db = -alpha * len_m * kNeperToDb;
  r.phase_deg = -(2.0 * kPi * f * sqrt_eeff / kC) * len_m * 180.0 / kPi;
  return r;
}

double stripline_z0(double w_um, double b_um, double t_um, double er) {
  // The thickness widens the strip by Δw; the zero-thickness formula of the widened strip
  // follows, ln(1 + …) of a positive argument, so no width makes it negative.
  double x = t_um / b_um;
  double dw = 0.0;  // Δw / (b − t); x·ln x → 0, so a strip of no thickness is not widened
  if (x > 0.0) {
    double m = 2.0 / (1.0 + 2.0 / 3.0 * x / (1.0 - x));
    double ratio = w_um / b_um + 1.1 * x;
    double arg = std::pow(x / (2.0 - x), 2.0) + std::pow(0.0796 * x / ratio, m);
    // A very thin strip underflows the sum; x² then comes out of it as 2·ln x.
    double log_arg =
        arg >= std::numeric_limits<double>::min()
            ? std::log(arg)
            : 2.0 * std::log(x) + std::log(1.0 / ((2.0 - x) * (2.0 - x)) +
                                           std::pow(0.0796 / ratio, m) * std::pow(x, m - 2.0));
    dw = x / (kPi * (1.0 - x)) * (1.0 - 0.5 * log_arg);
  }
  double wr = w_um / (b_um - t_um) + dw;  // w' / (b − t)
  double a = 8.0 / (kPi * wr);
  double y = 4.0 / (kPi * wr) * (a + std::sqrt(a * a + 6.27));
  // log1p keeps a very wide strip's small impedance from rounding to 0.
  return 30.0 / std::sqrt(er) * (y < 1e-4 ? std::log1p(y) : std::log(1.0 + y));
}

MicrostripSweep microstrip_sweep(double h_um, double er, double tan_d, double z0_target, double zl,
                                 double length_mm) {
  MicrostripSweep out;
  out.line = synth_microstrip_width(z0_target, h_um, er);
  const double z0 = out.line.z0_ohm;
  out.tl = analyze_microstrip(out.line.w_um, h_um, er, tan_d, length_mm, 1e9);
  double len_m = length_mm * 0.001;
  double t = out.tl.alpha_db_per_mm * 1000.0 / kNeperToDb * len_m;  // nepers over the line
  // Reflection of the line as seen from a port, so that S11 is what the port sees looking in
  // (a low-impedance quarter-wave line then reads on the low-impedance side of the chart).
  double gamma = (z0 - zl) / (z0 + zl);
  double gamma2 = gamma * gamma;
  double sqrt_eeff = std::sqrt(out.line.eeff);
  out.points.reserve(kMicrostripSweepPoints);
  for (int i = 0; i < kMicrostripSweepPoints; ++i) {
    double f = 1e8 * std::pow(10.0, i / 40.0);
    double theta = 2.0 * kPi * f * sqrt_eeff / kC * len_m;
    // The wave there and back, then the multiple reflections between the two mismatches.
    Cx p = std::exp(-2.0 * t) * unit_phasor(-2.0 * theta);
    Cx d = Cx{1.0, 0.0} - gamma2 * p;
    Cx inv = reciprocal(d);
    SParamPoint pt;
    pt.f = f;
    pt.s11 = (gamma * (Cx{1.0, 0.0} - p)) * inv;
    pt.s21 = ((1.0 - gamma2) * std::exp(-t) * unit_phasor(-theta)) * inv;
    out.points.push_back(pt);
  }
  return out;
}

}  // namespace vt::rf
