#include "core/agent/streaming_tool_context.hpp"

#include <utility>

#include "async/mpsc.hpp"
#include "async/task.hpp"
#include "core/agent/run_event_send.hpp"

namespace nyx::agent {
namespace {

constexpr std::size_t kToolStreamCapacity = 64;

async::Awaitable<void> forward_tool_stream(async::mpsc::Receiver<tools::ToolStreamEvent> stream,
                                           AgentEventSender event_tx, std::string tool_call_id,
                                           std::string tool_name) {
  while (auto event = co_await stream.recv()) {
    auto send = send_run_event(event_tx, events::AgentEvent(events::ToolOutputDelta{
                                             tool_call_id, tool_name, std::move(event->delta)}));
    co_await std::move(send);
  }
}

}  // namespace

tools::ToolContext streaming_tool_context(tools::ToolContext context,
                                          std::optional<AgentEventSender> event_tx, std::string tool_call_id,
                                          std::string tool_name) {
  if (!event_tx) return context;
  auto [tx, rx] = async::mpsc::channel<tools::ToolStreamEvent>(kToolStreamCapacity);
  context.stream_tx = std::move(tx);
  async::spawn_detached(forward_tool_stream(std::move(rx), std::move(*event_tx), std::move(tool_call_id),
                                            std::move(tool_name)));
  return context;
}

}  // namespace nyx::agent
