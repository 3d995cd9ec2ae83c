#pragma once
// Bodies of the layout commands: design-rule check with extraction, GDSII and SPEF-lite files in
// the exports folder, and layout versus schematic.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/state/app_state.h"
#include "src/state/args.h"

namespace vt::commands {

// Every layout command takes the layout as a document: its parsed value, or its JSON text, which
// is decoded in one pass without building the value.

// DRC and extraction; records "DRC：{} 个违例" under the store lock. Writes nothing to disk. The
// answer is written record by record as compact text (a dense layout has millions of
// violations), so it is a verbatim value (json::VerbatimBuilder).
Result<nlohmann::json> check_layout(state::AppState& state, const state::Document& layout);

// Writes exports/{cell}.gds (the name made safe) after the stream has been read back.
Result<nlohmann::json> export_gds(state::AppState& state, const state::Document& layout,
                                  const std::string& cell, const std::string& profile);

// Writes exports/{cell}.spef and answers its text.
Result<nlohmann::json> layout_spef(state::AppState& state, const state::Document& layout,
                                   const std::string& cell);

// Compares ports and shape nets with the nets of the schematic's netlist. Takes no lock.
Result<nlohmann::json> lvs(const state::Document& layout, const nlohmann::json& schematic);

// The layer table for one GDSII profile (layout::layer_table_to_json): the numbers the writer
// writes and the minimum widths and spacings the check applies, for the pages to show.
Result<nlohmann::json> layer_table(const std::string& profile);

}  // namespace vt::commands
