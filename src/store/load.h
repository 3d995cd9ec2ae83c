#pragma once
// Start-up loading of the store from the data folder. Never fails and writes nothing.

#include <filesystem>

#include "src/store/store.h"

namespace vt::store {

// Reads workspace.json and settings.json from `data_dir`, falling back to the demo workspace and
// the default settings when a file is missing or cannot be used.
Store load_store(const std::filesystem::path& data_dir);

}  // namespace vt::store
