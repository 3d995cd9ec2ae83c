#include "eda/chain/cosim.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/field_check.h"
#include "base/text.h"
#include "eda/netlist/netlist.h"

namespace vt::chain {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

bool any_finite(const std::vector<double>& v) {
  return std::any_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// Largest magnitude from 0; fmax passes over NaN while an infinity still counts.
double peak_of(const std::vector<double>& v) {
  double p = 0.0;
  for (double x : v) p = std::fmax(p, x);
  return p;
}

// A magnitude that does not move over the sweep (NaN aside): a node pinned by a source, which
// says nothing about the circuit's response. Round-off of one part in 1e12 still counts as flat.
bool is_flat(const std::vector<double>& v) {
  double hi = std::numeric_limits<double>::quiet_NaN(), lo = hi;
  for (double x : v) {
    if (std::isnan(x)) continue;
    if (std::isnan(hi) || x > hi) hi = x;
    if (std::isnan(lo) || x < lo) lo = x;
  }
  return hi == lo || (std::isfinite(hi) && hi - lo <= 1e-12 * hi);
}

}  // namespace

Result<IcResponse> ic_response(const sim::SimOutput& out) {
  const sim::AnalysisResult* ac = nullptr;
  const sim::AnalysisResult* op = nullptr;
  for (const sim::AnalysisResult& r : out.results) {
    if (ac == nullptr && r.kind == "ac") ac = &r;
    if (op == nullptr && r.kind == "op") op = &r;
  }
  if (ac == nullptr) return Err(ErrKind::cosim_no_ac, {});

  // The trace of the largest peak, ties keeping the earlier one; flat traces count only when
  // every trace is flat.
  const sim::Trace* chosen = nullptr;
  std::vector<double> mags;
  double best_peak = 0.0;
  bool chosen_flat = true;
  for (const sim::Trace& t : ac->traces) {
    std::vector<double> m = sim::complex_magnitudes(t.re, t.im);
    if (!any_finite(m)) continue;
    const bool flat = is_flat(m);
    if (flat && !chosen_flat) continue;
    double p = peak_of(m);
    if (chosen == nullptr || (chosen_flat && !flat) || p > best_peak) {
      chosen = &t;
      best_peak = p;
      chosen_flat = flat;
      mags = std::move(m);
    }
  }
  if (chosen == nullptr) return Err(ErrKind::cosim_no_signal, {});
  if (ac->sweep.empty()) return Err(ErrKind::cosim_empty_sweep, {});

  IcResponse ic;
  ic.node = chosen->name;
  double h0 = std::fmax(mags.front(), 1e-30);
  ic.gain_db = 20.0 * std::log10(h0);
  ic.f0_hz = ac->sweep.front();
  ic.points = ac->sweep.size();

  // Only points with both a frequency and a magnitude are walked; a trace shorter than the
  // sweep says nothing about the frequencies past its end.
  std::size_t n = std::min(mags.size(), ac->sweep.size());
  double threshold = h0 / kSqrt2;
  ic.bw_hz = ac->sweep[n - 1];
  for (std::size_t i = 0; i < n; ++i) {
    if (!(mags[i] < threshold)) continue;  // NaN never stops the walk
    if (i == 0) {
      ic.bw_hz = ic.f0_hz;
    } else {
      double m_prev = mags[i - 1];
      double f_prev = ac->sweep[i - 1];
      double diff = m_prev - mags[i];
      double frac = std::fabs(diff) > 1e-30 ? (m_prev - threshold) / diff : 0.0;
      frac = std::clamp(frac, 0.0, 1.0);
      ic.bw_hz = f_prev + frac * (ac->sweep[i] - f_prev);
    }
    break;
  }
  if (op != nullptr) ic.op = op->op;
  return ic;
}

RfBlock ic_block(const IcResponse& ic, double nf_db, double oip3_dbm) {
  RfBlock b;
  b.name = "IC:" + ic.node;
  b.kind = "ic";
  b.gain_db = ic.gain_db;
  b.nf_db = nf_db;
  b.oip3_dbm = oip3_dbm;
  b.rl_db = 10.0;
  b.enabled = true;
  return b;
}

Result<CosimResult> cosimulate(const std::vector<RfBlock>& blocks, std::string_view netlist,
                               std::uint64_t insert_at, double pin_dbm, double bw_hz, double temp_c,
                               double ic_nf_db, std::optional<double> ic_iip3_dbm) {
  // The same conditions as the plain cascade, checked before anything is simulated.
  if (Status s = check_blocks(blocks); !s) return Err(ErrKind::params_invalid, {s.error()});
  if (Status s = check_cascade_conditions(bw_hz, temp_c); !s) {
    return Err(ErrKind::params_invalid, {s.error()});
  }
  if (Status s = fields::check({{"ic_nf_db", ic_nf_db, fields::kNonNegative, kNoiseFigureSpan}});
      !s) {
    return Err(ErrKind::params_invalid, {s.error()});
  }
  if (ic_iip3_dbm) {
    if (Status s = fields::check({{"ic_iip3_dbm", *ic_iip3_dbm, fields::kAny, kInterceptSpan}});
        !s) {
      return Err(ErrKind::params_invalid, {s.error()});
    }
  }
  VT_TRY(netlist::Netlist parsed, netlist::parse_netlist(netlist, {}));
  VT_TRY(sim::SimOutput out, sim::simulate(parsed));
  VT_TRY(IcResponse ic, ic_response(out));

  CosimResult r;
  r.ic_iip3_dbm = ic_iip3_dbm ? *ic_iip3_dbm : ic.gain_db - 10.0;
  r.ic_oip3_dbm = ic.gain_db + r.ic_iip3_dbm;
  r.ic_nf_db = ic_nf_db;

  std::vector<RfBlock> with_ic = blocks;
  std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(insert_at, blocks.size()));
  with_ic.insert(with_ic.begin() + static_cast<std::ptrdiff_t>(at),
                 ic_block(ic, ic_nf_db, r.ic_oip3_dbm));

  double temp_k = temp_c + 273.15;
  r.system = cascade_chain(with_ic, pin_dbm, bw_hz, temp_k);
  r.system_without_ic = cascade_chain(blocks, pin_dbm, bw_hz, temp_k);
  r.ic = std::move(ic);
  return r;
}

std::string cosim_activity_text(const CosimResult& r) {
  return "RF/IC 协同仿真：IC 增益 " + text::fixed_form(r.ic.gain_db, 2) + " dB";
}

}  // namespace vt::chain
