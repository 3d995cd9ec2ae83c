#pragma once
// Every element kind declared once: its rows, its equations and its stamp. The device
// equations (diode and MOS currents, device capacitances) are functions of the terminal
// voltages templated on the scalar, so the same function gives the value (double) and its exact
// Jacobian (Dual). The stamps are templated on the system's scalar: double for the fast
// engine's DC and transient systems, Complex for AC and for the plain dense reference
// (assemble_mna), which runs these same stamps. Backward Euler is applied in one place
// (stamp_charge, stamp_flux) to the charges and fluxes the elements return.

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/text.h"
#include "eda/sim/detail/dual.h"
#include "eda/sim/detail/engine.h"
#include "eda/sim/sim.h"

namespace vt::sim::detail {

inline constexpr std::int64_t kGround = -1;

// ---- device equations ------------------------------------------------------------------------

// The sub-threshold floor keeps an off transistor's Jacobian from going singular. It vanishes at
// vds = 0 and is odd in vds once drain and source are exchanged, so a stack of off devices has
// a node voltage where the currents balance.
inline constexpr double kFloorCurrent = 1e-15;
inline constexpr double kFloorSlope = 0.026;

// The channel current for vds >= 0 (the drain the higher terminal), device-type signs applied.
template <typename S>
S mos_channel_current(const netlist::MosModel& model, const S& vgs, const S& vds, const S& vbs,
                      double w_over_l) {
  double phi = std::max(model.phi, 0.1);
  double vt0 = model.is_pmos ? -model.vth0 : model.vth0;
  S vth = vt0 + model.gamma * (sqrt_of(phi - min_of(vbs, S(0.0))) - std::sqrt(phi));
  S vov = vgs - vth;
  if (value_of(vov) <= 0) {
    S e = exp_of(vov / kFloorSlope);
    if (value_of(e) > 1000.0) e = S(1000.0);
    return e * kFloorCurrent * (1.0 - exp_of(-vds / kFloorSlope));
  }
  if (value_of(vds) < value_of(vov)) {
    return w_over_l * model.kp * (vov * vds - vds * vds / 2.0) * (1.0 + model.lambda * vds);
  }
  return w_over_l * (model.kp / 2.0) * vov * vov * (1.0 + model.lambda * vds);
}

// Drain current from drain to source. With vds below zero (above for p-channel) the source side
// is the drain: the roles are exchanged and the current is negative.
template <typename S>
S mos_current(const netlist::MosModel& model, S vgs, S vds, S vbs, double w_over_l, double m) {
  if (model.is_pmos) {
    vgs = -vgs;
    vds = -vds;
    vbs = -vbs;
  }
  S f = value_of(vds) < 0 ? -mos_channel_current(model, vgs - vds, -vds, vbs - vds, w_over_l)
                          : mos_channel_current(model, vgs, vds, vbs, w_over_l);
  S id = m * f;
  return model.is_pmos ? -id : id;
}

struct MosLinear {
  double vgs = 0, vds = 0, vbs = 0, i0 = 0, gm = 0, gds = 0, gmb = 0;
};
struct MosCaps {
  double cgs = 0, cgd = 0, cdb = 0, csb = 0;
};
struct DiodeLinear {
  double g = 0, i = 0;
};

// The current and its exact partial derivatives at node voltages x (by node number).
inline MosLinear mos_linearise(const netlist::MosModel& model, const netlist::Mosfet& m,
                               const double* x) {
  MosLinear r;
  double wl = std::max(m.w, 1e-9) / std::max(m.l, 1e-9);
  r.vgs = x[m.g] - x[m.s];
  r.vds = x[m.d] - x[m.s];
  r.vbs = x[m.b] - x[m.s];
  using D = Dual<3>;
  D id = mos_current(model, D::input(r.vgs, 0), D::input(r.vds, 1), D::input(r.vbs, 2), wl, m.m);
  r.i0 = id.v;
  r.gm = id.d[0];
  r.gds = id.d[1];
  r.gmb = id.d[2];
  return r;
}

// Bias-independent: gate overlap and oxide, and the junctions, in AC and transient alike.
inline MosCaps mos_caps(const netlist::MosModel& model, const netlist::Mosfet& m) {
  MosCaps c;
  c.cgs = (2.0 / 3.0) * std::max(model.cox, 1e-6) * m.w * m.l + model.cgso * m.w;
  c.cgd = model.cgdo * m.w;
  c.cdb = model.cj * m.w * m.l / 2;
  c.csb = model.cj * m.w * m.l / 2;
  return c;
}

// The exponent is clamped at 40: beyond it current and conductance are frozen.
inline DiodeLinear diode_linearise(const netlist::DiodeModel& model, double vt, double vd) {
  DiodeLinear r;
  double nvt = std::max(model.n * vt, 1e-6);
  double e = std::exp(std::min(vd / nvt, 40.0));
  r.g = model.is * e / nvt + 1e-12;
  r.i = model.is * (e - 1) + 1e-12 * vd;
  return r;
}

// ---- compiled elements -----------------------------------------------------------------------

// One element compiled: its rows (kGround for ground) and the values its stamp reads.
struct Stamp {
  netlist::ElementKind kind;
  std::size_t element;
  // Rows of the terminals in the element's node order (kGround for ground), read by role below.
  std::array<std::int64_t, 4> rows{kGround, kGround, kGround, kGround};
  std::size_t br = 0;                      // branch row
  std::size_t branch = 0;                  // position in `branches`
  double conductance = 0;                  // R
  double capacitance = 0;                  // C
  double inductance = 0;                   // L
  double gain = 0;                         // E (V/V), G (S)
  const netlist::MosModel* mos = nullptr;  // the transistor's model, looked up once
  netlist::DiodeModel diode;               // the diode's model
  MosCaps caps;                            // the transistor's capacitances

