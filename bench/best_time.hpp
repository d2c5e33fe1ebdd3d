#pragma once

#include <algorithm>
#include <chrono>

namespace nyx::bench {

// The fastest of `runs` timed calls, in seconds: the least disturbed figure.
template <class F>
double best_seconds(int runs, F&& run) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

template <class F>
double best_ms(int runs, F&& run) {
  return best_seconds(runs, run) * 1e3;
}

}  // namespace nyx::bench
