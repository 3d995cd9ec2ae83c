#pragma once
// The benchmark circuits, shared by the benchmark program and the comparison script's
// generator: an RC ladder, a MOS inverter chain and an LC ladder of a given size.

#include <string>

namespace vt::bench {

// V source, then `unknowns - 1` sections of a series resistor and a capacitor to ground.
inline std::string rc_ladder(int unknowns, const std::string& analysis) {
  std::string s = "* rc ladder\nv1 n0 0 dc 1 ac 1 pulse(0 1 0 1n 1n 50n 100n)\n";
  for (int k = 1; k < unknowns; ++k) {
    std::string a = "n" + std::to_string(k - 1), b = "n" + std::to_string(k);
    s += "r" + std::to_string(k) + " " + a + " " + b + " 1k\n";
    s += "c" + std::to_string(k) + " " + b + " 0 1p\n";
  }
  return s + analysis + "\n.end\n";
}

// Supply and input sources, then `unknowns - 4` CMOS inverters in a row, each loaded by 5 fF
// and 2 kohm. Without a load the first Newton iterates see a gain of gm/gmin per stage, which
// overflows after some 25 stages (this simulator has no source or gmin stepping).
inline std::string inverter_chain(int unknowns, const std::string& analysis) {
  std::string s =
      "* inverter chain\nvdd vdd 0 1.8\nvin x0 0 dc 0.9 ac 1 pulse(0 1.8 1n 0.1n 0.1n 5n 10n)\n";
  for (int k = 1; k <= unknowns - 4; ++k) {
    std::string in = "x" + std::to_string(k - 1), out = "x" + std::to_string(k);
    s += "mp" + std::to_string(k) + " " + out + " " + in + " vdd vdd pch w=4u l=0.18u\n";
    s += "mn" + std::to_string(k) + " " + out + " " + in + " 0 0 nch w=2u l=0.18u\n";
    s += "c" + std::to_string(k) + " " + out + " 0 5f\n";
    s += "r" + std::to_string(k) + " " + out + " 0 2k\n";
  }
  s += ".model nch nmos level=1 vto=0.45 kp=300u lambda=0.05\n";
  s += ".model pch pmos level=1 vto=-0.45 kp=100u lambda=0.05\n";
  return s + analysis + "\n.end\n";
}

// A source with 50 ohm, `sections` series inductors each with a capacitor to ground after it,
// 50 ohm at the end: 2 * sections + 1 unknowns (the comparison script's "lc" family).
inline std::string lc_ladder(int sections, const std::string& analysis) {
  std::string s = "* lc ladder\nv1 l0 0 dc 0 ac 1\nrs l0 l1 50\n";
  for (int k = 1; k < sections; ++k) {
    const std::string a = "l" + std::to_string(k), b = "l" + std::to_string(k + 1);
    s += "l" + std::to_string(k) + " " + a + " " + b + " 10n\n";
    s += "c" + std::to_string(k) + " " + b + " 0 4p\n";
  }
  s += "rl l" + std::to_string(sections) + " 0 50\n";
  return s + analysis + "\n.end\n";
}

inline const char* kOpCard = ".op";
inline const char* kAcCard = ".ac dec 10 1k 1g";
inline const char* kTranCard = ".tran 0.1n 20n";
inline const char* kDenseAcCard = ".ac dec 100 1 10g";

}  // namespace vt::bench
