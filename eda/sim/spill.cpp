// Transient traces beyond the memory budget, kept in an unnamed temporary file.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "eda/sim/sim.h"

namespace vt::sim {

// Moves full blocks of samples from memory to a file and reads them back. write_block appends one
// block of all traces, laid end to end, and empties their vectors; read_block finds a single
// trace's part by offset. Readers take the spilled blocks first, then the samples still in memory.
Result<std::shared_ptr<TraceSpill>> TraceSpill::open(const std::string& dir, std::size_t traces,
                                                     std::size_t block) {
  const int fd = files::open_unnamed(dir, "traces");
  if (fd < 0) return Err(ErrKind::spill_not_created, {std::strerror(errno)});
  return std::shared_ptr<TraceSpill>(new TraceSpill(fd, traces, block));
}

TraceSpill::~TraceSpill() { ::close(fd_); }

// Offsets match read_block only if `traces` holds traces_ entries of exactly block_ samples each.
Status TraceSpill::write_block(std::vector<Trace>& traces) {
  off_t at = static_cast<off_t>(blocks_ * traces_ * block_ * sizeof(double));
  for (Trace& t : traces) {
    const char* p = reinterpret_cast<const char*>(t.re.data());
    std::size_t left = t.re.size() * sizeof(double);
    while (left > 0) {
      const ssize_t n = ::pwrite(fd_, p, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Err(ErrKind::spill_failed, {});
      p += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    t.re.clear();  // keeps its room for the next block
  }
  // Counted only once every trace is written, so a failed block stays outside blocks().
  ++blocks_;
  return ok_status();
}

Status TraceSpill::read_block(std::size_t trace, std::size_t c, std::vector<double>& out) const {
  out.resize(block_);
  // With 3 traces and blocks of 4, trace 1 of block 2 starts at (2*3+1)*4*8 = byte 224.
  off_t at = static_cast<off_t>((c * traces_ + trace) * block_ * sizeof(double));
  char* p = reinterpret_cast<char*>(out.data());
  std::size_t left = block_ * sizeof(double);
  while (left > 0) {
    const ssize_t n = ::pread(fd_, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file; without this check the loop would never finish.
    if (n <= 0) return Err(ErrKind::spill_failed, {});
    p += n;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return ok_status();
}

const TraceSpill* result_spill(const SimOutput& out, std::size_t i) {
  return i < out.spills.size() ? out.spills[i].get() : nullptr;
}

// Two spilled blocks of 4 plus 3 samples in memory give 11.
std::size_t trace_points(const TraceSpill* spill, const Trace& trace) {
  return (spill ? spill->blocks() * spill->block() : 0) + trace.re.size();
}

Status for_each_trace_block(const TraceSpill* spill, const Trace& trace, std::size_t k,
                            const std::function<void(const std::vector<double>&)>& visit) {
  if (spill) {
    // Reused for each block, so `visit` must copy what it keeps.
    std::vector<double> block;
    for (std::size_t c = 0; c < spill->blocks(); ++c) {
      VT_CHECK(spill->read_block(k, c, block));
      visit(block);
    }
  }
  if (!trace.re.empty()) visit(trace.re);
  return ok_status();
}

}  // namespace vt::sim
