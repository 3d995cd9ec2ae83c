#pragma once
// The one application state. Locks: `store` before `session`, always through RAII guards.

#include <mutex>
#include <memory>
#include <optional>

#include "src/account/session.h"
#include "src/store/store.h"

namespace vt::app {

struct AppState {
  std::mutex store_mutex;
  store::Store store;  // guarded by store_mutex
  std::mutex session_mutex;
  std::optional<account::Session> session;  // guarded by session_mutex
};

// Where the data folder comes from: $XDG_DATA_HOME/com.veltrane.desktop, else
// $HOME/.local/share/com.veltrane.desktop, else ".".
std::filesystem::path resolve_data_dir();

// Creates the data folder, loads workspace.json and settings.json (falling back to the demo
// workspace and the default settings) and returns the state with no session. Writes nothing.
std::unique_ptr<AppState> setup_app_state(const std::filesystem::path& data_dir);

}  // namespace vt::app
