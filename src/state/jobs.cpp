/*
 * Tracks jobs by id for the thread doing the work and the callers that poll or cancel it. The
 * mutex guards the map, while a job's counters and flags are atomics that step and finish set
 * without it. Cancelling only raises a flag, which the work has to read for itself.
 */
#include "src/state/jobs.h"

namespace vt::state {

std::shared_ptr<JobState> Jobs::start(const std::string& id) {
  auto job = std::make_shared<JobState>();
  if (id.empty()) return job;
  std::lock_guard<std::mutex> lock(mutex_);
  // Finished jobs are dropped here, so the list holds at most the running ones and the last.
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->second->finished.load())
      it = jobs_.erase(it);
    else
      ++it;
  }
  jobs_[id] = job;
  return job;
}

void Jobs::step(std::string_view id, JobState& job, std::size_t done, std::size_t total) {
  // The total goes first because progress reads done before total: a new done is then not paired
  // with an older total.
  job.total.store(total);
  job.done.store(done);
  if (sink) sink(id, done, total);
}

void Jobs::finish(JobState& job) { job.finished.store(true); }

bool Jobs::cancel(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->finished.load()) return false;
  it->second->cancel.store(true);
  return true;
}

std::optional<JobProgress> Jobs::progress(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  const JobState& j = *it->second;
  return JobProgress{j.done.load(), j.total.load(), j.cancel.load(), j.finished.load()};
}

}  // namespace vt::state
