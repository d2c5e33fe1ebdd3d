#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "async/broadcast.hpp"
#include "async/clock.hpp"
#include "async/rwlock.hpp"
#include "core/events/agent_event.hpp"
#include "core/permissions/confirmation_provider.hpp"

namespace nyx::hitl {

// The session's table of tool calls waiting for the user, announced on the
// session's event broadcast. A request is answered at most once: by confirm,
// by check_timeouts once its time-out has passed, or by cancel_all. A
// request whose waiter has gone counts as answered: it is dropped, and a
// confirm of it finds nothing; withdraw takes it out of the table.
class ConfirmationManager final : public permissions::ConfirmationProvider {
 public:
  ConfirmationManager(permissions::ConfirmationPolicy policy,
                      async::broadcast::Sender<events::AgentEvent> events,
                      std::shared_ptr<async::Clock> clock = async::Clock::real());

  boost::asio::awaitable<bool> requires_confirmation(std::string tool_name) override;
  // A second request for an id whose first is still waited for is refused:
  // its channel is closed at once and the first one stands.
  boost::asio::awaitable<async::oneshot::Receiver<permissions::ConfirmationResponse>> request_confirmation(
      std::string tool_id, std::string tool_name, json::Value arguments) override;
  boost::asio::awaitable<bool> confirm(std::string tool_id, bool approved,
                                       std::optional<std::string> reason) override;
  boost::asio::awaitable<permissions::ConfirmationPolicy> policy() override;
  // Waiting requests keep their time-out; the new action applies to them.
  boost::asio::awaitable<void> set_policy(permissions::ConfirmationPolicy policy) override;
  // A request expires once its age is strictly greater than its time-out.
  boost::asio::awaitable<std::size_t> check_timeouts() override;
  boost::asio::awaitable<std::size_t> cancel_all() override;
  boost::asio::awaitable<bool> withdraw(std::string tool_id) override;
  boost::asio::awaitable<std::vector<permissions::PendingConfirmationInfo>> pending_confirmations() override;

 private:
  struct Pending {
    std::string tool_name;
    json::Value arguments;
    async::Clock::TimePoint requested;
    std::uint64_t timeout_ms = 0;
    async::oneshot::Sender<permissions::ConfirmationResponse> answer;
  };
  struct Table {
    async::RwLock lock;
    std::unordered_map<std::string, Pending> entries;
  };
  struct PolicyCell {
    async::RwLock lock;
    permissions::ConfirmationPolicy value;
  };

  void publish(events::AgentEvent event) const;

  std::shared_ptr<Table> table_ = std::make_shared<Table>();
  async::broadcast::Sender<events::AgentEvent> events_;
  std::shared_ptr<PolicyCell> policy_ = std::make_shared<PolicyCell>();
  std::shared_ptr<async::Clock> clock_;
};

}  // namespace nyx::hitl
