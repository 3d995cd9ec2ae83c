#pragma once
// Work split over the processors this process may use, for the layout commands' large runs:
// contiguous blocks, so that results kept per block come back in order.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cpu.h"

namespace vt::layout::detail {

// Runs fn(begin, end, block) over [0, count) in `blocks` contiguous blocks, block b on a thread
// of its own (the first on the calling thread, see run_parts).
template <class Fn>
void for_blocks(std::size_t count, std::size_t blocks, Fn&& fn) {
  blocks = std::max<std::size_t>(1, std::min(blocks, count));
  if (blocks == 1) {
    fn(std::size_t{0}, count, std::size_t{0});
    return;
  }
  run_parts(blocks, [&](std::size_t b) { fn(count * b / blocks, count * (b + 1) / blocks, b); });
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

// Texts of pieces 0..count-1 written by `workers` threads and handed to `consume(text)` in
// order on the calling thread, at most `window` of them held at a time: for a long answer
// written by several threads and sent as it goes. `produce(text, k)` appends piece k to an
// empty text. A worker's exception stops the rest and is rethrown here.
template <class Produce, class Consume>
void ordered_texts(std::size_t count, std::size_t workers, std::size_t window, Produce produce,
                   Consume consume) {
  window = std::max<std::size_t>(window, 1);
  std::vector<std::string> slots(window);
  std::vector<char> ready(window, 0);
  std::mutex m;
  std::condition_variable filled, freed;
  std::size_t claimed = 0, consumed = 0;
  bool stop = false;
  std::exception_ptr failed;
  auto work = [&] {
    try {
      for (;;) {
        std::size_t k;
        std::string text;
        {
          std::unique_lock<std::mutex> lock(m);
          if (stop || claimed >= count) return;
          k = claimed++;
          // Piece k goes where piece k - window was, once that has been handed on.
          freed.wait(lock, [&] { return stop || k < consumed + window; });
          if (stop) return;
          text.swap(slots[k % window]);
        }
        text.clear();
        produce(text, k);
        std::lock_guard<std::mutex> lock(m);
        slots[k % window].swap(text);
        ready[k % window] = 1;
        filled.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(m);
      if (!failed) failed = std::current_exception();
      stop = true;
      filled.notify_all();
      freed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < std::max<std::size_t>(workers, 1); ++w) threads.emplace_back(work);
  std::string text;
  for (std::size_t k = 0; k < count; ++k) {
    {
      std::unique_lock<std::mutex> lock(m);
      filled.wait(lock, [&] { return stop || ready[k % window] != 0; });
      if (stop) break;
      text.swap(slots[k % window]);
    }
    try {
      consume(text);
    } catch (...) {
      std::lock_guard<std::mutex> lock(m);
      if (!failed) failed = std::current_exception();
      stop = true;
      freed.notify_all();
      break;
    }
    std::lock_guard<std::mutex> lock(m);
    slots[k % window].swap(text);  // its room serves piece k + window
    ready[k % window] = 0;
    consumed = k + 1;
    freed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  if (failed) std::rethrow_exception(failed);
}

}  // namespace vt::layout::detail
