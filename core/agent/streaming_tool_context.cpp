#include "core/agent/streaming_tool_context.hpp"

#include <utility>

#include "async/mpsc.hpp"
#include "async/select.hpp"
#include "base/ids/uuid.hpp"
#include "core/events/run_event_send.hpp"

namespace nyx::agent {

namespace {

constexpr std::size_t kToolStreamCapacity = 64;

// Forwards until the end mark `finish` sends, or until every sender is gone.
async::Awaitable<void> forward_tool_stream(async::mpsc::Receiver<tools::ToolStreamEvent> stream,
                                           events::AgentEventSender event_tx, std::string tool_call_id,
                                           std::string tool_name, std::string end_mark) {
  while (auto event = co_await stream.recv()) {
    if (event->delta == end_mark) co_return;
    auto send = events::send_run_event(event_tx, events::AgentEvent(events::ToolOutputDelta{
                                                     tool_call_id, tool_name, std::move(event->delta)}));
    co_await std::move(send);
  }
}

}  // namespace

struct ToolStreamForwarding::Forwarder {
  async::mpsc::Sender<tools::ToolStreamEvent> tx;
  // A text no tool sends: the channel is shared with the tool's own sends, so
  // the end travels behind everything the tool sent before it returned.
  std::string end_mark;
  async::JoinHandle<void> task;
};

ToolStreamForwarding streaming_tool_context(const async::Executor& caller_strand, tools::ToolContext context,
                                            std::optional<events::AgentEventSender> event_tx,
                                            std::string tool_call_id, std::string tool_name) {
  if (!event_tx) return {std::move(context), nullptr};
  auto [tx, rx] = async::mpsc::channel<tools::ToolStreamEvent>(kToolStreamCapacity);
  context.stream_tx = tx;
  std::string end_mark =
      "\x1f"
      "end of tool stream " +
      ids::uuid_v4();
  auto task = async::spawn(caller_strand,
                           forward_tool_stream(std::move(rx), std::move(*event_tx), std::move(tool_call_id),
                                               std::move(tool_name), end_mark));
  auto forwarder = std::make_shared<ToolStreamForwarding::Forwarder>(
      ToolStreamForwarding::Forwarder{std::move(tx), std::move(end_mark), std::move(task)});
  return {std::move(context), std::move(forwarder)};
}

namespace {

// Owns the forwarding it finishes: nothing here reaches back into the
// ToolStreamForwarding it came from.
async::Awaitable<void> finish_forwarding(std::shared_ptr<ToolStreamForwarding::Forwarder> f,
                                         async::CancellationToken cancel) {
  if (!f) co_return;
  // Nearly always room for the mark: only a full channel is worth a race.
  auto tried = f->tx.try_send(tools::ToolStreamEvent{f->end_mark});
  bool sent = tried.status != async::mpsc::SendStatus::Full;
  if (!sent && !cancel.is_cancelled()) {
    auto mark = f->tx.send(std::move(*tried.value));
    sent = (co_await async::select_biased(cancel, std::move(mark))).index() == 1;
  }
  f->tx.reset();
  if (sent) {
    auto ended = f->task.finished();
    auto done = co_await async::select_biased(cancel, std::move(ended));
    if (done.index() == 1) co_return;
  }
  // Cancelled: what is still queued is dropped, but the forwarder holds the
  // run's channel, so it is stopped and waited for, never left to wind down
  // after the run has returned.
  auto stopped = f->task.abort();
  co_await std::move(stopped);
}

}  // namespace

async::Awaitable<void> ToolStreamForwarding::finish(async::CancellationToken cancel) {
  // Taken now, not when the awaitable first runs, so this object may go
  // before the forwarding does.
  return finish_forwarding(std::exchange(forwarder, nullptr), std::move(cancel));
}

}  // namespace nyx::agent
