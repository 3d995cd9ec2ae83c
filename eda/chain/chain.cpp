#include "eda/chain/chain.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/field_check.h"

namespace vt::chain {

namespace {

constexpr double kBoltzmann = 1.380649e-23;

double from_db(double db) { return std::pow(10.0, db / 10.0); }

// 10·log10(10^(a/10) + 10^(b/10)) without leaving the logarithm, so that no sum overflows.
double add_db(double a, double b) {
  if (std::isinf(a) && a < 0.0) return b;
  double hi = std::fmax(a, b);
  double lo = std::fmin(a, b);
  return hi + 10.0 * std::log10(1.0 + from_db(lo - hi));
}

}  // namespace

std::vector<RfBlock> default_chain() {
  return {
      {"Ant+BPF", "filter", -1.5, 1.5, 60.0, 15.0, true},
      {"LNA", "lna", 18.0, 1.1, 5.0, 12.0, true},
      {"IC (Spectre)", "ic", 20.0, 3.0, 10.0, 10.0, true},
      {"Mixer", "mixer", 8.0, 8.0, 12.0, 10.0, true},
      {"IF Filter", "filter", -2.0, 2.0, 60.0, 15.0, true},
      {"PA", "pa", 22.0, 5.0, 30.0, 8.0, true},
  };
}

Status check_cascade_conditions(double bw_hz, double temp_c) {
  return fields::check(
      {{"bw_hz", bw_hz, fields::kPositive}, {"temp_c", temp_c, fields::Bound{-273.15, false}}});
}

Status check_blocks(const std::vector<RfBlock>& blocks) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const RfBlock& b = blocks[i];
    std::string at = "blocks[" + std::to_string(i) + "].";
    std::string gain = at + "gain_db", nf = at + "nf_db", oip3 = at + "oip3_dbm", rl = at + "rl_db";
    VT_CHECK(fields::check({{gain, b.gain_db, fields::kAny, kGainSpan},
                            {nf, b.nf_db, fields::kNonNegative, kNoiseFigureSpan},
                            {oip3, b.oip3_dbm, fields::kAny, kInterceptSpan},
                            {rl, b.rl_db, fields::kNonNegative}}));
  }
  return ok_status();
}

CascadeResult cascade_chain(const std::vector<RfBlock>& blocks, double pin_dbm, double bw_hz,
                            double temp_k) {
  CascadeResult out;
  out.pin_dbm = pin_dbm;
  out.pout_dbm = pin_dbm;
  // kTB in milliwatts, as a sum of logarithms so that no product overflows.
  double n0_dbm = 10.0 * (std::log10(kBoltzmann) + std::log10(temp_k) +
                          std::log10(std::fmax(bw_hz, 1.0)) + 3.0);

  // Gains and the intercept sum are kept in dB: a long chain of large gains or losses then
  // neither overflows nor underflows.
  double g_db = 0.0;  // gain before the current block
  double f = 0.0;     // noise factor, set by the first enabled block
  double s_db = -std::numeric_limits<double>::infinity();  // Σ G_before / IIP3_k in dB(1/mW)
  double p = pin_dbm;
  const RfBlock* first = nullptr;
  for (const RfBlock& b : blocks) {
    if (!b.enabled) continue;
    double fk = from_db(b.nf_db);
    double iip3k_dbm = b.oip3_dbm - b.gain_db;
    if (first == nullptr) {
      first = &b;
      f = fk;
    } else {
      f = f + (fk - 1.0) / std::fmax(from_db(g_db), 1e-30);
    }
    s_db = add_db(s_db, g_db - iip3k_dbm);
    g_db = g_db + b.gain_db;

    CascadeStage st;
    st.name = b.name;
    st.kind = b.kind;
    st.gain_db = b.gain_db;
    st.nf_db = b.nf_db;
    st.oip3_dbm = b.oip3_dbm;
    st.cum_iip3_dbm = -s_db;
    st.cum_gain_db = g_db;
    st.cum_nf_db = 10.0 * std::log10(f);
    st.cum_oip3_dbm = st.cum_gain_db + st.cum_iip3_dbm;
    p = p + b.gain_db;
    st.p_out_dbm = p;
    st.noise_floor_dbm = n0_dbm + st.cum_nf_db;
    // Gain lifts signal and input-referred noise alike, so the ratio is taken at the input.
    st.snr_db = pin_dbm - st.noise_floor_dbm;
    out.stages.push_back(st);
  }
  if (first == nullptr) return out;

  const CascadeStage& last = out.stages.back();
  out.total_gain_db = g_db;
  out.total_nf_db = 10.0 * std::log10(std::fmax(f, 1e-30));
  out.total_oip3_dbm = last.cum_oip3_dbm;
  out.total_iip3_dbm = last.cum_iip3_dbm;
  out.snr_out_db = last.snr_db;
  out.s11_db = -first->rl_db;
  out.pout_dbm = pin_dbm + out.total_gain_db;
  out.s21_db = out.total_gain_db;
  return out;
}

}  // namespace vt::chain
