/*
 * Passes the RF commands on to the calculations in rf and chain, whose answers go back unchanged.
 * Only the co-simulation does more: it decodes its blocks, runs the simulation, notes the run in
 * the activity list and builds its own answer. It is also the only one here that touches the
 * application state.
 */
#include "src/commands/rf.h"

#include <mutex>

#include "eda/chain/chain_json.h"
#include "eda/chain/cosim.h"
#include "eda/rf/rf_json.h"
#include "src/store/store.h"

namespace vt::commands {

CommandResult inductor(const Json& spec) { return rf::inductor_answer(spec); }

CommandResult microstrip_analyze(double w_um, double h_um, double er, double tan_d,
                                 double length_mm, double freq_hz) {
  return rf::microstrip_analyze_answer(w_um, h_um, er, tan_d, length_mm, freq_hz);
}

CommandResult microstrip_synth(double z0, double h_um, double er) {
  return rf::microstrip_synth_answer(z0, h_um, er);
}

CommandResult stripline(double w_um, double b_um, double t_um, double er) {
  return rf::stripline_answer(w_um, b_um, t_um, er);
}

CommandResult microstrip_sparams(double h_um, double er, double tan_d, double z0_target, double zl,
                                 double length_mm) {
  return rf::microstrip_sparams_answer(h_um, er, tan_d, z0_target, zl, length_mm);
}

CommandResult filter_design(const std::string& kind, std::uint64_t order, double ripple_db,
                            double fcut_hz, double z0) {
  return rf::filter_design_answer(kind, order, ripple_db, fcut_hz, z0);
}

CommandResult rf_chain_default() { return chain::rf_chain_default_answer(); }

// The blocks go on as raw JSON, whereas rf_cosim decodes them itself before simulating.
CommandResult rf_cascade(const Json& blocks, double pin_dbm, double bw_hz, double temp_c) {
  return chain::rf_cascade_answer(blocks, pin_dbm, bw_hz, temp_c);
}

// The blocks are decoded first, so the simulation starts only with a valid chain. An absent
// ic_iip3_dbm is handed on as absent, not replaced by a number here.
CommandResult rf_cosim(state::AppState& state, const Json& blocks_value, const std::string& netlist,
                       std::uint64_t insert_at, double pin_dbm, double bw_hz, double temp_c,
                       double ic_nf_db, std::optional<double> ic_iip3_dbm) {
  VT_TRY(auto blocks, chain::rf_chain_argument(blocks_value));
  VT_TRY(chain::CosimResult r, chain::cosimulate(blocks, netlist, insert_at, pin_dbm, bw_hz, temp_c,
                                                 ic_nf_db, ic_iip3_dbm));
  {
    // Taken only after the simulation, so a long run does not hold up other commands that need the
    // store. The scope ends before the result is turned into JSON.
    std::lock_guard<std::mutex> lock(state.store_mutex);
    store::record_activity(state.store, chain::cosim_activity_text(r));
  }
  return Json{{"ok", true}, {"result", chain::to_json(r)}};
}

}  // namespace vt::commands
