#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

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

  // What a waiting request gets instead of its answer.
  struct Failure {
    std::string message;
  };
  using Outcome = std::variant<JsonRpcResponse, Failure>;

  struct Ticket {
    std::uint64_t id;
    std::uint64_t serial;  // tells apart registrations of a reused id
    async::oneshot::Receiver<Outcome> rx;
    std::optional<Clock::time_point> deadline;
  };

  // Requests time out after `timeout_secs`; one too far to represent never does.
  static std::shared_ptr<PendingRequests> create(async::Executor ex, std::uint64_t timeout_secs);

  // Registers `id`; an earlier registration of the same id is dropped. Once
  // closed, the ticket fails at once with the closing message.
  Ticket add(std::uint64_t id);
  // Hands `response` to the request of `id`; false when none waits.
  bool answer(std::uint64_t id, JsonRpcResponse response);
  // Fails the request of `id` with `message`; false when none waits.
  bool fail(std::uint64_t id, std::string message);
  // Fails every request waiting now with `message`.
  void fail_waiting(std::string message);
  // Fails every waiting request, and every later one, with `message`.
  void close(std::string message);
  // Drops the registration of `ticket` (not a later one of the same id).
  void forget(const Ticket& ticket);
  // The deadline of a request registered now.
  std::optional<Clock::time_point> deadline_from_now() const;
  // "MCP request timed out after {timeout_secs}s".
  std::string timed_out_message() const;
  // The answer for `ticket`, or a failure: its Failure's message, "MCP
  // request timed out after {timeout_secs}s" past its deadline, "Response
  // channel closed" when the registration was dropped first. The
  // registration is gone afterwards.
  static boost::asio::awaitable<JsonRpcResponse> wait(std::shared_ptr<PendingRequests> self, Ticket ticket);

 private:
  struct Slot {
    async::oneshot::Sender<Outcome> tx;
    std::optional<Clock::time_point> deadline;
    std::uint64_t serial;
  };

  PendingRequests(async::Executor ex, std::uint64_t timeout_secs);
  // With `mu_` held and no wait outstanding.
  void arm(Clock::time_point at);
  void on_timer();
  bool settle(std::uint64_t id, Outcome outcome);

  std::uint64_t timeout_secs_;
  std::optional<Clock::duration> timeout_;
  std::mutex mu_;
  std::map<std::uint64_t, Slot> slots_;
  std::optional<std::string> closed_;
  boost::asio::steady_timer timer_;
  bool armed_ = false;
  std::uint64_t next_serial_ = 0;
};

}  // namespace nyx::mcp
