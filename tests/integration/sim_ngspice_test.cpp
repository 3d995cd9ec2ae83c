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
                              ".model nch nmos level=1 vth0=0.45 kp=300u lambda=0.05 is=0\n"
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

// ---- CMOS gates, stacks, transients and amplifiers against ngspice ---------------------------
//
// Our level-1 models as ngspice reads them: the same vto, kp, gamma, phi and lambda, no junction
// current (is=0) and no device capacitance of its own (no tox, no overlaps, no cj). Our device
// capacitances (Cgs = 2/3·Cox·W·L + CGSO·W, Cgd = CGDO·W, Cdb = Csb = CJ·W·L/2, bias-independent)
// are drawn for ngspice as linear capacitors between the same nodes. Our gmin of 1e-12 S is a
// 1e12 ohm resistor from every node to ground (ac=1e30: none in AC, as here).

const char* const kOurModels =
    ".model nch nmos vth0=0.45 kp=300u\n.model pch pmos vth0=-0.45 kp=100u\n";
const char* const kTheirModels =
    ".model nch nmos level=1 vto=0.45 kp=300u gamma=0.4 phi=0.7 lambda=0.05 is=0\n"
    ".model pch pmos level=1 vto=-0.45 kp=100u gamma=0.4 phi=0.7 lambda=0.05 is=0\n";

