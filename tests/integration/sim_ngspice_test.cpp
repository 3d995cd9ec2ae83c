// Our simulator against ngspice on linear circuits (R, C, L, V, I, E, G) in op, dc and ac, where
// the two models agree, and on the operating points of CMOS inverter chains, which need the
// convergence aids. Our DC gmin of 1e-12 S on every node is given to ngspice as a 1e12 ohm
// resistor from each node to ground, so the two solve the same equations. ngspice is installed
// by scripts/install-deps; without it these tests fail rather than pass unseen.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eda/netlist/netlist.h"
#include "eda/sim/sim.h"
#include "tests/harness/harness.h"

namespace vt::sim {
namespace {

namespace fs = std::filesystem;

// One wrdata file: the header names and the rows; a complex vector takes two columns under the
// same name (real, then imaginary).
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
};

Table read_table(const fs::path& path) {
  Table t;
  std::ifstream in(path);
  std::string line;
  if (std::getline(in, line)) {
    std::istringstream h(line);
    std::string name;
    while (h >> name) t.names.push_back(name);
  }
  while (std::getline(in, line)) {
    std::istringstream r(line);
    std::vector<double> row;
    std::string v;
    while (r >> v) row.push_back(std::strtod(v.c_str(), nullptr));
    if (!row.empty()) t.rows.push_back(row);
  }
  return t;
}

// Column of the first occurrence of `name` (lower-case, as ngspice writes it).
int column(const Table& t, const std::string& name) {
  for (std::size_t i = 0; i < t.names.size(); ++i) {
    if (t.names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void expect_close(double ours, double theirs, const std::string& what) {
  double tol = 1e-9 * std::max(std::fabs(ours), std::fabs(theirs)) + 1e-15;
  EXPECT_NEAR(ours, theirs, tol) << what;
}

struct Circuit {
  const char* name;
  const char* elements;  // lower-case node and element names
  const char* dc;        // ".dc ..." card
  const char* ac;        // ".ac ..." card
};

// The ngspice side: the same elements and a control block writing every vector with 17 digits.
// Our DC solves put gmin on every node and our AC solves do not, so the op and dc deck gets a
// 1e12 ohm resistor from each node to ground and the ac deck gets none.
std::string ngspice_deck(const Circuit& c, const netlist::Netlist& nl, const SimContext& ctx,
                         const fs::path& dir, bool dc_part) {
  std::string vectors;
  for (const std::string& n : nl.node_names) vectors += " v(" + n + ")";
  for (const auto& [e, row] : ctx.branches) {
    vectors += " i(" + lower(netlist::element_name(nl.elements[e])) + ")";
  }
  std::string deck = std::string("compare\n") + c.elements;
  deck += ".control\nset wr_singlescale\nset wr_vecnames\noption numdgt=17\n";
  if (dc_part) {
    for (std::size_t k = 0; k < nl.node_names.size(); ++k) {
      deck.insert(deck.find(".control"),
                  "rgmin" + std::to_string(k) + " " + nl.node_names[k] + " 0 1e12\n");
    }
    deck += "op\nwrdata " + (dir / "op.txt").string() + vectors + "\n";
    deck += std::string(c.dc).substr(1) + "\nwrdata " + (dir / "dc.txt").string() + vectors + "\n";
  } else {
    deck += std::string(c.ac).substr(1) + "\nwrdata " + (dir / "ac.txt").string() + vectors + "\n";
  }
  deck += ".endc\n.end\n";
  return deck;
}

TEST(SimVersusNgspice, LinearCircuits) {
  VT_REQUIRE_PROGRAM("ngspice");
  const Circuit circuits[] = {
      {"divider and rc", "v1 in 0 dc 1.8 ac 1\nr1 in out 1k\nr2 out 0 2k\nc1 out 0 1n\n",
       ".dc v1 0 1.8 0.3", ".ac dec 5 10 100meg"},
      {"rlc with controlled sources",
       "v1 in 0 dc 1 ac 1\nr1 in out 1k\nc1 out 0 1n\nl1 out x 1u\nr2 x 0 50\ne1 e 0 out 0 2\n"
       "r3 e 0 1k\ng1 0 g out 0 1m\nr4 g 0 2k\ni1 0 g dc 1m ac 0.5\n",
       ".dc v1 -1 1 0.25", ".ac dec 4 1k 1g"},
      {"divider with a negative resistor", "v1 in 0 dc 1 ac 1\nr1 in b 1k\nr2 b 0 -3k\nc1 b 0 1n\n",
       ".dc v1 -1 1 0.5", ".ac dec 2 10 10meg"},
      {"ladder with current drive",
       "i1 0 a dc 2m ac 1\nr1 a 0 10k\nr2 a b 1k\nc2 b 0 10p\nr3 b c 1k\nc3 c 0 10p\nr4 c d 1k\n"
       "c4 d 0 10p\nl1 d e 10u\nr5 e 0 500\nv2 f 0 dc 0.5 ac 0\nr6 f d 2k\n",
       ".dc v2 0 1 0.25", ".ac dec 3 100 10g"},
  };
  for (const Circuit& c : circuits) {
    SCOPED_TRACE(c.name);
    std::string ours_text = std::string(c.elements) + ".op\n" + c.dc + "\n" + c.ac + "\n";
    auto nl = netlist::parse_netlist(ours_text, {});
    ASSERT_TRUE(nl.ok()) << nl.error();
    auto out = simulate(*nl);
    ASSERT_TRUE(out.ok()) << out.error();
    SimContext ctx = build_context(*nl);

    vt::testing::TempDir tmp("vt-ngspice-");
    const fs::path& dir = tmp.path();
    for (bool dc_part : {true, false}) {
      fs::path deck_path = dir / (dc_part ? "dc.cir" : "ac.cir");
      {
        std::ofstream deck(deck_path);
        deck << ngspice_deck(c, *nl, ctx, dir, dc_part);
      }
      std::string cmd =
          "ngspice -b " + deck_path.string() + " >>" + (dir / "log.txt").string() + " 2>&1";
      // ngspice -b ends with status 1 when the deck has no .print card; the files tell.
      (void)std::system(cmd.c_str());
      ASSERT_TRUE(fs::exists(dir / (dc_part ? "dc.txt" : "ac.txt")))
          << "ngspice failed, see " << (dir / "log.txt");
    }

    const AnalysisResult& op = out->results[0];
    const AnalysisResult& dc = out->results[1];
    const AnalysisResult& ac = out->results[2];

    Table top = read_table(dir / "op.txt");
    ASSERT_EQ(top.rows.size(), 1u);
    for (const auto& [name, value] : op.op) {
      int col = column(top, lower(name));
      ASSERT_GE(col, 0) << name;
      expect_close(value, top.rows[0][col], "op " + name);
    }

    Table tdc = read_table(dir / "dc.txt");
    ASSERT_EQ(tdc.rows.size(), dc.sweep.size());
    for (const Trace& t : dc.traces) {
      int col = column(tdc, lower(t.name));
      ASSERT_GE(col, 0) << t.name;
      for (std::size_t k = 0; k < dc.sweep.size(); ++k) {
        expect_close(dc.sweep[k], tdc.rows[k][0], "dc sweep");
        expect_close(t.re[k], tdc.rows[k][col], "dc " + t.name + " @" + std::to_string(k));
      }
    }

    Table tac = read_table(dir / "ac.txt");
    ASSERT_EQ(tac.rows.size(), ac.sweep.size());
    for (const Trace& t : ac.traces) {
      int col = column(tac, lower(t.name));
      ASSERT_GE(col, 0) << t.name;
      for (std::size_t k = 0; k < ac.sweep.size(); ++k) {
        expect_close(ac.sweep[k], tac.rows[k][0], "ac frequency");
        // Frequencies agree only to a few ulps, so compare at the scale of the magnitude.
        double scale = std::hypot(t.re[k], t.im[k]);
        double tol = 1e-9 * scale + 1e-15;
        EXPECT_NEAR(t.re[k], tac.rows[k][col], tol) << "ac " << t.name << ".re @" << k;
        EXPECT_NEAR(t.im[k], tac.rows[k][col + 1], tol) << "ac " << t.name << ".im @" << k;
      }
    }
  }
}

// Runs `deck` in a fresh directory through ngspice -b; `files` are the wrdata outputs it names
// as {dir}/NAME. Returns the tables, or none when ngspice wrote nothing.
std::vector<Table> run_ngspice(const std::string& deck_template,
                               const std::vector<std::string>& files) {
  vt::testing::TempDir tmp("vt-ngspice-");
  const fs::path& dir = tmp.path();
  std::string deck = deck_template;
  for (std::size_t at; (at = deck.find("{dir}")) != std::string::npos;)
    deck.replace(at, 5, dir.string());
  {
    std::ofstream out(dir / "deck.cir");
    out << deck;
  }
  std::string cmd =
      "ngspice -b " + (dir / "deck.cir").string() + " >" + (dir / "log.txt").string() + " 2>&1";
  (void)std::system(cmd.c_str());
  std::vector<Table> tables;
  for (const std::string& f : files) {
    if (!fs::exists(dir / f)) return {};
    tables.push_back(read_table(dir / f));
  }
  return tables;
}

// Chains of 1 to 100 level-1 CMOS inverters with the input at 0, 0.9 and 1.8 V: high-gain
// circuits whose plain Newton iteration fails from a few dozen stages, solved with the aids.
// ngspice's model agrees with ours here once its junction currents (is=0) and junction gmin
// are taken away and its tolerances tightened; bulks are tied to sources, so no body effect.
// Every node within 1e-6 relative, and 1e-12 V absolute for nodes at 0 V.
TEST(SimVersusNgspice, InverterChainOperatingPoints) {
  VT_REQUIRE_PROGRAM("ngspice");
  const double inputs[] = {0, 0.9, 1.8};
  int aided = 0;
  for (int stages = 1; stages <= 100; ++stages) {
    SCOPED_TRACE(stages);
    std::string elements = "vdd vdd 0 1.8\n";
    for (int k = 1; k <= stages; ++k) {
      std::string in = "x" + std::to_string(k - 1), out = "x" + std::to_string(k);
      elements += "mp" + std::to_string(k) + " " + out + " " + in + " vdd vdd pch w=4u l=0.18u\n";
      elements += "mn" + std::to_string(k) + " " + out + " " + in + " 0 0 nch w=2u l=0.18u\n";
    }
    const std::string models =
        ".model nch nmos level=1 vto=0.45 kp=300u lambda=0.05 is=0\n"
        ".model pch pmos level=1 vto=-0.45 kp=100u lambda=0.05 is=0\n";
    std::string deck = "chain\nvin x0 0 0\n" + elements + models;
    std::string vectors;
    deck += "rgvdd vdd 0 1e12\n";
    vectors += " v(vdd)";
    for (int k = 0; k <= stages; ++k) {
      deck += "rg" + std::to_string(k) + " x" + std::to_string(k) + " 0 1e12\n";
      vectors += " v(x" + std::to_string(k) + ")";
    }
    deck +=
        ".options gmin=1e-30 reltol=1e-9 vntol=1e-15 abstol=1e-18\n.control\n"
        "set wr_singlescale\nset wr_vecnames\noption numdgt=17\n";
    std::vector<std::string> files;
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
      files.push_back("op" + std::to_string(i) + ".txt");
      deck += "alter vin dc=" + std::to_string(inputs[i]) + "\nop\nwrdata {dir}/" + files.back() +
              vectors + "\n";
    }
    deck += ".endc\n.end\n";
    std::vector<Table> theirs = run_ngspice(deck, files);
    ASSERT_EQ(theirs.size(), files.size()) << "ngspice failed on " << stages << " stages";

    for (std::size_t i = 0; i < std::size(inputs); ++i) {
      SCOPED_TRACE(inputs[i]);
      // Our netlist reads the threshold as vth0.
      std::string ours_text = "vin x0 0 " + std::to_string(inputs[i]) + "\n" + elements +
                              ".model nch nmos level=1 vth0=0.45 kp=300u lambda=0.05\n"
                              ".model pch pmos level=1 vth0=-0.45 kp=100u lambda=0.05\n.op\n";
      auto nl = netlist::parse_netlist(ours_text, {});
      ASSERT_TRUE(nl.ok()) << nl.error();
      auto out = simulate(*nl);
      ASSERT_TRUE(out.ok()) << out.error();
      aided += out->log.size() > 1;
      const Table& t = theirs[i];
      ASSERT_EQ(t.rows.size(), 1u);
      for (const auto& [name, value] : out->results[0].op) {
        if (name.rfind("V(", 0) != 0) continue;
        int col = column(t, lower(name));
        ASSERT_GE(col, 0) << name;
        double other = t.rows[0][col];
        EXPECT_NEAR(value, other, 1e-6 * std::max(std::fabs(value), std::fabs(other)) + 1e-12)
            << name;
      }
    }
  }
  // The long chains are the point: they do not converge without the aids.
  EXPECT_GT(aided, 100);
}

}  // namespace
}  // namespace vt::sim
