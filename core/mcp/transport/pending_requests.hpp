#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async/oneshot.hpp"
#include "async/task.hpp"
#include "core/mcp/protocol.hpp"

namespace nyx::mcp {

// The requests of one connection still waiting for their answer, by id, each
// with its deadline. One timer serves them all: a timer per request (armed,
// cancelled and reaped on every call) costs more than the exchange itself.
// Every request gets the same time-out, so the oldest deadline comes first.
class PendingRequests : public std::enable_shared_from_this<PendingRequests> {
 public:
  using Clock = std::chrono::steady_clock;

  struct Ticket {
    std::uint64_t id;
    std::uint64_t serial;  // tells apart registrations of a reused id
    async::oneshot::Receiver<JsonRpcResponse> rx;
    std::optional<Clock::time_point> deadline;
  };

  // Requests time out after `timeout_secs`; one too far to represent never does.
  static std::shared_ptr<PendingRequests> create(async::Executor ex, std::uint64_t timeout_secs);

  // Registers `id`; an earlier registration of the same id is dropped.
  Ticket add(std::uint64_t id);
  // Hands `response` to the request of `id`; false when none waits.
  bool answer(std::uint64_t id, JsonRpcResponse response);
  // Drops the registration of `ticket` (not a later one of the same id).
  void forget(const Ticket& ticket);
  // The answer for `ticket`, or a failure: "MCP request timed out after
  // {timeout_secs}s" past its deadline, "Response channel closed" when the
  // registration was dropped first. The registration is gone afterwards.
  static boost::asio::awaitable<JsonRpcResponse> wait(std::shared_ptr<PendingRequests> self, Ticket ticket);

 private:
  struct Slot {
    async::oneshot::Sender<JsonRpcResponse> tx;
    std::optional<Clock::time_point> deadline;
    std::uint64_t serial;
  };

  PendingRequests(async::Executor ex, std::uint64_t timeout_secs);
  // With `mu_` held and no wait outstanding.
  void arm(Clock::time_point at);
  void on_timer();

  std::uint64_t timeout_secs_;
  std::optional<Clock::duration> timeout_;
  std::mutex mu_;
  std::map<std::uint64_t, Slot> slots_;
  boost::asio::steady_timer timer_;
  bool armed_ = false;
  std::uint64_t next_serial_ = 0;
};

}  // namespace nyx::mcp
