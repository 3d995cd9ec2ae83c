#pragma once
// Work split over the processors this process may use, for the layout commands' large runs:
// contiguous blocks, so that results kept per block come back in order.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace vt::layout::detail {

// Runs fn(begin, end, block) over [0, count) in `blocks` contiguous blocks, block b on a thread
// of its own (the first on the calling thread). A worker's exception (out of memory) is rethrown
// here once every worker has stopped.
template <class Fn>
void for_blocks(std::size_t count, std::size_t blocks, Fn&& fn) {
  blocks = std::max<std::size_t>(1, std::min(blocks, count));
  if (blocks == 1) {
    fn(std::size_t{0}, count, std::size_t{0});
    return;
  }
  std::vector<std::exception_ptr> failed(blocks);
  std::vector<std::thread> threads;
  threads.reserve(blocks - 1);
  auto run = [&](std::size_t b) {
    try {
      fn(count * b / blocks, count * (b + 1) / blocks, b);
    } catch (...) {
      failed[b] = std::current_exception();
    }
  };
  for (std::size_t b = 1; b < blocks; ++b) threads.emplace_back(run, b);
  run(0);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

// Sorts by `less` on up to `workers` threads: blocks sorted apart, then merged pairwise.
template <class T, class Less>
void parallel_sort(std::vector<T>& items, std::size_t workers, Less less) {
  const std::size_t n = items.size();
  std::size_t blocks = std::max<std::size_t>(1, std::min(workers, n / 4096));
  if (blocks == 1) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<std::size_t> edge(blocks + 1);
  for (std::size_t b = 0; b <= blocks; ++b) edge[b] = n * b / blocks;
  for_blocks(blocks, blocks, [&](std::size_t b0, std::size_t b1, std::size_t) {
    for (std::size_t b = b0; b < b1; ++b) {
      std::sort(items.begin() + edge[b], items.begin() + edge[b + 1], less);
    }
  });
  while (edge.size() > 2) {
    const std::size_t pairs = (edge.size() - 1) / 2;
    for_blocks(pairs, pairs, [&](std::size_t p0, std::size_t p1, std::size_t) {
      for (std::size_t p = p0; p < p1; ++p) {
        std::inplace_merge(items.begin() + edge[2 * p], items.begin() + edge[2 * p + 1],
                           items.begin() + edge[2 * p + 2], less);
      }
    });
    std::vector<std::size_t> merged;
    for (std::size_t k = 0; k < edge.size(); k += 2) merged.push_back(edge[k]);
    if (merged.back() != n) merged.push_back(n);
    edge = std::move(merged);
  }
}

}  // namespace vt::layout::detail
