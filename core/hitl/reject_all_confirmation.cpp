/*
 * Denies every confirmation request at the moment it is made and keeps no state between calls. The
 * denial is already in the channel when the receiver is returned, so the caller need not wait for
 * a user, and confirm, check_timeouts and cancel_all have nothing to act on.
 */
#include "core/hitl/reject_all_confirmation.hpp"

namespace nyx::hitl {

using permissions::ConfirmationResponse;

// True for any tool, so callers go on to request_confirmation and get the denial there.
boost::asio::awaitable<bool> RejectAllConfirmation::requires_confirmation(std::string) { co_return true; }

boost::asio::awaitable<async::oneshot::Receiver<ConfirmationResponse>>
RejectAllConfirmation::request_confirmation(std::string, std::string, json::Value) {
  auto channel = async::oneshot::channel<ConfirmationResponse>();
  channel.first.send(ConfirmationResponse{false, "This agent denies every confirmation request"});
  co_return std::move(channel.second);
}

boost::asio::awaitable<bool> RejectAllConfirmation::confirm(std::string, bool, std::optional<std::string>) {
  co_return false;
}

boost::asio::awaitable<permissions::ConfirmationPolicy> RejectAllConfirmation::policy() {
  // A fixed value: set_policy discards what it is given.
  co_return permissions::ConfirmationPolicy::enabled_policy();
}

boost::asio::awaitable<void> RejectAllConfirmation::set_policy(permissions::ConfirmationPolicy) { co_return; }

boost::asio::awaitable<std::size_t> RejectAllConfirmation::check_timeouts() { co_return 0; }

boost::asio::awaitable<std::size_t> RejectAllConfirmation::cancel_all() { co_return 0; }

// Nothing is kept: there is nothing to take back.
boost::asio::awaitable<bool> RejectAllConfirmation::withdraw(std::string) { co_return false; }

}  // namespace nyx::hitl
