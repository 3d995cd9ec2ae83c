// The netlist parser on any text: it answers a netlist or an error, and every node an element
// names is one of the netlist's nodes (or ground), as the simulator relies on.

#include "eda/netlist/netlist.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vt;
  auto parsed = netlist::parse_netlist(fuzz::text_of(data, size));
  if (!parsed.ok()) return 0;
  fuzz::require(!parsed->elements.empty(), "a netlist without elements was accepted");
  for (const auto& e : parsed->elements) {
    for (auto node : netlist::element_nodes(e)) {
      fuzz::require(node <= parsed->node_names.size(), "an element names an unknown node");
    }
  }
  return 0;
}
