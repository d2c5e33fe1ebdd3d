#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "async/mpsc.hpp"
#include "async/oneshot.hpp"

namespace nyx::tools {

// The answer to one flush request: sent once every event that reached the
// run's event channel before the request was taken has been passed on.
using AgentEventBarrierAck = async::oneshot::Sender<std::monostate>;

inline constexpr std::size_t kAgentEventBarrierCapacity = 32;

class AgentEventBarrierReceiver;

// Lets a tool wait until the events it sent on the run's event channel have
// been forwarded, so they reach the run's stream before the tool's result.
// Copies share one channel, which closes when the last copy goes.
class AgentEventBarrier {
 public:
  // The pair a run makes beside its event channel; its forwarder owns the receiver.
  static std::pair<AgentEventBarrier, AgentEventBarrierReceiver> channel(
      std::size_t capacity = kAgentEventBarrierCapacity);

  // Waits for room among the pending requests, then for the answer. Returns
  // at once when the receiver is gone, and when the request is dropped
  // unanswered; never fails.
  boost::asio::awaitable<void> flush() const { return flush_impl(tx_); }

 private:
  explicit AgentEventBarrier(async::mpsc::Sender<AgentEventBarrierAck> tx) : tx_(std::move(tx)) {}
  static boost::asio::awaitable<void> flush_impl(async::mpsc::Sender<AgentEventBarrierAck> tx);

  async::mpsc::Sender<AgentEventBarrierAck> tx_;
};

class AgentEventBarrierReceiver {
 public:
  // The next request's answer handle; nothing once every barrier is gone and
  // no request is left.
  boost::asio::awaitable<std::optional<AgentEventBarrierAck>> recv() { return rx_.recv(); }
  // The same when it would not wait: Received, Closed (recv() would give
  // nothing) or Empty.
  async::mpsc::TryRecvResult<AgentEventBarrierAck> try_recv() { return rx_.try_recv(); }
  // For waiting on this beside other sources (async::until_any_ready).
  auto ready_source() const { return rx_.ready_source(); }
  // Refuses further barriers; those still queued are dropped unanswered.
  void close() { rx_.close(); }

 private:
  friend class AgentEventBarrier;
  explicit AgentEventBarrierReceiver(async::mpsc::Receiver<AgentEventBarrierAck> rx) : rx_(std::move(rx)) {}

  async::mpsc::Receiver<AgentEventBarrierAck> rx_;
};

}  // namespace nyx::tools
