#pragma once
// Start-up of the one application state.

#include <filesystem>
#include <memory>

#include "src/state/app_state.h"

namespace vt::app {

using state::AppState;

// Where the data folder comes from: $XDG_DATA_HOME/com.veltrane.desktop, else
// $HOME/.local/share/com.veltrane.desktop, else ".".
std::filesystem::path resolve_data_dir();

// Creates the data folder, loads workspace.json and settings.json (falling back to the demo
// workspace and the default settings) and returns the state with no session. Writes nothing.
std::unique_ptr<AppState> setup_app_state(const std::filesystem::path& data_dir);

}  // namespace vt::app
