// Netlist text: numbers, nodes, parameter maps, logical lines, every card and error text,
// and the override map.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eda/netlist/netlist.h"
#include "eda/netlist/text_util.h"

namespace vt::netlist {
namespace {

// A number may be followed by a scale suffix, and what comes after the suffix is ignored: 10uF is
// 10u, and 4K7 is 4000, not 4700. Case does not matter, so M is milli like m and mega has to be
// written meg; 1mil and 1mhz are therefore read as 1e-3.
TEST(SpiceNumber, ReadsValuesAndSuffixes) {
  struct Case {
    std::string input;
    double want;
  };
  // Commas and surrounding braces are removed, even when the braces do not pair up, and a blank
  // may stand before the suffix. Values too small for a double read as zero instead of failing,
  // unlike those that are too large.
  const Case cases[] = {
      {"4.7k", 4700},
      {"4K7", 4000},
      {"1Meg", 1e6},
      {"1MEG", 1e6},
      {"1meg", 1e6},
      {"1M", 1e-3},
      {"1m", 1e-3},
      {"1mil", 1e-3},
      {"1megohm", 1e6},
      {"10uF", 1e-5},
      {"100nH", 100e-9},
      {"2.2e-6", 2.2e-6},
      {"1e3k", 1e6},
      {".5u", 5e-7},
      {"-1.5m", -0.0015},
      {"+3", 3},
      {"1,000", 1000},
      {"{5p}", 5e-12},
      {"{{5}", 5},
      {"{5}}", 5},
      {"5 k", 5000},
      {"1pf", 1e-12},
      {"2kohm", 2e3},
      {"3ns", 3e-9},
      {"1ghz", 1e9},
      {"2t", 2e12},
      {"7f", 7e-15},
      {"1mhz", 1e-3},
      {"  42  ", 42},
      {"1.5E3", 1500},
      {"5.", 5},
      {"1e-400", 0},
      {"0.0000e-400", 0},
      // Below the range without an exponent: 1e-400 written out reads as zero.
      {"0." + std::string(399, '0') + "1", 0},
      {"1.7e308", 1.7e308},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_spice_number(c.input);
    ASSERT_TRUE(r.ok()) << r.error();
    if (std::isinf(c.want)) {
      EXPECT_EQ(*r, c.want);
    } else {
      // Allows the last few bits to differ, since multiplying by a suffix can round differently
      // from the literal in the table.
      EXPECT_DOUBLE_EQ(*r, c.want);
    }
  }
  // The words for infinity and NaN are accepted in any case when they stand alone. NaN is not
  // equal to itself, so it needs isnan.
  auto inf = parse_spice_number("inf");
  ASSERT_TRUE(inf.ok());
  EXPECT_TRUE(std::isinf(*inf) && *inf > 0);
  auto ninf = parse_spice_number("-Infinity");
  ASSERT_TRUE(ninf.ok());
  EXPECT_TRUE(std::isinf(*ninf) && *ninf < 0);
  auto nan = parse_spice_number("NaN");
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan(*nan));
}

// There are three messages: nothing left after cleaning, not a number, and an unknown suffix. All
// but the first quote the argument as it was passed in, with its braces and blanks, so that a user
// can find it in the deck.
TEST(SpiceNumber, ErrorTextsQuoteTheArgumentAsGiven) {
  struct Case {
    std::string input;
    std::string want;
  };
  // The range is checked after scaling: 1e306 fits a double, but 1e306k would be 1e309 and is
  // refused. "{ 5p }" is refused although "{5p}" is read, and the micro sign is an unknown suffix
  // where the letter u is a known one.
  const Case cases[] = {
      {"", "空数值"},
      {"   ", "空数值"},
      {"{}", "空数值"},
      {",", "空数值"},
      {"abc", "无法解析数值: abc"},
      {"1e", "无法解析数值: 1e"},
      {"e5", "无法解析数值: e5"},
      {"{ 5p }", "无法解析数值: { 5p }"},
      {"3x", "未知单位后缀: 3x"},
      {"3µ", "未知单位后缀: 3µ"},
      {"3X", "未知单位后缀: 3X"},
      {"infk", "无法解析数值: infk"},
      // Beyond the double range: refused instead of read as infinity.
      {"1e400", "无法解析数值: 1e400"},
      {"-1e999", "无法解析数值: -1e999"},
      {"1e400k", "无法解析数值: 1e400k"},
      {"1e306k", "无法解析数值: 1e306k"},
      {"1" + std::string(400, '0'), "无法解析数值: 1" + std::string(400, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse_spice_number(c.input);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

// Ground has several spellings, in any case, and they all give id 0 without an entry in the names.
// Other nodes are case-sensitive and numbered from 1 as they are first met, so node n is called
// names[n - 1]. Here in is 1, out is 2 and OUT is 3, and " in " is trimmed to the existing node 1.
TEST(Nodes, GroundNamesAndCase) {
  // resolve_node keeps the table and the name list in step, so the same pair has to be passed for
  // every node of a netlist.
  NodeTable table;
  std::vector<std::string> names;
  std::vector<NodeId> got;
  for (const char* n : {"in", "GND", "out", "in", "Ground", "OUT", "gnd!", "0", " in "}) {
    got.push_back(resolve_node(table, names, n));
  }
  EXPECT_EQ(got, (std::vector<NodeId>{1, 0, 2, 1, 0, 3, 0, 0, 1}));
  EXPECT_EQ(names, (std::vector<std::string>{"in", "out", "OUT"}));
}

// Keys are lower-cased and the last one wins, so W=2u followed by w=3u leaves "3u". The word m has
// no equals sign and makes no entry, while "=1" makes one with an empty key. That leaves four
// entries from six words.
TEST(Params, MapAndDefaults) {
  ParamMap m = parse_param_map({"W=2u", "l=1u", "w=3u", "m", "=1", "(kp=oops,"});
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m["w"], "3u");
  EXPECT_EQ(m["l"], "1u");
  EXPECT_EQ(m[""], "1");
  // The default is used both for a value that cannot be read and for a key that is absent; neither
  // is an error at this level.
  EXPECT_DOUBLE_EQ(param_or_default(m, "kp", 2e-4), 2e-4);
  EXPECT_DOUBLE_EQ(param_or_default(m, "vth0", 0.45), 0.45);
  EXPECT_DOUBLE_EQ(param_or_default(parse_param_map({"kp=100u"}), "kp", 2e-4), 1e-4);
  const Err line = line_error(4, "R1 a b", "R/C/L 需要 两个节点和值");
  EXPECT_EQ(line.text, "第 5 行: R/C/L 需要 两个节点和值 (R1 a b)");
  EXPECT_EQ(line.kind, ErrKind::netlist_line);
  EXPECT_EQ(line.args, (std::vector<std::string>{"5", "R/C/L 需要 两个节点和值", "R1 a b"}));
}

// A failed parse is recorded with its error and gives an empty Netlist, because a gtest ASSERT
// cannot be used in a function that returns a value. Tests that index the elements should check
// their number first if the deck might fail.
Netlist parse_ok(const std::string& text, const OverrideMap& o = {}) {
  auto r = parse_netlist(text, o);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : Netlist{};
}

// What an error on line 1 ends with: decks of other tools begin with a title line.
const std::string kHint = "（SPICE 网表的第一行常是标题；若是标题，在行首加 * 即成为注释）";

TEST(Parser, ErrorTexts) {
  struct Case {
    const char* name;
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", "网表中没有任何元件"},
      {"comments only", "* a\n\n// b\n", "网表中没有任何元件"},
      {"element after end", ".end\nR1 a 0 1k\n", "网表中没有任何元件"},
      {"two tokens", "X1 a", "第 1 行: 元件参数不足 (X1 a)" + kHint},
      // A dot card of any length is a statement, never an element line short of parameters.
      {"param card", ".param w=1u", "第 1 行: 不支持的语句 .param (.param w=1u)" + kHint},
      {"ends card", ".ends", "第 1 行: 不支持的语句 .ends (.ends)" + kHint},
      {"include card", ".include models.lib",
       "第 1 行: 不支持的语句 .include (.include models.lib)" + kHint},
      {"meas card", ".meas", "第 1 行: 不支持的语句 .meas (.meas)" + kHint},
      {"capacitor two tokens", "C1 a", "第 1 行: 元件参数不足 (C1 a)" + kHint},
      {"resistor one token", "R1", "第 1 行: R/C/L 需要 两个节点和值 (R1)" + kHint},
      {"resistor two tokens", "R1 a", "第 1 行: R/C/L 需要 两个节点和值 (R1 a)" + kHint},
      {"inductor three", "L1 a b", "第 1 行: R/C/L 需要 两个节点和值 (L1 a b)" + kHint},
      {"diode", "D1 a b", "第 1 行: 二极管需要 a k model (D1 a b)" + kHint},
      {"mos", "M1 d g s b", "第 1 行: MOS 需要 d g s b model (M1 d g s b)" + kHint},
      {"vcvs", "E1 a b c", "第 1 行: E/G 需要 p q cp cq gain (E1 a b c)" + kHint},
      {"vccs", "G1 a b c d", "第 1 行: E/G 需要 p q cp cq gain (G1 a b c d)" + kHint},
      {"dc", "R1 a 0 1\n.dc V1 0 1", "第 2 行: .dc 需要 源 起点 终点 步长 (.dc V1 0 1)"},
      {"ac", "R1 a 0 1\n.ac dec 10 1", "第 2 行: .ac 需要 dec 点数 起始 终止 (.ac dec 10 1)"},
      {"ac points", "R1 a 0 1\n.ac dec 10.5 1 1g", "第 2 行: ac 点数错误 (.ac dec 10.5 1 1g)"},
      {"ac points range", "R1 a 0 1\n.ac dec 2147483648 1 1g",
       "第 2 行: ac 点数错误 (.ac dec 2147483648 1 1g)"},
      {"tran", "R1 a 0 1\n.tran 1n", "第 2 行: .tran 需要 步长 结束时间 (.tran 1n)"},
      {"model", "R1 a 0 1\n.model x", "第 2 行: model 语法错误 (.model x)"},
      {"suffix", "R1 (a, b) 1x", "第 1 行: 未知单位后缀: 1x (R1  a  b  1x)" + kHint},
      {"source dc value", "V1 a 0 dc x", "第 1 行: 无法解析数值: x (V1 a 0 dc x)" + kHint},
      {"gain", "E1 a 0 b 0 big", "第 1 行: 无法解析数值: big (E1 a 0 b 0 big)" + kHint},
      {"dc number", "R1 a 0 1\n.dc V1 0 one 0.1", "第 2 行: 无法解析数值: one (.dc V1 0 one 0.1)"},
      {"tran stop", "R1 a 0 1\n.tran 1n {}", "第 2 行: 空数值 (.tran 1n {})"},
      {"comment cuts the continued value", "R1 a b ; load\n+ 1k",
       "第 1 行: R/C/L 需要 两个节点和值 (R1 a b)" + kHint},
      {"line numbers skip continuations", "R1 a 0\n+ 1k\n+ ; note\nR2 a 0 1q",
       "第 2 行: 未知单位后缀: 1q (R2 a 0 1q)"},
      {"crlf", "R1 a 0 1k\r\nR2 a 0 2z\r\n", "第 2 行: 未知单位后缀: 2z (R2 a 0 2z)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_netlist(c.text, {});
    // An accepted deck ends the test here, because the next line needs an error to read.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

// One logical line can span several text lines, and the value must arrive whichever way it was
// joined. Each deck has R1 between a and b with the value on a separate or decorated part.
TEST(Parser, ContinuationsAndComments) {
  struct Case {
    const char* name;
    const char* text;
    double want_value;  // value of the only resistor
  };
  // A line that ends in a backslash is appended to the line above it, so "2k \" completes R1 and
  // the following R2 is a new line. A + line at the top has nothing to continue and is dropped.
  const Case cases[] = {
      {"plus line", "R1 a b\n+ 1k", 1e3},
      {"indented plus", "R1 a b\n   + 1k", 1e3},
      {"backslash joins upward", "R1 a b\n2k \\\nR2 a b 5", 2e3},
      {"plus at the top dropped", "+ junk\nR1 a b 3k", 3e3},
      {"trailing comment", "R1 a b 1k ; load", 1e3},
      {"parentheses and commas", "R1 (a, b) 1k", 1e3},
      {"braced value", "R1 a b {2k}", 2e3},
      {"continued comment stays a comment", "* note\n+ R9 a 0 7k\nR1 a b 4k", 4e3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Netlist nl = parse_ok(c.text);
    // At least one and not exactly one, because the backslash deck also holds R2.
    ASSERT_GE(nl.elements.size(), 1u);
    const auto& r = std::get<Resistor>(nl.elements[0]);
    EXPECT_EQ(r.name, "R1");
    EXPECT_DOUBLE_EQ(r.value, c.want_value);
    // Also shows that dropped or commented text added no nodes; reading "R9 a 0 7k" as an element
    // would be seen in the element count below.
    EXPECT_EQ(nl.node_names, (std::vector<std::string>{"a", "b"}));
  }
  // The backslash line was joined to "R1 a b", so R2 stands alone.
  Netlist nl = parse_ok("R1 a b\n2k \\\nR2 a b 5");
  ASSERT_EQ(nl.elements.size(), 2u);
  EXPECT_DOUBLE_EQ(std::get<Resistor>(nl.elements[1]).value, 5);
  // A continuation of a comment line is commented out with it.
  EXPECT_EQ(parse_ok("* note\n+ R9 a 0 7k\nR1 a b 4k").elements.size(), 1u);
}

TEST(Parser, ElementKindFollowsTheAlternative) {
  // One card of every kind: the kind comes from the parsed record, whatever its variant position.
  Netlist nl = parse_ok(
      "R1 a 0 1\nC1 a 0 1p\nL1 a 0 1n\nV1 a 0 1\nI1 a 0 1\nD1 a 0 dm\nM1 a a 0 0 nm\n"
      "E1 a 0 a 0 2\nG1 a 0 a 0 2\n.model dm D\n.model nm NMOS\n");
  // The expected kinds stand in the order of the cards above. The two .model lines add no
  // elements, so nine cards give nine entries.
  const std::vector<ElementKind> want = {ElementKind::R, ElementKind::C, ElementKind::L,
                                         ElementKind::V, ElementKind::I, ElementKind::D,
                                         ElementKind::M, ElementKind::E, ElementKind::G};
  ASSERT_EQ(nl.elements.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(element_kind(nl.elements[i]), want[i]) << i;
  // These elements are built by hand and never pass through the parser, so their kind can come
  // from nothing but the record type they hold.
  EXPECT_EQ(element_kind(Element{Vccs{}}), ElementKind::G);
  EXPECT_EQ(element_kind(Element{Mosfet{}}), ElementKind::M);
}

// Element and node names keep their case: rload and RLOAD are two elements, VDD and vdd two nodes.
// Card names do not, so .OP and .Tran are read as .op and .tran.
TEST(Parser, NodesElementsAndCase) {
  Netlist nl = parse_ok(
      "V1 in 0 1\nR1 in out 1k\nC1 out 0 1p\nrload out GND 1k\nRLOAD VDD vdd 1\n.OP\n.Tran 1n "
      "10u\n");
  EXPECT_EQ(nl.node_names, (std::vector<std::string>{"in", "out", "VDD", "vdd"}));
  ASSERT_EQ(nl.elements.size(), 5u);
  EXPECT_EQ(element_kind(nl.elements[0]), ElementKind::V);
  EXPECT_EQ(element_name(nl.elements[3]), "rload");
  EXPECT_EQ(element_name(nl.elements[4]), "RLOAD");
  // The node ids of C1 out 0: out was met second, after in, and ground is 0.
  EXPECT_EQ(element_nodes(nl.elements[2]), (std::vector<NodeId>{2, 0}));
  ASSERT_EQ(nl.analyses.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<OpAnalysis>(nl.analyses[0]));
  EXPECT_DOUBLE_EQ(std::get<TranAnalysis>(nl.analyses[1]).tstop, 10e-6);

  // A value of exactly zero, also when written -0, is replaced by a tiny one: 1e-9 for a resistor,
  // 1e-18 for a capacitor or an inductor. Negative values are not touched, so -5 stays.
  Netlist z = parse_ok("R1 a b 0\nC1 a b 0\nL1 a b -0\nR2 a b -5\n");
  ASSERT_EQ(z.elements.size(), 4u);
  EXPECT_DOUBLE_EQ(std::get<Resistor>(z.elements[0]).value, 1e-9);
  EXPECT_DOUBLE_EQ(std::get<Capacitor>(z.elements[1]).value, 1e-18);
  EXPECT_DOUBLE_EQ(std::get<Inductor>(z.elements[2]).value, 1e-18);
  EXPECT_DOUBLE_EQ(std::get<Resistor>(z.elements[3]).value, -5);
  EXPECT_EQ(z.node_names, (std::vector<std::string>{"a", "b"}));
}

// Words after the two nodes are read from left to right. A number that belongs to no keyword sets
// the dc value, and a later one replaces an earlier one.
TEST(Parser, SourceTokens) {
  struct Case {
    const char* name;
    const char* line;
    double dc, ac;
    // The variant order is sine 0, pulse 1, exponential 2, and the table relies on it.
    int wave;  // -1 none, else the variant index
  };
  // A pulse takes seven numbers, so the eighth, 3, becomes the dc value. The exp wave takes none:
  // 0, 2, 1n and 5n each set dc in turn and the last, 5e-9, stays. The 90 after an ac magnitude is
  // its phase and must not reach dc, and an ac without a number leaves the magnitude at 0.
  const Case cases[] = {
      {"bare", "V1 a 0", 0, 0, -1},
      {"number", "V1 a 0 1.8", 1.8, 0, -1},
      {"dc and ac", "V1 a 0 dc 1.8 ac 1", 1.8, 1, -1},
      {"number after the ac magnitude is its phase", "V1 a 0 dc 1 ac 1 90", 1, 1, -1},
      {"keyword at the end", "V1 a 0 2 ac", 2, 0, -1},
      {"sin", "V1 a 0 sin(0 1 1k)", 0, 0, 0},
      {"sin then ac", "V1 a 0 sin 0 1 1k ac 1", 0, 1, 0},
      {"pulse eight numbers", "V1 a 0 pulse 0 1 0 1n 1n 5n 10n 3", 3, 0, 1},
      {"exp numbers become dc", "V1 a 0 exp(0 2 1n 5n)", 5e-9, 0, 2},
      {"current source", "I1 a 0 dc 2m ac 3", 2e-3, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Netlist nl = parse_ok(c.line);
    ASSERT_EQ(nl.elements.size(), 1u);
    // Set in one of the two branches below. If the element is neither kind of source, std::get
    // throws, so the values are not read unset. The pointer leads into `nl`, which lives until the
    // end of the loop body.
    double dc, ac;
    const std::optional<Waveform>* wave;
    if (auto* v = std::get_if<VoltageSource>(&nl.elements[0])) {
      dc = v->dc, ac = v->ac, wave = &v->wave;
    } else {
      auto& i = std::get<CurrentSource>(nl.elements[0]);
      dc = i.dc, ac = i.ac, wave = &i.wave;
    }
    EXPECT_DOUBLE_EQ(dc, c.dc);
    EXPECT_DOUBLE_EQ(ac, c.ac);
    EXPECT_EQ(wave->has_value() ? static_cast<int>((*wave)->index()) : -1, c.wave);
  }
  // The parsed netlist is a temporary that is gone after this statement, so the wave is returned
  // as a copy and not as a reference into it.
  auto sin_of = [](const std::string& line) {
    return std::get<SinWave>(*std::get<VoltageSource>(parse_ok(line).elements[0]).wave);
  };
  SinWave s = sin_of("V1 a 0 sin(0 1 1k)");
  EXPECT_EQ(s.offset, 0);
  EXPECT_EQ(s.amplitude, 1);
  EXPECT_EQ(s.freq, 1000);
  // The card gives three numbers; the delay, damping and phase after them are zero when left out.
  EXPECT_EQ(s.td, 0);
  EXPECT_EQ(s.theta, 0);
  EXPECT_EQ(s.phase, 0);
  // Without any numbers the sine still has an amplitude of 1 and a frequency of 1000.
  SinWave d = sin_of("V1 a 0 sin");
  EXPECT_EQ(d.freq, 1000);
  EXPECT_EQ(d.amplitude, 1);
  auto p = std::get<PulseWave>(
      *std::get<VoltageSource>(parse_ok("V1 a 0 pulse(0 1.8 1n)").elements[0]).wave);
  EXPECT_EQ(p.initial, 0);
  EXPECT_EQ(p.pulsed, 1.8);
  EXPECT_EQ(p.td, 1e-9);
  // The card stops after the delay, so from here on the defaults apply: edges of 1 ns, and a width
  // and period of 1 us.
  EXPECT_EQ(p.tr, 1e-9);
  EXPECT_EQ(p.tf, 1e-9);
  EXPECT_EQ(p.pw, 1e-6);
  EXPECT_EQ(p.per, 1e-6);
  auto e = std::get<ExpWave>(
      *std::get<VoltageSource>(parse_ok("V1 a 0 exp(0 2 1n 5n)").elements[0]).wave);
  // The card says 2, but numbers after exp are not taken into the wave, so its default of 1
  // remains. The td2 of 1e9 puts the second edge far beyond ordinary run times.
  EXPECT_EQ(e.pulsed, 1);
  EXPECT_EQ(e.tau1, 1e-9);
  EXPECT_EQ(e.td2, 1e9);
}

// Analyses are kept in deck order. The deck mixes cards that make an analysis with .ic and
// .options, which make none, and has an .op after .end that must not be read.
TEST(Parser, AnalysisCards) {
  Netlist nl = parse_ok(
      "R1 a 0 1\n.ac lin 10 1 1g\n.ac dec -3 1 1g\n.tran 1n 10u 2u\n.tran 1n 10u abc\n"
      ".dc vIn 1 0 -0.25 extra\n.op\n.op junk\n.ic v(a)=1\n.options x\nVIN b 0 1\n.end\n.op\n");
  // Two .ac, two .tran, one .dc and two .op cards. The words "extra" and "junk" do not stop their
  // cards from counting.
  ASSERT_EQ(nl.analyses.size(), 7u);
  auto& ac = std::get<AcAnalysis>(nl.analyses[0]);
  EXPECT_EQ(ac.points_per_decade, 10);
  EXPECT_EQ(ac.spacing, AcSpacing::lin);
  EXPECT_EQ(std::get<AcAnalysis>(nl.analyses[1]).spacing, AcSpacing::dec);
  EXPECT_DOUBLE_EQ(ac.fstop, 1e9);
  // A negative point count is stored as written; the parser refuses counts that are not whole or
  // do not fit.
  EXPECT_EQ(std::get<AcAnalysis>(nl.analyses[1]).points_per_decade, -3);
  EXPECT_DOUBLE_EQ(std::get<TranAnalysis>(nl.analyses[2]).tstart, 2e-6);
  // A third word that is not a number leaves the start time at 0 and is no error, unlike a bad
  // step or stop time.
  EXPECT_DOUBLE_EQ(std::get<TranAnalysis>(nl.analyses[3]).tstart, 0);
  auto& dc = std::get<DcAnalysis>(nl.analyses[4]);
  // The source name is kept as typed, although it is matched without regard to case against VIN,
  // which stands further down in the deck.
  EXPECT_EQ(dc.source, "vIn");
  EXPECT_EQ(dc.start, 1);
  EXPECT_EQ(dc.stop, 0);
  // A sweep may run downwards: from 1 to 0 in steps of -0.25.
  EXPECT_EQ(dc.step, -0.25);
  EXPECT_TRUE(std::holds_alternative<OpAnalysis>(nl.analyses[6]));
}

TEST(Parser, Models) {
  Netlist nl = parse_ok(
      ".model nch nmos (vth0=-0.5 kp=-100u gamma=-0.3)\n.model pch pmos vth0=0.5\n"
      ".model d1 d is=-1e-15 n=2 rs=-3\n.model q1 npn\n.model m nmos vth0 = 0.6\nR1 a 0 1\n");
  // The sign of the threshold follows the transistor type and not the card: -0.5 becomes 0.5 for
  // nmos, and the 0.5 on the pmos card below becomes -0.5. kp and the diode's `is` lose their sign
  // too, whereas gamma and rs keep theirs.
  EXPECT_DOUBLE_EQ(nl.mos_models["nch"].vth0, 0.5);
  EXPECT_DOUBLE_EQ(nl.mos_models["nch"].kp, 1e-4);
  EXPECT_DOUBLE_EQ(nl.mos_models["nch"].gamma, -0.3);
  EXPECT_FALSE(nl.mos_models["nch"].is_pmos);
  EXPECT_DOUBLE_EQ(nl.mos_models["pch"].vth0, -0.5);
  EXPECT_TRUE(nl.mos_models["pch"].is_pmos);
  EXPECT_DOUBLE_EQ(nl.diode_models["d1"].is, 1e-15);
  EXPECT_DOUBLE_EQ(nl.diode_models["d1"].n, 2);
  EXPECT_DOUBLE_EQ(nl.diode_models["d1"].rs, -3);
  // An npn card is accepted and lands among the MOS models as an n-type one.
  EXPECT_TRUE(nl.mos_models.count("q1"));
  EXPECT_FALSE(nl.mos_models["q1"].is_pmos);
  // The blanks split "vth0 = 0.6" into three words, none of which is a key with a value, so the
  // default of 0.45 stays.
  EXPECT_DOUBLE_EQ(nl.mos_models["m"].vth0, 0.45);
}

TEST(Parser, ModelsCreatedByElementLines) {
  // No card: built-in defaults by the letter p.
  Netlist a = parse_ok("M1 d g s b nch W=2u L=0.18u\nM2 d g s b mp1\nD1 a 0 DX\n");
  // Neither name has a card. "mp1" contains a p and becomes p-type with a threshold of -0.45,
  // while "nch" has none and becomes n-type.
  EXPECT_DOUBLE_EQ(a.mos_models["nch"].vth0, 0.45);
  EXPECT_DOUBLE_EQ(a.mos_models["mp1"].vth0, -0.45);
  EXPECT_TRUE(a.mos_models["mp1"].is_pmos);
  auto& m1 = std::get<Mosfet>(a.elements[0]);
  EXPECT_DOUBLE_EQ(m1.w, 2e-6);
  EXPECT_DOUBLE_EQ(m1.l, 1.8e-7);
  EXPECT_DOUBLE_EQ(m1.m, 1);
  // Model names are lower-cased in the element and in the model map alike, so DX is found as dx.
  EXPECT_EQ(std::get<netlist::Diode>(a.elements[2]).model, "dx");
  EXPECT_DOUBLE_EQ(a.diode_models["dx"].is, 1e-14);
  EXPECT_DOUBLE_EQ(a.diode_models["dx"].n, 1);
  EXPECT_DOUBLE_EQ(a.diode_models["dx"].rs, 0);
  // A template card above: a copy of it.
  Netlist b = parse_ok(".model nmos nmos kp=100u\nM1 d g s b nch\n");
  // nch has no card of its own and takes its values from the card named nmos, so kp is 100u and
  // not the built-in value.
  EXPECT_DOUBLE_EQ(b.mos_models["nch"].kp, 1e-4);
  // A card below replaces the model made for the line.
  Netlist c = parse_ok("M1 d g s b nch\n.model nch nmos kp=300u\n");
  // A card may therefore stand before or after the lines that use it.
  EXPECT_DOUBLE_EQ(c.mos_models["nch"].kp, 3e-4);
  // Unreadable instance parameters take the defaults.
  Netlist d = parse_ok("M1 d g s b nch w=abc\n");
  // The deck is still accepted, with a width of 1e-6; the bad value is mentioned in the notes
  // instead.
  EXPECT_DOUBLE_EQ(std::get<Mosfet>(d.elements[0]).w, 1e-6);
}

// Override keys must be in lower case, whatever the case in the deck: "r1" changes R1, and "R1"
// changes nothing. The new value is read like one in the deck, suffix included, and a zero is
// replaced by 1e-9 in the same way.
TEST(Parser, Overrides) {
  auto value = [](const std::string& text, const OverrideMap& o) {
    return std::get<Resistor>(parse_ok(text, o).elements[0]).value;
  };
  EXPECT_DOUBLE_EQ(value("R1 a b 1k", {{"r1", "2k"}}), 2000);
  EXPECT_DOUBLE_EQ(value("R1 a b 1k", {{"R1", "2k"}}), 1000);
  EXPECT_DOUBLE_EQ(value("R1 a b 1k", {{"r1", "0"}}), 1e-9);
  auto bad = parse_netlist("R0 a b 1\nR1 a b 1k", {{"r1", "2x"}});
  ASSERT_FALSE(bad.ok());
  // A bad override is blamed on the element line it was meant for. The reason names the override
  // text 2x, while the quoted line still shows its own 1k.
  EXPECT_EQ(bad.error(), "第 2 行: 未知单位后缀: 2x (R1 a b 1k)");
  // An override does not rescue a bad deck value, because the line's own value is read and refused
  // all the same.
  auto own = parse_netlist("R1 a b bad", {{"r1", "2k"}});
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error(), "第 1 行: 无法解析数值: bad (R1 a b bad)" + kHint);

  Netlist v = parse_ok("V1 a 0 dc 1 ac 1\nR1 a 0 1", {{"v1", "3"}});
  // An override under a source's name replaces its dc value and leaves the ac magnitude alone.
  EXPECT_DOUBLE_EQ(std::get<VoltageSource>(v.elements[0]).dc, 3);
  EXPECT_DOUBLE_EQ(std::get<VoltageSource>(v.elements[0]).ac, 1);

  // The model name is lower-cased to pch, but the model map is filled from the name in the deck.
  // It therefore holds nch and gets no entry for the overriding name.
  Netlist m = parse_ok("M1 d g s b nch\n", {{"m1.w", "4u"}, {"m1.l", "2u"}, {"m1.model", "PCH"}});
  auto& m1 = std::get<Mosfet>(m.elements[0]);
  EXPECT_DOUBLE_EQ(m1.w, 4e-6);
  EXPECT_DOUBLE_EQ(m1.l, 2e-6);
  EXPECT_EQ(m1.model, "pch");
  EXPECT_TRUE(m.mos_models.count("nch"));
  EXPECT_FALSE(m.mos_models.count("pch"));

  // Keys of the form model.parameter change a model after its defaults are set. A value that
  // cannot be read and parameters outside the accepted set are passed over without an error, as is
  // NCH.kp because of its upper case.
  Netlist p = parse_ok("M1 d g s b nch\nM2 d g s b pch\n", {{"nch.kp", "300u"},
                                                            {"nch.level", "3"},
                                                            {"nch.vth0", "bad"},
                                                            {"pch.vth0", "0.4"},
                                                            {"NCH.kp", "1"},
                                                            {"nch.phi", "0.9"}});
  EXPECT_DOUBLE_EQ(p.mos_models["nch"].kp, 3e-4);
  EXPECT_DOUBLE_EQ(p.mos_models["nch"].vth0, 0.45);
  EXPECT_DOUBLE_EQ(p.mos_models["nch"].phi, 0.7);
  // An override is stored as given. The sign rule for cards is not applied, so a p-type model can
  // end up with a positive threshold here.
  EXPECT_DOUBLE_EQ(p.mos_models["pch"].vth0, 0.4);
}

// vto and vth0 are two names for one value, so when a card has both, the later one counts. The
// sign rule is the same for both names: vto=0.5 on a pmos card gives -0.5. A value that cannot be
// read leaves the 0.45 default.
TEST(Parser, VtoIsTheThresholdToo) {
  struct Case {
    const char* card;
    double vth0;
  };
  const Case cases[] = {
      {".model n nmos level=1 vto=0.5", 0.5},  {".model n nmos VTO=0.6", 0.6},
      {".model n nmos Vto=-0.7", 0.7},         {".model n pmos vto=0.5", -0.5},
      {".model n pmos vto=-0.4", -0.4},        {".model n nmos vth0=0.4 vto=0.6", 0.6},
      {".model n nmos vto=0.6 vth0=0.4", 0.4}, {".model n nmos vto=bad", 0.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    // The resistor is there because a deck without elements is an error.
    Netlist nl = parse_ok(std::string(c.card) + "\nR1 a 0 1\n");
    EXPECT_DOUBLE_EQ(nl.mos_models["n"].vth0, c.vth0);
  }
  // A sweep's model-parameter override under the other tools' name.
  Netlist o = parse_ok(".model nch nmos vto=0.5\nM1 d g 0 0 nch\n", {{"nch.vto", "0.3"}});
  EXPECT_DOUBLE_EQ(o.mos_models["nch"].vth0, 0.3);
  Netlist p = parse_ok(".model pch pmos vto=0.5\nM1 d g 0 0 pch\n", {{"pch.vto", "-0.3"}});
  // Under this name too an override is taken with its sign as given.
  EXPECT_DOUBLE_EQ(p.mos_models["pch"].vth0, -0.3);
}

// Notes list input that was accepted but not used as written, one text for each thing concerned.
// The whole list is compared, so a note too many fails as well as one too few.
TEST(Parser, NotesNameWhatWasNotUsed) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> notes;
  };
  // One note gathers all leftovers of a card: first the unknown names, then the values that cannot
  // be used. level=1 passes silently, while level=3 is reported as an unusable value. A note on a
  // replaced zero comes before the note on ignored parameters of the same element, and notes of
  // different lines follow the deck, whether they concern elements or models.
  const Case cases[] = {
      {"all used", ".model nmos nmos level=1 vto=0.5 kp=200u lambda=0.05\nR1 a 0 1k\n", {}},
      {"unknown and unreadable model parameters",
       ".model nmos nmos level=1 vto=0.5 foo=1 kp=abc\nR1 a 0 1\n",
       {"模型 nmos: 忽略未知参数 foo；忽略无效参数值 kp=abc"}},
      {"another level",
       ".model N1 nmos level=3 tox=9n\nR1 a 0 1\n",
       {"模型 N1: 忽略未知参数 tox；忽略无效参数值 level=3"}},
      {"diode card",
       ".model d1 d is=1e-15 cjo=2p bv=50 rs=1\nR1 a 0 1\n",
       {"模型 d1: 忽略未知参数 cjo, bv"}},
      {"blanks around the equals sign",
       ".model m nmos vth0 = 0.6\nR1 a 0 1\n",
       {"模型 m: 忽略未知参数 vth0, =, 0.6"}},
      {"multiplier on a resistor", "R1 a 0 1k m=2\n", {"元件 R1: 忽略未知参数 m"}},
      {"capacitor initial condition", "C1 a 0 1p ic=0.5\nR1 a 0 1\n", {"元件 C1: 忽略未知参数 ic"}},
      {"diode area", "D1 a 0 dx 2\nR1 a 0 1\n", {"元件 D1: 忽略未知参数 2"}},
      {"transistor extras",
       "M1 d g 0 0 nch W=2u L=1u ad=1p off\n",
       {"元件 M1: 忽略未知参数 ad, off"}},
      {"transistor unreadable width", "M1 d g 0 0 nch w=abc\n", {"元件 M1: 忽略无效参数值 w=abc"}},
      {"controlled source extra", "E1 a 0 b 0 2 max=5\nR1 a 0 1\n", {"元件 E1: 忽略未知参数 max"}},
      {"uic after the start time",
       "R1 a 0 1\n.tran 1n 10u 0 1n uic\n",
       {"分析 .tran: 忽略参数 1n, uic"}},
      {"uic in place of the start time",
       "R1 a 0 1\n.tran 1n 10u uic\n",
       {"分析 .tran: 忽略参数 uic"}},
      {"zero resistance",
       "V1 a 0 1\nR1 a 0 0\nR2 a 0 0.0\n",
       {"元件 R1: 0 Ω 电阻按 1e-9 Ω 计算", "元件 R2: 0 Ω 电阻按 1e-9 Ω 计算"}},
      {"zero capacitance and inductance",
       "V1 a 0 1\nR1 a b 1k\nC1 b 0 0\nL1 b 0 0u\n",
       {"元件 C1: 0 F 电容按 1e-18 F 计算", "元件 L1: 0 H 电感按 1e-18 H 计算"}},
      {"zero resistance among notes",
       "R1 a 0 0 tc1=1\n",
       {"元件 R1: 0 Ω 电阻按 1e-9 Ω 计算", "元件 R1: 忽略未知参数 tc1"}},
      {"line order",
       "R1 a 0 1k tc1=0.01\n.model nmos nmos bogus=1\n",
       {"元件 R1: 忽略未知参数 tc1", "模型 nmos: 忽略未知参数 bogus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_ok(c.text).notes, c.notes);
  }
}

// Lines that cannot be simulated must stop the parse with a message that says what they are, not
// vanish or be read as something else. The tested line stands second so that kHint is not part of
// the expected text.
TEST(Parser, LinesItDoesNotReadAreRefused) {
  struct Case {
    const char* line;  // the second line of a deck whose first is "R0 a 0 1"
    const char* want;
  };
  // The type is the first character of the line, shown in upper case, with a description where one
  // is known; N and the digit 1 have none. For the Chinese line the message shows a whole
  // character, which is several bytes in UTF-8. Dot cards are split into unsupported statements
  // and unsupported analyses, and they keep the case as typed, as in .TF.
  const Case cases[] = {
      {"Q1 c b 0 qmod", "第 2 行: 不支持的元件类型 Q（双极晶体管） (Q1 c b 0 qmod)"},
      {"q2 c b 0 qmod", "第 2 行: 不支持的元件类型 Q（双极晶体管） (q2 c b 0 qmod)"},
      {"Z1 d g s mesmod",
       "第 2 行: 不支持的元件类型 Z（金属半导体场效应晶体管） (Z1 d g s mesmod)"},
      {"A1 in out amp", "第 2 行: 不支持的元件类型 A（XSPICE 代码模型） (A1 in out amp)"},
      {"B1 a 0 V=v(b)*2", "第 2 行: 不支持的元件类型 B（任意行为源） (B1 a 0 V=v b *2)"},
      {"J1 d g s jmod", "第 2 行: 不支持的元件类型 J（结型场效应晶体管） (J1 d g s jmod)"},
      {"O1 a 0 b 0 ltra", "第 2 行: 不支持的元件类型 O（有损传输线） (O1 a 0 b 0 ltra)"},
      {"P1 a 0 b 0 cpl", "第 2 行: 不支持的元件类型 P（耦合多导体传输线） (P1 a 0 b 0 cpl)"},
      {"Y1 a 0 b 0 txl", "第 2 行: 不支持的元件类型 Y（单导体有损传输线） (Y1 a 0 b 0 txl)"},
      {"X1 a b inv", "第 2 行: 不支持的元件类型 X（子电路实例） (X1 a b inv)"},
      {"K1 L1 L2 0.9", "第 2 行: 不支持的元件类型 K（电感耦合） (K1 L1 L2 0.9)"},
      {"F1 a 0 V1 2", "第 2 行: 不支持的元件类型 F（电流控制电流源） (F1 a 0 V1 2)"},
      {"N1 a b c", "第 2 行: 不支持的元件类型 N (N1 a b c)"},
      {"1st stage amp", "第 2 行: 不支持的元件类型 1 (1st stage amp)"},
      {"放大器 第一 级", "第 2 行: 不支持的元件类型 放 (放大器 第一 级)"},
      {".subckt inv in out", "第 2 行: 不支持的语句 .subckt (.subckt inv in out)"},
      {".lib models.lib tt", "第 2 行: 不支持的语句 .lib (.lib models.lib tt)"},
      {".param w=1u l=2u", "第 2 行: 不支持的语句 .param (.param w=1u l=2u)"},
      {".noise v(out) vin dec 10 1 1g",
       "第 2 行: 不支持的分析 .noise (.noise v out  vin dec 10 1 1g)"},
      {".pz in 0 out 0 vol pz", "第 2 行: 不支持的分析 .pz (.pz in 0 out 0 vol pz)"},
      {".TF v(out) vin", "第 2 行: 不支持的分析 .TF (.TF v out  vin)"},
      {".sens v(out)", "第 2 行: 不支持的分析 .sens (.sens v out)"},
      {".pss 1k 1m 1 1024", "第 2 行: 不支持的分析 .pss (.pss 1k 1m 1 1024)"},
      {".four 1k v(out)", "第 2 行: 不支持的分析 .four (.four 1k v out)"},
      {".sp lin 10 1g 2g", "第 2 行: 不支持的分析 .sp (.sp lin 10 1g 2g)"},
      // Source tokens follow the number rule of element values.
      {"Vdd 1 0 5.0v", "第 2 行: 未知单位后缀: 5.0v (Vdd 1 0 5.0v)"},
      {"V1 a 0 SIN 0V 10V 60HZ", "第 2 行: 未知单位后缀: 0V (V1 a 0 SIN 0V 10V 60HZ)"},
      {"I1 a 0 dc=42mA", "第 2 行: 无法解析数值: dc=42mA (I1 a 0 dc=42mA)"},
      {"V1 a 0 foo", "第 2 行: 无法解析数值: foo (V1 a 0 foo)"},
      {"V1 a 0 pwl(0 0 1n 1)", "第 2 行: 无法解析数值: pwl (V1 a 0 pwl 0 0 1n 1)"},
      {"V1 a 0 sin(0 1 1k) 2x", "第 2 行: 未知单位后缀: 2x (V1 a 0 sin 0 1 1k  2x)"},
      {"V1 a 0 1e400", "第 2 行: 无法解析数值: 1e400 (V1 a 0 1e400)"},
      {"R1 a 0 1e400", "第 2 行: 无法解析数值: 1e400 (R1 a 0 1e400)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = parse_netlist(std::string("R0 a 0 1\n") + c.line + "\n.op\n", {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  // A subcircuit block is refused at its first line, not read as top-level elements.
  auto sub = parse_netlist("R0 a 0 1\n.subckt inv in out\nM1 out in 0 0 nmos\n.ends\n", {});
  ASSERT_FALSE(sub.ok());
  EXPECT_EQ(sub.error(), "第 2 行: 不支持的语句 .subckt (.subckt inv in out)");
}

// These cards are accepted so that common decks still run. Those with no influence on the results,
// .save, .title, .print and .global, leave no trace, while the others must appear in the notes in
// deck order.
TEST(Parser, CardsIgnoredOnPurposeStayIgnored) {
  Netlist nl = parse_ok(
      "R1 a 0 1k\n.ic v(a)=1\n.save all v(a)\n.temp 27\n.title my deck\n.print tran v(a)\n"
      ".option reltol=1e-4\n.options gmin=1e-12 abstol=1p\n.global vdd gnd\n.nodeset v(a)=1\n");
  EXPECT_EQ(nl.elements.size(), 1u);
  EXPECT_TRUE(nl.analyses.empty());
  // Those that would change the answer elsewhere are named in the log, one line each.
  EXPECT_EQ(nl.notes, (std::vector<std::string>{
                          "语句 .ic 已忽略：瞬态从工作点开始，不设初始条件",
                          "语句 .temp 已忽略：温度固定（热电压 0.025852 V）",
                          "语句 .option 已忽略：仿真器选项固定",
                          "语句 .options 已忽略：仿真器选项固定",
                          "语句 .nodeset 已忽略：工作点从零开始迭代，不设初始猜测",
                      }));
}

// Standard SPICE readings: the AC phase, the sweep spacings, and what a deck names that it does
// not define, refused by its line.
TEST(Parser, StandardReadings) {
  // The number after the ac magnitude is kept as the phase and does not overwrite the dc value of
  // 0.9.
  auto v = std::get<VoltageSource>(parse_ok("VIN inn 0 dc 0.9 ac 0.5 180\n").elements[0]);
  EXPECT_DOUBLE_EQ(v.dc, 0.9);
  EXPECT_DOUBLE_EQ(v.ac, 0.5);
  EXPECT_DOUBLE_EQ(v.ac_phase, 180);
  // Here the ac part comes first: 2 is the magnitude, -45 the phase, and the following dc keyword
  // starts a new value.
  auto i = std::get<CurrentSource>(parse_ok("I1 a 0 ac 2 -45 dc 1m\n").elements[0]);
  EXPECT_DOUBLE_EQ(i.ac_phase, -45);
  EXPECT_DOUBLE_EQ(i.dc, 1e-3);
  EXPECT_EQ(std::get<AcAnalysis>(parse_ok("R1 a 0 1\n.ac OCT 5 1 1k\n").analyses[0]).spacing,
            AcSpacing::oct);

  struct Case {
    const char* name;
    const char* text;
    std::string want;  // empty: parses
  };
  const Case cases[] = {
      {"model typo", "M1 d g 0 0 nhc\nR1 d 0 1\n.model nch nmos\n",
       "第 1 行: 未定义的模型 nhc (M1 d g 0 0 nhc)"},
      {"card below the line", "R1 d 0 1\nM1 d g 0 0 nch\n.model nch nmos\n", ""},
      {"no cards: built-in models", "R1 d 0 1\nM1 d g 0 0 nch\nM2 d g 0 0 pch\n", ""},
      {"made from the nmos card", "R1 d 0 1\nM1 d g 0 0 nch\n.model nmos nmos kp=1m\n", ""},
      {"no pmos card for a p model", "R1 d 0 1\nM1 d g 0 0 pch\n.model nmos nmos\n",
       "第 2 行: 未定义的模型 pch (M1 d g 0 0 pch)"},
      {"diode typo", "R1 a 0 1\nD1 a 0 dx\n.model dmod d is=1e-15\n",
       "第 2 行: 未定义的模型 dx (D1 a 0 dx)"},
      {"dc of a current source", "I1 0 a 1m\nR1 a 0 1k\n.dc i1 0 1m 0.1m\n", ""},
      {"dc of a missing source", "V1 a 0 1\nR1 a 0 1k\n.dc VX 0 1 0.1\n",
       "第 3 行: 未定义的源 VX (.dc VX 0 1 0.1)"},
      {"dc of a resistor", "V1 a 0 1\nR1 a 0 1k\n.dc R1 0 1 0.1\n",
       "第 3 行: 只能扫描电压源或电流源: R1 (.dc R1 0 1 0.1)"},
      {"unknown ac spacing", "R1 a 0 1\n.ac log 10 1 1k\n",
       "第 2 行: ac 扫描方式应为 dec、oct 或 lin (.ac log 10 1 1k)"},
      {"control block, refused by its first line", "R1 a 0 1\n.control\nrun\nplot v(a)\n.endc\n",
       "第 2 行: 不支持的交互控制块 .control … .endc (.control)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_netlist(c.text, {});
    // An empty expectation marks the decks that must parse.
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want);
    }
  }
}

TEST(Parser, TitleLineHint) {
  struct Case {
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {"Simple RC filter\nR1 a 0 1k\n",
       "第 1 行: 不支持的元件类型 S（电压控制开关） (Simple RC filter)" + kHint},
      {"RC test deck\nR1 a 0 1k\n", "第 1 行: R/C/L 需要 两个节点和值 (RC test deck)" + kHint},
      {"amplifier\nR1 a 0 1k\n", "第 1 行: 元件参数不足 (amplifier)" + kHint},
      {"Diode clipper circuit\nR1 a 0 1k\n",
       "第 1 行: 二极管需要 a k model (Diode clipper circuit)" + kHint},
      // Only line 1 carries the hint.
      {"* Simple RC filter\nQ1 c b 0 q\n",
       "第 2 行: 不支持的元件类型 Q（双极晶体管） (Q1 c b 0 q)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_netlist(c.text, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
  // With a "*" in front the title is a comment and the deck parses.
  EXPECT_EQ(parse_ok("* Simple RC filter\nR1 a 0 1k\n").elements.size(), 1u);
}

// override_applies tells whether a key would change anything in the given netlist, so a sweep over
// a name that has no effect can be noticed. Its answers must stay in step with what parse_netlist
// does with overrides in the tests above.
TEST(Parser, OverrideApplies) {
  Netlist nl = parse_ok(
      "VDD vdd 0 dc 1.8\nIB 0 b 1u\nRD vdd out 4k\nCL out 0 1p\nLS out x 1n\n"
      "M1 out in 0 0 nmos W=10u L=1u\nE1 y 0 out 0 2\nD1 x 0 dx\n"
      ".model nmos nmos vto=0.5\n");
  struct Case {
    const char* key;
    bool want;
  };
  // Resistors, sources, capacitors and inductors are addressed by their bare lower-case name, and
  // a transistor through .w, .l or .model. The controlled source and the diode have no key, nor
  // does the diode model dx. For a MOS model the parameter must be one that can be overridden:
  // nmos.cox is, nmos.phi and nmos.level are not. A key with nothing after the dot is refused too.
  const Case cases[] = {
      {"rd", true},        {"RD", false},      {"r1", false},       {"vdd", true},
      {"ib", true},        {"cl", true},       {"ls", true},        {"m1.w", true},
      {"m1.l", true},      {"m1.model", true}, {"m1", false},       {"m1.m", false},
      {"e1", false},       {"d1", false},      {"nmos.kp", true},   {"nmos.vto", true},
      {"nmos.vth0", true}, {"nmos.cox", true}, {"nmos.phi", false}, {"nmos.level", false},
      {"pmos.kp", false},  {"dx.is", false},   {"", false},         {"nmos.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(override_applies(nl, c.key), c.want);
  }
}

TEST(NetlistLines, SplitAtLineFeeds) {
  struct Case {
    const char* text;
    // Views of string literals, which live for the whole program, so the table needs no copies.
    std::vector<std::string_view> want;
  };
  // A line feed ends a line and does not start another, so "a\n" is one line and "\n\n" two empty
  // ones. A carriage return is removed when a line feed follows it; the one at the end of "a\r"
  // stays part of the line.
  const Case cases[] = {
      {"", {}},           {"a", {"a"}},     {"a\n", {"a"}}, {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}}, {"a\r", {"a\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_netlist_lines(c.text), c.want);
  }
}

}  // namespace
}  // namespace vt::netlist
