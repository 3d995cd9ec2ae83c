#pragma once
// Bodies of the schematic, dialect-export and batch-run commands.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/state/app_state.h"

namespace vt::commands {

// gen_netlist: {"netlist", "ok", "pins"} or the decoder's or writer's error text unchanged.
Result<nlohmann::json> gen_netlist(const nlohmann::json& schematic);

// convert_netlist: {"dialect", "netlist", "ok"}; never fails.
Result<nlohmann::json> convert_netlist(const std::string& src, const std::string& dialect);

// run_ade: {"ok", "results"} or "扫描配置错误: {}". Runs without a lock, spread over one worker
// per core; takes `store` once at the end for the activity line.
Result<nlohmann::json> run_ade(state::AppState& state, const std::string& netlist,
                               const nlohmann::json& sweeps,
                               const std::vector<std::string>& corners,
                               const std::vector<std::string>& analyses);

}  // namespace vt::commands
