#pragma once
// Bodies of the core commands: application facts, settings, the session held in memory, and the
// two workspace commands answered by the dispatcher's own area.

#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/state/app_state.h"

namespace vt::commands {

using Answer = Result<nlohmann::json>;

// The version the pages show; kept equal to the project version of the top CMakeLists.txt.
inline constexpr const char* kAppVersion = "1.0.1";

// The answer {"ok": true}; commands that tell more add their members to it.
inline nlohmann::json ok_object() {
  nlohmann::json j = nlohmann::json::object();
  j["ok"] = true;
  return j;
}

Answer app_info(state::AppState& state);
Answer get_settings(state::AppState& state);
Answer session_info(state::AppState& state);
Answer logout(state::AppState& state);
Answer create_cell(state::AppState& state, const std::string& library, const std::string& cell);
Answer save_workspace(state::AppState& state, const nlohmann::json& workspace);
Answer save_settings(state::AppState& state, const nlohmann::json& settings);
Answer recent_activity(state::AppState& state);

}  // namespace vt::commands
