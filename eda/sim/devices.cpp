// Numbering of the unknowns, device models, source waveforms and the reference assembly of the
// dense system, stamp by stamp in element order.

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "eda/sim/detail.h"
#include "eda/sim/sim.h"

namespace vt::sim {

using namespace vt::netlist;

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

std::optional<std::size_t> node_row(const SimContext& ctx, NodeId node) {
  if (node == 0 || node > ctx.node_count) return std::nullopt;
  return static_cast<std::size_t>(node - 1);
}

double source_value_at(const Waveform& wave, double t) {
  if (const auto* s = std::get_if<SinWave>(&wave)) {
    if (t < s->td) return s->offset;
    double dt = t - s->td;
    return s->offset +
           s->amplitude * std::exp(-s->theta * dt) *
               std::sin(2.0 * detail::kPi * s->freq * dt + s->phase * detail::kPi / 180.0);
  }
  if (const auto* p = std::get_if<PulseWave>(&wave)) {
    if (t < p->td) return p->initial;
    double tau = p->per > 0 ? std::fmod(t - p->td, p->per) : t - p->td;
    double tr = std::max(p->tr, 1e-18);
    double tf = std::max(p->tf, 1e-18);
    if (tau < tr) return p->initial + (p->pulsed - p->initial) * tau / tr;
    if (tau < tr + p->pw) return p->pulsed;
    if (tau < tr + p->pw + tf)
      return p->pulsed + (p->initial - p->pulsed) * (tau - tr - p->pw) / tf;
    return p->initial;
  }
  const auto& x = std::get<ExpWave>(wave);
  if (t < x.td1) return x.initial;
  double a =
      x.initial + (x.pulsed - x.initial) * (1 - std::exp(-(t - x.td1) / std::max(x.tau1, 1e-18)));
  if (t < x.td2) return a;
  return a + (x.initial - x.pulsed) * (1 - std::exp(-(t - x.td2) / std::max(x.tau2, 1e-18)));
}

namespace {

// The channel current for vds >= 0 (the drain the higher terminal), device-type signs applied.
double channel_current(const MosModel& model, double vgs, double vds, double vbs, double w_over_l) {
  double phi = std::max(model.phi, 0.1);
  double vt0 = model.is_pmos ? -model.vth0 : model.vth0;
  double vth = vt0 + model.gamma * (std::sqrt(phi - std::min(vbs, 0.0)) - std::sqrt(phi));
  double vov = vgs - vth;
  if (vov <= 0) {
    // Sub-threshold floor: a small constant current keeps the Jacobian from going singular.
    return std::min(std::exp(vov / 0.026), 1000.0) * 1e-15;
  }
  if (vds < vov) {
    return w_over_l * model.kp * (vov * vds - vds * vds / 2) * (1 + model.lambda * vds);
  }
  return w_over_l * (model.kp / 2) * vov * vov * (1 + model.lambda * vds);
}

}  // namespace

double mos_drain_current(const MosModel& model, double vgs, double vds, double vbs, double w_over_l,
                         double m) {
  if (model.is_pmos) {
    vgs = -vgs;
    vds = -vds;
    vbs = -vbs;
  }
  double f;
  if (vds < 0) {
    // The source is the higher terminal: exchange the roles, as a symmetric device does.
    f = -channel_current(model, vgs - vds, -vds, vbs - vds, w_over_l);
  } else {
    f = channel_current(model, vgs, vds, vbs, w_over_l);
  }
  double id = m * f;
  return model.is_pmos ? -id : id;
}

namespace detail {

const MosModel& default_mos_model() {
  static const MosModel model{};
  return model;
}

const MosModel& mos_model_of(const Netlist& nl, const Mosfet& m) {
  auto it = nl.mos_models.find(m.model);
  return it == nl.mos_models.end() ? default_mos_model() : it->second;
}

DiodeModel diode_model_of(const Netlist& nl, const netlist::Diode& d) {
  auto it = nl.diode_models.find(d.model);
  return it == nl.diode_models.end() ? DiodeModel{} : it->second;
}

MosLinear mos_linearise(const MosModel& model, const Mosfet& m, const double* x) {
  MosLinear r;
  double wl = std::max(m.w, 1e-9) / std::max(m.l, 1e-9);
  double vg = x[m.g], vd = x[m.d], vs = x[m.s], vb = x[m.b];
  r.vgs = vg - vs;
  r.vds = vd - vs;
  r.vbs = vb - vs;
  r.i0 = mos_drain_current(model, r.vgs, r.vds, r.vbs, wl, m.m);
  r.gm = (mos_drain_current(model, (vg + 1e-5) - vs, r.vds, r.vbs, wl, m.m) - r.i0) / 1e-5;
  r.gds = (mos_drain_current(model, r.vgs, (vd + 1e-5) - vs, r.vbs, wl, m.m) - r.i0) / 1e-5;
  r.gmb = (mos_drain_current(model, r.vgs, r.vds, (vb + 1e-5) - vs, wl, m.m) - r.i0) / 1e-5;
  return r;
}

MosCaps mos_caps(const MosModel& model, const Mosfet& m) {
  MosCaps c;
  c.cgs = (2.0 / 3.0) * std::max(model.cox, 1e-6) * m.w * m.l + model.cgso * m.w;
  c.cgd = model.cgdo * m.w;
  c.cdb = model.cj * m.w * m.l / 2;
  c.csb = model.cj * m.w * m.l / 2;
  return c;
}

DiodeLinear diode_linearise(const DiodeModel& model, double vt, double vd) {
  DiodeLinear r;
  double nvt = std::max(model.n * vt, 1e-6);
  double e = std::exp(std::min(vd / nvt, 40.0));
  r.g = model.is * e / nvt + 1e-12;
  r.i = model.is * (e - 1) + 1e-12 * vd;
  return r;
}

}  // namespace detail

namespace {

// The reference assembly, written to mirror the stamp table one term at a time.
class Assembler {
 public:
  Assembler(MnaSystem& s, const SimContext& ctx) : s_(s), ctx_(ctx) {}

