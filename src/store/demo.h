#pragma once
// The demo workspace, held in memory when workspace.json cannot be used.

#include <nlohmann/json.hpp>

#include "src/store/store.h"

namespace vt::store {

Workspace build_demo_workspace();
nlohmann::json demo_cs_amp_schematic();
nlohmann::json demo_cs_amp_layout();

}  // namespace vt::store
