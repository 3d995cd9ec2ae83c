#pragma once
// Square planar spiral inductor: modified-Wheeler inductance, skin-corrected resistance, a
// lumped parasitic capacitance, quality-factor scan, pi-model S-parameters and SPICE text.
// Geometry is in micrometres. check_inductor_spec refuses a non-physical spec; within the
// physical range, the floors below only keep the model's divisions finite.

#include <string>
#include <vector>

#include "base/field_check.h"
#include "base/result.h"
#include "eda/rf/complex.h"

namespace vt::rf {

struct InductorSpec {
  double dout_um = 0.0;        // outer diameter
  double width_um = 0.0;       // trace width
  double spacing_um = 0.0;     // spacing between turns
  double turns = 0.0;          // number of turns, fractions allowed
  double freq_hz = 0.0;        // operating frequency of r_ohm and q
  double rsheet_ohm_sq = 0.0;  // metal sheet resistance
};

struct InductorResult {
  double l_h = 0.0;
  double r_ohm = 0.0;  // at the operating frequency
  double c_f = 0.0;    // total parasitic capacitance (half at each port)
  double q = 0.0;      // at the operating frequency, 0 at or above resonance
  double srf_hz = 0.0;
  double length_um = 0.0;
  double din_um = 0.0;
  double area_um2 = 0.0;
  double q_peak_freq_hz = 0.0;  // 0 when no scan point has Q > 0
  double q_peak = 0.0;          // infinite when the sheet resistance is 0
};

// One two-port point: frequency in Hz, S11 and S21.
struct SParamPoint {
  double f = 0.0;
  Cx s11;
  Cx s21;
};

inline constexpr int kInductorSweepPoints = 60;
inline constexpr int kQScanPoints = 400;

// Where the lumped model still means something and every number it answers is finite:
// lengths up to 100 mm, up to 1000 turns, 1 Hz to 1 THz, a sheet resistance up to 1 MΩ/□.
inline constexpr fields::Span kSpiralLengthSpan{0.0, 1e5};
inline constexpr fields::Span kTurnsSpan{0.0, 1000.0};
inline constexpr fields::Span kInductorFreqSpan{1.0, 1e12};
inline constexpr fields::Span kSheetResistanceSpan{0.0, 1e6};

// Outer diameter, width, turns and frequency above 0, spacing and sheet resistance from 0 on
// (a negative resistance would answer a negative R and an amplifying model), each within its
// span above, and a spiral that leaves an inner opening (dout − 2·n·width − 2·(n − 1)·spacing
// > 0, n the turns floored at 0.5).
Status check_inductor_spec(const InductorSpec& spec);

// The model, without the checks: turns below 0.5, an inner diameter below 10 µm, a width below
// 0.1 µm (in the resistance) and a frequency below 1 Hz are raised to those floors.
InductorResult compute_inductor(const InductorSpec& spec);

// The 60-point sweep, 1e8·10^(k/30) Hz, of the pi model in a 50 Ω system: series r_ohm + jωL
// (the resistance held at its operating-frequency value), shunt jωC/2 at each port.
std::vector<SParamPoint> inductor_sparams(const InductorResult& r);

// Eight-line SPICE sub-circuit `ind_ic p1 p2`, every line ended by a line feed.
std::string inductor_model(const InductorResult& r);

}  // namespace vt::rf
