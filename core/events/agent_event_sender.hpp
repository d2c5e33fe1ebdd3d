#pragma once

#include "async/mpsc.hpp"
#include "core/events/agent_event.hpp"

namespace nyx::events {

// The sending end of a run's bounded event channel. Every send is awaited (a
// slow reader slows the run down); a send that fails because the reader is
// gone is ignored.
using AgentEventSender = async::mpsc::Sender<AgentEvent>;

}  // namespace nyx::events
