#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "core/mcp/transport/transport.hpp"

namespace nyx::mcp {

// Holds a transport's notification receiver until the first caller takes it;
// later callers get a receiver that has already ended.
class NotificationHandOff {
 public:
  void hold(NotificationReceiver rx) {
    std::lock_guard lock(mu_);
    rx_.emplace(std::move(rx));
  }

  NotificationReceiver take() {
    std::lock_guard lock(mu_);
    if (rx_) {
      auto rx = std::move(*rx_);
      rx_.reset();
      return rx;
    }
    auto [tx, rx] = async::mpsc::channel<McpNotification>(1);
    return std::move(rx);
  }

 private:
  std::mutex mu_;
  std::optional<NotificationReceiver> rx_;
};

}  // namespace nyx::mcp
