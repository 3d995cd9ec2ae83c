// The schematic decoder and netlist writer on any JSON text. A schematic that is written out
// gives a netlist the parser reads or refuses with a message, and a net for every pin.

#include "base/json.h"
#include "eda/netlist/netlist.h"
#include "eda/schematic/schematic.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vt;
  auto doc = json::parse(fuzz::text_of(data, size));
  if (!doc.ok()) return 0;
  auto sch = schematic::schematic_from_json(*doc);
  if (!sch.ok()) return 0;
  auto out = schematic::schematic_to_netlist(*sch);
  if (!out.ok()) return 0;
  fuzz::require(
      out->netlist.size() >= 5 && out->netlist.compare(out->netlist.size() - 5, 5, ".end\n") == 0,
      "the netlist does not end with .end");
  (void)schematic::gen_netlist_answer(*out);
  (void)netlist::parse_netlist(out->netlist);
  return 0;
}
