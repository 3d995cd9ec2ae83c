#pragma once
// Lumped LC ladders: Butterworth, Chebyshev and Bessel low-pass (series L first, alternating
// with shunt C) and the Butterworth high-pass (series C first, alternating with shunt L), fed
// from a source of z0 and ended in the load each prototype needs; and their |S21| response.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::rf {

struct FilterComponent {
  // "L" (H) or "C" (F). Odd positions are series elements, even positions shunt elements.
  std::string kind;
  double value = 0.0;
  std::int64_t position = 0;  // 1 is next to the source
};

struct FilterDesign {
  std::string kind;  // "Butterworth", "Chebyshev", "Bessel" or "Butterworth high-pass"
  std::int64_t order = 0;
  double ripple_db = 0.0;  // as sent for Chebyshev, 0 for the others
  double fcut_hz = 0.0;    // as sent
  double z0 = 0.0;         // source resistance, as sent
  double load_ohm = 0.0;   // g(n+1)·z0: z0, except for an even-order Chebyshev ladder
  std::vector<double> g;   // the low-pass prototype g1 … gn, no load value
  std::vector<FilterComponent> components;
};

// [frequency in Hz, |S21| in dB].
struct ResponsePoint {
  double f_hz = 0.0;
  double s21_db = 0.0;
};

inline constexpr std::uint64_t kMaxFilterOrder = 12;
inline constexpr int kFilterResponsePoints = 121;

// The kinds the designer knows, as the page sends them.
inline constexpr std::array<std::string_view, 4> kFilterKinds = {"butterworth", "chebyshev",
                                                                 "bessel", "highpass"};

// A kind of kFilterKinds, ASCII case ignored and blanks trimmed; an empty kind counts as
// butterworth.
bool is_filter_kind(std::string_view kind);

// "chebyshev", "bessel" and "highpass" (ASCII case ignored, blanks trimmed) choose those
// designs; any other kind designs the Butterworth low-pass. Order 0 designs 1, orders above 12
// design 12; a ripple of 0 or less is designed as 0.001 dB and a cut-off below 1 Hz is raised,
// for the values only. The cut-off is the −3 dB frequency, except for Chebyshev, where it is the
// edge of the ripple band.
FilterDesign design_filter(std::string_view kind, std::uint64_t order, double ripple_db,
                           double fcut_hz, double z0);

// Maximally flat delay prototype g1 … gn, scaled so that |S21| is −3 dB at ω = 1 between unit
// terminations; g1 is next to the source.
std::vector<double> bessel_g(std::uint64_t n);

// |S21| at 121 points, fcut·10^(−1.3 … +1.3), by cascading the ladder's chain matrices between
// the source z0 and the design's load.
std::vector<ResponsePoint> filter_response(const FilterDesign& d);

}  // namespace vt::rf
