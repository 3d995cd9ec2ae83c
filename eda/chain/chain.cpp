#include "eda/chain/chain.h"

#include <cmath>
#include <limits>

#include "base/field_check.h"

namespace vt::chain {

namespace {

constexpr double kBoltzmann = 1.380649e-23;

double from_db(double db) { return std::pow(10.0, db / 10.0); }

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

CascadeResult cascade_chain(const std::vector<RfBlock>& blocks, double pin_dbm, double bw_hz,
                            double temp_k) {
  CascadeResult out;
  out.pin_dbm = pin_dbm;
  out.pout_dbm = pin_dbm;
  // kTB in milliwatts.
  double n0_dbm = 10.0 * std::log10(kBoltzmann * temp_k * std::fmax(bw_hz, 1.0) * 1000.0);

  double g = 1.0;  // linear gain before the current block
  double f = 0.0;  // noise factor, set by the first enabled block
  double s = 0.0;  // Σ G_before / IIP3_k, the input-referred 1/IIP3 in 1/mW
  double p = pin_dbm;
  const RfBlock* first = nullptr;
  for (const RfBlock& b : blocks) {
    if (!b.enabled) continue;
    double gk = from_db(b.gain_db);
    double fk = from_db(b.nf_db);
    double iip3k = from_db(b.oip3_dbm - b.gain_db);
    if (first == nullptr) {
      first = &b;
      f = fk;
    } else {
      f = f + (fk - 1.0) / std::fmax(g, 1e-30);
    }
    s = s + g / std::fmax(iip3k, 1e-30);
    g = g * gk;

    CascadeStage st;
    st.name = b.name;
    st.kind = b.kind;
    st.gain_db = b.gain_db;
    st.nf_db = b.nf_db;
    st.oip3_dbm = b.oip3_dbm;
    st.cum_iip3_dbm =
        s > 0.0 ? 10.0 * std::log10(1.0 / s) : std::numeric_limits<double>::infinity();
    st.cum_gain_db = 10.0 * std::log10(g);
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
  out.total_gain_db = 10.0 * std::log10(std::fmax(g, 1e-30));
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
