// Batch set-up of the sweep-and-corner runner: corners, the grid, analysis rewriting, override
// texts and the sweeps decoder.

#include <gtest/gtest.h>

#include <limits>

#include "eda/ade/ade.h"

namespace vt::ade {
namespace {

using Json = nlohmann::json;

// Checks the steps that prepare a batch before anything is simulated: corner names become scale
// factors, sweeps become grid points, points become override texts, and analysis requests become
// cards written into the netlist. It also checks the JSON at both ends, sweeps coming in and run
// records going out. Lists are flattened to one string by small helpers, so a single comparison
// covers content, order and repeats.
std::string corner_names(const std::vector<Corner>& cs) {
  std::string out;
  for (const Corner& c : cs) out += c.name + " ";
  return out;
}

TEST(AdeSetup, DefaultCorners) {
  // The order is part of the contract: the batch tests take TT, FF and SS from positions 0, 1 and
  // 2.
  const std::vector<Corner> cs = default_corners();
  ASSERT_EQ(cs.size(), 5u);
  struct Want {
    const char* name;
    double kp, vth;
  };
  const Want want[] = {{"TT", 1.0, 1.0},
                       {"FF", 1.15, 0.95},
                       {"SS", 0.85, 1.05},
                       {"FS", 0.9, 1.02},
                       {"SF", 1.1, 0.98}};
  // The scales are compared exactly, so a table value computed with even a last-bit difference
  // from these literals fails.
  for (std::size_t i = 0; i < cs.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(cs[i].name, want[i].name);
    EXPECT_EQ(cs[i].kp_scale, want[i].kp);
    EXPECT_EQ(cs[i].vth_scale, want[i].vth);
    EXPECT_EQ(cs[i].temp_c, 27.0);
  }
}

TEST(AdeSetup, CornerResolution) {
  struct Case {
    const char* name;
    std::vector<std::string> requested;
    const char* want;
  };
  // Unknown names are dropped, and TT steps in only when no name is left: {"ff", "nope"} gives FF
  // alone, {"xx", "corner"} gives TT. Names are matched untrimmed, so " ff" counts as unknown, and
  // full-width letters are not folded to ASCII.
  const Case cases[] = {
      {"empty list is TT", {}, "TT "},
      {"lower case found, spelt as the table", {"ff", "nope"}, "FF "},
      {"only unknown names is TT", {"xx", "corner"}, "TT "},
      {"repeats kept", {"TT", "tt"}, "TT TT "},
      {"order kept", {"sf", "Ss", "fS"}, "SF SS FS "},
      {"no trimming", {" ff", "FF "}, "TT "},
      {"ASCII case only", {"ＦＦ"}, "TT "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(corner_names(resolve_corners(c.requested)), c.want);
  }
  // A direct lookup ignores case too but has no fallback: an empty name gives no corner, where the
  // resolver would give TT.
  auto ff = find_corner(default_corners(), "fF");
  ASSERT_TRUE(ff.has_value());
  EXPECT_EQ(ff->name, "FF");
  EXPECT_EQ(ff->kp_scale, 1.15);
  EXPECT_FALSE(find_corner(default_corners(), "").has_value());
}

// Writes each point in brackets, so a grid of one empty point reads "()" and differs from an empty
// grid, which reads "". Values go through the same formatter as the overrides, and the blank after
// each value is part of the expected text.
std::string grid_text(const std::vector<GridPoint>& grid) {
  std::string out;
  for (const GridPoint& g : grid) {
    out += "(";
    for (const auto& [p, v] : g) out += p + "=" + override_value_text(v) + " ";
    out += ")";
  }
  return out;
}

TEST(AdeSetup, SweepGridOrder) {
  struct Case {
    const char* name;
    std::vector<SweepSpec> sweeps;
    const char* want;
  };
  // The last sweep varies fastest and the sizes multiply, with an empty value list counting as the
  // single value 0. Three sweeps of 2, 0 and 2 values therefore give 2 x 1 x 2 = 4 points.
  const Case cases[] = {
      {"no sweeps: one empty point", {}, "()"},
      {"empty values run once with 0", {{"RD", {}}}, "(RD=0 )"},
      {"first sweep slowest",
       {{"A", {1, 2}}, {"B", {10, 20, 30}}},
       "(A=1 B=10 )(A=1 B=20 )(A=1 B=30 )(A=2 B=10 )(A=2 B=20 )(A=2 B=30 )"},
      {"three sweeps",
       {{"a", {1, 2}}, {"b", {}}, {"c", {5, 6}}},
       "(a=1 b=0 c=5 )(a=1 b=0 c=6 )(a=2 b=0 c=5 )(a=2 b=0 c=6 )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grid_text(sweep_grid(c.sweeps)), c.want);
  }
}

TEST(AdeSetup, OverrideValueText) {
  struct Case {
    double value;
    const char* want;
  };
  // The text is plain decimal without an exponent, using just enough digits to read back as the
  // same double: 0.1 stays short, while its neighbour case 0.30000000000000004 needs all 17
  // digits. Negative zero loses its sign.
  const Case cases[] = {
      {1000, "1000"},
      {4700.5, "4700.5"},
      {0.0000015, "0.0000015"},
      {-0.0, "0"},
      {0.0, "0"},
      {-2, "-2"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1.5e-6, "0.0000015"},
      {123456789.125, "123456789.125"},
      {-3.25e-3, "-0.00325"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(override_value_text(c.value), c.want);
  }
  // The smallest subnormal: 323 zeros after the point, then its one digit.
  EXPECT_EQ(override_value_text(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(AdeSetup, OverrideMapLowerCasesAndLaterWins) {
  // RD and rd fall on the same key, so the later 2000 replaces 1000. Lower-casing here reaches
  // beyond ASCII, since Ä becomes ä, unlike the matching of corner names.
  const GridPoint point = {{"RD", 1000}, {"M1.W", 2e-6}, {"rd", 2000}, {"ÄB.kp", 1}};
  const std::map<std::string, std::string> want = {
      {"rd", "2000"}, {"m1.w", "0.000002"}, {"äb.kp", "1"}};
  EXPECT_EQ(override_map(point), want);
}

TEST(AdeSetup, AnalysisCardFor) {
  struct Case {
    const char* request;
    const char* want;
  };
  // A bare analysis name, whatever its case, outer blanks or leading dots, becomes a full default
  // card. Text with arguments is only trimmed, keeping its case and inner blanks, and an unknown
  // name passes through as written.
  const Case cases[] = {
      {"op", ".op"},
      {".OP", ".op"},
      {"AC", ".ac dec 20 10 1g"},
      {"..dc", ".dc vin 0 1.8 0.1"},
      {" Tran\t", ".tran 1n 10u"},
      {".tran 1n 5u", ".tran 1n 5u"},
      {"  .AC  dec 5 1 1k ", ".AC  dec 5 1 1k"},
      {"noise", "noise"},
      {"Noise", "Noise"},
      {"...", "..."},
      {"", ""},
      {" \u3000 ", ""},
      {"op\u3000x", "op\u3000x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(analysis_card_for(c.request), c.want);
  }
}

TEST(AdeSetup, IsAnalysisCard) {
  struct Case {
    const char* line;
    bool want;
  };
  // The test is a case-insensitive prefix match after leading blanks are skipped. That is why
  // .options and .opx count as cards through .op, while .tra is one letter short of .tran.
  const Case cases[] = {
      {".op", true},
      {"  .OP  ", true},
      {".dc vin 0 1 0.1", true},
      {".AC dec 1 1 1", true},
      {".tran 1n 1u", true},
      {".options post", true},
      {".option x", true},
      {".opx", true},
      {".tra", false},
      {".o", false},
      {".model n nmos", false},
      {"* .op", false},
      {"R1 a b 1", false},
      {"", false},
      {"\u3000.op", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_analysis_card(c.line), c.want);
  }
}

TEST(AdeSetup, RewriteAnalyses) {
  struct Case {
    const char* name;
    const char* netlist;
    std::vector<std::string> requests;
    const char* want;
  };
  // With no requests the text comes back byte for byte, CRLF included. Otherwise it is split into
  // lines and joined again with LF, so carriage returns and the final line break disappear. New
  // cards go before the first .end line, or last if there is none, and whatever follows that .end
  // is kept.
  const Case cases[] = {
      {"no requests: unchanged", "R1 a 0 1\r\n.op\n.end\n", {}, "R1 a 0 1\r\n.op\n.end\n"},
      {"inserted before .end, old cards and options dropped",
       "* t\r\nR1 a 0 1\n.options post\n.op\n.ac dec 1 1 1\n.END\n",
       {".op", "AC"},
       "* t\nR1 a 0 1\n.op\n.ac dec 20 10 1g\n.END"},
      {"no .end: appended, no final LF",
       "R1 a 0 1\n.tran 1n 1u\n",
       {"tran", "dc"},
       "R1 a 0 1\n.tran 1n 10u\n.dc vin 0 1.8 0.1"},
      {"first of several .end lines",
       "R1 a 0 1\n  .end \nX\n.end",
       {"op"},
       "R1 a 0 1\n.op\n  .end \nX\n.end"},
      {"empty request gives an empty line",
       "R1 a 0 1\n.end",
       {"", "noise"},
       "R1 a 0 1\n\nnoise\n.end"},
      {".ends is not the end", "R1 a 0 1\n.ends\n", {"op"}, "R1 a 0 1\n.ends\n.op"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrite_analyses(c.netlist, c.requests), c.want);
  }
}

TEST(AdeSetup, SweepsDecoder) {
  struct Case {
    const char* name;
    const char* input;
    const char* want;  // decoded as "param:v,v;" or the error text
  };
  // A record may be an object, whose unknown members are ignored, or an array of exactly two
  // elements in the order param, values. A param of the wrong type is reported before a missing
  // values field, so {"param": 5} gives the type error.
  const Case cases[] = {
      {"objects and arrays", R"([{"param": "RD", "values": [1, 2.5], "x": null}, ["m1.w", []]])",
       "RD:1,2.5;m1.w:;"},
      {"empty list", "[]", ""},
      {"missing values", R"([{"param": "RD"}])", "missing field `values`"},
      {"missing param", R"([{"values": []}])", "missing field `param`"},
      {"bad param before missing values", R"([{"param": 5}])",
       "invalid type: integer `5`, expected a string"},
      {"value not a number", R"([{"param": "RD", "values": ["1k"]}])",
       "invalid type: string \"1k\", expected f64"},
      {"values not a list", R"([{"param": "RD", "values": 3}])",
       "invalid type: integer `3`, expected a sequence"},
      {"not a list", R"({"param": "RD"})", "invalid type: map, expected a sequence"},
      {"null", "null", "invalid type: null, expected a sequence"},
      {"element not a record", R"([true])",
       "invalid type: boolean `true`, expected struct SweepSpec"},
      {"short array", R"([["RD"]])", "invalid length 1, expected struct SweepSpec with 2 elements"},
      {"empty array", R"([[]])", "invalid length 0, expected struct SweepSpec with 2 elements"},
      {"long array", R"([["RD", [], 1]])", "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = sweeps_from_json(Json::parse(c.input));
    std::string text;
    if (!got.ok()) {
      text = got.error();
    } else {
      for (const SweepSpec& s : *got) {
        text += s.param + ":";
        // A record without values still shows its name, so ["m1.w", []] reads "m1.w:;" and cannot
        // be mistaken for a dropped record.
        for (std::size_t i = 0; i < s.values.size(); ++i)
          text += (i ? "," : "") + override_value_text(s.values[i]);
        text += ";";
      }
    }
    EXPECT_EQ(text, c.want);
  }
}

TEST(AdeSetup, RecordJson) {
  AdeRun ok;
  ok.corner = "FF";
  ok.params = {{"RD", 1000}};
  ok.metrics = {{"op.P(VDD)", 1e-3},
                {"ac.V(out).gain_db", std::numeric_limits<double>::infinity()}};
  ok.analysis_kinds = {"op", "ac"};
  ok.op = {{"V(out)", 0.9}};
  // Keys come out sorted because the JSON object is an ordered map, and pairs become two-element
  // arrays. JSON has no infinity, so that gain is written as null. Numbers stay doubles here: RD
  // is 1000.0, not the 1000 of an override text.
  EXPECT_EQ(ade_run_to_json(ok).dump(),
            R"j({"analysis_kinds":["op","ac"],"corner":"FF","error":null,)j"
            R"j("metrics":[["op.P(VDD)",0.001],["ac.V(out).gain_db",null]],)j"
            R"j("op":[["V(out)",0.9]],"params":[["RD",1000.0]]})j");
  // A failed run keeps the same keys, with empty arrays for the results it does not have.
  AdeRun bad;
  bad.corner = "TT";
  bad.error = "网表中没有任何元件";
  EXPECT_EQ(ade_run_to_json(bad).dump(),
            R"({"analysis_kinds":[],"corner":"TT","error":"网表中没有任何元件",)"
            R"("metrics":[],"op":[],"params":[]})");
}

}  // namespace
}  // namespace vt::ade
