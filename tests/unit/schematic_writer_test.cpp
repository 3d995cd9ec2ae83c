// The schematic netlist writer: the golden amplifier, net naming and numbering, element line
// forms, model and analysis cards, errors, and the union-find helpers.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "eda/schematic/schematic.h"

namespace vt::schematic {
namespace {

using Json = nlohmann::json;

// Feeds schematics given as JSON to schematic_to_netlist and compares the netlist text, the list
// of pins with their nets, or the error. sch_of decodes the input, body cuts a netlist down to its
// element and model lines, and pins_text flattens the pin list into one string. Only the golden
// test reads files, from the directory that VT_SCHEMATIC_FIXTURES names. The last tests call
// kind_pins, union_find_root and pin_net directly.
std::string read_fixture(const std::string& name) {
  // Binary mode keeps the line ends as stored, since the text is compared byte for byte. A file
  // that cannot be opened gives an empty string here and no error.
  std::ifstream in(std::string(VT_SCHEMATIC_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Sch sch_of(const std::string& json_text) {
  auto s = schematic_from_json(Json::parse(json_text));
  // EXPECT is used because ASSERT returns without a value and so needs a void function. After a
  // failed decode the caller goes on with an empty Sch.
  EXPECT_TRUE(s.ok()) << s.error();
  return s.ok() ? std::move(s).value() : Sch{};
}

// Lines between the header and the analysis cards, for the table below.
std::string body(const std::string& netlist) {
  std::string out;
  std::istringstream in(netlist);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      continue;
    }
    // Only these two exact cards are dropped, so any other analysis card would remain in the
    // result. The table gives no analyses, which makes the writer add `.op` by itself.
    if (line == ".op" || line == ".end") continue;
    // getline removes nothing but the newline, so blanks at a line's end survive and count in the
    // comparison, as in `V1 n1 n2 dc 1 ac `.
    out += line + "\n";
  }
  return out;
}

// Keeps the order of the list, so comparing the string checks the order of the pins too. Each pair
// is followed by a space, the last one included.
std::string pins_text(const std::vector<PinNet>& pins) {
  std::string out;
  for (const auto& [key, net] : pins) out += key + "=" + net + " ";
  return out;
}

TEST(SchematicWriter, GoldenAmplifier) {
  Sch sch = sch_of(read_fixture("amp.json"));
  auto got = schematic_to_netlist(sch);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->netlist, read_fixture("amp.sp"));
  // Pins come in component order and, within a component, in kind_pins order. g1 and p1 stand
  // last, yet `0` and `out` already appear at v1:n and r1:2: grounds and ports name their nets
  // before the remaining nets are numbered. Grounds and ports have entries of their own here as
  // well.
  EXPECT_EQ(pins_text(got->pins),
            "v1:p=n1 v1:n=0 vin:p=n2 vin:n=0 r1:1=n1 r1:2=out m1:d=out m1:g=n2 m1:s=0 m1:b=0 "
            "g1:p=0 p1:p=out ");

  Json answer = gen_netlist_answer(*got);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["netlist"], got->netlist);
  ASSERT_EQ(answer["pins"].size(), 12u);
  // Each pin is a two-entry array, which keeps the list's order; an object would sort its keys.
  EXPECT_EQ(answer["pins"][5], Json::array({"r1:2", "out"}));
  // The 11 characters are the opening brace, the quoted key and its colon. `netlist` comes first
  // because nlohmann sorts object keys, ahead of `ok` and `pins`.
  EXPECT_EQ(answer.dump().substr(0, 11), R"({"netlist":)");
}

// Each case: the components and wires as JSON (analyses left empty, so ".op" follows), and the
// element and model lines the writer must give, or the error it must answer.
TEST(SchematicWriter, LineFormsAndNets) {
  struct Case {
    const char* name;
    // Inputs that contain a closing parenthesis followed by a quote, such as the pulse wave, need
    // the raw-string delimiter `j`; a plain raw string would end at that point.
    const char* input;
    const char* want;  // body lines, or the error text
    // Success cases leave this out and get false. When it is true, `want` is compared with error()
    // instead of the body lines.
    bool error = false;
  };
  // Nets that no port or ground names are numbered from n1 in pin order, and joined pins share a
  // number. Ports and grounds name nets in list order and the later one wins: ground then port
  // gives `sig`, port then ground gives `0`. A port without a name takes its value, and without
  // that `P` plus one more than the count of nets named so far, so the port after one ground
  // becomes P2. Two different port names on one net are an error.
  const Case cases[] = {
      {"kinds in any case", R"({"components": [
          {"id": "r1", "kind": "r", "name": "R1", "value": "1k"},
          {"id": "m1", "kind": "nmos", "name": "M1"},
          {"id": "g", "kind": "gnd"}],
        "wires": [["r1:2", "g:p"], ["m1:s", "g:p"]]})",
       "R1 n1 0 1k\nM1 n2 n3 0 n4 nmos W=1u L=180n m=1\n.model nmos nmos (VTH0=0.45 KP=200u "
       "GAMMA=0.4 PHI=0.7 LAMBDA=0.05 CGSO=2e-10 CGDO=2e-10 CJ=1e-3 COX=8.6e-3)\n"},
      {"instance name from kind and id, blank value", R"({"components": [
          {"id": "x3fa", "kind": "R", "value": "  "},
          {"id": "c9", "kind": "c", "value": " 1p "}]})",
       "Rx3fa n1 n2 0\nCc9 n3 n4  1p \n"},
      {"sources: ac only on V, empty ac kept, wave before ac", R"j({"components": [
          {"id": "v1", "kind": "V", "name": "V1", "value": "1", "params": {"ac": ""}},
          {"id": "v2", "kind": "V", "name": "V2", "value": "0",
           "params": {"wave": "pulse(0 1 0 1n 1n 5u 10u)", "ac": "1"}},
          {"id": "i1", "kind": "I", "name": "I1", "value": "1m",
           "params": {"wave": "sin(0 1 1k)", "ac": "1"}},
          {"id": "v3", "kind": "V", "name": "V3", "value": "2", "params": {"wave": " "}}]})j",
       "V1 n1 n2 dc 1 ac \nV2 n3 n4 dc 0 pulse(0 1 0 1n 1n 5u 10u) ac 1\n"
       "I1 n5 n6 dc 1m sin(0 1 1k)\nV3 n7 n8 dc 2\n"},
      {"pmos defaults and card only",
       R"({"components": [{"id": "m", "kind": "PMOS", "name": "MP"}]})",
       "MP n1 n2 n3 n4 pmos W=1u L=180n m=1\n.model pmos pmos (VTH0=-0.45 KP=80u GAMMA=0.4 "
       "PHI=0.7 LAMBDA=0.06 CGSO=2e-10 CGDO=2e-10 CJ=1e-3 COX=8.6e-3)\n"},
      {"present but empty mos params are used", R"({"components": [
          {"id": "m", "kind": "NMOS", "name": "M", "params": {"w": "", "l": "2u"}}]})",
       "M n1 n2 n3 n4 nmos W= L=2u m=1\n.model nmos nmos (VTH0=0.45 KP=200u GAMMA=0.4 PHI=0.7 "
       "LAMBDA=0.05 CGSO=2e-10 CGDO=2e-10 CJ=1e-3 COX=8.6e-3)\n"},
      {"two diodes, one card; controlled sources", R"({"components": [
          {"id": "d1", "kind": "D", "name": "D1"}, {"id": "d2", "kind": "d", "name": "D2"},
          {"id": "e1", "kind": "E", "name": "E1", "value": "10"},
          {"id": "g1", "kind": "g", "name": "G1", "value": "1m"}],
        "wires": [["d1:k", "d2:a"]]})",
       "D1 n1 n2 dmod\nD2 n2 n3 dmod\nE1 n4 n5 n6 n7 10\nG1 n8 n9 n10 n11 1m\n"
       ".model dmod d (IS=1e-14 N=1)\n"},
      {"nmos, pmos and diode cards in fixed order", R"({"components": [
          {"id": "d", "kind": "D", "name": "D"}, {"id": "p", "kind": "PMOS", "name": "MP"},
          {"id": "n", "kind": "NMOS", "name": "MN"}]})",
       "D n1 n2 dmod\nMP n3 n4 n5 n6 pmos W=1u L=180n m=1\nMN n7 n8 n9 n10 nmos W=1u L=180n m=1\n"
       ".model nmos nmos (VTH0=0.45 KP=200u GAMMA=0.4 PHI=0.7 LAMBDA=0.05 CGSO=2e-10 CGDO=2e-10 "
       "CJ=1e-3 COX=8.6e-3)\n.model pmos pmos (VTH0=-0.45 KP=80u GAMMA=0.4 PHI=0.7 LAMBDA=0.06 "
       "CGSO=2e-10 CGDO=2e-10 CJ=1e-3 COX=8.6e-3)\n.model dmod d (IS=1e-14 N=1)\n"},
      {"two unjoined grounds share node 0", R"({"components": [
          {"id": "r", "kind": "R", "name": "R", "value": "1"},
          {"id": "g1", "kind": "GND"}, {"id": "g2", "kind": "Gnd"}],
        "wires": [["r:1", "g1:p"], ["r:2", "g2:p"]]})",
       "R 0 0 1\n"},
      {"ports of one name on unjoined nets share it", R"({"components": [
          {"id": "r", "kind": "R", "name": "R", "value": "1"},
          {"id": "p1", "kind": "PORT", "name": "x"}, {"id": "p2", "kind": "port", "name": "x"}],
        "wires": [["r:1", "p1:p"], ["r:2", "p2:p"]]})",
       "R x x 1\n"},
      {"port named like a generated net", R"({"components": [
          {"id": "r", "kind": "R", "name": "R", "value": "1"},
          {"id": "p", "kind": "PORT", "name": "n1"}],
        "wires": [["r:2", "p:p"]]})",
       "R n1 n1 1\n"},
      {"port on a ground net renames it", R"({"components": [
          {"id": "r", "kind": "R", "name": "R", "value": "1"},
          {"id": "g", "kind": "GND"}, {"id": "p", "kind": "PORT", "name": "sig"}],
        "wires": [["r:1", "g:p"], ["g:p", "p:p"]]})",
       "R sig n1 1\n"},
      {"ground after the port names the net 0 again", R"({"components": [
          {"id": "r", "kind": "R", "name": "R", "value": "1"},
          {"id": "p", "kind": "PORT", "name": "sig"}, {"id": "g", "kind": "GND"}],
        "wires": [["r:1", "g:p"], ["g:p", "p:p"]]})",
       "R 0 n1 1\n"},
      {"unnamed ports count named roots", R"({"components": [
          {"id": "g", "kind": "GND"}, {"id": "p", "kind": "PORT"},
          {"id": "q", "kind": "PORT", "value": "vout"},
          {"id": "r", "kind": "R", "name": "R", "value": "1"}],
        "wires": [["r:1", "p:p"], ["r:2", "q:p"]]})",
       "R P2 vout 1\n"},
      {"first unnamed port is P1", R"({"components": [
          {"id": "p", "kind": "PORT"}, {"id": "r", "kind": "R", "name": "R", "value": "1"}],
        "wires": [["r:1", "p:p"]]})",
       "R P1 n1 1\n"},
      {"wires through a missing pin key join", R"({"components": [
          {"id": "r1", "kind": "R", "name": "R1", "value": "1"},
          {"id": "r2", "kind": "R", "name": "R2", "value": "2"}],
        "wires": [["r1:1", "ghost:x"], ["ghost:x", "r2:1"], ["r1:1", "r1:1"], ["r1:1", "r2:1"]]})",
       "R1 n1 n2 1\nR2 n1 n3 2\n"},
      {"shared ids share pins", R"({"components": [
          {"id": "r", "kind": "R", "name": "RA", "value": "1"},
          {"id": "r", "kind": "R", "name": "RB", "value": "2"}]})",
       "RA n1 n2 1\nRB n1 n2 2\n"},
      {"same-name ports wired together accepted", R"({"components": [
          {"id": "a", "kind": "PORT", "name": "o"}, {"id": "b", "kind": "PORT", "name": "o"},
          {"id": "r", "kind": "R", "name": "R", "value": "1"}],
        "wires": [["a:p", "b:p"], ["b:p", "r:1"]]})",
       "R o n1 1\n"},
      {"ports clash", R"({"components": [
          {"id": "a", "kind": "PORT", "name": "in"}, {"id": "b", "kind": "PORT", "name": "out"}],
        "wires": [["a:p", "b:p"]]})",
       "端口 out 与 in 被短接", true},
      {"port clash before unsupported kind", R"({"components": [
          {"id": "x", "kind": "VCVS"},
          {"id": "a", "kind": "PORT", "name": "in"}, {"id": "b", "kind": "PORT", "value": "v"}],
        "wires": [["a:p", "b:p"]]})",
       "端口 v 与 in 被短接", true},
      {"unsupported kind, first named", R"({"components": [
          {"id": "r", "kind": "R", "value": "1"}, {"id": "x", "kind": "subckt"},
          {"id": "y", "kind": "VCVS"}]})",
       "不支持的元件类型: SUBCKT", true},
      {"empty kind unsupported", R"({"components": [{"id": "x"}]})", "不支持的元件类型: ", true},
      {"wires but no components", R"({"wires": [["a:1", "b:1"]]})", "原理图为空", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = schematic_to_netlist(sch_of(c.input));
    if (c.error) {
      ASSERT_FALSE(got.ok());
      // The port clash is reported even when an unsupported kind stands earlier in the list, so
      // ports are checked first. Among unsupported kinds the first in the list is named, in
      // capitals: `subckt` is reported as SUBCKT.
      EXPECT_EQ(got.error(), c.want);
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      // Text that is present is written as given: ` 1p ` keeps its blanks and an empty `w` gives
      // `W=`, while an absent one falls back to `W=1u`. Exceptions are a blank resistor value,
      // which becomes 0, and a blank wave, which is left out. Each model card appears once however
      // many components use it, in the order nmos, pmos, dmod whatever the order of the
      // components.
      EXPECT_EQ(body(got->netlist), c.want);
    }
  }
}

