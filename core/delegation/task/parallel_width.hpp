#pragma once

#include <cstddef>
#include <memory>

namespace nyx::async {
class Semaphore;
}

namespace nyx::tools::task {

// How many delegated child runs may run at once, and the permits that hold
// them to it. Copies share the permits: every executor built with one width
// (a session's delegation tools however often they are made again, its
// workflow executors) draws from the same pool.
struct ParallelWidth {
  std::size_t limit = 1;
  std::shared_ptr<async::Semaphore> permits;

  // A new pool of `limit` permits (0 gives 1).
  static ParallelWidth of(std::size_t limit);
};

}  // namespace nyx::tools::task
