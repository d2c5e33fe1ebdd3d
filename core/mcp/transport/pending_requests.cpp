/*
 * Pairs each request with its outcome through a one-shot channel: add keeps the sender in slots_
 * and gives the receiver away in a ticket, on which wait suspends. Whoever takes a slot out of the
 * map under mu_ alone decides its fate: settle sends an outcome, while on_timer just drops the
 * sender, which wait sees as an empty result. Sending and dropping happen after the lock is
 * released.
 */
#include "core/mcp/transport/pending_requests.hpp"

#include <fmt/format.h>
#include <vector>

#include "base/error.hpp"
#include "core/mcp/transport/transport.hpp"

namespace nyx::mcp {

PendingRequests::PendingRequests(async::Executor ex, std::uint64_t timeout_secs)
    : timeout_secs_(timeout_secs), timer_(std::move(ex)) {
  // Without a representable time-out timeout_ stays empty; requests then carry no deadline and
  // never arm the timer.
  if (auto d = request_deadline(timeout_secs)) timeout_ = *d;
}

std::shared_ptr<PendingRequests> PendingRequests::create(async::Executor ex, std::uint64_t timeout_secs) {
  return std::shared_ptr<PendingRequests>(new PendingRequests(std::move(ex), timeout_secs));
}

std::optional<PendingRequests::Clock::time_point> PendingRequests::deadline_from_now() const {
  if (!timeout_) return std::nullopt;
  return Clock::now() + *timeout_;
}

PendingRequests::Ticket PendingRequests::add(std::uint64_t id) {
  auto [tx, rx] = async::oneshot::channel<Outcome>();
  const auto deadline = deadline_from_now();
  std::optional<Slot> replaced;  // dropped after the lock is let go
  std::lock_guard lock(mu_);
  const std::uint64_t serial = next_serial_++;
  if (closed_) {
    // The failure is in the channel before the ticket is returned, so wait gets it without a slot
    // or timer.
    tx.send(Failure{*closed_});
    return {id, serial, std::move(rx), deadline};
  }
  auto [it, fresh] = slots_.try_emplace(id, Slot{std::move(tx), deadline, serial});
  if (!fresh) {
    replaced.emplace(std::move(it->second));
    it->second = Slot{std::move(tx), deadline, serial};
  }
  // A wait already out ends no later than about this deadline, as all time-outs are equal. With
  // 30s, a request at 0s arms for 30s; one at 5s is left to on_timer, which then arms for 35s.
  if (deadline && !armed_) arm(*deadline);
  return {id, serial, std::move(rx), deadline};
}

bool PendingRequests::settle(std::uint64_t id, Outcome outcome) {
  std::optional<async::oneshot::Sender<Outcome>> tx;
  {
    std::lock_guard lock(mu_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return false;
    tx.emplace(std::move(it->second.tx));
    slots_.erase(it);
  }
  return tx->send(std::move(outcome));
}

bool PendingRequests::answer(std::uint64_t id, JsonRpcResponse response) {
  return settle(id, std::move(response));
}

bool PendingRequests::fail(std::uint64_t id, std::string message) {
  return settle(id, Failure{std::move(message)});
}

void PendingRequests::fail_waiting(std::string message) {
  std::map<std::uint64_t, Slot> failed;
  {
    std::lock_guard lock(mu_);
    // Requests added after the swap land in the emptied map and are not failed here.
    failed.swap(slots_);
  }
  for (auto& [id, slot] : failed) slot.tx.send(Failure{message});
}

void PendingRequests::close(std::string message) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Set before the waiting ones are failed: an add in between sees closed_, and an earlier one
    // is already in slots_, so none is missed.
    closed_ = message;
  }
  fail_waiting(std::move(message));
}

void PendingRequests::forget(const Ticket& ticket) {
  std::optional<Slot> dropped;
  std::lock_guard lock(mu_);
  auto it = slots_.find(ticket.id);
  // If id 7 was registered as serial 0 and again as serial 1, forgetting the first ticket must
  // leave the second slot alone.
  if (it == slots_.end() || it->second.serial != ticket.serial) return;
  dropped.emplace(std::move(it->second));
  slots_.erase(it);
}

std::string PendingRequests::timed_out_message() const {
  return fmt::format("MCP request timed out after {}s", timeout_secs_);
}

void PendingRequests::arm(Clock::time_point at) {
  armed_ = true;
  timer_.expires_at(at);
  // The weak pointer keeps a pending wait from prolonging the object's life.
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code&) {
    if (auto self = weak.lock()) self->on_timer();
  });
}

// Drops every registration past its deadline (its waiter then reports the
// time-out) and waits again for the oldest one left.
void PendingRequests::on_timer() {
  std::vector<Slot> expired;
  std::lock_guard lock(mu_);
  // Answers do not cancel the timer, so it may fire with nothing expired; clearing the flag lets a
  // later add arm it again.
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
  std::optional<Outcome> outcome;
  try {
    outcome = co_await ticket.rx.recv();
  } catch (...) {
    // An abandoned wait, such as a cancelled one, must not leave its slot behind for a late
    // answer.
    self->forget(ticket);
    throw;
  }
  if (outcome) {
    if (auto* failure = std::get_if<Failure>(&*outcome)) throw nyx::Error(std::move(failure->message));
    co_return std::get<JsonRpcResponse>(std::move(*outcome));
  }
  self->forget(ticket);
  // on_timer drops a slot only at or past its deadline, so the steady clock read here tells a
  // time-out from other drops.
  if (ticket.deadline && Clock::now() >= *ticket.deadline) throw nyx::Error(self->timed_out_message());
  throw nyx::Error("Response channel closed");
}

}  // namespace nyx::mcp
