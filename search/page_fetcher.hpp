#pragma once

#include <chrono>
#include <string>

#include "async/task.hpp"

namespace nyx::search {

// Fetches one result page as text. Fails with SearchError.
class PageFetcher {
 public:
  virtual ~PageFetcher() = default;
  virtual async::Awaitable<std::string> fetch(std::string url, std::chrono::milliseconds timeout) = 0;
};

}  // namespace nyx::search
