// The schematic netlist writer: nets by union-find over pin keys, ground and port names, element
// lines, model cards and analysis cards.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "eda/schematic/schematic.h"

namespace vt::schematic {
namespace {

// Builds a netlist in passes whose order matters. Wires first merge pin keys into sets; GND and
// PORT components then name the set roots; next each component pin gets its net, with numbered
// names for sets still unnamed; element lines are written last from those nets. Names are stored
// by root, so a wire merged after naming could change a root and lose its name. The pin order in
// pins_of_upper ties the passes together, since it fixes both the stored pins and the node order
// of the element lines.
constexpr std::string_view kNmosCard =
    ".model nmos nmos (VTH0=0.45 KP=200u GAMMA=0.4 PHI=0.7 LAMBDA=0.05 CGSO=2e-10 CGDO=2e-10 "
    "CJ=1e-3 COX=8.6e-3)";
constexpr std::string_view kPmosCard =
    ".model pmos pmos (VTH0=-0.45 KP=80u GAMMA=0.4 PHI=0.7 LAMBDA=0.06 CGSO=2e-10 CGDO=2e-10 "
    "CJ=1e-3 COX=8.6e-3)";
constexpr std::string_view kDiodeCard = ".model dmod d (IS=1e-14 N=1)";

// Expects an upper-cased kind. List order is the node order that schematic_to_netlist reads by
// index, so a transistor must stay d, g, s, b. The lists are static, which keeps the returned
// reference valid.
const std::vector<std::string>& pins_of_upper(std::string_view k) {
  static const std::vector<std::string> two = {"1", "2"};
  static const std::vector<std::string> diode = {"a", "k"};
  static const std::vector<std::string> source = {"p", "n"};
  static const std::vector<std::string> controlled = {"p", "n", "cp", "cn"};
  static const std::vector<std::string> mos = {"d", "g", "s", "b"};
  static const std::vector<std::string> single = {"p"};
  static const std::vector<std::string> none;
  if (k == "R" || k == "C" || k == "L") return two;
  if (k == "D") return diode;
  if (k == "V" || k == "I") return source;
  if (k == "E" || k == "G") return controlled;
  if (k == "NMOS" || k == "PMOS") return mos;
  if (k == "GND" || k == "PORT") return single;
  return none;
}

// Must build the same text as a wire's pin reference, such as "r1:1"; with any other spelling the
// pin would miss its wires and get a net of its own.
std::string pin_key(const std::string& id, std::string_view pin) {
  std::string key;
  key.reserve(id.size() + 1 + pin.size());
  key += id;
  key += ':';
  key += pin;
  return key;
}

// The element name of a component: its letter (M for a transistor, else the kind's own letter)
// in front, unless the name already begins with it in either case, since the parser tells the
// element by that letter. An unnamed component is the letter and its id.
std::string instance_name(const Comp& c, const std::string& upper_kind) {
  // Taking the first character needs a non-empty kind; the writer calls this only after the kind
  // proved to have pins. A resistor named "load" becomes "Rload", "r1" stays as it is, and an NMOS
  // named "x1" becomes "Mx1".
  const char letter = upper_kind == "NMOS" || upper_kind == "PMOS" ? 'M' : upper_kind[0];
  if (c.name.empty()) return letter + c.id;
  const char first = c.name[0];
  const char first_upper =
      first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  return first_upper == letter ? c.name : letter + c.name;
}

// Null means the parameter is absent, which is distinct from present but empty. The pointer refers
// into c.params and lasts only while that entry does.
const std::string* find_param(const Comp& c, const char* key) {
  auto it = c.params.find(key);
  return it == c.params.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<std::string> kind_pins(std::string_view kind) {
  return pins_of_upper(text::to_upper(kind));
}

std::string union_find_root(ParentMap& parent, const std::string& key) {
  auto it = parent.find(key);
  if (it == parent.end()) {
    parent.emplace(key, key);
    return key;
  }
  // First pass finds the root, second pass points every key on the way straight at it.
  std::string root = key;
  for (;;) {
    // The lookup needs no end test because every parent stored in the map was itself entered as a
    // key first.
    const std::string& up = parent.find(root)->second;
    if (up == root) break;
    root = up;
  }
  std::string cur = key;
  while (cur != root) {
    auto node = parent.find(cur);
    // The old parent is taken out before the entry is overwritten, since it is the next stop on
    // the way. With a -> b -> c -> d, a call for a leaves a, b and c all pointing at d.
    std::string next = std::move(node->second);
    node->second = root;
    cur = std::move(next);
  }
  return root;
}

std::string pin_net(const std::vector<PinNet>& pins, const Comp& comp, std::string_view pin) {
  const std::string key = pin_key(comp.id, pin);
  for (const PinNet& p : pins)
    if (p.first == key) return p.second;
  return "0";
}

Result<SchNetlist> schematic_to_netlist(const Sch& sch) {
  if (sch.components.empty()) return Err(ErrKind::schematic_empty, {});

  ParentMap parent;
  // Upper bound on the keys: two per wire and at most four pins per component.
  parent.reserve(sch.wires.size() * 2 + sch.components.size() * 4);
  for (const Wire& w : sch.wires) {
    std::string ra = union_find_root(parent, w.a);
    std::string rb = union_find_root(parent, w.b);
    // Only roots are linked, so whole sets merge. Wires v1:p to r1:1 and r1:1 to c1:1 first hang
    // v1:p under r1:1, then r1:1 under c1:1, and all three share the root c1:1.
    if (ra != rb) parent[ra] = std::move(rb);
  }

  // Names given by GND and PORT components, by root.
  std::unordered_map<std::string, std::string> named;
  for (const Comp& c : sch.components) {
    const bool gnd = text::equals_ascii_ci(c.kind, "GND");
    const bool port = !gnd && text::equals_ascii_ci(c.kind, "PORT");
    if (!gnd && !port) continue;
    std::string root = union_find_root(parent, pin_key(c.id, "p"));
    if (gnd) {
      named[root] = "0";
      continue;
    }
    // The fallback number counts the nets named so far, not the ports: an unnamed port without a
    // value is P1 when it comes first, but P2 after one ground net.
    std::string candidate = !c.name.empty()    ? c.name
                            : !c.value.empty() ? c.value
                                               : "P" + std::to_string(named.size() + 1);
    auto it = named.find(root);
    if (it != named.end() && it->second != candidate && it->second != "0")
      return Err(ErrKind::ports_shorted, {candidate, it->second});
    named[root] = std::move(candidate);
  }

  // Upper-cased kinds, computed once: they drive numbering and the element lines alike.
  std::vector<std::string> kinds;
  kinds.reserve(sch.components.size());
  for (const Comp& c : sch.components) kinds.push_back(text::to_upper(c.kind));

  SchNetlist out;
  std::unordered_map<std::string, std::string> generated;
  std::size_t counter = 1;
  // For each component, where its pins start in out.pins, so element lines read their nets
  // without a search. Components that share an id share keys and therefore nets, so reading a
  // component's own entries gives what pin_net would.
  std::vector<std::size_t> first_pin(sch.components.size());
  for (std::size_t ci = 0; ci < sch.components.size(); ++ci) {
    const Comp& c = sch.components[ci];
    // GND and PORT pins are stored too, and kinds differ in pin count, so the start cannot be
    // computed from ci.
    first_pin[ci] = out.pins.size();
    for (const std::string& pin : pins_of_upper(kinds[ci])) {
      std::string key = pin_key(c.id, pin);
      std::string root = union_find_root(parent, key);
      std::string net;
      // Given names come before numbered ones and use up no number. With v1:n grounded, v1:p wired
      // to r1:1 and r1:2 open, the pins v1:p, v1:n, r1:1, r1:2 get n1, 0, n1, n2.
      if (auto n = named.find(root); n != named.end()) {
        net = n->second;
      } else if (auto g = generated.find(root); g != generated.end()) {
        net = g->second;
      } else {
        net = "n" + std::to_string(counter++);
        generated.emplace(std::move(root), net);
      }
      out.pins.emplace_back(std::move(key), std::move(net));
    }
  }

  std::string& t = out.netlist;
  t += "* Veltrane 网表 —— ";
  t += sch.name;
  t += " (" + std::to_string(sch.components.size()) + " 元件, " + std::to_string(sch.wires.size()) +
       " 连线)\n";

  bool wrote_nmos = false, wrote_pmos = false, wrote_diode = false;
  for (std::size_t ci = 0; ci < sch.components.size(); ++ci) {
    const Comp& c = sch.components[ci];
    const std::string& k = kinds[ci];
    // These two kinds act only through the net names they gave above and have no element line.
    if (k == "GND" || k == "PORT") continue;
    const std::vector<std::string>& pins = pins_of_upper(k);
    // An unknown kind got no pins in the pass above and is reported here, so shorted ports are
    // reported ahead of it.
    if (pins.empty()) return Err(ErrKind::component_kind_unsupported, {k});
    auto net = [&](std::size_t i) -> const std::string& {
      return out.pins[first_pin[ci] + i].second;
    };
    const std::string inst = instance_name(c, k);
    // A blank value becomes 0 so that the line keeps its value field; diode and transistor lines
    // do not use it.
    const std::string value = text::is_blank(c.value) ? std::string("0") : c.value;

    t += inst;
    if (k == "R" || k == "C" || k == "L") {
      t += ' ' + net(0) + ' ' + net(1) + ' ' + value;
    } else if (k == "D") {
      // The model name must match the one in kDiodeCard, and the flag makes that card follow the
      // elements.
      t += ' ' + net(0) + ' ' + net(1) + " dmod";
      wrote_diode = true;
    } else if (k == "E" || k == "G") {
      t += ' ' + net(0) + ' ' + net(1) + ' ' + net(2) + ' ' + net(3) + ' ' + value;
    } else if (k == "V" || k == "I") {
      // A source V1 from n1 to ground with value 1.8 and ac 1 gives "V1 n1 0 dc 1.8 ac 1"; a
      // waveform would stand between the dc and ac parts.
      t += ' ' + net(0) + ' ' + net(1) + " dc " + value;
      if (const std::string* wave = find_param(c, "wave"); wave && !text::is_blank(*wave))
        t += ' ' + *wave;
      if (k == "V")
        if (const std::string* ac = find_param(c, "ac")) t += " ac " + *ac;
    } else {  // NMOS, PMOS
      const bool n = k == "NMOS";
      const std::string* w = find_param(c, "w");
      const std::string* l = find_param(c, "l");
      const std::string* m = find_param(c, "m");
      t += ' ' + net(0) + ' ' + net(1) + ' ' + net(2) + ' ' + net(3);
      t += n ? " nmos" : " pmos";
      // Missing sizes fall back one by one: a transistor with only w set to 2u gets "W=2u L=180n
      // m=1".
      t += " W=" + (w ? *w : std::string("1u"));
      t += " L=" + (l ? *l : std::string("180n"));
      t += " m=" + (m ? *m : std::string("1"));
      (n ? wrote_nmos : wrote_pmos) = true;
    }
    t += '\n';
  }

  // Flags rather than writing at the element keep each model card to one copy, however many
  // devices use it.
  if (wrote_nmos) (t += kNmosCard) += '\n';
  if (wrote_pmos) (t += kPmosCard) += '\n';
  if (wrote_diode) (t += kDiodeCard) += '\n';

  if (sch.analyses.empty()) {
    t += ".op\n";
  } else {
    for (const std::string& a : sch.analyses) {
      // Blank entries are skipped and leave no empty line in the netlist.
      std::string card = text::trim(a);
      if (!card.empty()) (t += card) += '\n';
    }
  }
  t += ".end\n";
  return out;
}

nlohmann::json gen_netlist_answer(const SchNetlist& out) {
  // Starting from an explicit array makes an empty pin list come out as [] and not as null.
  nlohmann::json pins = nlohmann::json::array();
  for (const PinNet& p : out.pins) pins.push_back(nlohmann::json::array({p.first, p.second}));
  return nlohmann::json{{"netlist", out.netlist}, {"ok", true}, {"pins", std::move(pins)}};
}

}  // namespace vt::schematic
