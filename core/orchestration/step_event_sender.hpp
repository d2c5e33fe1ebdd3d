#pragma once

#include "async/broadcast.hpp"
#include "core/events/agent_event.hpp"

namespace nyx::orchestration {

// Where a step's child run forwards its events: the same kind of sender a
// tool's context carries, so the delegation tools can pass theirs on.
using StepEventSender = async::broadcast::Sender<events::AgentEvent>;

}  // namespace nyx::orchestration
