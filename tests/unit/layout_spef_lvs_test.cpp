/*
 * Checks the parasitics text written by spef_text and the net comparison made by compare_lvs. The
 * first part compares whole texts, with the expected header built by header(), and then looks at
 * number formatting through single lines. The second part builds small layouts from lists of net
 * and port names, compares them with a list of schematic nodes, and ends with the JSON form of one
 * result.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eda/layout/lvs.h"
#include "eda/layout/spef.h"

namespace {

using vt::layout::Layout;
using vt::layout::NetParasitics;
using vt::layout::Port;
using vt::layout::Shape;

// The %s is a marker for header() to replace; the text is not used as a printf format.
const char* kHeader =
    "*SPEF \"Veltrane SPEF-lite 1.0\"\n"
    "*DESIGN \"%s\"\n"
    "*DATE \"2026\"\n"
    "*VENDOR \"Veltrane\"\n"
    "*DIVIDER / *DELIMITER : *BUS_DELIMITER [ ]\n"
    "*T_UNIT 1 PS\n"
    "*C_UNIT 1 FF\n"
    "*R_UNIT 1 OHM\n"
    "*L_UNIT 1 HENRY\n";

// Replaces the two characters of the marker. The template must keep a %s, as std::string::replace
// throws when find() returns npos.
std::string header(const std::string& design) {
  std::string h = kHeader;
  return h.replace(h.find("%s"), 2, design);
}

NetParasitics net(const char* name, double cap, double res) {
  NetParasitics n;
  n.net = name;
  n.cap_ff = cap;
  n.res_ohm = res;
  return n;
}

TEST(SpefText, HeaderAndBlocks) {
  // Without nets the closing *END follows the header directly, and the slash in the design name is
  // written unchanged.
  EXPECT_EQ(vt::layout::spef_text("a/b", {}), header("a/b") + "*END\n");
  // A net's block ends with its own *END and the text with one more, hence two in a row after the
  // last net. The capacitance stands both on the *D_NET line and under *CAP, rounded to four
  // decimals: 1.23456 gives 1.2346.
  EXPECT_EQ(vt::layout::spef_text("amp", {net("vdd", 1.23456, 0.5), net("<未命名>", 0, 2)}),
            header("amp") +
                "*D_NET vdd 1.2346\n*CONN\n*CAP\n1 vdd:1 1.2346\n*RES\n1 vdd:1 vdd:2 0.5000\n*END\n"
                "*D_NET <未命名> 0.0000\n*CONN\n*CAP\n1 <未命名>:1 0.0000\n*RES\n"
                "1 <未命名>:1 <未命名>:2 2.0000\n*END\n*END\n");
}

TEST(SpefText, NumberForms) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {0.05, "0.0500"},      {1234.5, "1234.5000"},
      {-0.0, "-0.0000"},     {1e21, "1000000000000000000000.0000"},
      {0.00005, "0.0001"},   {0.00004999, "0.0000"},
      {std::nan(""), "NaN"}, {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string text = vt::layout::spef_text("d", {net("n", c.v, 1)});
    // The text before the number and the line feed after it pin the whole number, so extra digits
    // would not match.
    EXPECT_NE(text.find("*D_NET n " + std::string(c.want) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("1 n:1 " + std::string(c.want) + "\n"), std::string::npos);
  }
}

Shape shape_on(const char* net) {
  Shape s;
  s.layer = "M1";
  s.kind = "rect";
  s.net = net;
  return s;
}

// Shapes carry just a net and ports just a name, with coordinates at zero, so the expected results
// below depend on names alone.
Layout layout_of(std::vector<const char*> nets, std::vector<const char*> ports) {
  Layout l;
  for (const char* n : nets) l.shapes.push_back(shape_on(n));
  for (const char* p : ports) l.ports.push_back(Port{p, 0, 0, ""});
  return l;
}

using Names = std::vector<std::string>;

// `matched` and `missing` are about ports looked up among the schematic nodes; the layout nets
// come from shapes. In "repeated ports stay" a port is called out, yet out is still missing in the
// layout, because no shape is on it. A result passes when no port is missing and no shape lacks a
// net; nets that differ between the two sides do not fail it, as the "names are case-sensitive"
// case shows.
TEST(CompareLvs, Cases) {
  struct Case {
    const char* name;
    Layout layout;
    Names nodes;
    Names matched, missing, layout_nets, missing_in_layout;
    std::uint64_t without_net;
    bool pass;
  };
  const Case cases[] = {
      {"ports against one named net",
       layout_of({"out"}, {"in", "out", "vdd"}),
       {"n1", "out"},
       {"out"},
       {"in", "vdd"},
       {"out"},
       {"n1"},
       0,
       false},
      {"ground is 0 only",
       layout_of({"out"}, {"0", "gnd"}),
       {"out"},
       {"0"},
       {"gnd"},
       {"out"},
       {},
       0,
       false},
      {"repeated ports stay",
       layout_of({"a"}, {"out", "out", "x", "x"}),
       {"out"},
       {"out", "out"},
       {"x", "x"},
       {"a"},
       {"out"},
       0,
       false},
      {"shape nets in first-seen order",
       layout_of({"vdd", "out", "vdd", ""}, {}),
       {"vdd", "out"},
       {},
       {},
       {"vdd", "out", "<未命名>"},
       {},
       1,
       false},
      {"names are case-sensitive",
       layout_of({"VDD"}, {}),
       {"vdd"},
       {},
       {},
       {"VDD"},
       {"vdd"},
       0,
       true},
      {"empty layout passes", layout_of({}, {}), {"n1", "out"}, {}, {}, {}, {"n1", "out"}, 0, true},
      {"blank net is a name",
       layout_of({" "}, {"out"}),
       {"out"},
       {"out"},
       {},
       {" "},
       {"out"},
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = vt::layout::compare_lvs(c.layout, c.nodes);
    // Ground is appended to the schematic nets as "0" after the given nodes. It is not reported as
    // missing in a layout that has no such net.
    Names schematic = c.nodes;
    schematic.push_back("0");
    EXPECT_EQ(r.schematic_nets, schematic);
    EXPECT_EQ(r.matched, c.matched);
    EXPECT_EQ(r.missing_in_schematic, c.missing);
    EXPECT_EQ(r.layout_nets, c.layout_nets);
    EXPECT_EQ(r.nets_missing_in_layout, c.missing_in_layout);
    EXPECT_EQ(r.shapes_without_net, c.without_net);
    EXPECT_EQ(r.pass, c.pass);
  }
  const auto j = vt::layout::lvs_to_json(vt::layout::compare_lvs(layout_of({"a"}, {"a"}), {"a"}));
  EXPECT_EQ(j.dump(),
            R"({"layout_nets":["a"],"matched":["a"],"missing_in_schematic":[],)"
            R"("nets_missing_in_layout":[],"ok":true,"pass":true,"schematic_nets":["a","0"],)"
            R"("shapes_without_net":0})");
}

}  // namespace
