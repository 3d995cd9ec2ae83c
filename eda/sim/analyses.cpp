// The analysis driver: one result and one log line per card, with the measurements.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "base/cpu.h"
#include "base/text.h"
#include "eda/sim/detail/engine.h"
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

// Nodes joined by union-find over the elements that fix a voltage in DC (V, E and L, an
// inductor being a short): an element whose two nodes are already joined closes a loop, whose
// circulating current no equation determines. Such a system is singular whatever the values.
bool has_voltage_loop(const Netlist& nl) {
  std::vector<NodeId> parent(nl.node_names.size() + 1);
  for (std::size_t k = 0; k < parent.size(); ++k) parent[k] = static_cast<NodeId>(k);
  auto find = [&](NodeId k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  for (const Element& el : nl.elements) {
    NodeId p = 0, q = 0;
    if (const auto* v = std::get_if<VoltageSource>(&el)) {
      p = v->n_pos, q = v->n_neg;
    } else if (const auto* e = std::get_if<Vcvs>(&el)) {
      p = e->n_pos, q = e->n_neg;
    } else if (const auto* l = std::get_if<Inductor>(&el)) {
      p = l->n_pos, q = l->n_neg;
    } else {
      continue;
    }
    NodeId a = find(p), b = find(q);
    if (a == b) return true;
    parent[a] = b;
  }
  return false;
}

// The text when the plain iteration failed for `plain` and neither aid reached a solution.
Err aids_failed(const detail::NewtonFailure& plain) {
  std::string why = plain.kind == detail::NewtonFailure::Kind::no_convergence
                        ? "最大变化 " + vt::text::exp_form(plain.change, 3)
                        : "矩阵奇异";
  return Err(ErrKind::dc_aids_failed, {why});
}

// A value with an SI prefix and its unit, four significant digits: 3.5e-9 s is "3.5 ns".
std::string engineering(double x, const char* unit) {
  static const char* const prefixes[] = {"f", "p", "n", "µ", "m", "", "k", "M", "G"};
  double mag = std::fabs(x);
  int index = 5;
  if (mag > 0 && std::isfinite(mag)) {
    index = static_cast<int>(std::floor(std::log10(mag) / 3)) + 5;
    index = std::clamp(index, 0, 8);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4g", x / std::pow(1000.0, index - 5));
  return std::string(buf) + " " + prefixes[index] + unit;
}

// Every PULSE corner and every source delay in (0, end], sorted; at most about ten per step
// (a waveform faster than the step has no corner worth landing on).
std::vector<double> source_corners(const Netlist& nl, double end, double h, std::uint64_t steps) {
  std::vector<double> out;
  const std::size_t cap =
      static_cast<std::size_t>(std::min<std::uint64_t>(steps, 2000000)) * 10 + 64;
  auto add = [&](double t) {
    if (t > 0 && t <= end && out.size() < cap) out.push_back(t);
  };
  for (const Element& el : nl.elements) {
    const std::optional<Waveform>* wave = nullptr;
    if (const auto* v = std::get_if<VoltageSource>(&el)) wave = &v->wave;
    if (const auto* i = std::get_if<CurrentSource>(&el)) wave = &i->wave;
    if (!wave || !*wave) continue;
    if (const auto* p = std::get_if<PulseWave>(&**wave)) {
      const double tr = std::max(p->tr, 1e-18), tf = std::max(p->tf, 1e-18);
      const double offsets[] = {0, tr, tr + p->pw, tr + p->pw + tf};
      if (p->per > 0 && p->per < h) {
        add(p->td);  // faster than the step: its delay only
        continue;
      }
      for (double base = p->td; base <= end && out.size() < cap; base += p->per) {
        for (double o : offsets) add(base + o);
        if (!(p->per > 0)) break;
      }
    } else if (const auto* sw = std::get_if<SinWave>(&**wave)) {
      add(sw->td);
    } else if (const auto* x = std::get_if<ExpWave>(&**wave)) {
      add(x->td1);
      add(x->td2);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Driver {
 public:
  Driver(const SimContext& ctx, bool reference, bool force_klu)
      : ctx_(ctx),
        engine_(ctx, reference, force_klu),
        voltage_loop_(has_voltage_loop(*ctx.netlist)) {}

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
      flush_log(out);
      return out;
    }
    for (const Analysis& a : nl.analyses) {
      std::string line;
      Result<AnalysisResult> r = std::visit(
          [&](const auto& card) -> Result<AnalysisResult> { return this->card(card, line); }, a);
      if (!r.ok()) return std::move(r).take_error();
      out.results.push_back(std::move(r).value());
      if (card_spill_) {
        out.spills.resize(out.results.size());
        out.spills.back() = std::move(card_spill_);
      }
      flush_log(out);
      out.log.push_back(std::move(line));
    }
    return out;
  }

 private:
  // The lines of the aids and of the solver that the last card needed, before its own line.
  void flush_log(SimOutput& out) {
    if (engine_.used_klu() && !klu_logged_) {
      klu_logged_ = true;
      aid_log_.push_back("线性求解：消去填充超出预算，改用 KLU 稀疏求解器");
    }
    for (std::string& aid : aid_log_) out.log.push_back(std::move(aid));
    aid_log_.clear();
  }

  // The traces of `points` points must fit in memory (traces_fit_in). A transient that may
  // spill holds at most its budget of them, its time points and one trace read back whole for
  // its measurements.
  Status traces_fit(std::uint64_t points, bool complex, bool spills = false) const {
    std::uint64_t values = points * (ctx_.node_count + ctx_.branches.size());
    if (spills) values = std::min<std::uint64_t>(values, ctx_.spill->budget_bytes / 8) + 2 * points;
    if (!detail::traces_fit_in(values, complex, detail::available_memory()))
      return Err(ErrKind::circuit_too_large, {std::to_string(ctx_.unknowns)});
    return ok_status();
  }

  enum class Aid { none, gmin, source };

  Result<DcSolution> operating_point() {
    DcSolution zero = zero_solution(ctx_.branches.size(), ctx_.node_count);
    Aid aid = Aid::none;
    VT_TRY(DcSolution op, dc_point(zero, nullptr, aid));
    if (aid == Aid::gmin) aid_log_.push_back("工作点：经 gmin 步进收敛");
    if (aid == Aid::source) aid_log_.push_back("工作点：经源步进收敛");
    return op;
  }

  // A DC solution (operating point or sweep point): the plain Newton iteration, and only when
  // it fails, gmin stepping, then source stepping. Each ends in a plain Newton solve of the
  // circuit itself from the continuation's point, so the answer meets the same equations.
  // A sweep point starts from the last point's answer; when that state has ceased to exist
  // (a reference that starts up past a supply level) gmin stepping from it can fail where a
  // fresh start succeeds, so it is tried from zero too, as for an operating point.
  Result<DcSolution> dc_point(const DcSolution& guess, const SweepOverride* sweep, Aid& aid) {
    aid = Aid::none;
    if (voltage_loop_) return Err(ErrKind::matrix_singular, {});
    auto plain = engine_.newton(AnalysisPoint::dc(sweep), guess, nullptr);
    if (plain.ok()) return plain;
    const detail::NewtonFailure why = engine_.last_failure();
    if (auto r = gmin_stepping(guess, sweep)) {
      aid = Aid::gmin;
      return std::move(*r);
    }
    const DcSolution zero = zero_solution(ctx_.branches.size(), ctx_.node_count);
    if (guess.v != zero.v || guess.i != zero.i) {
      if (auto r = gmin_stepping(zero, sweep)) {
        aid = Aid::gmin;
        return std::move(*r);
      }
    }
    if (auto r = source_stepping(sweep)) {
      aid = Aid::source;
      return std::move(*r);
    }
    return aids_failed(why);
  }

  // A conductance from every node to ground, from 1e-3 S down to the circuit's gmin, each
  // step a Newton solve from the last step's answer; a failed step is retried closer to it.
  std::optional<DcSolution> gmin_stepping(const DcSolution& guess, const SweepOverride* sweep) {
    // A high-gain circuit may need more than 1e-3 S before its first solve settles.
    double g = 1e-3, factor = 10;
    engine_.set_continuation(g, 1.0);
    auto x = engine_.newton(AnalysisPoint::dc(sweep), guess, nullptr);
    int solves = 1;
    for (; !x.ok() && g < 1.0; ++solves) {
      g *= 10;
      engine_.set_continuation(g, 1.0);
      x = engine_.newton(AnalysisPoint::dc(sweep), guess, nullptr);
    }
    for (; x.ok() && solves < kMaxAidSolves; ++solves) {
      const double next = g / factor > detail::kGmin ? g / factor : detail::kGmin;
      engine_.set_continuation(next, 1.0);
      auto r = engine_.newton(AnalysisPoint::dc(sweep), *x, nullptr);
      if (r.ok() && next == detail::kGmin) return std::move(r).value();
      if (r.ok()) {
        x = std::move(r);
        g = next;
        factor = std::min(factor * factor, 10.0);
      } else if ((factor = std::sqrt(factor)) < 1.001) {
        break;
      }
    }
    engine_.set_continuation(detail::kGmin, 1.0);
    return std::nullopt;
  }

  // Every independent source scaled from 0 up to its value, each step a Newton solve from
  // the last step's answer; a failed step is retried with a smaller increment.
  std::optional<DcSolution> source_stepping(const SweepOverride* sweep) {
    double lambda = 0, step = 0.1;
    engine_.set_continuation(detail::kGmin, 0.0);
    auto x = engine_.newton(AnalysisPoint::dc(sweep),
                            zero_solution(ctx_.branches.size(), ctx_.node_count), nullptr);
    for (int solves = 1; x.ok() && solves < kMaxAidSolves; ++solves) {
      const double next = std::min(lambda + step, 1.0);
      engine_.set_continuation(detail::kGmin, next);
      auto r = engine_.newton(AnalysisPoint::dc(sweep), *x, nullptr);
      if (r.ok() && next == 1.0) return std::move(r).value();
      if (r.ok()) {
        x = std::move(r);
        lambda = next;
        step = std::min(step * 2, 0.25);
      } else if ((step /= 4) < 1e-6) {
        break;
      }
    }
    engine_.set_continuation(detail::kGmin, 1.0);
    return std::nullopt;
  }

  // A sweep point that failed from the last point's answer, approached in smaller steps of the
  // sweep: from the last point, or, where its state ends between the two values (a reference
  // that starts up past a supply level), from a fresh solution part of the way, the nearest to
  // the point first. `sweep.value` is the point's value on return.
  std::optional<DcSolution> subdivided_point(const DcSolution& last, double last_value,
                                             SweepOverride& sweep) {
    const double target = sweep.value;
    std::optional<DcSolution> r = walk(last, last_value, sweep, target);
    const DcSolution zero = zero_solution(ctx_.branches.size(), ctx_.node_count);
    for (int j = 7; !r && j >= 1; --j) {
      const double v = last_value + j / 8.0 * (target - last_value);
      sweep.value = v;
      Aid aid = Aid::none;
      auto fresh = dc_point(zero, &sweep, aid);
      if (fresh.ok()) r = walk(*fresh, v, sweep, target);
    }
    sweep.value = target;
    return r;
  }

  // From the solution at `from_value` to `target` in steps halved on failure down to a 64th of
  // the way, growing back by doubling, each a DC solution with its aids.
  std::optional<DcSolution> walk(DcSolution from, double from_value, SweepOverride& sweep,
                                 double target) {
    double done = 0, attempt = 0.5;  // fractions of the way
    while (done < 1) {
      const double next = std::min(done + attempt, 1.0);
      sweep.value = next == 1.0 ? target : from_value + next * (target - from_value);
      Aid aid = Aid::none;
      auto r = dc_point(from, &sweep, aid);
      if (r.ok()) {
        from = std::move(r).value();
        done = next;
        attempt = std::min(attempt * 2, 0.5);
      } else if ((attempt /= 2) < 1.0 / 64) {
        return std::nullopt;
      }
    }
    return from;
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
    if (points > 20000) return Err(ErrKind::dc_points_too_many, {});
    VT_CHECK(traces_fit(points, false));
    double s = dc.start <= dc.stop ? step : -step;
    AnalysisResult r;
    r.kind = "dc";
    r.sweep_name = dc.source;
    r.traces = empty_traces(ctx_, points);
    r.sweep.reserve(points);
    DcSolution current = zero_solution(ctx_.branches.size(), ctx_.node_count);
    SweepOverride sweep{dc.source, 0};
    std::uint64_t by_gmin = 0, by_source = 0, subdivided = 0;
    for (std::uint64_t k = 0; k < points; ++k) {
      sweep.value = dc.start + static_cast<double>(k) * s;
      Aid aid = Aid::none;
      auto point = dc_point(current, &sweep, aid);
      if (!point.ok() && k > 0) {
        const double last_value = dc.start + static_cast<double>(k - 1) * s;
        if (auto r = subdivided_point(current, last_value, sweep)) {
          point = std::move(*r);
          aid = Aid::none;
          ++subdivided;
        }
      }
      if (!point.ok()) {
        const bool current_source =
            !dc.source.empty() && (dc.source[0] == 'i' || dc.source[0] == 'I');
        return Err(
            ErrKind::dc_sweep_failed,
            {dc.source, engineering(sweep.value, current_source ? "A" : "V"), point.error()});
      }
      current = std::move(point).value();
      by_gmin += aid == Aid::gmin;
      by_source += aid == Aid::source;
      r.sweep.push_back(sweep.value);
      append_point(r.traces, current);
    }
    if (by_gmin > 0)
      aid_log_.push_back(".dc 扫描：" + std::to_string(by_gmin) + " 点经 gmin 步进收敛");
    if (by_source > 0)
      aid_log_.push_back(".dc 扫描：" + std::to_string(by_source) + " 点经源步进收敛");
    if (subdivided > 0)
      aid_log_.push_back(".dc 扫描：" + std::to_string(subdivided) + " 点经细分扫描步长收敛");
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
    // Points per decade (or octave) are capped: past 100 a decade (30 an octave) a sweep
    // only costs time. A linear sweep names its points in all.
    const std::int32_t asked = ac.points_per_decade < 2 ? 1 : ac.points_per_decade;
    const bool lin = ac.spacing == AcSpacing::lin;
    const bool oct = ac.spacing == AcSpacing::oct;
    const std::int32_t cap = lin ? std::numeric_limits<std::int32_t>::max() : oct ? 30 : 100;
    std::int32_t ppd = std::min(asked, cap);
    double f0 = std::max(ac.fstart, 1e-3);
    double f1 = std::max(ac.fstop, 1.0001 * f0);
    const double span = oct ? std::log2(f1 / f0) : std::log10(f1 / f0);
    std::uint64_t n = lin ? static_cast<std::uint64_t>(std::min(ppd, 50001) - 1)
                          : bounded_count(span * ppd, 50000);
    if (n + 1 > 50000) return Err(ErrKind::ac_points_too_many, {});
    if (ppd != asked) {
      std::uint64_t wanted = bounded_count(span * asked, 1000000000) + 1;
      aid_log_.push_back(".ac：每" + std::string(oct ? "倍频程" : "十倍频程") + "最多 " +
                         std::to_string(cap) + " 点，请求 " + std::to_string(wanted) +
                         " 点，实际 " + std::to_string(n + 1) + " 点");
    }
    VT_CHECK(traces_fit(n + 1, true));
    AnalysisResult r;
    r.kind = "ac";
    r.sweep_name = "freq";
    r.traces = empty_traces(ctx_, 0);
    r.sweep.resize(n + 1);
    for (std::uint64_t k = 0; k <= n; ++k) {
      double f;
      if (lin) {
        f = n == 0 ? f0 : f0 + (f1 - f0) * static_cast<double>(k) / static_cast<double>(n);
      } else if (oct) {
        f = f0 * std::pow(2.0, static_cast<double>(k) / ppd);
      } else {
        f = f0 * std::pow(10.0, static_cast<double>(k) / ppd);
      }
      r.sweep[k] = f;
    }
    for (Trace& t : r.traces) {
      t.re.resize(n + 1);
      t.im.resize(n + 1);
    }
    engine_.ac_begin(op);
    VT_CHECK(ac_points(op, r));
    for (const Trace& t : r.traces) {
      if (!is_voltage_trace(t)) continue;
      // The moduli complex_magnitudes gives, taken only where the -3 dB point can be: a squared
      // modulus in range and clearly above the target's square is above the target.
      const std::size_t count = std::min(t.re.size(), t.im.size());
      auto modulus = [&](std::size_t i) { return std::hypot(t.re[i], t.im[i]); };
      if (count == 0 || modulus(0) <= 0) continue;
      r.metrics.emplace_back(t.name + ".gain_db", 20 * std::log10(modulus(0)));
      double target = modulus(0) / std::sqrt(2.0);
      const double target_sq = target * target;
      const bool target_in_range = target_sq >= 1e-290 && target_sq <= 1e300;
      double f3 = r.sweep.back();
      for (std::size_t i = 1; i < count; ++i) {
        const double sq = t.re[i] * t.re[i] + t.im[i] * t.im[i];
        if (target_in_range && sq <= 1e300 && sq > target_sq * (1 + 1e-12)) continue;
        if (modulus(i) <= target) {
          double m1 = modulus(i - 1), m2 = modulus(i);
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

  // Solves points [first, last) of the sweep into the traces; false at the first point that
  // fails, with its error.
  static Status ac_range(detail::Engine& engine, const SimContext& ctx, AnalysisResult& r,
                         std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      VT_TRY(const std::vector<Complex>* x, engine.ac_point(r.sweep[k]));
      std::size_t t = 0;
      for (std::size_t row = 0; row < ctx.node_count; ++row, ++t) {
        r.traces[t].re[k] = (*x)[row].real();
        r.traces[t].im[k] = (*x)[row].imag();
      }
      for (const auto& [element, row] : ctx.branches) {
        r.traces[t].re[k] = (*x)[row].real();
        r.traces[t].im[k] = (*x)[row].imag();
        ++t;
      }
    }
    return ok_status();
  }

  // Every point of the sweep. Where the points are independent (see
  // Engine::ac_points_independent), a long sweep is cut into runs solved at a time by engines of
  // their own on the usable processors: the same bits, and the error of the first point that
  // fails. An exact path that fills beyond its budget in some run would have gone to KLU from
  // that point on: then the sweep is solved again in order by the card's engine, which the runs
  // left as it was.
  Status ac_points(const DcSolution& op, AnalysisResult& r) {
    const std::size_t points = r.sweep.size();
    const std::size_t entries = std::max<std::size_t>(1, engine_.ac_point_entries());
    const std::size_t cost = engine_.ac_sparse() ? kSparseEntryCost * entries : entries;
    const std::size_t run_points = std::max<std::size_t>(kLeastAcRunPoints, kLeastAcRun / cost);
    // Each further engine holds about kAcEngineBytes an entry; they share a budget.
    const std::size_t engines = 1 + kAcRunsBytes / (kAcEngineBytes * entries);
    const std::size_t most = std::min(points / run_points, engines);
    const unsigned cpus = most >= 2 && engine_.ac_points_independent() ? usable_cpus() : 1;
    const std::size_t runs = std::min<std::size_t>(cpus, most);
    if (runs < 2) return ac_range(engine_, ctx_, r, 0, points);
    std::vector<std::size_t> cut(runs + 1);
    for (std::size_t j = 0; j <= runs; ++j) cut[j] = points * j / runs;
    std::vector<std::optional<Status>> done(runs);
    std::atomic<bool> went_to_klu = false;
    run_parts(runs, [&](std::size_t j) {
      detail::Engine own(ctx_, false);
      own.ac_begin(op);
      done[j] = ac_range(own, ctx_, r, cut[j], cut[j + 1]);
      if (own.used_klu()) went_to_klu = true;
    });
    if (went_to_klu) return ac_range(engine_, ctx_, r, 0, points);
    for (std::size_t j = 0; j < runs; ++j) {
      if (!done[j]->ok()) return std::move(*done[j]);
    }
    return ok_status();
  }

  Result<AnalysisResult> card(const TranAnalysis& tr, std::string& line) {
    double h = std::max(std::fabs(tr.tstep), 1e-15);
    double total = std::max(std::fabs(tr.tstop), h);
    std::uint64_t steps = bounded_count(total / h, 2000000);
    if (steps > 2000000) return Err(ErrKind::tran_steps_too_many, {});
    VT_CHECK(traces_fit(steps + 1, false, ctx_.spill != nullptr));
    VT_TRY(DcSolution current, operating_point());
    AnalysisResult r;
    r.kind = "tran";
    r.sweep_name = "time";
    // Beyond the budget the traces keep one block of points in memory and the rest in a file.
    const std::size_t trace_count = ctx_.node_count + ctx_.branches.size();
    const std::uint64_t trace_bytes = (steps + 1) * trace_count * sizeof(double);
    std::size_t block = steps + 1;
    std::shared_ptr<TraceSpill> spill;
    if (ctx_.spill && trace_count > 0 && trace_bytes > ctx_.spill->budget_bytes) {
      block = std::max<std::size_t>(1, ctx_.spill->budget_bytes / (trace_count * sizeof(double)));
      VT_TRY(spill, TraceSpill::open(ctx_.spill->dir, trace_count, block));
      aid_log_.push_back("瞬态：轨迹超出内存预算（" +
                         std::to_string(ctx_.spill->budget_bytes >> 20) +
                         " MiB），超出部分暂存到缓存文件");
    }
    r.traces = empty_traces(ctx_, block);
    const double end = static_cast<double>(steps) * h;
    const std::vector<double> corners = source_corners(*ctx_.netlist, end, h, steps);
    std::size_t next_corner = 0;
    const double near = h * 1e-6;  // a corner this close to a point is on it
    const double floor = h / 1024;
    DcSolution prev;
    double t_now = 0;
    for (std::uint64_t k = 0; k <= steps; ++k) {
      double t = static_cast<double>(k) * h;
      // From the last grid point to this one: one step of h, or internal steps that land on
      // every source corner between them and halve after a failed Newton solve.
      double attempt = h;
      bool from_grid = true;  // t_now is the last grid point, reached
      while (k >= 1 && t_now < t) {
        while (next_corner < corners.size() && corners[next_corner] <= t_now + near) ++next_corner;
        double target = t;
        if (next_corner < corners.size() && corners[next_corner] < t - near)
          target = corners[next_corner];
        const bool whole = from_grid && target == t && attempt == h;
        double t_next = t_now + attempt >= target - near ? target : t_now + attempt;
        const double step = whole ? h : t_next - t_now;
        std::swap(prev, current);
        auto next = engine_.newton(AnalysisPoint::transient(t_next, step, prev), prev, nullptr);
        if (next.ok()) {
          current = std::move(next).value();
          t_now = t_next;
          from_grid = false;
          attempt = std::min(attempt * 2, h);
          continue;
        }
        std::swap(prev, current);
        const bool unconverged =
            engine_.last_failure().kind == detail::NewtonFailure::Kind::no_convergence;
        if (!unconverged || step / 2 < floor * (1 - 1e-9))
          return tran_failure(next.err(), unconverged, t_next);
        attempt = step / 2;
      }
      if (t + 1e-18 >= tr.tstart) {
        r.sweep.push_back(t);
        append_point(r.traces, current);
        if (spill && r.traces.front().re.size() == block) VT_CHECK(spill->write_block(r.traces));
      }
    }
    std::vector<double> gathered;
    for (std::size_t k = 0; k < r.traces.size(); ++k) {
      const Trace& t = r.traces[k];
      if (!is_voltage_trace(t) || trace_points(spill.get(), t) < 3) continue;
      // A spilled trace is read back whole for its measurements, one trace at a time.
      if (spill) {
        gathered.clear();
        VT_CHECK(for_each_trace_block(spill.get(), t, k, [&](const std::vector<double>& part) {
          gathered.insert(gathered.end(), part.begin(), part.end());
        }));
      }
      const std::vector<double>& x = spill ? gathered : t.re;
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
    card_spill_ = std::move(spill);
    line = ".tran 完成（" + std::to_string(steps) + " 步）";
    return r;
  }

  // "瞬态分析在 t = 3.5 ns 处未收敛（节点 mid 变化最大）"; other failures keep their text.
  Err tran_failure(const Err& why, bool unconverged, double t) const {
    if (!unconverged) return why;
    std::string node =
        node_name(ctx_.netlist->node_names, static_cast<NodeId>(engine_.worst_node()));
    return Err(ErrKind::tran_unconverged, {engineering(t, "s"), node});
  }

  static constexpr int kMaxAidSolves = 200;
  // Least work an AC run of its own is worth, as points and as points times the cost of a
  // point in dense block entries: an engine and a thread cost about as much as 128 points of a
  // 21-unknown dense block. A sparse entry costs about eight of the block's (measured on RC and
  // LC ladders). The engines of the runs beyond the first hold at most kAcRunsBytes together,
  // at about kAcEngineBytes a matrix entry (measured: 7.7 MB for a 6401-node RC ladder's).
  static constexpr std::size_t kLeastAcRunPoints = 8;
  static constexpr std::size_t kLeastAcRun = 128 * 21 * 21;
  static constexpr std::size_t kSparseEntryCost = 8;
  static constexpr std::size_t kAcEngineBytes = 320;
  static constexpr std::size_t kAcRunsBytes = std::size_t{16} << 20;

  const SimContext& ctx_;
  detail::Engine engine_;
  bool voltage_loop_;
  bool klu_logged_ = false;
  std::vector<std::string> aid_log_;        // lines of the aids the present card needed
  std::shared_ptr<TraceSpill> card_spill_;  // the present card's, when its traces passed the budget
};

}  // namespace

std::vector<Trace> op_traces(const SimContext& ctx, const DcSolution& sol) {
  std::vector<Trace> out = empty_traces(ctx, 1);
  append_point(out, sol);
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

Result<SimOutput> run_analyses_with(const SimContext& ctx, bool reference, bool force_klu) {
  try {
    return Driver(ctx, reference, force_klu).run();
  } catch (const std::bad_alloc&) {
    return Err(ErrKind::circuit_too_large, {std::to_string(ctx.unknowns)});
  }
}

}  // namespace detail

Result<SimOutput> run_analyses(const SimContext& ctx) {
  return detail::run_analyses_with(ctx, false);
}

Result<SimOutput> simulate(const Netlist& netlist, const SpillOptions* spill) {
  SimContext ctx = build_context(netlist);
  ctx.spill = spill;
  VT_TRY(SimOutput out, run_analyses(ctx));
  out.log.insert(out.log.begin(), netlist.notes.begin(), netlist.notes.end());  // parser's notes
  return out;
}

}  // namespace vt::sim
