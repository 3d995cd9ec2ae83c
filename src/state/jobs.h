#pragma once
// Long calls that report how far they are and can be stopped: the page names a call with a job
// id, reads its progress while it runs and asks it to stop.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vt::state {

struct JobState {
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> total{0};
  std::atomic<bool> cancel{false};
  std::atomic<bool> finished{false};
};

struct JobProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  bool cancelled = false;
  bool finished = false;
};

class Jobs {
 public:
  // Every progress step of every job, from the thread that made it (a front end that writes
  // progress out, such as `veltrane call`). Set before the first command; may be empty.
  std::function<void(std::string_view job, std::size_t done, std::size_t total)> sink;

  // Registers a job under `id` (an empty id gets a job nobody else can reach). A job of the same
  // id that is still listed is replaced.
  std::shared_ptr<JobState> start(const std::string& id);
  // Records a step and hands it to the sink.
  void step(std::string_view id, JobState& job, std::size_t done, std::size_t total);
  // Marks the job finished; its last progress stays readable until the next job of that id.
  void finish(JobState& job);
  // Asks the job to stop: false when no unfinished job has that id.
  bool cancel(const std::string& id);
  std::optional<JobProgress> progress(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<JobState>> jobs_;
};

}  // namespace vt::state
