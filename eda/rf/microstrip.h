#pragma once
// Closed-form transmission lines: Hammerstad microstrip (impedance, effective permittivity,
// width synthesis, loss and delay at one frequency), the symmetric stripline, and the S-parameter
// sweep of a synthesised microstrip between two equal ports.

#include <utility>
#include <vector>

#include "eda/rf/inductor.h"

namespace vt::rf {

struct MicrostripResult {
  double z0_ohm = 0.0;
  double eeff = 0.0;
  double w_um = 0.0;
  double h_um = 0.0;
  double alpha_db_per_mm = 0.0;  // conductor plus dielectric
  double tdr_ps_per_mm = 0.0;
  double lambda_g_mm = 0.0;
  double s21_db = 0.0;
  double phase_deg = 0.0;  // not wrapped
};

struct MicrostripSynthesis {
  double w_um = 0.0;
  double z0_ohm = 0.0;
  double eeff = 0.0;
};

// (Z0 in Ω, εeff) of a strip of width w on height h (same unit). w/h is floored at 1e-6.
std::pair<double, double> microstrip_z0(double w, double h, double er);

// The bracket of the width synthesis, as w/h.
inline constexpr double kSynthMinRatio = 0.01;
inline constexpr double kSynthMaxRatio = 100.0;

// Width for a target impedance by 200 bisections between 0.01·h and 100·h. A target outside
// what that bracket reaches converges to its nearer end; the commands refuse such a target.
MicrostripSynthesis synth_microstrip_width(double z0_target, double h, double er);

// (lowest, highest) impedance the synthesis reaches on a substrate of εr: those of w/h = 100
// and w/h = 0.01.
std::pair<double, double> synthesis_reach(double er);

// Loss, delay, guided wavelength and transmission of length_mm of copper microstrip at freq_hz
// (floored at 1 Hz). tan δ and the length are used as given, also when negative.
MicrostripResult analyze_microstrip(double w_um, double h_um, double er, double tan_d,
                                    double length_mm, double freq_hz);

// Symmetric stripline of width w and thickness t centred between grounds b apart (µm), by
// Wheeler's thick-strip formula, positive for every w > 0 and 0 ≤ t < b; t = 0 answers the
// formula's limit, Wheeler's zero-thickness form, which is within 0.5 % of Cohn's exact value up
// to w/b ≈ 10 and reads up to 1.5 % high for wider strips.
// Unchecked: outside that range the value is not finite or meaningless.
double stripline_z0(double w_um, double b_um, double t_um, double er);

struct MicrostripSweep {
  MicrostripSynthesis line;
  MicrostripResult tl;  // the line analysed at 1 GHz
  std::vector<SParamPoint> points;
};

inline constexpr int kMicrostripSweepPoints = 81;

// Synthesises the line for z0_target, then sweeps it between ports of zl Ω from 100 MHz to
// 10 GHz (40 points per decade). The attenuation is that of 1 GHz at every frequency.
MicrostripSweep microstrip_sweep(double h_um, double er, double tan_d, double z0_target, double zl,
                                 double length_mm);

}  // namespace vt::rf