  std::optional<std::size_t> row(NodeId n) const { return node_row(ctx_, n); }

  void admittance(NodeId p, NodeId q, Complex y) {
    auto a = row(p), b = row(q);
    if (a) s_.at(*a, *a) += y;
    if (b) s_.at(*b, *b) += y;
    if (a && b) {
      s_.at(*a, *b) -= y;
      s_.at(*b, *a) -= y;
    }
  }
  void current(NodeId p, NodeId q, double i) {
    auto a = row(p), b = row(q);
    if (a) s_.rhs[*a] -= Complex(i, 0.0);
    if (b) s_.rhs[*b] += Complex(i, 0.0);
  }
  void incidence(std::size_t br, NodeId p, NodeId q) {
    if (auto r = row(p)) {
      s_.at(*r, br) += Complex(1.0, 0.0);
      s_.at(br, *r) += Complex(1.0, 0.0);
    }
    if (auto r = row(q)) {
      s_.at(*r, br) -= Complex(1.0, 0.0);
      s_.at(br, *r) -= Complex(1.0, 0.0);
    }
  }
  void add(NodeId r, NodeId c, Complex y) {
    auto a = row(r), b = row(c);
    if (a && b) s_.at(*a, *b) += y;
  }
  void add_branch(std::size_t br, NodeId c, Complex y) {
    if (auto b = row(c)) s_.at(br, *b) += y;
  }

