#pragma once
// RF chain budget: blocks in signal order, cascaded by the Friis noise formula and the
// input-referred third-order intercept sum.

#include <string>
#include <vector>

#include "base/field_check.h"
#include "base/result.h"

namespace vt::chain {

struct RfBlock {
  std::string name;
  std::string kind;  // filter, lna, ic, mixer, pa, ...; only copied by the cascade
  double gain_db = 0.0;
  double nf_db = 0.0;
  double oip3_dbm = 0.0;
  double rl_db = 0.0;  // return loss, a positive number
  bool enabled = true;
};

struct CascadeStage {
  std::string name;
  std::string kind;
  double gain_db = 0.0;
  double nf_db = 0.0;
  double oip3_dbm = 0.0;
  double cum_gain_db = 0.0;
  double cum_nf_db = 0.0;
  double cum_oip3_dbm = 0.0;
  double cum_iip3_dbm = 0.0;
  double p_out_dbm = 0.0;
  double noise_floor_dbm = 0.0;  // referred to the chain input
  double snr_db = 0.0;
};

struct CascadeResult {
  std::vector<CascadeStage> stages;  // one per enabled block
  double total_gain_db = 0.0;
  double total_nf_db = 0.0;
  double total_oip3_dbm = 0.0;
  double total_iip3_dbm = 0.0;
  double snr_out_db = 0.0;
  double s11_db = 0.0;  // −return loss of the first enabled block
  double pin_dbm = 0.0;
  double pout_dbm = 0.0;
  double s21_db = 0.0;
};

// The built-in six-block receive chain, all enabled.
std::vector<RfBlock> default_chain();

// A bandwidth above 0 Hz and a temperature above absolute zero (−273.15 °C); otherwise
// "`bw_hz` 须大于 0，收到 …" or the like, naming the command's key.
Status check_cascade_conditions(double bw_hz, double temp_c);

// The figures a block may carry: a gain and an intercept within ±300 dB(m), a noise figure from
// 0 to 300 dB (a noise factor below 1 would take noise out of the signal), a return loss from 0 on.
inline constexpr fields::Span kGainSpan{-300.0, 300.0};
inline constexpr fields::Span kInterceptSpan{-300.0, 300.0};
inline constexpr fields::Span kNoiseFigureSpan{0.0, 300.0};

// Every block, enabled or not, within those ranges; otherwise "`blocks[1].nf_db` 须不小于 0，
// 收到 -3" or the like, the block counted from 0.
Status check_blocks(const std::vector<RfBlock>& blocks);

// Cascades the enabled blocks at input power pin_dbm, noise bandwidth bw_hz (floored at 1 Hz)
// and temperature temp_k (not floored: at or below 0 K the noise figures are not finite).
// Gains and the intercept sum are kept in dB, so every figure of blocks within check_blocks is
// finite however long the chain; the total noise factor is floored at 1e-30.
CascadeResult cascade_chain(const std::vector<RfBlock>& blocks, double pin_dbm, double bw_hz,
                            double temp_k);

}  // namespace vt::chain
