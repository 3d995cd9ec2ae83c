/*
 * Port names are looked up in a set of the schematic's nets, shape nets are gathered once each,
 * and the verdict drawn from both goes out with the lists as JSON.
 */
#include "eda/layout/lvs.h"

#include <unordered_set>

#include "eda/layout/drc.h"

namespace vt::layout {

LvsResult compare_lvs(const Layout& layout, const std::vector<std::string>& node_names) {
  LvsResult r;
  r.schematic_nets = node_names;
  r.schematic_nets.push_back("0");  // ground, which the node list leaves out
  const std::unordered_set<std::string> schematic(r.schematic_nets.begin(), r.schematic_nets.end());

  std::unordered_set<std::string> seen;
  for (const Shape& s : layout.shapes) {
    if (s.net.empty()) ++r.shapes_without_net;
    // Unlabelled shapes share one placeholder name: nets "a", "", "a", "" give two layout nets and
    // a count of 2.
    std::string net = s.net.empty() ? std::string(kUnnamedNet) : s.net;
    if (seen.insert(net).second) r.layout_nets.push_back(std::move(net));
  }
  for (const Port& p : layout.ports) {
    (schematic.count(p.name) ? r.matched : r.missing_in_schematic).push_back(p.name);
  }
  for (const std::string& net : r.schematic_nets) {
    // Ground may go undrawn, so it is exempt.
    if (net != "0" && !seen.count(net)) r.nets_missing_in_layout.push_back(net);
  }
  // Undrawn schematic nets are reported but do not fail the comparison; a layout with no shapes
  // and no ports passes.
  r.pass = r.shapes_without_net == 0 && r.missing_in_schematic.empty();
  return r;
}

nlohmann::json lvs_to_json(const LvsResult& r) {
  nlohmann::json j = nlohmann::json::object();
  // Stays true when `pass` is false.
  j["ok"] = true;
  j["matched"] = r.matched;
  j["missing_in_schematic"] = r.missing_in_schematic;
  j["layout_nets"] = r.layout_nets;
  j["schematic_nets"] = r.schematic_nets;
  j["nets_missing_in_layout"] = r.nets_missing_in_layout;
  j["shapes_without_net"] = r.shapes_without_net;
  j["pass"] = r.pass;
  return j;
}

}  // namespace vt::layout
