#pragma once

#include <chrono>
#include <memory>

#include "async/task.hpp"
#include "browser/shutdownable.hpp"

namespace nyx::tools::builtin::web_search {

// Holds a call's browser until it is shut down: in the foreground for at
// most the grace, else (and when dropped while still holding) in a detached
// background task.
class BrowserPoolCleanup {
 public:
  BrowserPoolCleanup() = default;
  explicit BrowserPoolCleanup(std::shared_ptr<browser::Shutdownable> pool,
                              std::chrono::milliseconds grace = std::chrono::seconds(2))
      : pool_(std::move(pool)), grace_(grace) {}
  BrowserPoolCleanup(BrowserPoolCleanup&&) noexcept = default;
  BrowserPoolCleanup& operator=(BrowserPoolCleanup&&) = delete;
  BrowserPoolCleanup(const BrowserPoolCleanup&) = delete;
  ~BrowserPoolCleanup();

  bool holding() const { return pool_ != nullptr; }
  async::Awaitable<void> shutdown();

 private:
  std::shared_ptr<browser::Shutdownable> pool_;
  std::chrono::milliseconds grace_{2000};
};

}  // namespace nyx::tools::builtin::web_search
