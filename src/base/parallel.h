// Work spread over the machine's cores.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace kelvanor {

// How many threads share a piece of work of `count` items: every core, at most one a item.
inline std::size_t worker_count(std::size_t count) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min(cores, count));
}

// Calls work(i) for every i below `count`, on all cores, each index once, taken in
// rising order; returns when all calls have returned. Once `stop` is set, no new index
// is taken.
inline void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                           const std::atomic<bool>* stop = nullptr) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      if (stop && *stop) return;
      work(i);
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < worker_count(count); ++t) helpers.emplace_back(drain);
  drain();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace kelvanor
