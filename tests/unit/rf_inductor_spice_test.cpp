// The inductor's sub-circuit text read by ngspice, an independent simulator: between two 50 Ω
// ports driven by 2 V, V(p2) is S21 and V(p1) − 1 is S11, which must match our pi-model sweep.
// Fails when ngspice is not installed, unless VELTRANE_ALLOW_SKIP=1.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "eda/rf/inductor.h"
#include "tests/harness/harness.h"

namespace vt::rf {
namespace {

// Runs the deck and returns every "name = value" line of its printout, in order.
std::vector<std::pair<std::string, double>> run_ngspice(const std::string& deck) {
  vt::testing::TempDir tmp("vt-rf-ind-");
  const std::string path = (tmp.path() / "deck.cir").string();
  std::ofstream(path) << deck;
  std::string cmd = "ngspice -b " + path + " 2>/dev/null";
  std::vector<std::pair<std::string, double>> out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      std::istringstream in(line);
      std::string name, eq;
      double v;
      if (in >> name >> eq >> v && eq == "=") out.emplace_back(name, v);
    }
    pclose(p);
  }
  return out;
}

TEST(InductorSpice, NgspiceReadsTheModelWithTheSameSParams) {
  VT_REQUIRE_PROGRAM("ngspice");
  const InductorSpec specs[] = {{200, 10, 4, 3.5, 2.4e9, 0.008}, {300, 8, 2, 5.25, 1e9, 0.02}};
  for (const InductorSpec& spec : specs) {
    InductorResult r = compute_inductor(spec);
    std::vector<SParamPoint> sweep = inductor_sparams(r);
    const int picks[] = {0, 15, 30, 45, 59};
    std::ostringstream deck;
    deck << "inductor model check\n"
         << inductor_model(r)
         << "V1 src 0 dc 0 ac 2\nRs src p1 50\nX1 p1 p2 ind_ic\nRL p2 0 50\n.control\n";
    deck.precision(17);
    for (int k : picks) {
      deck << "ac lin 1 " << sweep[k].f << " " << sweep[k].f << "\n"
           << "print vr(p2) vi(p2) vr(p1) vi(p1)\n";
    }
    deck << ".endc\n.end\n";
    auto values = run_ngspice(deck.str());
    ASSERT_EQ(values.size(), 4 * std::size(picks)) << deck.str();
    for (std::size_t i = 0; i < std::size(picks); ++i) {
      const SParamPoint& p = sweep[picks[i]];
      SCOPED_TRACE(p.f);
      // The text carries seven significant digits and ngspice prints seven.
      EXPECT_NEAR(values[4 * i].second, p.s21.re, 2e-5);
      EXPECT_NEAR(values[4 * i + 1].second, p.s21.im, 2e-5);
      EXPECT_NEAR(values[4 * i + 2].second - 1.0, p.s11.re, 2e-5);
      EXPECT_NEAR(values[4 * i + 3].second, p.s11.im, 2e-5);
    }
  }
}

}  // namespace
}  // namespace vt::rf
