#pragma once
// Bodies of the layout commands: design-rule check with extraction, GDSII and SPEF-lite files in
// the exports folder, and layout versus schematic.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/state/app_state.h"

namespace vt::commands {

// DRC and extraction; records "DRC：{} 个违例" under the store lock. Writes nothing to disk.
Result<nlohmann::json> check_layout(app::AppState& state, const nlohmann::json& layout);

// Writes exports/{cell}.gds (the name made safe) after the stream has been read back.
Result<nlohmann::json> export_gds(app::AppState& state, const nlohmann::json& layout,
                                  const std::string& cell, const std::string& profile);

// Writes exports/{cell}.spef and answers its text.
Result<nlohmann::json> layout_spef(app::AppState& state, const nlohmann::json& layout,
                                   const std::string& cell);

// Compares ports and shape nets with the nets of the schematic's netlist. Takes no lock.
Result<nlohmann::json> lvs(const nlohmann::json& layout, const nlohmann::json& schematic);

}  // namespace vt::commands
