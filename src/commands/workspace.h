#pragma once
// Bodies of the library, cell and view commands, project export and import, and the files of
// the exports folder.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/state/app_state.h"

namespace vt::commands {

using Answer = Result<nlohmann::json>;

Answer get_workspace(app::AppState& state);
Answer create_library(app::AppState& state, const std::string& name);
Answer delete_library(app::AppState& state, const std::string& name);
Answer delete_cell(app::AppState& state, const std::string& library, const std::string& cell);
Answer duplicate_cell(app::AppState& state, const std::string& library, const std::string& cell,
                      const std::string& new_name);
Answer save_view(app::AppState& state, const std::string& library, const std::string& cell,
                 const std::string& kind, const nlohmann::json& data);
Answer load_view(app::AppState& state, const std::string& library, const std::string& cell,
                 const std::string& kind);

Answer export_file(app::AppState& state, const std::string& name, const std::string& content);
Answer export_project(app::AppState& state);
Answer import_project(app::AppState& state, const std::string& text);
// Starts `xdg-open` on the exports folder without waiting for it.
Answer open_export_dir(app::AppState& state);

}  // namespace vt::commands
