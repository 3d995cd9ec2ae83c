#pragma once
// Bodies of the library, cell and view commands, project export and import, and the files of
// the exports folder.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/state/app_state.h"

namespace vt::commands {

using Answer = Result<nlohmann::json>;

Answer get_workspace(state::AppState& state);
Answer create_library(state::AppState& state, const std::string& name);
Answer delete_library(state::AppState& state, const std::string& name);
Answer delete_cell(state::AppState& state, const std::string& library, const std::string& cell);
Answer duplicate_cell(state::AppState& state, const std::string& library, const std::string& cell,
                      const std::string& new_name);
Answer save_view(state::AppState& state, const std::string& library, const std::string& cell,
                 const std::string& kind, const nlohmann::json& data);
Answer load_view(state::AppState& state, const std::string& library, const std::string& cell,
                 const std::string& kind);

Answer export_file(state::AppState& state, const std::string& name, const std::string& content);
Answer export_project(state::AppState& state);
Answer import_project(state::AppState& state, const std::string& text);
// Starts `xdg-open` on the exports folder without waiting for it.
Answer open_export_dir(state::AppState& state);

}  // namespace vt::commands
