#pragma once
// Body of the simulation command.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "eda/sim/sim.h"
#include "src/state/app_state.h"

namespace vt::commands {

// The JSON form of a simulation output: {"log", "results"}, each result {"kind", "metrics",
// "op", "sweep", "sweep_name", "traces"}, each trace {"im", "name", "re", "unit"}; pairs as
// [name, value]; non-finite numbers as null.
nlohmann::json sim_output_json(const sim::SimOutput& out);
// The same answer as a verbatim value (json::VerbatimBuilder): the compact text that
// sim_output_json's tree writes, byte for byte, written record by record. Both follow one
// description of the records (base/json_record.h). Each trace's numbers are freed once
// written, so the output and its text are never held whole side by side.
nlohmann::json sim_output_answer(sim::SimOutput out);

// run_sim: parses and simulates without a lock, then takes `store` to append
// "仿真完成（{} 个分析）" and answers the output (sim_output_answer). Parse and simulation errors
// are answered unchanged, with no activity line.
Result<nlohmann::json> run_sim(state::AppState& state, const std::string& netlist);

}  // namespace vt::commands
