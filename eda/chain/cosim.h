#pragma once
// RF/IC co-simulation: the first AC analysis of a simulated netlist reduced to one chain block
// (gain at the first frequency, −3 dB bandwidth), cascaded with and without it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "eda/chain/chain.h"
#include "eda/sim/sim.h"

namespace vt::chain {

inline constexpr std::string_view kNoAcText = err_kind_row(ErrKind::cosim_no_ac).format;
inline constexpr std::string_view kNoSignalText = err_kind_row(ErrKind::cosim_no_signal).format;
inline constexpr std::string_view kEmptySweepText = err_kind_row(ErrKind::cosim_empty_sweep).format;

struct IcResponse {
  std::string node;  // the chosen trace, V(node) or I(element)
  double gain_db = 0.0;
  double f0_hz = 0.0;
  double bw_hz = 0.0;  // first −3 dB crossing, interpolated linearly in frequency
  std::uint64_t points = 0;
  std::vector<std::pair<std::string, double>> op;  // first op result, or empty
};

struct CosimResult {
  IcResponse ic;
  double ic_iip3_dbm = 0.0;
  double ic_oip3_dbm = 0.0;
  double ic_nf_db = 0.0;
  CascadeResult system;             // with the IC block
  CascadeResult system_without_ic;  // the chain as given
};

// Reduces the first "ac" result of `out`: the trace of the highest finite peak magnitude (the
// earlier on a tie), passing over traces flat across the sweep (nodes pinned by a source)
// unless all are flat; its gain at the first point and its −3 dB frequency. Fails with
// kNoAcText, kNoSignalText or kEmptySweepText.
Result<IcResponse> ic_response(const sim::SimOutput& out);

// The chain block standing for the IC: "IC:{node}", kind ic, return loss 10 dB.
RfBlock ic_block(const IcResponse& ic, double nf_db, double oip3_dbm);

// Parses and simulates `netlist`, reduces it, inserts the IC block at min(insert_at, size) and
// cascades both chains at temp_c + 273.15 K. Without ic_iip3_dbm the intercept is estimated
// as gain − 10 dB. Blocks outside check_blocks, the conditions of the cascade, an ic_nf_db
// outside 0 … 300 dB and an ic_iip3_dbm outside ±300 dBm are refused ("参数错误: " and the
// range text) before anything is simulated. Parse and simulation errors come back as their own
// texts.
Result<CosimResult> cosimulate(const std::vector<RfBlock>& blocks, std::string_view netlist,
                               std::uint64_t insert_at, double pin_dbm, double bw_hz, double temp_c,
                               double ic_nf_db, std::optional<double> ic_iip3_dbm);

// The activity line of one co-simulation: "RF/IC 协同仿真：IC 增益 {gain, 2 decimals} dB".
std::string cosim_activity_text(const CosimResult& r);

}  // namespace vt::chain
