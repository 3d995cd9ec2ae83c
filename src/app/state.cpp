#include "src/app/state.h"

#include <cstdlib>
#include <system_error>

#include "src/store/load.h"

namespace vt::app {

std::filesystem::path resolve_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "com.veltrane.desktop";
  const char* home = std::getenv("HOME");
  if (home && *home)
    return std::filesystem::path(home) / ".local" / "share" / "com.veltrane.desktop";
  return ".";
}

std::unique_ptr<AppState> setup_app_state(const std::filesystem::path& data_dir) {
  std::error_code ignored;  // a folder that cannot be made shows up in the first write's error
  std::filesystem::create_directories(data_dir, ignored);
  auto state = std::make_unique<AppState>();
  state->store = store::load_store(data_dir);
  return state;
}

}  // namespace vt::app
