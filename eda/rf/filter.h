#pragma once
// Lumped low-pass LC ladders from the Butterworth and Chebyshev prototypes: series L first,
// alternating with shunt C, between equal terminations z0; and their |S21| response.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt::rf {

struct FilterComponent {
  std::string kind;  // "L" series inductor (H) or "C" shunt capacitor (F)
  double value = 0.0;
  std::int64_t position = 0;  // 1 is next to the source
};

struct FilterDesign {
  std::string kind;  // "Chebyshev" or "Butterworth"
  std::int64_t order = 0;
  double ripple_db = 0.0;  // as sent for Chebyshev, 0 for Butterworth
  double fcut_hz = 0.0;    // as sent
  double z0 = 0.0;         // as sent
  std::vector<double> g;   // g1 … gn, no load value
  std::vector<FilterComponent> components;
};

// [frequency in Hz, |S21| in dB].
struct ResponsePoint {
  double f_hz = 0.0;
  double s21_db = 0.0;
};

inline constexpr std::uint64_t kMaxFilterOrder = 12;
inline constexpr int kFilterResponsePoints = 121;

// Any kind other than "chebyshev" (ASCII case ignored) designs Butterworth. Order 0 designs 1,
// orders above 12 design 12; a ripple below 0.001 dB and a cut-off below 1 Hz are raised for the
// values only.
FilterDesign design_filter(std::string_view kind, std::uint64_t order, double ripple_db,
                           double fcut_hz, double z0);

// |S21| at 121 points, fcut·10^(−1.3 … +1.3), by cascading the ladder's chain matrices.
std::vector<ResponsePoint> filter_response(const FilterDesign& d);

}  // namespace vt::rf