  // R, C, L, V, I, D and the output of E and G: current flows from pos to neg through it.
  std::int64_t pos() const { return rows[0]; }
  std::int64_t neg() const { return rows[1]; }
  // E and G: the controlling voltage is V(ctrl_pos) - V(ctrl_neg).
  std::int64_t ctrl_pos() const { return rows[2]; }
  std::int64_t ctrl_neg() const { return rows[3]; }
  // M.
  std::int64_t drain() const { return rows[0]; }
  std::int64_t gate() const { return rows[1]; }
  std::int64_t source() const { return rows[2]; }
  std::int64_t bulk() const { return rows[3]; }
};

// The elements of `ctx` in element order; `linear` is cleared when a diode or transistor is
// present (the system then depends on the iterate).
std::vector<Stamp> compile_stamps(const SimContext& ctx, bool& linear);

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
  // The pattern's slots in the order one assembly of a mode visits them: every assembly of a
  // mode visits the same positions in the same order, so the first records the slots and the
  // later ones replay them instead of searching the rows.
  std::vector<std::uint32_t>* slots = nullptr;
  bool replay = false;
  std::size_t cursor = 0;
  // While replaying: the values and the slots, read directly.
  T* replay_values = nullptr;
  const std::uint32_t* replay_slots = nullptr;

