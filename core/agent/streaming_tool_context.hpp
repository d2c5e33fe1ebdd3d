#pragma once

#include <optional>
#include <string>

#include "core/agent/agent_event_sender.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::agent {

// A copy of `context` whose tool stream goes, in order, to the run's events
// as tool_output_delta of this call. Without an event channel the copy keeps
// the stream sender it had. The forwarder owns its end of the stream and
// ends when the last copy of the context holding a sender is gone.
tools::ToolContext streaming_tool_context(tools::ToolContext context,
                                          std::optional<AgentEventSender> event_tx, std::string tool_call_id,
                                          std::string tool_name);

}  // namespace nyx::agent
