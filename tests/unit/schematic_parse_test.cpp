// The writer's netlist read back by the parser: every component kind becomes the element, nodes,
// values and models it stands for.

#include <gtest/gtest.h>

#include "eda/netlist/netlist.h"
#include "eda/schematic/schematic.h"

namespace vt::schematic {
namespace {

using Json = nlohmann::json;
namespace nl = vt::netlist;

const char* kEveryKind = R"j({
  "name": "all",
  "components": [
    {"id": "v1", "kind": "V", "name": "VDD", "value": "1.8", "params": {"ac": "0.5"}},
    {"id": "i1", "kind": "i", "name": "IB", "value": "10u", "params": {"wave": "sin(0 1m 1k)"}},
    {"id": "r1", "kind": "R", "name": "RD", "value": "4.7k"},
    {"id": "c1", "kind": "C", "name": "CL", "value": "500f"},
    {"id": "l1", "kind": "L", "name": "L1", "value": "10n"},
    {"id": "d1", "kind": "D", "name": "D1"},
    {"id": "e1", "kind": "E", "name": "E1", "value": "2"},
    {"id": "g1", "kind": "G", "name": "G1", "value": "1m"},
    {"id": "mn", "kind": "NMOS", "name": "M1", "params": {"w": "10u", "l": "1u", "m": "2"}},
    {"id": "mp", "kind": "pmos", "name": "M2"},
    {"id": "gnd", "kind": "GND"},
    {"id": "out", "kind": "PORT", "name": "out"}
  ],
  "wires": [
    ["v1:p", "r1:1"], ["r1:2", "out:p"], ["mn:d", "out:p"], ["c1:1", "out:p"],
    ["v1:n", "gnd:p"], ["c1:2", "gnd:p"], ["mn:s", "gnd:p"], ["mn:b", "gnd:p"],
    ["i1:n", "gnd:p"], ["i1:p", "mn:g"], ["l1:1", "out:p"], ["l1:2", "d1:a"],
    ["d1:k", "gnd:p"], ["e1:cp", "out:p"], ["e1:cn", "gnd:p"], ["e1:n", "gnd:p"],
    ["g1:p", "e1:p"], ["g1:n", "gnd:p"], ["g1:cp", "mn:g"], ["g1:cn", "gnd:p"],
    ["mp:s", "v1:p"], ["mp:b", "v1:p"], ["mp:g", "mn:g"], ["mp:d", "out:p"]
  ],
  "analyses": [".op"]
})j";

TEST(SchematicParse, EveryKindReadsBack) {
  auto sch = schematic_from_json(Json::parse(kEveryKind));
  ASSERT_TRUE(sch.ok()) << sch.error();
  auto written = schematic_to_netlist(*sch);
  ASSERT_TRUE(written.ok()) << written.error();
  auto parsed = nl::parse_netlist(written->netlist);
  ASSERT_TRUE(parsed.ok()) << parsed.error() << "\n" << written->netlist;
  const nl::Netlist& n = *parsed;

  // Nodes in order of first appearance on the element lines: the supply n1, the gate net n2
  // (IB), out (RD), the diode's anode n3, E1's output n4.
  const std::vector<std::string> want_nodes = {"n1", "n2", "out", "n3", "n4"};
  EXPECT_EQ(n.node_names, want_nodes);
  auto node = [&](const std::string& name) -> nl::NodeId {
    if (name == "0") return 0;
    for (std::size_t i = 0; i < n.node_names.size(); ++i)
      if (n.node_names[i] == name) return static_cast<nl::NodeId>(i + 1);
    ADD_FAILURE() << "no node " << name;
    return 0;
  };
  // Every element line's nodes are the nets that `pins` reports for its component's pins.
  ASSERT_EQ(n.elements.size(), 10u);
  for (std::size_t e = 0, comp = 0; e < n.elements.size(); ++e, ++comp) {
    const Comp& c = sch->components[comp];
    SCOPED_TRACE(c.name);
    std::vector<nl::NodeId> want;
    for (const std::string& pin : kind_pins(c.kind))
      want.push_back(node(pin_net(written->pins, c, pin)));
    EXPECT_EQ(nl::element_nodes(n.elements[e]), want);
    EXPECT_EQ(nl::element_name(n.elements[e]), c.name);
  }

  const auto& vdd = std::get<nl::VoltageSource>(n.elements[0]);
  EXPECT_EQ(vdd.dc, 1.8);
  EXPECT_EQ(vdd.ac, 0.5);
  EXPECT_FALSE(vdd.wave.has_value());
  const auto& ib = std::get<nl::CurrentSource>(n.elements[1]);
  EXPECT_DOUBLE_EQ(ib.dc, 10e-6);
  ASSERT_TRUE(ib.wave.has_value());
  EXPECT_DOUBLE_EQ(std::get<nl::SinWave>(*ib.wave).amplitude, 1e-3);
  EXPECT_EQ(std::get<nl::Resistor>(n.elements[2]).value, 4700);
  EXPECT_DOUBLE_EQ(std::get<nl::Capacitor>(n.elements[3]).value, 500e-15);
  EXPECT_DOUBLE_EQ(std::get<nl::Inductor>(n.elements[4]).value, 10e-9);
  EXPECT_EQ(std::get<nl::Diode>(n.elements[5]).model, "dmod");
  EXPECT_EQ(std::get<nl::Vcvs>(n.elements[6]).gain, 2);
  EXPECT_DOUBLE_EQ(std::get<nl::Vccs>(n.elements[7]).gain, 1e-3);
  const auto& m1 = std::get<nl::Mosfet>(n.elements[8]);
  EXPECT_EQ(m1.model, "nmos");
  EXPECT_DOUBLE_EQ(m1.w, 10e-6);
  EXPECT_DOUBLE_EQ(m1.l, 1e-6);
  EXPECT_EQ(m1.m, 2);
  const auto& m2 = std::get<nl::Mosfet>(n.elements[9]);
  EXPECT_EQ(m2.model, "pmos");
  EXPECT_DOUBLE_EQ(m2.w, 1e-6);
  EXPECT_DOUBLE_EQ(m2.l, 180e-9);
  EXPECT_EQ(m2.m, 1);

  // The model cards the writer adds carry the values the parser stores.
  ASSERT_EQ(n.mos_models.count("nmos"), 1u);
  ASSERT_EQ(n.mos_models.count("pmos"), 1u);
  EXPECT_EQ(n.mos_models.at("nmos").vth0, 0.45);
  EXPECT_FALSE(n.mos_models.at("nmos").is_pmos);
  EXPECT_EQ(n.mos_models.at("pmos").vth0, -0.45);
  EXPECT_DOUBLE_EQ(n.mos_models.at("pmos").kp, 80e-6);
  EXPECT_EQ(n.mos_models.at("pmos").lambda, 0.06);
  EXPECT_TRUE(n.mos_models.at("pmos").is_pmos);
  ASSERT_EQ(n.diode_models.count("dmod"), 1u);
  EXPECT_EQ(n.diode_models.at("dmod").is, 1e-14);
  EXPECT_EQ(n.analyses.size(), 1u);
  // The writer's own lines and model cards use every parameter they give.
  EXPECT_TRUE(n.notes.empty()) << n.notes.front();
}

