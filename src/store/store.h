#pragma once
// The workspace and the settings held in memory, and the helpers every command calls under the
// store lock.

#include <filesystem>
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

struct Store {
  std::filesystem::path data_dir;
  Workspace workspace;
  Settings settings;
};

// Puts "{now}|{message}" at the front of the activity list and keeps the newest 60 lines.
// Memory only; the caller holds the store lock.
void record_activity(Store& store, std::string_view message);

}  // namespace vt::store
