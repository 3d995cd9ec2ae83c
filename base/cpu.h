#pragma once
// The number of processors this process may run on, and work cut in parts run on them.

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vt {

// Processors in the CPU affinity mask (sched_getaffinity), so that a run pinned by taskset or a
// container's cpuset starts no more workers than it can use; hardware_concurrency() when the mask
// cannot be read; at least 1.
unsigned usable_cpus();

// Calls part(0) … part(parts - 1) at once, part 0 on the calling thread and the others on threads
// of their own; a part whose thread cannot be started runs on the calling thread. Returns when all
// have ended; an exception a part threw (out of memory) is then rethrown here, the lowest part's.
template <typename Part>
void run_parts(std::size_t parts, Part&& part) {
  std::vector<std::exception_ptr> thrown(parts);
  auto guarded = [&](std::size_t k) {
    try {
      part(k);
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  if (parts > 1) threads.reserve(parts - 1);
  for (std::size_t k = 1; k < parts; ++k) {
    try {
      threads.emplace_back(guarded, k);
    } catch (const std::system_error&) {
      guarded(k);  // no thread to be had: run here
    }
  }
  if (parts > 0) guarded(0);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace vt
