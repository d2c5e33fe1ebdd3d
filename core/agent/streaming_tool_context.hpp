#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::agent {

// A call's tool stream on its way to the run's events as tool_output_delta.
struct ToolStreamForwarding {
  // The copy of the context the tool runs with.
  tools::ToolContext context;

  // Once the tool has returned: delivers what it streamed before returning,
  // so every delta comes before the call's end, then lets go of the run's
  // channel. What a copy of the context kept past the call streams later is
  // dropped. When `cancel` fires, what is still queued is dropped. Takes
  // the forwarding out of this object at the call.
  async::Awaitable<void> finish(async::CancellationToken cancel);

  struct Forwarder;
  std::shared_ptr<Forwarder> forwarder;  // none without an event channel
};

// Without an event channel the context keeps the stream sender it had. The
// forwarder runs on `caller_strand` (the calling task's own executor), which
// it shares with the call it forwards for.
ToolStreamForwarding streaming_tool_context(const async::Executor& caller_strand, tools::ToolContext context,
                                            std::optional<events::AgentEventSender> event_tx,
                                            std::string tool_call_id, std::string tool_name);

}  // namespace nyx::agent
