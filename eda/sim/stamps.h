#pragma once
// Each element's equations and stamps, written once over compiled row indices and templated on
// the scalar type: double for DC and transient systems, Complex for AC. The fast engine
// assembles every analysis through these; assemble_mna (devices.cpp) stays the plain reference
// they are checked against. The arithmetic is term for term that of assemble_mna, so the two
// give the same bits (T(x) is (x, +0) for Complex, and -T(x) is (-x, -0), as there).

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text.h"
#include "eda/sim/detail.h"
#include "eda/sim/sim.h"

namespace vt::sim::detail {

inline constexpr std::int64_t kGround = -1;

// One element compiled: its rows (kGround for ground) and the values its stamp reads.
struct Stamp {
  netlist::ElementKind kind;
  std::size_t element;
  std::int64_t a = kGround, b = kGround, c = kGround, d = kGround;  // rows of the nodes
  std::size_t br = 0;                                               // branch row
  std::size_t branch = 0;                                           // position in `branches`
  double value = 0;                        // R: conductance; C, L: value; E, G: gain
  const netlist::MosModel* mos = nullptr;  // the transistor's model, looked up once
  netlist::DiodeModel diode;               // the diode's model
};

// Where a system is assembled: a dense block, a sparse pattern's values, or (while the
// pattern is recorded) nowhere but the list of positions. `write_matrix` false assembles the
// right-hand side alone.
template <typename T>
struct Assembly {
  std::size_t n = 0;
  std::vector<T>* dense = nullptr;
  std::vector<T>* values = nullptr;
  const SparsePattern* pattern = nullptr;
  std::vector<std::pair<std::uint32_t, std::uint32_t>>* record = nullptr;
  std::vector<T>* rhs = nullptr;
  bool write_matrix = true;
  T scratch{};