 private:
  MnaSystem& s_;
  const SimContext& ctx_;
};

}  // namespace

MnaSystem assemble_mna(const SimContext& ctx, const std::vector<double>& x, bool transient,
                       double t, double freq, const DcSolution* prev, double h,
                       const SweepOverride* sweep) {
  const std::size_t n = ctx.unknowns;
  MnaSystem sys;
  sys.size = n;
  sys.a.assign(n * n, Complex(0.0, 0.0));
  sys.rhs.assign(n, Complex(0.0, 0.0));
  const bool ac = !transient && freq > 0;
  const double omega = 2.0 * detail::kPi * freq;
  const Netlist& nl = *ctx.netlist;
  Assembler as(sys, ctx);
  auto branch_row = [&](std::size_t e) {
    return ctx.branches[static_cast<std::size_t>(ctx.branch_of_element[e])].second;
  };
  for (std::size_t e = 0; e < nl.elements.size(); ++e) {
    const Element& el = nl.elements[e];
    switch (element_kind(el)) {
      case ElementKind::R: {
        const auto& r = std::get<Resistor>(el);
        as.admittance(r.n_pos, r.n_neg, Complex(detail::resistor_conductance(r.value), 0.0));
        break;
      }
      case ElementKind::C: {
        const auto& c = std::get<Capacitor>(el);
        if (ac) {
          as.admittance(c.n_pos, c.n_neg, Complex(0.0, omega * c.value));
        } else if (transient) {
          double g = c.value / h;
          as.admittance(c.n_pos, c.n_neg, Complex(g, 0.0));
          if (prev) {
            double ih = g * (prev->v[c.n_pos] - prev->v[c.n_neg]);
            if (auto a = as.row(c.n_pos)) sys.rhs[*a] += Complex(ih, 0.0);
            if (auto b = as.row(c.n_neg)) sys.rhs[*b] -= Complex(ih, 0.0);
          }
        }
        break;
      }
      case ElementKind::L: {
        const auto& l = std::get<Inductor>(el);
        std::size_t br = branch_row(e);
        as.incidence(br, l.n_pos, l.n_neg);
        if (ac) {
          sys.at(br, br) -= Complex(0.0, omega * l.value);
        } else if (transient) {
          double g = l.value / h;
          sys.at(br, br) -= Complex(g, 0.0);
          if (prev) {
            auto k = static_cast<std::size_t>(ctx.branch_of_element[e]);
            sys.rhs[br] -= Complex(g * prev->i[k], 0.0);
          }
        }
        break;
      }
      case ElementKind::V: {
        const auto& v = std::get<VoltageSource>(el);
        std::size_t br = branch_row(e);
        as.incidence(br, v.n_pos, v.n_neg);
        double value;
        if (ac) {
          value = v.ac;
        } else if (sweep && text::equals_ascii_ci(sweep->source, v.name)) {
          value = sweep->value;
        } else if (transient && v.wave) {
          value = v.dc + source_value_at(*v.wave, t);
        } else {
          value = v.dc;
        }
        sys.rhs[br] = Complex(value, 0.0);
        break;
      }
      case ElementKind::I: {
        const auto& i = std::get<CurrentSource>(el);
        double value =
            ac ? i.ac : (transient && i.wave ? i.dc + source_value_at(*i.wave, t) : i.dc);
        as.current(i.n_pos, i.n_neg, value);
        break;
      }
      case ElementKind::D: {
        const auto& d = std::get<netlist::Diode>(el);
        auto lin = detail::diode_linearise(detail::diode_model_of(nl, d), ctx.vt,
                                           x[d.anode] - x[d.cathode]);
        as.admittance(d.anode, d.cathode, Complex(lin.g, 0.0));
        if (!ac) {
          double vd = x[d.anode] - x[d.cathode];
          as.current(d.anode, d.cathode, lin.i - lin.g * vd);
        }
        break;
      }
      case ElementKind::M: {
        const auto& m = std::get<Mosfet>(el);
        const MosModel& model = detail::mos_model_of(nl, m);
        auto lin = detail::mos_linearise(model, m, x.data());
        as.admittance(m.d, m.s, Complex(lin.gds, 0.0));
        as.add(m.d, m.g, Complex(lin.gm, 0.0));
        as.add(m.d, m.s, -Complex(lin.gm, 0.0));
        as.add(m.s, m.g, -Complex(lin.gm, 0.0));
        as.add(m.s, m.s, Complex(lin.gm, 0.0));
        as.add(m.d, m.b, Complex(lin.gmb, 0.0));
        as.add(m.d, m.s, -Complex(lin.gmb, 0.0));
        as.add(m.s, m.b, -Complex(lin.gmb, 0.0));
        as.add(m.s, m.s, Complex(lin.gmb, 0.0));
        if (ac) {
          auto caps = detail::mos_caps(model, m);
          as.admittance(m.g, m.s, Complex(0.0, omega * caps.cgs));
          as.admittance(m.g, m.d, Complex(0.0, omega * caps.cgd));
          as.admittance(m.d, m.b, Complex(0.0, omega * caps.cdb));
          as.admittance(m.s, m.b, Complex(0.0, omega * caps.csb));
        } else {
          as.current(m.d, m.s, lin.i0 - lin.gm * lin.vgs - lin.gds * lin.vds - lin.gmb * lin.vbs);
        }
        break;
      }
      case ElementKind::E: {
        const auto& g = std::get<Vcvs>(el);
        std::size_t br = branch_row(e);
        as.incidence(br, g.n_pos, g.n_neg);
        as.add_branch(br, g.nc_pos, -Complex(g.gain, 0.0));
        as.add_branch(br, g.nc_neg, Complex(g.gain, 0.0));
        break;
      }
      case ElementKind::G: {
        const auto& g = std::get<Vccs>(el);
        as.add(g.n_pos, g.nc_pos, Complex(g.gain, 0.0));
        as.add(g.n_neg, g.nc_pos, -Complex(g.gain, 0.0));
        as.add(g.n_pos, g.nc_neg, -Complex(g.gain, 0.0));
        as.add(g.n_neg, g.nc_neg, Complex(g.gain, 0.0));
        break;
      }
    }
  }
  return sys;
}

}  // namespace vt::sim
