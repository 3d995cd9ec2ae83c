// Numbering of the unknowns, source waveforms, the compiled elements and the plain dense
// assembly, which runs the same stamps as the engine.

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "eda/sim/detail/devices.h"
#include "eda/sim/detail/engine.h"
#include "eda/sim/sim.h"

namespace vt::sim {

using namespace vt::netlist;

// Turns a netlist into a system of linear equations. One row per non-ground node comes first, then
// one per L, V or E branch current: 3 nodes and 2 branches give branch rows 3 and 4 of 5 unknowns.
// The resulting context points at the netlist, which must outlive it. Stamp compilation then
// resolves each element's rows, constants and models against that layout, so that assembly needs
// no look-ups by name.
SimContext build_context(const Netlist& netlist) {
  SimContext ctx;
  ctx.netlist = &netlist;
  ctx.node_count = netlist.node_names.size();
  ctx.branch_of_element.assign(netlist.elements.size(), -1);
  for (std::size_t e = 0; e < netlist.elements.size(); ++e) {
    ElementKind k = element_kind(netlist.elements[e]);
    if (k == ElementKind::L || k == ElementKind::V || k == ElementKind::E) {
      ctx.branch_of_element[e] = static_cast<std::int64_t>(ctx.branches.size());
      ctx.branches.emplace_back(e, ctx.node_count + ctx.branches.size());
    }
  }
  ctx.unknowns = ctx.node_count + ctx.branches.size();
  return ctx;
}

// Ground has no row because its voltage is not an unknown. A number past node_count is refused
// too, since node - 1 would land on a branch row.
std::optional<std::size_t> node_row(const SimContext& ctx, NodeId node) {
  if (node == 0 || node > ctx.node_count) return std::nullopt;
  return static_cast<std::size_t>(node - 1);
}

double source_value_at(const Waveform& wave, double t) {
  if (const auto* s = std::get_if<SinWave>(&wave)) {
    if (t < s->td) return s->offset;
    double dt = t - s->td;
    // The phase is in degrees and the damping starts at td, so phase 90 gives offset + amplitude
    // at t = td.
    return s->offset +
           s->amplitude * std::exp(-s->theta * dt) *
               std::sin(2.0 * detail::kPi * s->freq * dt + s->phase * detail::kPi / 180.0);
  }
  if (const auto* p = std::get_if<PulseWave>(&wave)) {
    if (t < p->td) return p->initial;
    // Folds time into one period: td = 1, per = 10 and t = 23.5 give tau = 2.5. Without a positive
    // period the pulse happens once.
    double tau = p->per > 0 ? std::fmod(t - p->td, p->per) : t - p->td;
    // The floor keeps the ramps below from dividing by zero when an edge time is zero.
    double tr = std::max(p->tr, 1e-18);
    double tf = std::max(p->tf, 1e-18);
    if (tau < tr) return p->initial + (p->pulsed - p->initial) * tau / tr;
    if (tau < tr + p->pw) return p->pulsed;
    if (tau < tr + p->pw + tf)
      return p->pulsed + (p->initial - p->pulsed) * (tau - tr - p->pw) / tf;
    return p->initial;
  }
  // std::get throws for any other alternative, so a new waveform kind needs its own branch above.
  const auto& x = std::get<ExpWave>(wave);
  if (t < x.td1) return x.initial;
  double a =
      x.initial + (x.pulsed - x.initial) * (1 - std::exp(-(t - x.td1) / std::max(x.tau1, 1e-18)));
  if (t < x.td2) return a;
  // The first exponential keeps running after td2 and the second is added to it, starting from
  // zero, so the curve has no jump there and settles back at x.initial.
  return a + (x.initial - x.pulsed) * (1 - std::exp(-(t - x.td2) / std::max(x.tau2, 1e-18)));
}

double mos_drain_current(const MosModel& model, double vgs, double vds, double vbs, double w_over_l,
                         double m) {
  return detail::mos_current(model, vgs, vds, vbs, w_over_l, m);
}

namespace detail {

const MosModel& default_mos_model() {
  static const MosModel model{};
  return model;
}

// The reference points into the netlist's map or at the shared default, so it holds only while
// that map entry does.
const MosModel& mos_model_of(const Netlist& nl, const Mosfet& m) {
  auto it = nl.mos_models.find(m.model);
  return it == nl.mos_models.end() ? default_mos_model() : it->second;
}

DiodeModel diode_model_of(const Netlist& nl, const netlist::Diode& d) {
  auto it = nl.diode_models.find(d.model);
  return it == nl.diode_models.end() ? DiodeModel{} : it->second;
}

// Stamp k describes element k. `linear` is an output that Engine::newton uses to solve once per
// call, so a new element kind whose stamp depends on the iterate must clear it.
std::vector<Stamp> compile_stamps(const SimContext& ctx, bool& linear) {
  const Netlist& nl = *ctx.netlist;
  std::vector<Stamp> stamps;
  stamps.reserve(nl.elements.size());
  linear = true;
  auto row = [](NodeId k) { return k == 0 ? kGround : static_cast<std::int64_t>(k - 1); };
  for (std::size_t e = 0; e < nl.elements.size(); ++e) {
    const Element& el = nl.elements[e];
    Stamp s;
    s.kind = element_kind(el);
    s.element = e;
    if (ctx.branch_of_element[e] >= 0) {
      // `branch` is the ordinal among branches and `br` the matrix row: with 5 nodes, the third
      // branch has 2 and 7.
      s.branch = static_cast<std::size_t>(ctx.branch_of_element[e]);
      s.br = ctx.branches[s.branch].second;
    }
    std::vector<NodeId> nodes = element_nodes(el);
    for (std::size_t k = 0; k < nodes.size() && k < s.rows.size(); ++k) s.rows[k] = row(nodes[k]);
    switch (s.kind) {
      case ElementKind::R:
        s.conductance = resistor_conductance(std::get<Resistor>(el).value);
        break;
      case ElementKind::C:
        s.capacitance = std::get<Capacitor>(el).value;
        break;
      case ElementKind::L:
        s.inductance = std::get<Inductor>(el).value;
        break;
      case ElementKind::D:
        s.diode = diode_model_of(nl, std::get<netlist::Diode>(el));
        linear = false;
        break;
      case ElementKind::M: {
        const auto& m = std::get<Mosfet>(el);
        // Kept as a pointer, unlike the diode model, which is copied; the stamps must not outlive
        // the netlist.
        s.mos = &mos_model_of(nl, m);
        s.caps = mos_caps(*s.mos, m);
        linear = false;
        break;
      }
      case ElementKind::E:
        s.gain = std::get<Vcvs>(el).gain;
        break;
      case ElementKind::G:
        s.gain = std::get<Vccs>(el).gain;
        break;
      case ElementKind::V:
      case ElementKind::I:
        break;
    }
    stamps.push_back(s);
  }
  return stamps;
}

}  // namespace detail

// `x` is indexed by node number with ground at entry 0, like DcSolution::v, not by matrix row. The
// stamps are compiled anew on each call.
MnaSystem assemble_mna(const SimContext& ctx, const std::vector<double>& x,
                       const AnalysisPoint& at) {
  const std::size_t n = ctx.unknowns;
  MnaSystem sys;
  sys.size = n;
  sys.a.assign(n * n, Complex(0.0, 0.0));
  sys.rhs.assign(n, Complex(0.0, 0.0));
  bool linear = true;
  std::vector<detail::Stamp> stamps = detail::compile_stamps(ctx, linear);
  detail::Assembly<Complex> as;
  as.n = n;
  as.dense = &sys.a;
  as.rhs = &sys.rhs;
  detail::Point p = detail::point_of(at, 1.0);
  p.ac = at.mode == AnalysisPoint::Mode::ac && at.freq > 0;
  p.omega = 2.0 * detail::kPi * at.freq;
  // The plain system: gmin is the Newton solver's, added by its caller.
  detail::assemble_stamps(as, ctx, stamps, x.data(), p, nullptr, 0.0);
  return sys;
}

}  // namespace vt::sim
