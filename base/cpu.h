#pragma once
// The number of processors this process may run on.

namespace vt {

// Processors in the CPU affinity mask (sched_getaffinity), so that a run pinned by taskset or a
// container's cpuset starts no more workers than it can use; hardware_concurrency() when the mask
// cannot be read; at least 1.
unsigned usable_cpus();

}  // namespace vt