  T& at(std::int64_t r, std::int64_t c) {
    const auto ur = static_cast<std::size_t>(r), uc = static_cast<std::size_t>(c);
    if (record) {
      record->emplace_back(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
      return scratch;
    }
    return values ? (*values)[pattern->slot(ur, uc)] : (*dense)[ur * n + uc];
  }
  void admit(std::int64_t a, std::int64_t b, T y) {
    if (!write_matrix) return;
    if (a >= 0) at(a, a) += y;
    if (b >= 0) at(b, b) += y;
    if (a >= 0 && b >= 0) {
      at(a, b) -= y;
      at(b, a) -= y;
    }
  }
  void add(std::int64_t r, std::int64_t c, T y) {
    if (write_matrix && r >= 0 && c >= 0) at(r, c) += y;
  }
  void incidence(std::size_t br, std::int64_t p, std::int64_t q) {
    if (!write_matrix) return;
    const auto row = static_cast<std::int64_t>(br);
    if (p >= 0) {
      at(p, row) += T(1.0);
      at(row, p) += T(1.0);
    }
    if (q >= 0) {
      at(q, row) -= T(1.0);
      at(row, q) -= T(1.0);
    }
  }
  // A current i leaving node a through the element and entering node b.
  void current(std::int64_t a, std::int64_t b, T i) {
    if (a >= 0) (*rhs)[static_cast<std::size_t>(a)] -= i;
    if (b >= 0) (*rhs)[static_cast<std::size_t>(b)] += i;
  }
};

template <typename T>
inline constexpr bool kIsAc = std::is_same_v<T, Complex>;

// jx for the AC stamps of capacitances and inductances.
template <typename T>
T imaginary(double x) {
  if constexpr (kIsAc<T>) {
    return Complex(0.0, x);
  } else {
    return T(0.0 * x);  // not reached: real systems have no reactive terms
  }
}

// The point a system is assembled for. DC: !transient and no omega; transient: the time t,
// step h and the previous point prev; AC (Complex): omega and the devices linearised at the
// operating point.
struct Point {
  bool transient = false;
  double t = 0, h = 0, omega = 0;
  const DcSolution* prev = nullptr;
  const SweepOverride* sweep = nullptr;
  double scale = 1.0;  // source stepping's factor on every independent source
};

template <typename T>
void stamp_resistor(Assembly<T>& m, const Stamp& s) {
  m.admit(s.a, s.b, T(s.value));
}

template <typename T>
void stamp_capacitor(Assembly<T>& m, const Stamp& s, const netlist::Capacitor& c, const Point& p) {
  if constexpr (kIsAc<T>) {
    m.admit(s.a, s.b, imaginary<T>(p.omega * s.value));
  } else if (p.transient) {
    // Backward Euler: i = (C/h)(v - v_prev).
    double gc = s.value / p.h;
    m.admit(s.a, s.b, T(gc));
    if (p.prev) {
      double ih = gc * (p.prev->v[c.n_pos] - p.prev->v[c.n_neg]);
      if (s.a >= 0) (*m.rhs)[static_cast<std::size_t>(s.a)] += ih;
      if (s.b >= 0) (*m.rhs)[static_cast<std::size_t>(s.b)] -= ih;
    }
  }
}

template <typename T>
void stamp_inductor(Assembly<T>& m, const Stamp& s, const Point& p) {
  m.incidence(s.br, s.a, s.b);
  const auto br = static_cast<std::int64_t>(s.br);
  if constexpr (kIsAc<T>) {
    m.at(br, br) -= imaginary<T>(p.omega * s.value);
  } else if (p.transient) {
    // Backward Euler: v = (L/h)(i - i_prev).
    double gl = s.value / p.h;
    if (m.write_matrix) m.at(br, br) -= gl;
    if (p.prev) (*m.rhs)[s.br] -= gl * p.prev->i[s.branch];
  }
}

template <typename T>
void stamp_voltage_source(Assembly<T>& m, const Stamp& s, const netlist::VoltageSource& v,
                          const Point& p) {
  m.incidence(s.br, s.a, s.b);
  if constexpr (kIsAc<T>) {
    (*m.rhs)[s.br] = T(v.ac);
  } else {
    double value;
    if (p.sweep && text::equals_ascii_ci(p.sweep->source, v.name)) {
      value = p.sweep->value;
    } else if (p.transient && v.wave) {
      value = v.dc + source_value_at(*v.wave, p.t);
    } else {
      value = v.dc;
    }
    (*m.rhs)[s.br] = p.scale == 1.0 ? value : value * p.scale;
  }
}

template <typename T>
void stamp_current_source(Assembly<T>& m, const Stamp& s, const netlist::CurrentSource& i,
                          const Point& p) {
  if constexpr (kIsAc<T>) {
    m.current(s.a, s.b, T(i.ac));
  } else {
    double value = p.transient && i.wave ? i.dc + source_value_at(*i.wave, p.t) : i.dc;
    m.current(s.a, s.b, p.scale == 1.0 ? value : value * p.scale);
  }
}

// `lin` at the iterate (DC, transient) or the operating point (AC); vd the iterate's voltage.
template <typename T>
void stamp_diode(Assembly<T>& m, const Stamp& s, const DiodeLinear& lin, double vd) {
  m.admit(s.a, s.b, T(lin.g));
  if constexpr (!kIsAc<T>) m.current(s.a, s.b, lin.i - lin.g * vd);
}

// `caps` only in AC, where no companion current enters.
template <typename T>
void stamp_mosfet(Assembly<T>& m, const Stamp& s, const MosLinear& lin, const MosCaps* caps,
                  const Point& p) {
  const std::int64_t rd = s.a, rg = s.b, rs = s.c, rb = s.d;
  m.admit(rd, rs, T(lin.gds));
  m.add(rd, rg, T(lin.gm));
  m.add(rd, rs, -T(lin.gm));
  m.add(rs, rg, -T(lin.gm));
  m.add(rs, rs, T(lin.gm));
  m.add(rd, rb, T(lin.gmb));
  m.add(rd, rs, -T(lin.gmb));
  m.add(rs, rb, -T(lin.gmb));
  m.add(rs, rs, T(lin.gmb));
  if constexpr (kIsAc<T>) {
    m.admit(rg, rs, imaginary<T>(p.omega * caps->cgs));
    m.admit(rg, rd, imaginary<T>(p.omega * caps->cgd));
    m.admit(rd, rb, imaginary<T>(p.omega * caps->cdb));
    m.admit(rs, rb, imaginary<T>(p.omega * caps->csb));
  } else {
    (void)caps;
    (void)p;
    m.current(rd, rs, lin.i0 - lin.gm * lin.vgs - lin.gds * lin.vds - lin.gmb * lin.vbs);
  }
}

template <typename T>
void stamp_vcvs(Assembly<T>& m, const Stamp& s) {
  m.incidence(s.br, s.a, s.b);
  const auto br = static_cast<std::int64_t>(s.br);
  if (m.write_matrix && s.c >= 0) m.at(br, s.c) += -T(s.value);
  if (m.write_matrix && s.d >= 0) m.at(br, s.d) += T(s.value);
}

template <typename T>
void stamp_vccs(Assembly<T>& m, const Stamp& s) {
  m.add(s.a, s.c, T(s.value));
  m.add(s.b, s.c, -T(s.value));
  m.add(s.a, s.d, -T(s.value));
  m.add(s.b, s.d, T(s.value));
}

}  // namespace vt::sim::detail
