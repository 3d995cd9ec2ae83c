// The runs of a batch: parse with overrides, scale by the corner, simulate, condense; spread over
// worker threads with every record placed at its run index.

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/cpu.h"
#include "base/text.h"
#include "eda/ade/ade.h"
#include "eda/netlist/netlist.h"
#include "eda/sim/sim.h"

namespace vt::ade {
namespace {

AdeRun failed_run(const Corner& corner, const GridPoint& point, std::string error) {
  AdeRun r;
  r.corner = corner.name;
  r.params = point;
  r.error = std::move(error);
  return r;
}

}  // namespace

Status check_sweep_params(const std::string& netlist, const std::vector<SweepSpec>& sweeps) {
  if (sweeps.empty()) return ok_status();
  auto parsed = netlist::parse_netlist(netlist, {});
  if (!parsed.ok()) return ok_status();
  for (const SweepSpec& s : sweeps) {
    if (!netlist::override_applies(*parsed, text::to_lower(s.param)))
      return Err(ErrKind::sweep_param_missing, {s.param});
  }
  return ok_status();
}

AdeRun run_one(const std::string& netlist, const GridPoint& point, const Corner& corner) {
  auto parsed = netlist::parse_netlist(netlist, override_map(point));
  if (!parsed.ok()) return failed_run(corner, point, parsed.error());
  netlist::Netlist& nl = *parsed;
  // After the overrides, so a swept model parameter is scaled as well.
  for (auto& [name, model] : nl.mos_models) {
    model.kp *= corner.kp_scale;
    model.vth0 *= corner.vth_scale;
  }
  auto out = sim::simulate(nl);
  if (!out.ok()) return failed_run(corner, point, out.error());

  AdeRun r;
  r.corner = corner.name;
  r.params = point;
  for (const sim::AnalysisResult& res : out->results) {
    r.analysis_kinds.push_back(res.kind);
    if (r.op.empty() && !res.op.empty()) r.op = res.op;
    for (const auto& [name, value] : res.metrics) {
      if (r.metrics.size() >= kMaxMetrics) break;
      r.metrics.emplace_back(res.kind + "." + name, value);
    }
  }
  return r;
}

std::vector<AdeRun> run_batch(const std::string& netlist, const std::vector<GridPoint>& grid,
                              const std::vector<Corner>& corners, unsigned threads) {
  return run_batch(netlist, grid, corners, BatchControl{}, threads).runs;
}

BatchOutcome run_batch(const std::string& netlist, const std::vector<GridPoint>& grid,
                       const std::vector<Corner>& corners, const BatchControl& control,
                       unsigned threads) {
  const std::size_t total = grid.size() * corners.size();
  std::vector<AdeRun> runs(total);
  std::vector<char> made(total, 0);
  std::atomic<std::size_t> finished{0};
  std::mutex progress_mutex;
  auto cancelled = [&] { return control.cancel && control.cancel->load(); };
  auto run_at = [&](std::size_t i) {
    runs[i] = run_one(netlist, grid[i / corners.size()], corners[i % corners.size()]);
    made[i] = 1;
    const std::size_t n = finished.fetch_add(1) + 1;
    if (control.progress) {
      // One report at a time, so the counts a caller sees never go down.
      std::lock_guard<std::mutex> lock(progress_mutex);
      control.progress(std::max(n, finished.load()), total);
    }
  };

  unsigned workers = threads != 0 ? threads : vt::usable_cpus();
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, total));
  if (workers <= 1) {
    for (std::size_t i = 0; i < total && !cancelled(); ++i) run_at(i);
  } else {
    // Each worker takes the next run index; records land in their own slot, so the order of
    // completion never shows in the result.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
      try {
        while (!stop.load(std::memory_order_relaxed) && !cancelled()) {
          const std::size_t i = next.fetch_add(1);
          if (i >= total) break;
          run_at(i);
        }
      } catch (...) {
        // Out of memory and the like: stop the batch and rethrow on the calling thread, where
        // the command boundary answers it as a serial run would.
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        stop = true;
      }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones running share the rest
      }
    }
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
  }

  BatchOutcome out;
  out.total = total;
  out.runs.reserve(finished.load());
  for (std::size_t i = 0; i < total; ++i) {
    if (made[i]) out.runs.push_back(std::move(runs[i]));
  }
  out.cancelled = out.runs.size() < total;
  return out;
}

}  // namespace vt::ade
