#pragma once
// Bodies of the RF commands: spiral inductor, microstrip and stripline calculators, the
// microstrip S-parameter sweep, LC filter synthesis, the chain budget and the RF/IC
// co-simulation. Each decodes its arguments in table order through Args.

#include "src/app/dispatcher.h"

namespace vt::commands {

// Pure computations: no lock, no file, no activity line.
app::CommandResult rf_inductor(app::AppState& state, const app::Args& args);
app::CommandResult rf_microstrip_analyze(app::AppState& state, const app::Args& args);
app::CommandResult rf_microstrip_synth(app::AppState& state, const app::Args& args);
app::CommandResult rf_stripline(app::AppState& state, const app::Args& args);
app::CommandResult rf_microstrip_sparams(app::AppState& state, const app::Args& args);
app::CommandResult rf_filter_design(app::AppState& state, const app::Args& args);
app::CommandResult rf_chain_default(app::AppState& state, const app::Args& args);
app::CommandResult rf_cascade(app::AppState& state, const app::Args& args);

// Simulates and cascades without a lock, then takes `store` only to append its activity line.
app::CommandResult rf_cosim(app::AppState& state, const app::Args& args);

}  // namespace vt::commands
