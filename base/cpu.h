#pragma once
// The number of processors this process may run on, and work cut in parts run on them.

#include <atomic>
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

// Calls part(0) … part(parts - 1) on up to `workers` threads (as run_parts), each thread taking
// the next part not yet taken: with a few parts a thread, parts that take unequal times keep every
// thread busy to the end.
template <typename Part>
void run_claimed(std::size_t parts, std::size_t workers, Part&& part) {
  std::atomic<std::size_t> next{0};
  const std::size_t threads = parts < workers ? parts : (workers > 0 ? workers : 1);
  run_parts(threads, [&](std::size_t) {
    for (std::size_t k = next.fetch_add(1); k < parts; k = next.fetch_add(1)) part(k);
  });
}

}  // namespace vt
