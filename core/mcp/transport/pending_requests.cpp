#include "core/mcp/transport/pending_requests.hpp"

#include <fmt/format.h>
#include <vector>

#include "base/error.hpp"
#include "core/mcp/transport/transport.hpp"

namespace nyx::mcp {

PendingRequests::PendingRequests(async::Executor ex, std::uint64_t timeout_secs)
    : timeout_secs_(timeout_secs), timer_(std::move(ex)) {
  if (auto d = request_deadline(timeout_secs)) timeout_ = *d;
}

std::shared_ptr<PendingRequests> PendingRequests::create(async::Executor ex, std::uint64_t timeout_secs) {
  return std::shared_ptr<PendingRequests>(new PendingRequests(std::move(ex), timeout_secs));
}

PendingRequests::Ticket PendingRequests::add(std::uint64_t id) {
  auto [tx, rx] = async::oneshot::channel<JsonRpcResponse>();
  std::optional<Clock::time_point> deadline;
  if (timeout_) deadline = Clock::now() + *timeout_;
  std::optional<Slot> replaced;  // dropped after the lock is let go
  std::lock_guard lock(mu_);
  const std::uint64_t serial = next_serial_++;
  auto [it, fresh] = slots_.try_emplace(id, Slot{std::move(tx), deadline, serial});
  if (!fresh) {
    replaced.emplace(std::move(it->second));
    it->second = Slot{std::move(tx), deadline, serial};
  }
  if (deadline && !armed_) arm(*deadline);
  return {id, serial, std::move(rx), deadline};
}

bool PendingRequests::answer(std::uint64_t id, JsonRpcResponse response) {
  std::optional<async::oneshot::Sender<JsonRpcResponse>> tx;
  {
    std::lock_guard lock(mu_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return false;
    tx.emplace(std::move(it->second.tx));
    slots_.erase(it);
  }
  return tx->send(std::move(response));
}

void PendingRequests::forget(const Ticket& ticket) {
  std::optional<Slot> dropped;
  std::lock_guard lock(mu_);
  auto it = slots_.find(ticket.id);
  if (it == slots_.end() || it->second.serial != ticket.serial) return;
  dropped.emplace(std::move(it->second));
  slots_.erase(it);
}

void PendingRequests::arm(Clock::time_point at) {
  armed_ = true;
  timer_.expires_at(at);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code&) {
    if (auto self = weak.lock()) self->on_timer();
  });
}

// Drops every registration past its deadline (its waiter then reports the
// time-out) and waits again for the oldest one left.
void PendingRequests::on_timer() {
  std::vector<Slot> expired;
  std::lock_guard lock(mu_);
  armed_ = false;
  const auto now = Clock::now();
  std::optional<Clock::time_point> next;
  for (auto it = slots_.begin(); it != slots_.end();) {
    const auto& deadline = it->second.deadline;
    if (deadline && *deadline <= now) {
      expired.push_back(std::move(it->second));
      it = slots_.erase(it);
      continue;
    }
    if (deadline && (!next || *deadline < *next)) next = deadline;
    ++it;
  }
  if (next) arm(*next);
}

boost::asio::awaitable<JsonRpcResponse> PendingRequests::wait(std::shared_ptr<PendingRequests> self,
                                                              Ticket ticket) {
  std::optional<JsonRpcResponse> answer;
  try {
    answer = co_await ticket.rx.recv();
  } catch (...) {
    self->forget(ticket);
    throw;
  }
  if (answer) co_return std::move(*answer);
  self->forget(ticket);
  if (ticket.deadline && Clock::now() >= *ticket.deadline)
    throw nyx::Error(fmt::format("MCP request timed out after {}s", self->timeout_secs_));
  throw nyx::Error("Response channel closed");
}

}  // namespace nyx::mcp