TEST(SchematicWriter, HeaderAndAnalyses) {
  struct Case {
    const char* name;
    const char* analyses;  // JSON array
    const char* want_tail;
  };
  // The default `.op` depends on the list being empty, not on whether any card results. A list of
  // blank entries, the wide space among them, therefore ends with no analysis card at all.
  const Case cases[] = {
      {"empty list gives .op", "[]", "R1 n1 n2 1\n.op\n.end\n"},
      {"blank entries give no card", R"(["", " \t", "　"])", "R1 n1 n2 1\n.end\n"},
      {"entries trimmed, blanks dropped", R"([" .tran 1n 10u ", "", ".op"])",
       "R1 n1 n2 1\n.tran 1n 10u\n.op\n.end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wire joins r:1 to itself. It changes no net, so the resistor still spans n1 and n2, but
    // it counts as one wire in the header.
    Sch sch = sch_of(std::string(R"({"name": "t", "wires": [["r:1", "r:1"]], "analyses": )") +
                     c.analyses + R"(, "components": [{"id": "r", "kind": "R", "name": "R1",
                     "value": "1"}]})");
    auto got = schematic_to_netlist(sch);
    ASSERT_TRUE(got.ok()) << got.error();
    // Compares the whole netlist and not body(), which would strip the header and the `.op` card
    // under test.
    EXPECT_EQ(got->netlist, std::string("* Veltrane 网表 —— t (1 元件, 1 连线)\n") + c.want_tail);
  }
}

