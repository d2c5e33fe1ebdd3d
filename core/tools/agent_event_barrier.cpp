/*
 * Builds flushing from two channels: each request queued on the first is the sending half of a
 * one-shot channel, on whose other half flush_impl waits.
 */
#include "core/tools/agent_event_barrier.hpp"

namespace nyx::tools {

std::pair<AgentEventBarrier, AgentEventBarrierReceiver> AgentEventBarrier::channel(std::size_t capacity) {
  auto [tx, rx] = async::mpsc::channel<AgentEventBarrierAck>(capacity);
  return {AgentEventBarrier(std::move(tx)), AgentEventBarrierReceiver(std::move(rx))};
}

// Takes its own sender, so the coroutine does not depend on the barrier's lifetime.
boost::asio::awaitable<void> AgentEventBarrier::flush_impl(async::mpsc::Sender<AgentEventBarrierAck> tx) {
  auto ack = async::oneshot::channel<std::monostate>();
  auto answer = std::move(ack.second);
  auto sent = co_await tx.send(std::move(ack.first));
  if (!sent) co_return;  // the forwarder is gone
  co_await answer.recv();
}

}  // namespace nyx::tools
