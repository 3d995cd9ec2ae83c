#pragma once
// Bodies of the schematic, dialect-export and batch-run commands.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "src/state/app_state.h"

namespace vt::commands {

// gen_netlist: {"netlist", "ok", "pins"} or the decoder's or writer's error text unchanged.
Result<nlohmann::json> gen_netlist(const nlohmann::json& schematic);

// convert_netlist: {"dialect", "netlist", "ok"}; never fails.
Result<nlohmann::json> convert_netlist(const std::string& src, const std::string& dialect);

// run_ade: {"ok", "results", "total", "cancelled"} or "扫描配置错误: {}". With a `job` id its
// progress is readable (job_progress) and it can be stopped (cancel_job). Runs without a lock,
// spread over one worker per core; takes `store` once at the end for the activity line.
Result<nlohmann::json> run_ade(state::AppState& state, const std::string& netlist,
                               const nlohmann::json& sweeps,
                               const std::vector<std::string>& corners,
                               const std::vector<std::string>& analyses,
                               const std::string& job = {});

// job_progress: {"done", "total", "cancelled", "finished"} of the batch started under `job`, or
// "没有这个任务: {job}".
Result<nlohmann::json> job_progress(state::AppState& state, const std::string& job);

// cancel_job: {"ok", "cancelled"}: true when a running batch of that id was asked to stop; it
// then answers with the runs that finished.
Result<nlohmann::json> cancel_job(state::AppState& state, const std::string& job);

}  // namespace vt::commands
