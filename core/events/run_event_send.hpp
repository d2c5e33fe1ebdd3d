#pragma once

#include <optional>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/events/agent_event_sender.hpp"

namespace nyx::events {

// Sends `event` when the run has a channel, waiting while the channel is
// full; a channel whose receiver is gone is ignored. The wait also ends when
// `cancel` fires (the event is then dropped), so a consumer that stopped
// reading cannot hold a cancelled run.
async::Awaitable<void> send_run_event(std::optional<AgentEventSender> tx, AgentEvent event,
                                      async::CancellationToken cancel);

// As above, for events the run must deliver whatever its token says (the
// turn's own start, deltas and end).
async::Awaitable<void> send_run_event(std::optional<AgentEventSender> tx, AgentEvent event);

}  // namespace nyx::events
