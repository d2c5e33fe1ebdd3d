#pragma once

#include "core/permissions/confirmation_provider.hpp"

namespace nyx::hitl {

// A provider that asks nobody: no tool requires confirmation, and a request
// placed anyway is approved before its caller starts waiting.
class AutoApproveConfirmation final : public permissions::ConfirmationProvider {
 public:
  boost::asio::awaitable<bool> requires_confirmation(std::string tool_name) override;
  boost::asio::awaitable<async::oneshot::Receiver<permissions::ConfirmationResponse>> request_confirmation(
      std::string tool_id, std::string tool_name, json::Value arguments) override;
  boost::asio::awaitable<bool> confirm(std::string tool_id, bool approved,
                                       std::optional<std::string> reason) override;
  boost::asio::awaitable<permissions::ConfirmationPolicy> policy() override;
  boost::asio::awaitable<void> set_policy(permissions::ConfirmationPolicy policy) override;
  boost::asio::awaitable<std::size_t> check_timeouts() override;
  boost::asio::awaitable<std::size_t> cancel_all() override;
  boost::asio::awaitable<bool> withdraw(std::string tool_id) override;
};

}  // namespace nyx::hitl