// The parser tells an element by its first letter, so a component named otherwise is written
// with its letter in front, and every one reads back as its own kind under that name.
TEST(SchematicParse, ElementNamesBeginWithTheirLetter) {
  struct Case {
    const char* kind;
    const char* id;
    const char* name;
    const char* written;
    nl::ElementKind parsed;
  };
  const Case cases[] = {
      {"R", "r1", "Load", "RLoad", nl::ElementKind::R},
      {"R", "r1", "bias", "Rbias", nl::ElementKind::R},
      {"r", "r1", "rOut", "rOut", nl::ElementKind::R},
      {"R", "x3", "", "Rx3", nl::ElementKind::R},
      {"R", "r1", "负载", "R负载", nl::ElementKind::R},
      {"C", "c1", "Cx", "Cx", nl::ElementKind::C},
      {"C", "c1", "load", "Cload", nl::ElementKind::C},
      {"L", "l1", "tank", "Ltank", nl::ElementKind::L},
      {"L", "l1", "l2", "l2", nl::ElementKind::L},
      {"V", "v1", "supply", "Vsupply", nl::ElementKind::V},
      {"I", "i1", "bias", "Ibias", nl::ElementKind::I},
      {"D", "d1", "clamp", "Dclamp", nl::ElementKind::D},
      {"E", "e1", "amp", "Eamp", nl::ElementKind::E},
      {"G", "g1", "trans", "Gtrans", nl::ElementKind::G},
      {"NMOS", "m1", "", "Mm1", nl::ElementKind::M},
      {"PMOS", "m2", "", "Mm2", nl::ElementKind::M},
      {"NMOS", "m1", "P1", "MP1", nl::ElementKind::M},
      {"pmos", "m1", "mload", "mload", nl::ElementKind::M},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.name);
    Sch sch;
    sch.components.push_back({c.id, c.kind, c.name, "2", {}});
    auto written = schematic_to_netlist(sch);
    ASSERT_TRUE(written.ok()) << written.error();
    auto parsed = nl::parse_netlist(written->netlist);
    ASSERT_TRUE(parsed.ok()) << parsed.error() << "\n" << written->netlist;
    ASSERT_EQ(parsed->elements.size(), 1u) << written->netlist;
    EXPECT_EQ(nl::element_name(parsed->elements[0]), c.written);
    EXPECT_EQ(nl::element_kind(parsed->elements[0]), c.parsed);
    // The pins keep their keys and nets whatever the name.
    ASSERT_FALSE(written->pins.empty());
    EXPECT_EQ(written->pins[0].first, std::string(c.id) + ":" + kind_pins(c.kind)[0]);
    EXPECT_EQ(written->pins[0].second, "n1");
  }
}

}  // namespace
}  // namespace vt::schematic
