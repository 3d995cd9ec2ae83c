#pragma once
// The schematic document as the editor sends it, its decoder, and the netlist writer that turns
// it into native netlist text. Pure functions: nothing is kept between calls, no lock is taken.

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vt::schematic {

// One placed component. Texts are taken as sent: nothing is trimmed or case-folded here.
struct Comp {
  std::string id;     // the key by which wires name the component
  std::string kind;   // "R", "C", "L", "D", "V", "I", "E", "G", "NMOS", "PMOS", "GND", "PORT"
  std::string name;   // instance name written into the netlist
  std::string value;  // SPICE notation ("4k", "1.8")
  std::map<std::string, std::string> params;  // the writer reads w, l, m, ac and wave
};

// A wire between two pin references, "{component id}:{pin name}" ("v1:p", "r1:1").
struct Wire {
  std::string a;
  std::string b;
};

struct Sch {
  std::string name;
  std::vector<Comp> components;
  std::vector<Wire> wires;
  std::vector<std::string> analyses;  // analysis card texts (".op", ".ac dec 20 10 1g")
};

// (pin key, net name), one per pin of every component.
using PinNet = std::pair<std::string, std::string>;

struct SchNetlist {
  std::string netlist;       // native netlist text, LF line ends, ending in ".end\n"
  std::vector<PinNet> pins;  // components in schematic order, pins in kind_pins order
};

// Disjoint-set forest over pin keys: key -> parent key; a key that is its own parent is a root.
using ParentMap = std::unordered_map<std::string, std::string>;

// Reads a Sch from its object form (members by exact key, other keys skipped) or its array form
// (members by position). Errors: "原理图数据格式错误: {decoder text}". Ids, pin references and
// kinds are not checked here; the writer does that.
Result<Sch> schematic_from_json(const nlohmann::json& value);

// Writes the native netlist of a schematic and the net of every component pin. Errors:
// "原理图为空", "端口 {} 与 {} 被短接", "不支持的元件类型: {}".
Result<SchNetlist> schematic_to_netlist(const Sch& sch);

// The pin names of a kind (Unicode upper-cased first); an unknown kind has none.
std::vector<std::string> kind_pins(std::string_view kind);

// The root of `key`, entering it as its own root on first sight; every key passed on the way
// gets the root as its parent (path compression). Iterative, so long chains cannot overflow.
std::string union_find_root(ParentMap& parent, const std::string& key);

// The net of "{comp.id}:{pin}" in `pins`, or "0" when `pins` holds no such key.
std::string pin_net(const std::vector<PinNet>& pins, const Comp& comp, std::string_view pin);

// The JSON answer of gen_netlist: {"netlist", "ok": true, "pins": [[key, net], ...]}.
nlohmann::json gen_netlist_answer(const SchNetlist& out);

}  // namespace vt::schematic
