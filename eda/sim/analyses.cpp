// The analysis driver: one result and one log line per card, with the measurements.

#include <algorithm>
#include <cmath>
#include <limits>

#include "eda/sim/detail.h"
#include "eda/sim/sim.h"

namespace vt::sim {

using namespace vt::netlist;

DcSolution zero_solution(std::size_t branch_count, std::size_t node_count) {
  DcSolution s;
  s.v.assign(node_count + 1, 0.0);
  s.i.assign(branch_count, 0.0);
  return s;
}

std::string node_name(const std::vector<std::string>& node_names, NodeId k) {
  if (k == 0) return "0";
  if (k <= node_names.size()) return node_names[k - 1];
  return "n" + std::to_string(k);
}

namespace {

std::string voltage_trace_name(const SimContext& ctx, std::size_t k) {
  return "V(" + node_name(ctx.netlist->node_names, static_cast<NodeId>(k)) + ")";
}
std::string current_trace_name(const SimContext& ctx, std::size_t j) {
  return "I(" + element_name(ctx.netlist->elements[ctx.branches[j].first]) + ")";
}

// Empty traces, node voltages then branch currents, with room for `points` values.
std::vector<Trace> empty_traces(const SimContext& ctx, std::size_t points) {
  std::vector<Trace> out;
  out.reserve(ctx.node_count + ctx.branches.size());
  for (std::size_t k = 1; k <= ctx.node_count; ++k) {
    out.push_back(Trace{voltage_trace_name(ctx, k), {}, {}, "V"});
  }
  for (std::size_t j = 0; j < ctx.branches.size(); ++j) {
    out.push_back(Trace{current_trace_name(ctx, j), {}, {}, "A"});
  }
  for (Trace& t : out) t.re.reserve(points);
  return out;
}

void append_point(std::vector<Trace>& traces, const DcSolution& s) {
  std::size_t t = 0;
  for (std::size_t k = 1; k < s.v.size(); ++k) traces[t++].re.push_back(s.v[k]);
  for (double i : s.i) traces[t++].re.push_back(i);
}

void zero_imaginary(std::vector<Trace>& traces) {
  for (Trace& t : traces) t.im.assign(t.re.size(), 0.0);
}

// Largest and smallest value, NaN skipped (NaN when every value is NaN).
std::pair<double, double> extremes(const std::vector<double>& x) {
  double hi = std::numeric_limits<double>::quiet_NaN(), lo = hi;
  for (double v : x) {
    if (std::isnan(v)) continue;
    if (std::isnan(hi) || v > hi) hi = v;
    if (std::isnan(lo) || v < lo) lo = v;
  }
  return {hi, lo};
}

bool is_voltage_trace(const Trace& t) {
  return t.name.size() >= 2 && t.name.compare(0, 2, "V(") == 0;
}

// Nearest integer, halves away from zero, of a non-negative count; NaN and values beyond
// `limit` come back as limit + 1 so they are caught by the caller's limit test.
std::uint64_t bounded_count(double q, std::uint64_t limit) {
  double r = std::round(q);
  if (!(r >= 0 && r <= static_cast<double>(limit))) return limit + 1;
  return static_cast<std::uint64_t>(r);
}

class Driver {
 public:
  Driver(const SimContext& ctx, bool reference) : ctx_(ctx), engine_(ctx, reference) {}

  Result<SimOutput> run() {
    SimOutput out;
    const Netlist& nl = *ctx_.netlist;
    if (nl.analyses.empty()) {
      VT_TRY(DcSolution op, operating_point());
      AnalysisResult r;
      r.kind = "op";
      r.traces = op_traces(ctx_, op);
      r.op = op_values(ctx_, op);
      out.results.push_back(std::move(r));
      return out;
    }
    for (const Analysis& a : nl.analyses) {
      std::string line;
      Result<AnalysisResult> r = std::visit(
          [&](const auto& card) -> Result<AnalysisResult> { return this->card(card, line); }, a);
      if (!r.ok()) return std::move(r).take_error();
      out.results.push_back(std::move(r).value());
      out.log.push_back(std::move(line));
    }
    return out;
  }

 private:
  Result<DcSolution> operating_point() {
    DcSolution zero = zero_solution(ctx_.branches.size(), ctx_.node_count);
    return engine_.newton(false, 0, nullptr, 0, zero, nullptr, nullptr);
  }

