// The schematic, dialect-export and batch-run commands: decode, compute, answer.

#include "src/commands/schematic.h"

#include <memory>
#include <mutex>

#include "eda/ade/ade.h"
#include "eda/schematic/dialect.h"
#include "eda/schematic/schematic.h"

namespace vt::commands {

Result<nlohmann::json> gen_netlist(const nlohmann::json& schematic) {
  VT_TRY(schematic::Sch sch, schematic::schematic_from_json(schematic));
  VT_TRY(schematic::SchNetlist out, schematic::schematic_to_netlist(sch));
  return schematic::gen_netlist_answer(out);
}

Result<nlohmann::json> convert_netlist(const std::string& src, const std::string& dialect) {
  schematic::ConvertedNetlist out = schematic::convert_netlist(src, dialect);
  return nlohmann::json{
      {"dialect", std::move(out.dialect)}, {"netlist", std::move(out.netlist)}, {"ok", true}};
}

Result<nlohmann::json> run_ade(state::AppState& state, const std::string& netlist,
                               const nlohmann::json& sweeps,
                               const std::vector<std::string>& corners,
                               const std::vector<std::string>& analyses, const std::string& job) {
  // A bad sweep spec is the one failure wrapped as sweep_config_invalid; an error from the
  // parameter check below is passed on as it comes.
  auto specs = ade::sweeps_from_json(sweeps);
  if (!specs.ok()) return Err(ErrKind::sweep_config_invalid, {specs.error()});
  const std::vector<ade::Corner> corner_list = ade::resolve_corners(corners);
  const std::vector<ade::GridPoint> grid = ade::sweep_grid(*specs);
  const std::string text = ade::rewrite_analyses(netlist, analyses);
  // Checks the rewritten text, the one that will run, and does so before the job is started, so a
  // rejected sweep returns without leaving a job that nobody finishes.
  VT_CHECK(ade::check_sweep_params(text, *specs));

  // This shared pointer keeps the job state alive for the whole batch: js, the progress callback
  // and the cancel pointer all refer into it.
  std::shared_ptr<state::JobState> state_of_job = state.jobs.start(job);
  state::JobState& js = *state_of_job;
  // Publishes the total before the first run ends: 3 grid points and 2 corners read as 0 of 6.
  state.jobs.step(job, js, 0, grid.size() * corner_list.size());
  ade::BatchControl control;
  control.progress = [&](std::size_t done, std::size_t total) {
    state.jobs.step(job, js, done, total);
  };
  control.cancel = &js.cancel;
  ade::BatchOutcome outcome;
  try {
    outcome = ade::run_batch(text, grid, corner_list, control);
  } catch (...) {
    // Both ways out call finish, so a batch that throws is not left looking as if it still ran;
    // the exception then goes on to the caller.
    state.jobs.finish(js);
    throw;
  }
  state.jobs.finish(js);
  const std::vector<ade::AdeRun>& runs = outcome.runs;

  nlohmann::json results = nlohmann::json::array();
  for (const ade::AdeRun& r : runs) results.push_back(ade::ade_run_to_json(r));
  {
    // Taken only now that the results are built, so other commands can use the store while the
    // batch runs. The line counts the runs returned, while the answer's total comes from the
    // outcome.
    std::lock_guard<std::mutex> lock(state.store_mutex);
    store::record_activity(state.store, "ADE 批量仿真：" + std::to_string(runs.size()) + " 个工况" +
                                            (outcome.cancelled ? "（已取消）" : ""));
  }
  return nlohmann::json{{"cancelled", outcome.cancelled},
                        {"ok", true},
                        {"results", std::move(results)},
                        {"total", outcome.total}};
}

Result<nlohmann::json> job_progress(state::AppState& state, const std::string& job) {
  auto p = state.jobs.progress(job);
  if (!p) return Err(ErrKind::no_such_job, {job});
  return nlohmann::json{{"cancelled", p->cancelled},
                        {"done", p->done},
                        {"finished", p->finished},
                        {"total", p->total}};
}

Result<nlohmann::json> cancel_job(state::AppState& state, const std::string& job) {
  // An id with no batch to stop is no error here, unlike in job_progress: ok stays true and
  // cancelled is false.
  return nlohmann::json{{"cancelled", state.jobs.cancel(job)}, {"ok", true}};
}

}  // namespace vt::commands
