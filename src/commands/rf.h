#pragma once
// The RF commands: spiral inductor, microstrip and stripline calculators, the microstrip
// S-parameter sweep, LC filter synthesis, the chain budget and the RF/IC co-simulation.

#include <cstdint>
#include <optional>
#include <string>

#include "src/state/app_state.h"
#include "src/state/args.h"

namespace vt::commands {

using state::CommandResult;
using state::Json;

// Pure computations: no lock, no file, no activity line.
CommandResult inductor(const Json& spec);
CommandResult microstrip_analyze(double w_um, double h_um, double er, double tan_d,
                                 double length_mm, double freq_hz);
CommandResult microstrip_synth(double z0, double h_um, double er);
CommandResult stripline(double w_um, double b_um, double t_um, double er);
CommandResult microstrip_sparams(double h_um, double er, double tan_d, double z0_target, double zl,
                                 double length_mm);
CommandResult filter_design(const std::string& kind, std::uint64_t order, double ripple_db,
                            double fcut_hz, double z0);
CommandResult rf_chain_default();
CommandResult rf_cascade(const Json& blocks, double pin_dbm, double bw_hz, double temp_c);

// Simulates and cascades without a lock, then takes `store` only to append its activity line.
CommandResult rf_cosim(state::AppState& state, const Json& blocks, const std::string& netlist,
                       std::uint64_t insert_at, double pin_dbm, double bw_hz, double temp_c,
                       double ic_nf_db, std::optional<double> ic_iip3_dbm);

}  // namespace vt::commands
