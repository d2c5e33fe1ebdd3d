#pragma once

#include <optional>

#include "async/cancellation_token.hpp"
#include "async/mpsc.hpp"
#include "async/task.hpp"
#include "core/events/agent_event.hpp"

namespace nyx::agent {

// The sending side of a run's bounded event channel.
using RunEventSender = async::mpsc::Sender<events::AgentEvent>;

// Sends `event` when the run has a channel, waiting while the channel is
// full; a channel whose receiver is gone is ignored. The wait also ends when
// `cancel` fires (the event is then dropped), so a consumer that stopped
// reading cannot hold a cancelled run.
async::Awaitable<void> send_run_event(std::optional<RunEventSender> tx, events::AgentEvent event,
                                      async::CancellationToken cancel);

}  // namespace nyx::agent
