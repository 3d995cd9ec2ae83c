#pragma once
// The workspace and the settings held in memory, and the helpers every command calls under the
// store lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::store {

struct Cell {
  std::string name;
  // View kind -> free JSON value; the store never interprets it.
  std::map<std::string, nlohmann::json> views;
};

struct Library {
  std::string name;
  std::vector<Cell> cells;
};

struct Workspace {
  std::vector<Library> libraries;
};

struct Settings {
  std::string server_url;
  std::string last_email;
  std::vector<std::string> recent;  // "{unix seconds}|{message}", newest first
  bool grid = true;
  bool snap = true;
};

// Unix time in whole seconds. A function so that tests can fix the time.
using Clock = std::function<std::int64_t()>;

// The current Unix time in whole seconds from the system clock; 0 for a clock before 1970.
std::int64_t now_unix_secs();

struct Store {
  std::filesystem::path data_dir;
  Workspace workspace;
  Settings settings;
  // Stamps the activity lines.
  Clock clock = now_unix_secs;
  // Set at start-up when the file was there but could not be used: the next write keeps the old
  // file beside it (`{name}.unreadable-{unix seconds}`) instead of silently replacing it.
  bool keep_unusable_workspace = false;
  bool keep_unusable_settings = false;
};

// Puts "{now}|{message}" at the front of the activity list and keeps the newest 60 lines.
// Memory only; the caller holds the store lock.
void record_activity(Store& store, std::string_view message);

}  // namespace vt::store
