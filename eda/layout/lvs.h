#pragma once
// Layout versus schematic by names: the layout's port names against the schematic's nets, and
// the shapes' net labels against them. No geometry or device recognition is involved.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eda/layout/layout.h"

namespace vt::layout {

struct LvsResult {
  std::vector<std::string> matched;               // ports that are schematic nets, port order
  std::vector<std::string> missing_in_schematic;  // the other ports, port order
  std::vector<std::string> layout_nets;           // distinct shape nets, first-seen order
  std::vector<std::string> schematic_nets;        // the netlist's node names, then "0"
  std::vector<std::string> nets_missing_in_layout;
  std::uint64_t shapes_without_net = 0;
  bool pass = false;  // every port is a schematic net and every shape has a net
};

// Compares by exact text. `node_names` are the parsed netlist's node names without ground.
LvsResult compare_lvs(const Layout& layout, const std::vector<std::string>& node_names);

nlohmann::json lvs_to_json(const LvsResult& r);

}  // namespace vt::layout
