/*
 * Makes a permit pool of at least one, since with zero permits no run could start.
 */
#include "core/delegation/task/parallel_width.hpp"

#include <algorithm>

#include "async/semaphore.hpp"

namespace nyx::tools::task {

ParallelWidth ParallelWidth::of(std::size_t limit) {
  limit = std::max<std::size_t>(limit, 1);
  return ParallelWidth{limit, std::make_shared<async::Semaphore>(limit)};
}

}  // namespace nyx::tools::task
