// Netlist dialect export: headers, the dialect echo, the line filter and the ALPS model mark.

#include <gtest/gtest.h>

#include <algorithm>

#include "eda/schematic/dialect.h"

namespace vt::schematic {
namespace {

// Compares the complete text from convert_netlist: a header chosen by dialect, the source lines
// that keep_converted_line lets through, then one closing `.end`. For ALPS, model cards that name
// no level also gain ` level=1`. The tests take these steps in turn and end by converting an
// already converted netlist.
TEST(SchematicDialect, HeadersAndEcho) {
  struct Case {
    const char* name;
    const char* dialect;
    const char* want_dialect;
    const char* want_header;
  };
  // The dialect is lower-cased but not trimmed before it is matched. ` hspice` with its leading
  // blank therefore matches nothing, gets the native header and is echoed with the blank. `À`
  // becoming `à` shows that lower-casing reaches beyond ASCII.
  const Case cases[] = {
      {"native", "native", "native", "* Veltrane 原生网表\n"},
      {"hspice capitals", "HSPICE", "hspice",
       "* Veltrane → HSPICE 兼容导出\n.options post=2 nomod\n.temp 27\n"},
      {"hspice mixed", "Hspice", "hspice",
       "* Veltrane → HSPICE 兼容导出\n.options post=2 nomod\n.temp 27\n"},
      // Spectre reads the SPICE cards that follow as SPICE.
      {"spectre", "Spectre", "spectre", "* Veltrane → Spectre 兼容导出\nsimulator lang=spice\n"},
      {"alps", "ALPS", "alps", "* Veltrane → ALPS(Aether) 兼容导出\n.option accurate\n"},
      {"leading blank is native, echoed", " hspice", " hspice", "* Veltrane 原生网表\n"},
      {"misspelt lower-cased", "HSpyce", "hspyce", "* Veltrane 原生网表\n"},
      {"empty", "", "", "* Veltrane 原生网表\n"},
      {"unicode lower-casing", "ÀLPS", "àlps", "* Veltrane 原生网表\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertedNetlist got = convert_netlist("R1 a 0 1k\n", c.dialect);
    EXPECT_EQ(got.dialect, c.want_dialect);
    EXPECT_EQ(got.netlist, std::string(c.want_header) + "R1 a 0 1k\n.end\n");
  }
}

TEST(SchematicDialect, EmptySource) {
  EXPECT_EQ(convert_netlist("", "native").netlist, "* Veltrane 原生网表\n.end\n");
}

TEST(SchematicDialect, LineFilter) {
  struct Case {
    const char* line;
    bool keep;
  };
  // Leading blanks are ignored, the wide space U+3000 included, so an indented `*` still marks a
  // comment. A card is dropped only when `.end` is all it holds: `.ends` and `.end more` stay. A
  // `*` further along the line does not count.
  const Case cases[] = {
      {"  * note", false},  {"*note", false}, {"\t\u3000*x", false},   {"; semi", true},
      {"// slashes", true}, {".end", false},  {".END", false},         {".EnD", false},
      {"  .end  ", false},  {".ends", true},  {".end more", true},     {"", true},
      {"   ", true},        {"+ 1k", true},   {"R1 a b 1k * x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(keep_converted_line(c.line), c.keep);
  }
}

// Both CRLF and LF end a line and come out as LF, but a lone `\r` inside a line is kept, as in
// `mid\rcr`. `.end` cards go wherever they stand, even in mid-source, and a last line without a
// newline still gets one.
TEST(SchematicDialect, LinesAndEnds) {
  const std::string src =
      "* title\r\nR1 a 0 1k\r\n.end\r\nC1 a 0 1p\r\n.END\n  .end \nmid\rcr\n\nlast";
  EXPECT_EQ(convert_netlist(src, "native").netlist,
            "* Veltrane 原生网表\nR1 a 0 1k\nC1 a 0 1p\nmid\rcr\n\nlast\n.end\n");
}

TEST(SchematicDialect, AlpsModelMark) {
  // The mark goes by the `.model` prefix in either case, so a bare `.model` and even `.modelx`
  // receive it. The commented card is filtered out, and the same source for hspice stays unmarked.
  const std::string src =
      ".MODEL nch NMOS VTH0=0.4\n  .model pch pmos level=3  \n+ kp=1u\n.model\n.modelx y\n"
      "* .model c\nR1 a 0 1\n";
  EXPECT_EQ(convert_netlist(src, "alps").netlist,
            "* Veltrane → ALPS(Aether) 兼容导出\n.option accurate\n"
            ".MODEL nch NMOS VTH0=0.4 level=1\n  .model pch pmos level=3  \n+ kp=1u\n"
            ".model level=1\n.modelx y level=1\nR1 a 0 1\n.end\n");
  EXPECT_EQ(convert_netlist(src, "hspice").netlist,
            "* Veltrane → HSPICE 兼容导出\n.options post=2 nomod\n.temp 27\n"
            ".MODEL nch NMOS VTH0=0.4\n  .model pch pmos level=3  \n+ kp=1u\n.model\n.modelx y\n"
            "R1 a 0 1\n.end\n");

  // One model card per case: the mark is added only where the card names no level.
  struct Case {
    const char* card;
    bool marked;
  };
  // A level counts when it is a whole word followed by `=`, in either case and with blanks
  // allowed: `(LEVEL = 2` counts, `xlevel=3` and a bare `level` do not. Lines starting with `+`
  // belong to the card, but the `level=3` on the R1 line does not.
  const Case cases[] = {
      {".model n nmos level=1 vto=0.5", false},
      {".model n nmos (LEVEL = 2 vto=0.5)", false},
      {".model n nmos(level=3)", false},
      {".model n nmos vto=0.5,level=49", false},
      {".model n nmos vto=0.5\n+ level=3 kp=1u", false},
      {".model n nmos vto=0.5\n+ kp=1u\n+level=3", false},
      {".model n nmos vto=0.5", true},
      {".model n nmos xlevel=3", true},
      {".model n nmos level", true},
      {".model n nmos vto=0.5\nR1 a 0 1 level=3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    std::string want = c.card;
    // The mark belongs at the end of the card's first line, ahead of any continuation. For a
    // one-line card find returns npos, and min turns that into the end of the string.
    if (c.marked) want.insert(std::min(want.find('\n'), want.size()), " level=1");
    EXPECT_EQ(convert_netlist(std::string(c.card) + "\n", "alps").netlist,
              "* Veltrane → ALPS(Aether) 兼容导出\n.option accurate\n" + want + "\n.end\n");
  }
}

// The old title starts with `*` and is filtered out, but `.options` and `.temp` are ordinary cards
// to the filter and stay below the new header.
TEST(SchematicDialect, ConvertingTwiceCarriesHeaderCards) {
  const std::string once = convert_netlist("R1 a 0 1\n", "hspice").netlist;
  EXPECT_EQ(convert_netlist(once, "spectre").netlist,
            "* Veltrane → Spectre 兼容导出\nsimulator lang=spice\n.options post=2 nomod\n"
            ".temp 27\nR1 a 0 1\n.end\n");
}

}  // namespace
}  // namespace vt::schematic