  Result<AnalysisResult> card(const OpAnalysis&, std::string& line) {
    VT_TRY(DcSolution op, operating_point());
    AnalysisResult r;
    r.kind = "op";
    r.traces = op_traces(ctx_, op);
    r.op = op_values(ctx_, op);
    const Netlist& nl = *ctx_.netlist;
    double total = 0;
    for (std::size_t j = 0; j < ctx_.branches.size(); ++j) {
      const Element& el = nl.elements[ctx_.branches[j].first];
      if (element_kind(el) != ElementKind::V) continue;
      const auto& v = std::get<VoltageSource>(el);
      double p = std::fabs((op.v[v.n_pos] - op.v[v.n_neg]) * op.i[j]);
      r.metrics.emplace_back("P(" + v.name + ")", p);
      total += p;
    }
    r.metrics.emplace_back("总功耗(W)", total);
    line = "工作点分析完成";
    return r;
  }

  Result<AnalysisResult> card(const DcAnalysis& dc, std::string& line) {
    double step = std::max(std::fabs(dc.step), 1e-12);
    std::uint64_t points = bounded_count(std::fabs((dc.stop - dc.start) / step), 20000) + 1;
    if (points > 20000) return Err(".dc 扫描点数过多");
    double s = dc.start <= dc.stop ? step : -step;
    AnalysisResult r;
    r.kind = "dc";
    r.sweep_name = dc.source;
    r.traces = empty_traces(ctx_, points);
    r.sweep.reserve(points);
    DcSolution current = zero_solution(ctx_.branches.size(), ctx_.node_count);
    SweepOverride sweep{dc.source, 0};
    for (std::uint64_t k = 0; k < points; ++k) {
      sweep.value = dc.start + static_cast<double>(k) * s;
      VT_TRY(current, engine_.newton(false, 0, nullptr, 0, current, &sweep, nullptr));
      r.sweep.push_back(sweep.value);
      append_point(r.traces, current);
    }
    zero_imaginary(r.traces);
    for (const Trace& t : r.traces) {
      if (t.re.empty()) continue;
      auto [hi, lo] = extremes(t.re);
      r.metrics.emplace_back(t.name + ".max", hi);
      r.metrics.emplace_back(t.name + ".min", lo);
    }
    r.op = op_values(ctx_, current);
    line = ".dc 扫描 " + dc.source + " 完成（" + std::to_string(points) + " 点）";
    return r;
  }

  Result<AnalysisResult> card(const AcAnalysis& ac, std::string& line) {
    VT_TRY(DcSolution op, operating_point());
    std::int32_t ppd = ac.points_per_decade < 2 ? 1 : std::min(ac.points_per_decade, 100);
    double f0 = std::max(ac.fstart, 1e-3);
    double f1 = std::max(ac.fstop, 1.0001 * f0);
    std::uint64_t n = bounded_count(std::log10(f1 / f0) * ppd, 50000);
    if (n + 1 > 50000) return Err(".ac 频点数过多");
    AnalysisResult r;
    r.kind = "ac";
    r.sweep_name = "freq";
    r.traces = empty_traces(ctx_, n + 1);
    for (Trace& t : r.traces) t.im.reserve(n + 1);
    r.sweep.reserve(n + 1);
    engine_.ac_begin(op);
    for (std::uint64_t k = 0; k <= n; ++k) {
      double f = f0 * std::pow(10.0, static_cast<double>(k) / ppd);
      r.sweep.push_back(f);
      VT_TRY(const std::vector<Complex>* x, engine_.ac_point(f));
      std::size_t t = 0;
      for (std::size_t row = 0; row < ctx_.node_count; ++row, ++t) {
        r.traces[t].re.push_back((*x)[row].real());
        r.traces[t].im.push_back((*x)[row].imag());
      }
      for (const auto& [element, row] : ctx_.branches) {
        r.traces[t].re.push_back((*x)[row].real());
        r.traces[t].im.push_back((*x)[row].imag());
        ++t;
      }
    }
    for (const Trace& t : r.traces) {
      if (!is_voltage_trace(t)) continue;
      std::vector<double> mag = complex_magnitudes(t, 0, t.re.size());
      if (mag.empty() || mag[0] <= 0) continue;
      r.metrics.emplace_back(t.name + ".gain_db", 20 * std::log10(mag[0]));
      double target = mag[0] / std::sqrt(2.0);
      double f3 = r.sweep.back();
      for (std::size_t i = 1; i < mag.size(); ++i) {
        if (mag[i] <= target) {
          double m1 = mag[i - 1], m2 = mag[i];
          double g1 = r.sweep[i - 1], g2 = r.sweep[i];
          double frac = std::fabs(m1 - m2) > 1e-30 ? (m1 - target) / (m1 - m2) : 0;
          f3 = g1 * std::pow(g2 / g1, frac);
          break;
        }
      }
      r.metrics.emplace_back(t.name + ".f3db_hz", f3);
      r.metrics.emplace_back(t.name + ".bw_hz", f3);
    }
    r.op = op_values(ctx_, op);
    line = ".ac 扫描完成（" + std::to_string(n + 1) + " 点）";
    return r;
  }

