/*
 * Answers every confirmation question at once and holds no state between calls. The approval is
 * already in the channel when the receiver is handed out, so waiting on it needs no other party.
 */
#include "core/hitl/auto_approve_confirmation.hpp"

namespace nyx::hitl {

using permissions::ConfirmationResponse;

boost::asio::awaitable<bool> AutoApproveConfirmation::requires_confirmation(std::string) { co_return false; }

boost::asio::awaitable<async::oneshot::Receiver<ConfirmationResponse>>
AutoApproveConfirmation::request_confirmation(std::string, std::string, json::Value) {
  auto channel = async::oneshot::channel<ConfirmationResponse>();
  channel.first.send(ConfirmationResponse{true, std::nullopt});
  // The receiver is a member of the pair, so it is moved out explicitly.
  co_return std::move(channel.second);
}

// Requests are not recorded, so there is never a pending one to match.
boost::asio::awaitable<bool> AutoApproveConfirmation::confirm(std::string, bool, std::optional<std::string>) {
  co_return false;
}

boost::asio::awaitable<permissions::ConfirmationPolicy> AutoApproveConfirmation::policy() {
  co_return permissions::ConfirmationPolicy{};
}

// The given policy is dropped, and policy() goes on returning the default one.
boost::asio::awaitable<void> AutoApproveConfirmation::set_policy(permissions::ConfirmationPolicy) {
  co_return;
}

boost::asio::awaitable<std::size_t> AutoApproveConfirmation::check_timeouts() { co_return 0; }

boost::asio::awaitable<std::size_t> AutoApproveConfirmation::cancel_all() { co_return 0; }

// Nothing is kept: there is nothing to take back.
boost::asio::awaitable<bool> AutoApproveConfirmation::withdraw(std::string) { co_return false; }

}  // namespace nyx::hitl
