#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "base/json/value.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/permissions/confirmation_provider.hpp"

namespace nyx::tool_confirmation {

// The user's answer to one call: approved, or the text the model reads.
struct ConfirmationOutcome {
  bool approved = false;
  std::string rejection;  // empty when approved
};

// Places the confirmation request with the provider, announces it on the run's
// events, and waits for the answer or `timeout_ms` on `clock`; a time-out
// settles the provider's expired requests and follows `timeout_action`. A
// closed answer channel is a rejection. Never fails.
async::Awaitable<ConfirmationOutcome> resolve_tool_confirmation(
    std::shared_ptr<permissions::ConfirmationProvider> provider,
    std::optional<events::AgentEventSender> event_tx, std::string call_id, std::string tool_name,
    json::Value arguments, std::uint64_t timeout_ms, permissions::TimeoutAction timeout_action,
    std::shared_ptr<async::Clock> clock);

}  // namespace nyx::tool_confirmation
