#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/system/usable_cores.hpp"

namespace nyx::workspace {

// Threads for one search: every core, within reason.
inline std::size_t search_threads() { return std::clamp<std::size_t>(system::usable_cores(), 1, 16); }

// Calls body(index, worker) for every index in [0, n), spread over up to
// `threads` threads (the caller's among them; worker is 0..threads-1), and
// returns when all calls have returned. Small loops stay on the caller's
// thread. The first exception a call throws is rethrown here.
template <class F>
void parallel_for(std::size_t n, std::size_t threads, std::size_t min_per_thread, F&& body) {
  threads = std::min(threads, min_per_thread == 0 ? n : (n + min_per_thread - 1) / min_per_thread);
  if (threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) body(i, std::size_t{0});
    return;
  }
  std::atomic<std::size_t> next{0};
  std::exception_ptr error;
  std::mutex error_mu;
  const auto work = [&](std::size_t worker) {
    try {
      for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) body(i, worker);
    } catch (...) {
      std::lock_guard lock(error_mu);
      if (!error) error = std::current_exception();
      next.store(n);
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (std::size_t w = 1; w < threads; ++w) pool.emplace_back(work, w);
  work(0);
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace nyx::workspace