// Every digit of a double (std::to_string keeps six decimals).
std::string number(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

struct Deck {
  std::string text;                // the ngspice elements
  std::vector<std::string> nodes;  // every node but ground, in first appearance
};

// The ngspice elements of `elements` (our text, lower-case names, transistors with w= and l=).
Deck ngspice_elements(const std::string& elements) {
  auto nl = netlist::parse_netlist(elements + kOurModels, {});
  EXPECT_TRUE(nl.ok()) << nl.error();
  Deck deck;
  if (!nl.ok()) return deck;
  deck.text = elements;
  deck.nodes = nl->node_names;
  auto node = [&](netlist::NodeId k) { return k == 0 ? std::string("0") : nl->node_names[k - 1]; };
  auto cap = [&](const std::string& name, netlist::NodeId a, netlist::NodeId b, double c) {
    if (a != b && c > 0) deck.text += name + " " + node(a) + " " + node(b) + " " + number(c) + "\n";
  };
  for (const auto& el : nl->elements) {
    const auto* m = std::get_if<netlist::Mosfet>(&el);
    if (!m) continue;
    const netlist::MosModel& model = nl->mos_models.at(m->model);
    const double cgs = (2.0 / 3.0) * model.cox * m->w * m->l + model.cgso * m->w;
    const std::string n = lower(m->name);
    cap("cgs_" + n, m->g, m->s, cgs);
    cap("cgd_" + n, m->g, m->d, model.cgdo * m->w);
    cap("cdb_" + n, m->d, m->b, model.cj * m->w * m->l / 2);
    cap("csb_" + n, m->s, m->b, model.cj * m->w * m->l / 2);
  }
  for (const std::string& n : deck.nodes) deck.text += "rg_" + n + " " + n + " 0 1e12 ac=1e30\n";
  deck.text += kTheirModels;
  return deck;
}

std::string vectors_of(const Deck& d) {
  std::string v;
  for (const std::string& n : d.nodes) v += " v(" + n + ")";
  return v;
}

// ngspice control lines around `commands` (each writing {dir}/FILE), tight tolerances. ngspice
// keeps the first of a repeated option, so other tolerances replace these rather than follow.
std::string control_deck(const Deck& d, const std::string& options, const std::string& commands,
                         const std::string& tolerances = "reltol=1e-9 vntol=1e-15 abstol=1e-18") {
  return "deck\n" + d.text + ".options gmin=1e-30 " + tolerances + " " + options +
         "\n.control\nset wr_singlescale\nset wr_vecnames\noption numdgt=17\n" + commands +
         ".endc\n.end\n";
}

Result<SimOutput> simulate_text(const std::string& text) {
  auto nl = netlist::parse_netlist(text, {});
  if (!nl.ok()) return std::move(nl).take_error();
  return simulate(*nl);
}

const Trace* find_trace(const AnalysisResult& r, const std::string& name) {
  for (const Trace& t : r.traces) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// The gates of the DC tables: inputs a and b (c for the stack's bottom and its load).
const char* const kNand2 =
    "mpa out a vdd vdd pch w=4u l=0.18u\nmpb out b vdd vdd pch w=4u l=0.18u\n"
    "mna out a mid 0 nch w=2u l=0.18u\nmnb mid b 0 0 nch w=2u l=0.18u\n";
const char* const kNor2 =
    "mpa x a vdd vdd pch w=8u l=0.18u\nmpb out b x vdd pch w=8u l=0.18u\n"
    "mna out a 0 0 nch w=2u l=0.18u\nmnb out b 0 0 nch w=2u l=0.18u\n";
const char* const kStack3 =
    "mp out c vdd vdd pch w=2u l=0.18u\nm1 out a m1 0 nch w=2u l=0.18u\n"
    "m2 m1 b m2 0 nch w=2u l=0.18u\nm3 m2 c 0 0 nch w=2u l=0.18u\n";

// NAND2, NOR2 and a three-high NMOS stack under a PMOS load: every input swept across 0 to
// 1.8 V with the others held anywhere in the range (valid logic levels, the threshold region
// and beyond), and the supply ramped from 0 to 1.8 V. Every node within 1e-6 relative of
// ngspice at every point. A node that only off transistors reach (the middle of an off stack,
// an output at a low supply) is held by gmin alone: ngspice puts it at ground, while our
// 1e-15 A floor current lifts it by up to about 0.7 mV; nodes ngspice has within 1 mV of
// ground are allowed 1 mV absolute, and every node 1e-7 V (the floor through a transistor at
// its threshold). A beta-multiplier reference ramped from 0 to 1.8 V leaves its off state
// past 0.9 V: the sweep must find the started state ngspice finds.
TEST(SimVersusNgspice, CmosGatesAndStacksInDc) {
  VT_REQUIRE_PROGRAM("ngspice");
  const std::string nand = kNand2, nor = kNor2, stack = kStack3;
  // A beta-multiplier reference on the built-in models' values; its off state ends at
  // VDD = 0.9 V, and the sweep point after it has to find the started state.
  const std::string beta_models =
      ".model nbi nmos level=1 vto=0.45 kp=200u gamma=0.4 phi=0.7 lambda=0.05 is=0\n"
      ".model pbi pmos level=1 vto=-0.45 kp=200u gamma=0.4 phi=0.7 lambda=0.05 is=0\n";
  const std::string beta_body =
      "m3 n1 n1 vdd vdd pbi w=10u l=1u\nm4 n2 n1 vdd vdd pbi w=10u l=1u\n"
      "m1 n2 n2 0 0 nbi w=2u l=1u\nm2 n1 n2 ns 0 nbi w=8u l=1u\n";
  const std::string beta5k = beta_body + "rs ns 0 5k\n" + beta_models;
  const std::string beta20k = beta_body + "rs ns 0 20k\n" + beta_models;
  const std::string beta_ours20k =
      "m3 n1 n1 vdd vdd pch w=10u l=1u\nm4 n2 n1 vdd vdd pch w=10u l=1u\n"
      "m1 n2 n2 0 0 nch w=2u l=1u\nm2 n1 n2 ns 0 nch w=8u l=1u\nrs ns 0 20k\n";
  struct Case {
    const char* name;
    const std::string* gate;
    double a, b, c;     // held input levels
    const char* sweep;  // swept source and range
  };
  const Case cases[] = {
      {"nand, a swept, b high", &nand, 0, 1.8, 0, "va 0 1.8 0.05"},
      {"nand, a swept, b at a logic 0", &nand, 0, 0.4, 0, "va 0 1.8 0.05"},
      {"nand, b swept, a at 0.3", &nand, 0.3, 0, 0, "vb 0 1.8 0.05"},
      {"nand, b swept, a at 0.48", &nand, 0.48, 0, 0, "vb 0 1.8 0.05"},
      {"nand, supply ramp, inputs at 0.4", &nand, 0.4, 0.4, 0, "vdd 0 1.8 0.05"},
      {"nand, supply ramp, inputs high", &nand, 1.8, 1.8, 0, "vdd 0 1.8 0.05"},
      {"nor, a swept, b low", &nor, 0, 0, 0, "va 0 1.8 0.05"},
      {"nor, b swept, a at 1.4", &nor, 1.4, 0, 0, "vb 0 1.8 0.05"},
      {"nor, supply ramp", &nor, 0.9, 0.2, 0, "vdd 0 1.8 0.05"},
      {"stack, top off, bottom swept", &stack, 0, 0, 1.8, "vc 0 1.8 0.05"},
      {"stack, middle swept", &stack, 1.8, 0, 1.8, "vb 0 1.8 0.05"},
      {"stack, supply ramp, top off", &stack, 0, 1.8, 1.8, "vdd 0 1.8 0.05"},
      {"beta multiplier, 5k, supply ramp", &beta5k, 0, 0, 0, "vdd 0 1.8 0.05"},
      {"beta multiplier, 20k, supply ramp", &beta20k, 0, 0, 0, "vdd 0 1.8 0.05"},
      {"beta multiplier on the gate models, 20k", &beta_ours20k, 0, 0, 0, "vdd 0 1.8 0.05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sources = "vdd vdd 0 1.8\nva a 0 " + number(c.a) + "\nvb b 0 " + number(c.b) +
                                "\nvc c 0 " + number(c.c) + "\n";
    const std::string elements = sources + *c.gate;
    Deck d = ngspice_elements(elements);
    std::vector<Table> theirs = run_ngspice(
        control_deck(d, "",
                     std::string("dc ") + c.sweep + "\nwrdata {dir}/dc.txt" + vectors_of(d) + "\n"),
        {"dc.txt"});
    ASSERT_EQ(theirs.size(), 1u) << "ngspice failed";
    auto ours = simulate_text(elements + kOurModels + ".dc " + c.sweep + "\n");
    ASSERT_TRUE(ours.ok()) << ours.error();
    const AnalysisResult& r = ours->results[0];
    ASSERT_EQ(theirs[0].rows.size(), r.sweep.size());
    for (const std::string& n : d.nodes) {
      const Trace* t = find_trace(r, "V(" + n + ")");
      ASSERT_NE(t, nullptr) << n;
      int col = column(theirs[0], "v(" + n + ")");
      ASSERT_GE(col, 0) << n;
      for (std::size_t k = 0; k < r.sweep.size(); ++k) {
        double a = t->re[k], b = theirs[0].rows[k][col];
        const bool held_by_gmin = std::fabs(b) < 1e-3;
        ASSERT_NEAR(a, b,
                    1e-6 * std::max(std::fabs(a), std::fabs(b)) + (held_by_gmin ? 1e-3 : 1e-7))
            << n << " at " << r.sweep[k];
      }
    }
  }
}

// Operating points from zero, as `.op` solves them: NAND2, NOR2 and the three-high stack with
// every pair of input levels from 0 to 1.8 V (valid logic zeros at 0.3–0.48 V among them) and
// on low supplies, and a diode-connected PMOS from below to a few mV above its threshold. Every
// node within 1e-6 relative of ngspice, nodes held by gmin alone as in the sweeps above.
TEST(SimVersusNgspice, CmosOperatingPoints) {
  VT_REQUIRE_PROGRAM("ngspice");
  struct Bias {
    double vdd, a, b, c;
  };
  std::vector<Bias> gate_biases;
  const double levels[] = {0, 0.3, 0.4, 0.48, 0.9, 1.8};
  for (double a : levels) {
    for (double b : levels) gate_biases.push_back({1.8, a, b, 1.8});
  }
  for (double vdd : {0.3, 0.505, 0.9}) {
    for (double in : {0.0, 0.4, vdd}) gate_biases.push_back({vdd, in, in, vdd});
  }
  std::vector<Bias> diode_biases;
  for (double vdd : {0.44, 0.45, 0.45001, 0.46, 0.501, 0.505, 0.51, 0.6, 1.8})
    diode_biases.push_back({vdd, 0, 0, 0});
  const std::string diode = "mp d d vdd vdd pch w=4u l=0.18u\nr1 d 0 10k\n";
  const std::pair<std::string, const std::vector<Bias>*> circuits[] = {
      {kNand2, &gate_biases},
      {kNor2, &gate_biases},
      {kStack3, &gate_biases},
      {diode, &diode_biases},
  };
  for (const auto& [gate, biases] : circuits) {
    SCOPED_TRACE(gate);
    auto sources = [](const Bias& p) {
      return "vdd vdd 0 " + number(p.vdd) + "\nva a 0 " + number(p.a) + "\nvb b 0 " + number(p.b) +
             "\nvc c 0 " + number(p.c) + "\n";
    };
    Deck d = ngspice_elements(sources(biases->front()) + gate);
    std::string commands;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < biases->size(); ++i) {
      const Bias& p = (*biases)[i];
      files.push_back("op" + std::to_string(i) + ".txt");
      commands += "alter vdd dc=" + number(p.vdd) + "\nalter va dc=" + number(p.a) +
                  "\nalter vb dc=" + number(p.b) + "\nalter vc dc=" + number(p.c) +
                  "\nop\nwrdata {dir}/" + files.back() + vectors_of(d) + "\n";
    }
    std::vector<Table> theirs = run_ngspice(control_deck(d, "", commands), files);
    ASSERT_EQ(theirs.size(), files.size()) << "ngspice failed";
    for (std::size_t i = 0; i < biases->size(); ++i) {
      const Bias& p = (*biases)[i];
      SCOPED_TRACE(sources(p));
      auto ours = simulate_text(sources(p) + gate + kOurModels + ".op\n");
      ASSERT_TRUE(ours.ok()) << ours.error();
      ASSERT_EQ(theirs[i].rows.size(), 1u);
      for (const auto& [name, value] : ours->results[0].op) {
        if (name.rfind("V(", 0) != 0) continue;
        int col = column(theirs[i], lower(name));
        ASSERT_GE(col, 0) << name;
        const double other = theirs[i].rows[0][col];
        const bool held_by_gmin = std::fabs(other) < 1e-3;
        EXPECT_NEAR(
            value, other,
            1e-6 * std::max(std::fabs(value), std::fabs(other)) + (held_by_gmin ? 1e-3 : 1e-7))
            << name;
      }
    }
  }
}

// ngspice as backward Euler at a fixed step h: Gear of order 1, its truncation-error control off
// (trtol, chgtol) so that it steps at the ceiling h, and a current tolerance it can meet (at
// 1e-18 A its Newton iteration stops converging at hundreds of points of a NAND2 run, and each
// such point cuts its step to h/8 for a few steps). Its raw points, not interpolated.
Table ngspice_backward_euler(const Deck& d, double h, double stop) {
  std::vector<Table> t =
      run_ngspice(control_deck(d, "method=gear maxord=1 trtol=1e12 chgtol=1",
                               "tran " + number(h) + " " + number(stop) + " 0 " + number(h) +
                                   "\nwrdata {dir}/tr.txt" + vectors_of(d) + "\n",
                               "reltol=1e-9 vntol=1e-15 abstol=1e-15"),
                  {"tr.txt"});
  return t.empty() ? Table{} : t[0];
}

// The first row of `t` from which every step is h (the last, onto the stop time, aside); -1 when
// steps other than h come later.
long first_steady_row(const Table& t, double h) {
  const long last = static_cast<long>(t.rows.size()) - 1;
  long first = last - 1;
  while (first >= 1 && std::fabs(t.rows[first][0] - t.rows[first - 1][0] - h) < 1e-6 * h) --first;
  return first;
}

// A source rising from 0 V as 0.9·(1 − cos 2πf(t − delay)) to 1.8 V: at rest at the start.
std::string rising(const std::string& card, double f, double delay) {
  return card + " sin(0.9 0.9 " + number(f) + " 0 0 " + number(-90 - 360 * f * delay) + ")\n";
}

// Two NMOS in series with the upper one off and the lower one pulsed: the middle node floats
// whenever the lower device is off. Every step from 0.1 to 2 ns converges.
//
// NAND2, NOR2 and stacks with slow inputs and supply ramps against ngspice at backward Euler and
// the same step: every node within 1e-3 of the 1.8 V range at every step from 0.1 to 2 ns.
// ngspice starts with steps of h/100 that double up to h, so its grid of steps of h is offset
// from ours by φ (a fraction of h); interpolating it onto ours put up to 5.5e-3 of the range
// between two answers of the same method. The driven sources start at 0 V with zero slope, so
// each circuit is at rest for those first steps: our run is of the same circuit with those
// sources delayed by h − φ, and the two are compared at the same instants of the circuit, each
// reached by steps of h.
TEST(SimVersusNgspice, StackTransientAtEveryStep) {
  VT_REQUIRE_PROGRAM("ngspice");
  const std::string stack =
      "vdd vdd 0 1.8\nva a 0 0\nvb b 0 pulse(0 1.8 1n 0.5n 0.5n 2n 10n)\nr1 vdd out 10k\n"
      "m1 out a mid 0 nch w=2u l=0.18u\nm2 mid b 0 0 nch w=2u l=0.18u\n";
  const std::string nand =
      "mpa out a vdd vdd pch w=4u l=0.18u\nmpb out b vdd vdd pch w=4u l=0.18u\n"
      "mna out a mid 0 nch w=2u l=0.18u\nmnb mid b 0 0 nch w=2u l=0.18u\ncl out 0 1p\n";
  const std::string nor =
      "mpa x a vdd vdd pch w=8u l=0.18u\nmpb out b x vdd pch w=8u l=0.18u\n"
      "mna out a 0 0 nch w=2u l=0.18u\nmnb out b 0 0 nch w=2u l=0.18u\ncl out 0 1p\n";
  const std::string two_high =
      "r1 vdd out 10k\nm1 out a mid 0 nch w=2u l=0.18u\nm2 mid b 0 0 nch w=2u l=0.18u\n"
      "cl out 0 0.1p\n";
  struct Case {
    const char* name;
    const std::string* gate;
    const char* held;                                    // sources at a fixed level
    std::vector<std::pair<const char*, double>> rising;  // sources rising, at their frequency
  };
  const Case cases[] = {
      {"nand, both inputs rising",
       &nand,
       "vdd vdd 0 1.8\n",
       {{"va a 0", 0.5e6}, {"vb b 0", 0.2e6}}},
      {"nand, supply ramp, a at 0.4 V", &nand, "va a 0 0.4\nvb b 0 1.8\n", {{"vdd vdd 0", 0.2e6}}},
      {"nor, both inputs rising", &nor, "vdd vdd 0 1.8\n", {{"va a 0", 0.2e6}, {"vb b 0", 0.5e6}}},
      {"nor, supply ramp, inputs at 0.3 V",
       &nor,
       "va a 0 0.3\nvb b 0 0.3\n",
       {{"vdd vdd 0", 0.2e6}}},
      {"stack, top off, bottom rising",
       &two_high,
       "vdd vdd 0 1.8\nva a 0 0\n",
       {{"vb b 0", 0.5e6}}},
      {"stack, top at 0.48 V, bottom rising",
       &two_high,
       "vdd vdd 0 1.8\nva a 0 0.48\n",
       {{"vb b 0", 0.5e6}}},
  };
  auto circuit = [](const Case& c, double delay) {
    std::string text = c.held;
    for (const auto& [card, f] : c.rising) text += rising(card, f, delay);
    return text + *c.gate;
  };
  for (double step : {0.1e-9, 0.2e-9, 0.5e-9, 1e-9, 2e-9}) {
    SCOPED_TRACE(step);
    std::string card = ".tran " + number(step) + " 10n\n";
    auto converged = simulate_text(stack + kOurModels + card);
    ASSERT_TRUE(converged.ok()) << converged.error();
    ASSERT_EQ(converged->results[0].sweep.size(),
              static_cast<std::size_t>(std::llround(10e-9 / step)) + 1);

    const double stop = 2.5e-6;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Deck d = ngspice_elements(circuit(c, 0));
      Table theirs = ngspice_backward_euler(d, step, stop);
      ASSERT_FALSE(theirs.rows.empty()) << "ngspice failed";
      const long first = first_steady_row(theirs, step);
      ASSERT_GE(first, 0);
      ASSERT_LT(theirs.rows[first][0], 4 * step) << "ngspice steps other than h after its start";
      const double t0 = theirs.rows[first][0];
      const double delay = std::ceil(t0 / step - 1e-6) * step - t0;
      auto ours = simulate_text(circuit(c, delay) + kOurModels + ".tran " + number(step) + " " +
                                number(stop + step) + "\n");
      ASSERT_TRUE(ours.ok()) << ours.error();
      const AnalysisResult& r = ours->results[0];
      for (const std::string& n : d.nodes) {
        const Trace* t = find_trace(r, "V(" + n + ")");
        int col = column(theirs, "v(" + n + ")");
        ASSERT_TRUE(t && col >= 0) << n;
        // The operating points, then every point of ngspice's steady grid but the stop time.
        ASSERT_NEAR(t->re[0], theirs.rows[0][col], 1e-6) << n;
        for (long i = first; i + 1 < static_cast<long>(theirs.rows.size()); ++i) {
          const double at = theirs.rows[i][0];
          const auto k = static_cast<std::size_t>(std::llround((at + delay) / step));
          ASSERT_LT(k, r.sweep.size());
          ASSERT_NEAR(r.sweep[k] - delay, at, 1e-6 * step);
          ASSERT_NEAR(t->re[k], theirs.rows[i][col], 1e-3 * 1.8) << n << " at " << at;
        }
      }
    }
  }
}

// Times at which `v` rises through `level`, linearly interpolated.
std::vector<double> rising_crossings(const std::vector<double>& t, const std::vector<double>& v,
                                     double level) {
  std::vector<double> out;
  for (std::size_t i = 1; i < v.size() && i < t.size(); ++i) {
    if (v[i - 1] < level && v[i] >= level)
      out.push_back(t[i - 1] + (level - v[i - 1]) / (v[i] - v[i - 1]) * (t[i] - t[i - 1]));
  }
  return out;
}

// Mean period over the last four cycles.
double period_of(const std::vector<double>& crossings) {
  if (crossings.size() < 6) return 0;
  return (crossings.back() - crossings[crossings.size() - 5]) / 4;
}

// A ring of five inverters without a drawn capacitor oscillates on the transistors' own
// capacitances, at the period ngspice gives with those capacitances drawn (within 1 %; ngspice
// with its own step control, so its period is that of the circuit, ours that of backward Euler
// at 0.25 ps, about 0.3 % short). A current pulse into one node starts it from the balanced
// operating point.
TEST(SimVersusNgspice, RingOscillatorOnDeviceCapacitances) {
  VT_REQUIRE_PROGRAM("ngspice");
  std::string ring = "vdd vdd 0 1.8\nikick 0 x1 pulse(0 200u 20p 10p 10p 30p 0)\n";
  for (int k = 1; k <= 5; ++k) {
    const std::string in = "x" + std::to_string(k), out = "x" + std::to_string(k % 5 + 1);
    ring += "mp" + std::to_string(k) + " " + out + " " + in + " vdd vdd pch w=4u l=0.18u\n";
    ring += "mn" + std::to_string(k) + " " + out + " " + in + " 0 0 nch w=2u l=0.18u\n";
  }
  auto ours = simulate_text(ring + kOurModels + ".tran 0.25p 1.2n\n");
  ASSERT_TRUE(ours.ok()) << ours.error();
  const AnalysisResult& r = ours->results[0];
  const Trace* x1 = find_trace(r, "V(x1)");
  ASSERT_NE(x1, nullptr);
  double mine = period_of(rising_crossings(r.sweep, x1->re, 0.9));
  ASSERT_GT(mine, 0) << "no oscillation";

  Deck d = ngspice_elements(ring);
  std::vector<Table> theirs = run_ngspice(
      control_deck(d, "reltol=1e-5", "tran 0.25p 1.2n 0 0.5p\nwrdata {dir}/ring.txt v(x1)\n"),
      {"ring.txt"});
  ASSERT_EQ(theirs.size(), 1u) << "ngspice failed";
  std::vector<double> t, v;
  for (const auto& row : theirs[0].rows) {
    t.push_back(row[0]);
    v.push_back(row[1]);
  }
  double other = period_of(rising_crossings(t, v, 0.9));
  ASSERT_GT(other, 0);
  EXPECT_NEAR(mine, other, 0.01 * other);
}

// Gain at the first frequency (dB), unity-gain frequency (log-interpolated) and phase margin
// (180° + the phase there, interpolated alike) of a complex response.
struct AcFigures {
  double gain_db = 0, ugf = 0, pm = 0;
};
AcFigures ac_figures(const std::vector<double>& f, const std::vector<double>& re,
                     const std::vector<double>& im) {
  AcFigures a;
  a.gain_db = 20 * std::log10(std::hypot(re[0], im[0]));
  double unwrap = 0, last = std::atan2(im[0], re[0]);
  std::vector<double> phase = {last};
  for (std::size_t i = 1; i < f.size(); ++i) {
    double p = std::atan2(im[i], re[i]);
    while (p + unwrap - last > M_PI) unwrap -= 2 * M_PI;
    while (p + unwrap - last < -M_PI) unwrap += 2 * M_PI;
    last = p + unwrap;
    phase.push_back(last);
  }
  for (std::size_t i = 1; i < f.size(); ++i) {
    double m1 = std::hypot(re[i - 1], im[i - 1]), m2 = std::hypot(re[i], im[i]);
    if (m1 >= 1 && m2 < 1) {
      double x = std::log(m1) / (std::log(m1) - std::log(m2));
      a.ugf = f[i - 1] * std::pow(f[i] / f[i - 1], x);
      a.pm = 180 + (phase[i - 1] + x * (phase[i] - phase[i - 1])) * 180 / M_PI;
      break;
    }
  }
  return a;
}

// A five-transistor OTA and a two-stage Miller amplifier, open loop: gain, unity-gain frequency
// and phase margin within 1e-6 relative of ngspice.
TEST(SimVersusNgspice, AmplifierAcMeasurements) {
  VT_REQUIRE_PROGRAM("ngspice");
  const std::string ota =
      "vdd vdd 0 1.8\nvip inp 0 dc 0.9 ac 1\nvin inn 0 0.9\nitail tail 0 20u\n"
      "m1 x inp tail 0 nch w=4u l=1u\nm2 out inn tail 0 nch w=4u l=1u\n"
      "m3 x x vdd vdd pch w=8u l=1u\nm4 out x vdd vdd pch w=8u l=1u\ncl out 0 1p\n";
  const std::string miller =
      "vdd vdd 0 1.8\nvip inp 0 dc 0.9 ac 1\nvin inn 0 0.9\nitail tail 0 20u\n"
      "m1 x inp tail 0 nch w=4u l=1u\nm2 o1 inn tail 0 nch w=4u l=1u\n"
      "m3 x x vdd vdd pch w=8u l=1u\nm4 o1 x vdd vdd pch w=8u l=1u\n"
      "m6 out o1 vdd vdd pch w=40u l=0.5u\nm7 out nb 0 0 nch w=10u l=1u\nvnb nb 0 0.62\n"
      "cc o1 out 0.5p\ncl out 0 2p\n";
  for (const std::string* amp : {&ota, &miller}) {
    SCOPED_TRACE(*amp);
    auto ours = simulate_text(*amp + kOurModels + ".ac dec 20 1k 10g\n");
    ASSERT_TRUE(ours.ok()) << ours.error();
    const AnalysisResult& r = ours->results[0];
    const Trace* out = find_trace(r, "V(out)");
    ASSERT_NE(out, nullptr);
    AcFigures mine = ac_figures(r.sweep, out->re, out->im);

    Deck d = ngspice_elements(*amp);
    std::vector<Table> theirs = run_ngspice(
        control_deck(d, "", "ac dec 20 1k 10g\nwrdata {dir}/ac.txt v(out)\n"), {"ac.txt"});
    ASSERT_EQ(theirs.size(), 1u) << "ngspice failed";
    std::vector<double> f, re, im;
    for (const auto& row : theirs[0].rows) {
      f.push_back(row[0]);
      re.push_back(row[1]);
      im.push_back(row[2]);
    }
    AcFigures other = ac_figures(f, re, im);
    ASSERT_GT(mine.ugf, 0);
    ASSERT_GT(other.ugf, 0);
    EXPECT_NEAR(mine.gain_db, other.gain_db, 1e-6 * std::fabs(other.gain_db));
    EXPECT_NEAR(mine.ugf, other.ugf, 1e-6 * other.ugf);
    EXPECT_NEAR(mine.pm, other.pm, 1e-6 * std::fabs(other.pm));
  }
}

}  // namespace
}  // namespace vt::sim
