#pragma once

#include "async/task.hpp"

namespace nyx::browser {

// Something whose resources are given back by an asynchronous shutdown.
class Shutdownable {
 public:
  virtual ~Shutdownable() = default;
  virtual async::Awaitable<void> shutdown() = 0;
};

}  // namespace nyx::browser