// With nothing joined, a ground or port still names its own pin, and such pins use up no number: v
// takes n1 and n2, and r goes on with n3 and n4.
TEST(SchematicWriter, NoWiresEveryPinItsOwnNet) {
  auto got = schematic_to_netlist(sch_of(R"({"components": [
      {"id": "v", "kind": "V", "name": "V", "value": "1"},
      {"id": "g", "kind": "GND"}, {"id": "p", "kind": "PORT", "name": "o"},
      {"id": "r", "kind": "R", "name": "R", "value": "1"}]})"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(pins_text(got->pins), "v:p=n1 v:n=n2 g:p=0 p:p=o r:1=n3 r:2=n4 ");
}

TEST(SchematicWriter, KindPins) {
  struct Case {
    const char* kind;
    std::vector<std::string> want;
  };
  // The order within each list matters, since it is also the node order on the element line: for
  // `d g s b` a grounded source is the third node, as in `M1 n2 n3 0 n4`. Kinds match in any case.
  // An unknown kind gives an empty list here, and the error for it comes from
  // schematic_to_netlist.
  const Case cases[] = {
      {"R", {"1", "2"}},
      {"l", {"1", "2"}},
      {"d", {"a", "k"}},
      {"I", {"p", "n"}},
      {"g", {"p", "n", "cp", "cn"}},
      {"Pmos", {"d", "g", "s", "b"}},
      {"port", {"p"}},
      {"VCVS", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(kind_pins(c.kind), c.want);
  }
}

TEST(SchematicWriter, UnionFindCompressesPathsIteratively) {
  ParentMap parent;
  // Looking up a name that is not in the map stores it as its own root, so callers need not add it
  // first.
  EXPECT_EQ(union_find_root(parent, "a"), "a");
  EXPECT_EQ(parent.at("a"), "a");
  // A chain k0 -> k1 -> ... -> kN deep enough that a recursive walk would exhaust the stack.
  const int n = 100000;
  for (int i = 0; i < n; ++i) parent["k" + std::to_string(i)] = "k" + std::to_string(i + 1);
  // A root is its own parent, which is what ends the walk.
  parent["k" + std::to_string(n)] = "k" + std::to_string(n);
  EXPECT_EQ(union_find_root(parent, "k0"), "k" + std::to_string(n));
  EXPECT_EQ(parent.at("k0"), "k" + std::to_string(n));
  // Checks a node in the middle as well: a version that moved only the starting node would leave
  // k50000 pointing at k50001.
  EXPECT_EQ(parent.at("k" + std::to_string(n / 2)), "k" + std::to_string(n));
}

TEST(SchematicWriter, PinNet) {
  // The lookup key is the component id, a colon and the pin, so r1 with pin 2 finds `out`. A key
  // that is not in the list gives `0`, whether the pin or the component is unknown, so that result
  // alone does not show that a pin is grounded.
  const std::vector<PinNet> pins = {{"r1:1", "n1"}, {"r1:2", "out"}};
  Comp r1;
  r1.id = "r1";
  EXPECT_EQ(pin_net(pins, r1, "2"), "out");
  EXPECT_EQ(pin_net(pins, r1, "3"), "0");
  Comp other;
  other.id = "r2";
  EXPECT_EQ(pin_net(pins, other, "1"), "0");
}

}  // namespace
}  // namespace vt::schematic
