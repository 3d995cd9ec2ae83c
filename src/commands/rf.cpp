#include "src/commands/rf.h"

#include <mutex>

#include "eda/chain/chain_json.h"
#include "eda/chain/cosim.h"
#include "eda/rf/rf_json.h"
#include "src/store/store.h"

namespace vt::commands {

using app::AppState;
using app::Args;
using app::CommandResult;

CommandResult rf_inductor(AppState&, const Args& a) {
  VT_TRY(auto spec, a.value("spec"));
  return rf::inductor_answer(spec);
}

CommandResult rf_microstrip_analyze(AppState&, const Args& a) {
  VT_TRY(double w_um, a.number("w_um"));
  VT_TRY(double h_um, a.number("h_um"));
  VT_TRY(double er, a.number("er"));
  VT_TRY(double tan_d, a.number("tan_d"));
  VT_TRY(double length_mm, a.number("length_mm"));
  VT_TRY(double freq_hz, a.number("freq_hz"));
  return rf::microstrip_analyze_answer(w_um, h_um, er, tan_d, length_mm, freq_hz);
}

CommandResult rf_microstrip_synth(AppState&, const Args& a) {
  VT_TRY(double z0, a.number("z0"));
  VT_TRY(double h_um, a.number("h_um"));
  VT_TRY(double er, a.number("er"));
  return rf::microstrip_synth_answer(z0, h_um, er);
}

CommandResult rf_stripline(AppState&, const Args& a) {
  VT_TRY(double w_um, a.number("w_um"));
  VT_TRY(double b_um, a.number("b_um"));
  VT_TRY(double t_um, a.number("t_um"));
  VT_TRY(double er, a.number("er"));
  return rf::stripline_answer(w_um, b_um, t_um, er);
}

CommandResult rf_microstrip_sparams(AppState&, const Args& a) {
  VT_TRY(double h_um, a.number("h_um"));
  VT_TRY(double er, a.number("er"));
  VT_TRY(double tan_d, a.number("tan_d"));
  VT_TRY(double z0_target, a.number("z0_target"));
  VT_TRY(double zl, a.number("zl"));
  VT_TRY(double length_mm, a.number("length_mm"));
  return rf::microstrip_sparams_answer(h_um, er, tan_d, z0_target, zl, length_mm);
}

CommandResult rf_filter_design(AppState&, const Args& a) {
  VT_TRY(auto kind, a.text("kind"));
  VT_TRY(auto order, a.count("order"));
  VT_TRY(double ripple_db, a.number("ripple_db"));
  VT_TRY(double fcut_hz, a.number("fcut_hz"));
  VT_TRY(double z0, a.number("z0"));
  return rf::filter_design_answer(kind, order, ripple_db, fcut_hz, z0);
}

CommandResult rf_chain_default(AppState&, const Args&) { return chain::rf_chain_default_answer(); }

CommandResult rf_cascade(AppState&, const Args& a) {
  VT_TRY(auto blocks, a.value("blocks"));
  VT_TRY(double pin_dbm, a.number("pin_dbm"));
  VT_TRY(double bw_hz, a.number("bw_hz"));
  VT_TRY(double temp_c, a.number("temp_c"));
  return chain::rf_cascade_answer(blocks, pin_dbm, bw_hz, temp_c);
}

CommandResult rf_cosim(AppState& state, const Args& a) {
  VT_TRY(auto blocks_value, a.value("blocks"));
  VT_TRY(auto netlist, a.text("netlist"));
  VT_TRY(auto insert_at, a.count("insert_at"));
  VT_TRY(double pin_dbm, a.number("pin_dbm"));
  VT_TRY(double bw_hz, a.number("bw_hz"));
  VT_TRY(double temp_c, a.number("temp_c"));
  VT_TRY(double ic_nf_db, a.number("ic_nf_db"));
  VT_TRY(auto ic_iip3_dbm, a.optional_number("ic_iip3_dbm"));

  VT_TRY(auto blocks, chain::rf_chain_argument(blocks_value));
  VT_TRY(chain::CosimResult r, chain::cosimulate(blocks, netlist, insert_at, pin_dbm, bw_hz, temp_c,
                                                 ic_nf_db, ic_iip3_dbm));
  {
    std::lock_guard<std::mutex> lock(state.store_mutex);
    store::record_activity(state.store, chain::cosim_activity_text(r));
  }
  return nlohmann::json{{"ok", true}, {"result", chain::to_json(r)}};
}

}  // namespace vt::commands