  // The replay inline, everything else out of line: assembly's hot loops are these writes.
  T& at(std::int64_t r, std::int64_t c) {
    if (replay) return replay_values[replay_slots[cursor++]];
    if (!values && !record)
      return (*dense)[static_cast<std::size_t>(r) * n + static_cast<std::size_t>(c)];
    return locate(r, c);
  }
  [[gnu::noinline]] T& locate(std::int64_t r, std::int64_t c) {
    const auto ur = static_cast<std::size_t>(r), uc = static_cast<std::size_t>(c);
    if (record) {
      record->emplace_back(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
      return scratch;
    }
    if (!values) return (*dense)[ur * n + uc];
    std::size_t slot = pattern->slot(ur, uc);
    if (slots) slots->push_back(static_cast<std::uint32_t>(slot));
    return (*values)[slot];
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
inline constexpr bool kIsComplex = std::is_same_v<T, Complex>;

// The point a system is assembled for. DC: neither ac nor transient; transient: the time t,
// step h and the previous point prev; AC (complex systems only): omega, the devices linearised
// at the operating point.
struct Point {
  bool ac = false;
  bool transient = false;
  double t = 0, h = 0, omega = 0;
  const DcSolution* prev = nullptr;
  const SweepOverride* sweep = nullptr;
  double scale = 1.0;  // source stepping's factor on every independent source
};

// The DC or transient point of `at` with the sources scaled by `scale` (AC is set apart).
inline Point point_of(const AnalysisPoint& at, double scale) {
  Point p;
  p.transient = at.mode == AnalysisPoint::Mode::transient;
  p.t = at.t;
  p.h = at.h;
  p.prev = at.prev;
  p.sweep = at.sweep;
  p.scale = scale;
  return p;
}

template <typename T>
constexpr bool ac_mode(const Point& p) {
  if constexpr (kIsComplex<T>) {
    return p.ac;
  } else {
    (void)p;
    return false;  // real systems are never AC
  }
}

// jx for the AC stamps of capacitances and inductances.
template <typename T>
T imaginary(double x) {
  if constexpr (kIsComplex<T>) {
    return Complex(0.0, x);
  } else {
    return T(0.0 * x);  // not reached: real systems have no reactive terms
  }
}

// A source's AC phasor: magnitude and phase in degrees.
template <typename T>
T phasor(double magnitude, double phase_deg) {
  if constexpr (kIsComplex<T>) {
    if (phase_deg == 0) return Complex(magnitude, 0.0);
    return std::polar(magnitude, phase_deg * kPi / 180.0);
  } else {
    (void)phase_deg;
    return T(magnitude);  // not reached
  }
}

// The previous time point's voltage at a row.
inline double prev_voltage(const DcSolution& prev, std::int64_t row) {
  return prev.v[static_cast<std::size_t>(row + 1)];
}

// ---- integration: backward Euler, in one place -----------------------------------------------

// A charge q = c·(v(a) − v(b)). AC: admittance jωc. Transient: i = (q − q_prev)/h, that is the
// conductance c/h and the current (c/h)·v_prev(a, b) into a. DC: open.
template <typename T>
void stamp_charge(Assembly<T>& m, std::int64_t a, std::int64_t b, double c, const Point& p) {
  if (a == b) return;  // both plates on one node: no charge moves
  if (ac_mode<T>(p)) {
    m.admit(a, b, imaginary<T>(p.omega * c));
  } else if (p.transient) {
    double gc = c / p.h;
    m.admit(a, b, T(gc));
    if (p.prev) {
      double ih = gc * (prev_voltage(*p.prev, a) - prev_voltage(*p.prev, b));
      if (a >= 0) (*m.rhs)[static_cast<std::size_t>(a)] += ih;
      if (b >= 0) (*m.rhs)[static_cast<std::size_t>(b)] -= ih;
    }
  }
}

// A flux φ = l·i of branch row br. AC: −jωl on the branch row. Transient: v = (φ − φ_prev)/h.
// DC: a short.
template <typename T>
void stamp_flux(Assembly<T>& m, std::size_t br, std::size_t branch, double l, const Point& p) {
  const auto row = static_cast<std::int64_t>(br);
  if (ac_mode<T>(p)) {
    m.at(row, row) -= imaginary<T>(p.omega * l);
  } else if (p.transient) {
    double gl = l / p.h;
    if (m.write_matrix) m.at(row, row) -= T(gl);
    if (p.prev) (*m.rhs)[br] -= T(gl * p.prev->i[branch]);
  }
}

// ---- the stamps ------------------------------------------------------------------------------

template <typename T>
void stamp_resistor(Assembly<T>& m, const Stamp& s) {
  m.admit(s.pos(), s.neg(), T(s.conductance));
}

template <typename T>
void stamp_capacitor(Assembly<T>& m, const Stamp& s, const Point& p) {
  stamp_charge(m, s.pos(), s.neg(), s.capacitance, p);
}

template <typename T>
void stamp_inductor(Assembly<T>& m, const Stamp& s, const Point& p) {
  m.incidence(s.br, s.pos(), s.neg());
  stamp_flux(m, s.br, s.branch, s.inductance, p);
}

// Whether the sweep names this source (a V or an I source by its name, ASCII case ignored).
inline bool swept(const Point& p, const std::string& name) {
  return p.sweep && text::equals_ascii_ci(p.sweep->source, name);
}

template <typename T>
void stamp_voltage_source(Assembly<T>& m, const Stamp& s, const netlist::VoltageSource& v,
                          const Point& p) {
  m.incidence(s.br, s.pos(), s.neg());
  if (ac_mode<T>(p)) {
    (*m.rhs)[s.br] = phasor<T>(v.ac, v.ac_phase);
  } else {
    double value;
    if (swept(p, v.name)) {
      value = p.sweep->value;
    } else if (p.transient && v.wave) {
      value = v.dc + source_value_at(*v.wave, p.t);
    } else {
      value = v.dc;
    }
    (*m.rhs)[s.br] = T(p.scale == 1.0 ? value : value * p.scale);
  }
}

template <typename T>
void stamp_current_source(Assembly<T>& m, const Stamp& s, const netlist::CurrentSource& i,
                          const Point& p) {
  if (ac_mode<T>(p)) {
    m.current(s.pos(), s.neg(), phasor<T>(i.ac, i.ac_phase));
  } else {
    double value;
    if (swept(p, i.name)) {
      value = p.sweep->value;
    } else if (p.transient && i.wave) {
      value = i.dc + source_value_at(*i.wave, p.t);
    } else {
      value = i.dc;
    }
    m.current(s.pos(), s.neg(), T(p.scale == 1.0 ? value : value * p.scale));
  }
}

// `lin` at the iterate (DC, transient) or the operating point (AC); vd the iterate's voltage.
template <typename T>
void stamp_diode(Assembly<T>& m, const Stamp& s, const DiodeLinear& lin, double vd,
                 const Point& p) {
  m.admit(s.pos(), s.neg(), T(lin.g));
  if (!ac_mode<T>(p)) m.current(s.pos(), s.neg(), T(lin.i - lin.g * vd));
}

template <typename T>
void stamp_mosfet(Assembly<T>& m, const Stamp& s, const MosLinear& lin, const Point& p) {
  const std::int64_t rd = s.drain(), rg = s.gate(), rs = s.source(), rb = s.bulk();
  m.admit(rd, rs, T(lin.gds));
  m.add(rd, rg, T(lin.gm));
  m.add(rd, rs, -T(lin.gm));
  m.add(rs, rg, -T(lin.gm));
  m.add(rs, rs, T(lin.gm));
  m.add(rd, rb, T(lin.gmb));
  m.add(rd, rs, -T(lin.gmb));
  m.add(rs, rb, -T(lin.gmb));
  m.add(rs, rs, T(lin.gmb));
  if (!ac_mode<T>(p)) {
    m.current(rd, rs, T(lin.i0 - lin.gm * lin.vgs - lin.gds * lin.vds - lin.gmb * lin.vbs));
  }
  stamp_charge(m, rg, rs, s.caps.cgs, p);
  stamp_charge(m, rg, rd, s.caps.cgd, p);
  stamp_charge(m, rd, rb, s.caps.cdb, p);
  stamp_charge(m, rs, rb, s.caps.csb, p);
}

template <typename T>
void stamp_vcvs(Assembly<T>& m, const Stamp& s) {
  m.incidence(s.br, s.pos(), s.neg());
  const auto br = static_cast<std::int64_t>(s.br);
  if (m.write_matrix && s.ctrl_pos() >= 0) m.at(br, s.ctrl_pos()) += -T(s.gain);
  if (m.write_matrix && s.ctrl_neg() >= 0) m.at(br, s.ctrl_neg()) += T(s.gain);
}

template <typename T>
void stamp_vccs(Assembly<T>& m, const Stamp& s) {
  m.add(s.pos(), s.ctrl_pos(), T(s.gain));
  m.add(s.neg(), s.ctrl_pos(), -T(s.gain));
  m.add(s.pos(), s.ctrl_neg(), -T(s.gain));
  m.add(s.neg(), s.ctrl_neg(), T(s.gain));
}

// Device linearisations at the operating point, by stamp index, for the AC points.
struct AcDevices {
  std::vector<MosLinear> mos;
  std::vector<DiodeLinear> diode;
};

// The diodes and transistors linearised at node voltages v (by node number).
inline void linearise_devices(const SimContext& ctx, const std::vector<Stamp>& stamps,
                              const std::vector<double>& v, AcDevices& out) {
  const netlist::Netlist& nl = *ctx.netlist;
  out.mos.assign(stamps.size(), MosLinear{});
  out.diode.assign(stamps.size(), DiodeLinear{});
  for (std::size_t k = 0; k < stamps.size(); ++k) {
    const netlist::Element& el = nl.elements[stamps[k].element];
    if (stamps[k].kind == netlist::ElementKind::M) {
      out.mos[k] = mos_linearise(*stamps[k].mos, std::get<netlist::Mosfet>(el), v.data());
    } else if (stamps[k].kind == netlist::ElementKind::D) {
      const auto& d = std::get<netlist::Diode>(el);
      out.diode[k] = diode_linearise(stamps[k].diode, ctx.vt, v[d.anode] - v[d.cathode]);
    }
  }
}

// Assembles every stamp (the right-hand side from zeros; the matrix is cleared by the caller)
// and then `gmin` (when not 0) on every node row of a DC or transient system. `xv`: the iterate's
// node voltages by node number; AC systems read the devices from `ac` when given, else linearise at
// `xv`.
template <typename T>
void assemble_stamps(Assembly<T>& m, const SimContext& ctx, const std::vector<Stamp>& stamps,
                     const double* xv, const Point& p, const AcDevices* ac, double gmin) {
  using netlist::ElementKind;
  const netlist::Netlist& nl = *ctx.netlist;
  std::fill(m.rhs->begin(), m.rhs->end(), T(0.0));
  for (std::size_t k = 0; k < stamps.size(); ++k) {
    const Stamp& s = stamps[k];
    const netlist::Element& el = nl.elements[s.element];
    switch (s.kind) {
      case ElementKind::R:
        stamp_resistor(m, s);
        break;
      case ElementKind::C:
        stamp_capacitor(m, s, p);
        break;
      case ElementKind::L:
        stamp_inductor(m, s, p);
        break;
      case ElementKind::V:
        stamp_voltage_source(m, s, std::get<netlist::VoltageSource>(el), p);
        break;
      case ElementKind::I:
        stamp_current_source(m, s, std::get<netlist::CurrentSource>(el), p);
        break;
      case ElementKind::D: {
        const auto& d = std::get<netlist::Diode>(el);
        if (ac_mode<T>(p) && ac) {
          stamp_diode(m, s, ac->diode[k], 0.0, p);
        } else {
          double vd = xv[d.anode] - xv[d.cathode];
          stamp_diode(m, s, diode_linearise(s.diode, ctx.vt, vd), vd, p);
        }
        break;
      }
      case ElementKind::M:
        if (ac_mode<T>(p) && ac) {
          stamp_mosfet(m, s, ac->mos[k], p);
        } else {
          stamp_mosfet(m, s, mos_linearise(*s.mos, std::get<netlist::Mosfet>(el), xv), p);
        }
        break;
      case ElementKind::E:
        stamp_vcvs(m, s);
        break;
      case ElementKind::G:
        stamp_vccs(m, s);
        break;
    }
  }
  if (!ac_mode<T>(p) && m.write_matrix && gmin != 0) {
    for (std::size_t j = 0; j < ctx.node_count; ++j) {
      const auto r = static_cast<std::int64_t>(j);
      m.at(r, r) += T(gmin);
    }
  }
}

}  // namespace vt::sim::detail