  Result<AnalysisResult> card(const TranAnalysis& tr, std::string& line) {
    double h = std::max(std::fabs(tr.tstep), 1e-15);
    double total = std::max(std::fabs(tr.tstop), h);
    std::uint64_t steps = bounded_count(total / h, 2000000);
    if (steps > 2000000) return Err(".tran 步数过多（>2e6）");
    VT_TRY(DcSolution current, operating_point());
    AnalysisResult r;
    r.kind = "tran";
    r.sweep_name = "time";
    r.traces = empty_traces(ctx_, steps + 1);
    DcSolution prev;
    for (std::uint64_t k = 0; k <= steps; ++k) {
      double t = static_cast<double>(k) * h;
      if (k >= 1) {
        std::swap(prev, current);
        VT_TRY(current, engine_.newton(true, t, &prev, h, prev, nullptr, nullptr));
      }
      if (t + 1e-18 >= tr.tstart) {
        r.sweep.push_back(t);
        append_point(r.traces, current);
      }
    }
    zero_imaginary(r.traces);
    for (const Trace& t : r.traces) {
      if (!is_voltage_trace(t) || t.re.size() < 3) continue;
      const std::vector<double>& x = t.re;
      double initial = x.front(), final = x.back();
      auto [hi, lo] = extremes(x);
      r.metrics.emplace_back(t.name + ".final", final);
      r.metrics.emplace_back(t.name + ".max", hi);
      r.metrics.emplace_back(t.name + ".min", lo);
      double swing = final - initial;
      if (!(std::fabs(swing) > 1e-6)) continue;
      double overshoot = swing > 0 ? (hi - final) / swing : (final - lo) / (-swing);
      r.metrics.emplace_back(t.name + ".overshoot_pct", std::max(overshoot * 100, 0.0));
      double low = initial + 0.1 * swing, high = initial + 0.9 * swing;
      bool rising = swing > 0;
      std::size_t i10 = x.size(), i90 = x.size();
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (i10 == x.size() && (rising ? x[i] >= low : x[i] <= low)) i10 = i;
        if (i10 != x.size() && (rising ? x[i] >= high : x[i] <= high)) {
          i90 = i;
          break;
        }
      }
      if (i90 != x.size())
        r.metrics.emplace_back(t.name + ".rise_time_s", r.sweep[i90] - r.sweep[i10]);
    }
    r.op = op_values(ctx_, current);
    line = ".tran 完成（" + std::to_string(steps) + " 步）";
    return r;
  }

  const SimContext& ctx_;
  detail::Engine engine_;
};

}  // namespace

std::vector<Trace> op_traces(const SimContext& ctx, const DcSolution& sol) {
  std::vector<Trace> out = empty_traces(ctx, 1);
  append_point(out, sol);
  zero_imaginary(out);
  return out;
}

NamedValues op_values(const SimContext& ctx, const DcSolution& sol) {
  NamedValues out;
  out.reserve(ctx.node_count + ctx.branches.size());
  for (std::size_t k = 1; k <= ctx.node_count; ++k)
    out.emplace_back(voltage_trace_name(ctx, k), sol.v[k]);
  for (std::size_t j = 0; j < ctx.branches.size(); ++j) {
    out.emplace_back(current_trace_name(ctx, j), sol.i[j]);
  }
  return out;
}

std::vector<double> complex_magnitudes(const Trace& trace, std::size_t first, std::size_t count) {
  std::size_t common = std::min(trace.re.size(), trace.im.size());
  std::vector<double> out;
  if (first >= common) return out;
  std::size_t end = first + std::min(count, common - first);
  out.reserve(end - first);
  for (std::size_t i = first; i < end; ++i) out.push_back(std::hypot(trace.re[i], trace.im[i]));
  return out;
}

std::vector<double> complex_magnitudes(const std::vector<double>& re,
                                       const std::vector<double>& im) {
  std::size_t common = std::min(re.size(), im.size());
  std::vector<double> out(common);
  for (std::size_t i = 0; i < common; ++i) out[i] = std::hypot(re[i], im[i]);
  return out;
}

namespace detail {

Result<SimOutput> run_analyses_with(const SimContext& ctx, bool reference) {
  return Driver(ctx, reference).run();
}

}  // namespace detail

Result<SimOutput> run_analyses(const SimContext& ctx) {
  return detail::run_analyses_with(ctx, false);
}

Result<SimOutput> simulate(const Netlist& netlist) {
  SimContext ctx = build_context(netlist);
  VT_TRY(SimOutput out, run_analyses(ctx));
  out.log.insert(out.log.begin(), netlist.notes.begin(), netlist.notes.end());  // parser's notes
  return out;
}

}  // namespace vt::sim
