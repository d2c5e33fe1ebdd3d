/*
 * Keeps tool calls that wait for a user's decision and delivers each decision through a one-shot
 * channel. request_confirmation puts the sending half in a shared table and returns the receiving
 * half; confirm, check_timeouts and cancel_all take the entry out under the write lock and answer
 * after releasing it. Removal decides who answers: whoever takes the entry sends, and a later
 * caller finds nothing. The policy has its own lock, and no method holds both locks at once. No
 * timer runs here, so requests expire only when check_timeouts is called.
 */
#include "core/hitl/confirmation_manager.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/events/session_lane.hpp"

namespace nyx::hitl {
namespace {

using permissions::ConfirmationResponse;

// Nobody waits for the answer any more: the request is as good as gone.
template <class Entry>
bool abandoned(const Entry& e) {
  return e.answer.is_closed();
}

}  // namespace

ConfirmationManager::ConfirmationManager(permissions::ConfirmationPolicy policy,
                                         async::broadcast::Sender<events::AgentEvent> events,
                                         std::shared_ptr<async::Clock> clock)
    : events_(std::move(events)), clock_(std::move(clock)) {
  // Written without the lock, since nothing else can reach the cell during construction.
  policy_->value = std::move(policy);
}

void ConfirmationManager::publish(events::AgentEvent event) const {
  (void)events_.send(std::move(event));  // no subscriber is not an error
}

boost::asio::awaitable<bool> ConfirmationManager::requires_confirmation(std::string tool_name) {
  // The local shared_ptr keeps the lock and the value alive while the coroutine is suspended. It
  // is declared before the guard and so destroyed after it, which lets the guard release a lock
  // that still exists. The other methods follow the same order.
  auto cell = policy_;
  auto guard = co_await cell->lock.read();
  if (!cell->value.enabled) co_return false;
  // A lane in yolo_lanes is exempt from asking: with Query in the set, "read" goes through while
  // "bash" still asks.
  co_return !cell->value.yolo_lanes.contains(queue::lane_from_tool_name(tool_name));
}

boost::asio::awaitable<async::oneshot::Receiver<ConfirmationResponse>>
ConfirmationManager::request_confirmation(std::string tool_id, std::string tool_name, json::Value arguments) {
  auto channel = async::oneshot::channel<ConfirmationResponse>();
  std::uint64_t timeout_ms = 0;
  {
    auto cell = policy_;
    auto guard = co_await cell->lock.read();
    timeout_ms = cell->value.default_timeout_ms;
  }
  // Name and arguments are copied because the originals are moved into the event below. The clock
  // is read before the table lock is awaited, so time spent waiting for that lock counts towards
  // the request's age.
  Pending entry{tool_name, arguments, clock_->now(), timeout_ms, std::move(channel.first)};
  bool placed = false;
  {
    auto table = table_;
    auto guard = co_await table->lock.write();
    auto it = table->entries.find(tool_id);
    if (it == table->entries.end()) {
      table->entries.emplace(tool_id, std::move(entry));
      placed = true;
    } else if (abandoned(it->second)) {
      // The old waiter has gone, so the id can be reused. Overwriting drops the old sender and
      // starts a new age and time-out.
      it->second = std::move(entry);
      placed = true;
    }
  }
  // A refused request drops its sender here: the caller sees a closed channel.
  if (placed) {
    // Announced only once the entry is stored and the lock released, so a listener that confirms
    // as soon as it sees the event finds the request.
    publish(events::AgentEvent(events::ConfirmationRequired{std::move(tool_id), std::move(tool_name),
                                                            std::move(arguments), timeout_ms}));
  }
  co_return std::move(channel.second);
}

boost::asio::awaitable<bool> ConfirmationManager::confirm(std::string tool_id, bool approved,
                                                          std::optional<std::string> reason) {
  std::optional<Pending> entry;
  {
    auto table = table_;
    auto guard = co_await table->lock.write();
    auto it = table->entries.find(tool_id);
    if (it == table->entries.end()) co_return false;
    entry.emplace(std::move(it->second));
    table->entries.erase(it);
  }
  // The entry is already erased, so confirming an abandoned request also clears it from the table,
  // but announces nothing.
  if (abandoned(*entry)) co_return false;
  // The event goes out before the answer, so it is on the broadcast before the waiter can resume.
  // The reason is copied here because the answer takes the original.
  publish(events::AgentEvent(events::ConfirmationReceived{tool_id, approved, reason}));
  (void)entry->answer.send(ConfirmationResponse{approved, std::move(reason)});
  co_return true;
}

boost::asio::awaitable<permissions::ConfirmationPolicy> ConfirmationManager::policy() {
  auto cell = policy_;
  auto guard = co_await cell->lock.read();
  co_return cell->value;
}

boost::asio::awaitable<void> ConfirmationManager::set_policy(permissions::ConfirmationPolicy policy) {
  auto cell = policy_;
  auto guard = co_await cell->lock.write();
  cell->value = std::move(policy);
}

boost::asio::awaitable<std::size_t> ConfirmationManager::check_timeouts() {
  // Read once, so all requests expired by this sweep get the same action.
  permissions::TimeoutAction action{};
  {
    auto cell = policy_;
    auto guard = co_await cell->lock.read();
    action = cell->value.timeout_action;
  }
  // Ids are collected first because the read lock permits no erasing; the removals below take the
  // write lock.
  std::vector<std::string> expired;
  std::vector<std::string> gone;
  {
    auto table = table_;
    auto guard = co_await table->lock.read();
    const auto now = clock_->now();
    for (const auto& [id, e] : table->entries) {
      if (abandoned(e)) {
        gone.push_back(id);
      } else if (now - e.requested > async::saturating_duration(e.timeout_ms)) {
        expired.push_back(id);
      }
    }
  }
  if (!gone.empty()) {
    auto table = table_;
    auto guard = co_await table->lock.write();
    for (const auto& id : gone) {
      auto it = table->entries.find(id);
      // The table may have changed between the two locks. The id may be missing, or a live request
      // may have replaced the abandoned one, so both are checked again.
      if (it != table->entries.end() && abandoned(it->second)) table->entries.erase(it);
    }
  }
  const std::string action_text(permissions::action_taken_text(action));
  for (const auto& id : expired) {
    std::optional<Pending> entry;
    {
      auto table = table_;
      auto guard = co_await table->lock.write();
      auto it = table->entries.find(id);
      // Another caller removed the entry after the scan, so there is nothing left to answer here.
      if (it == table->entries.end()) continue;
      entry.emplace(std::move(it->second));
      table->entries.erase(it);
    }
    publish(events::AgentEvent(events::ConfirmationTimeout{id, action_text}));
    (void)entry->answer.send(
        ConfirmationResponse{action == permissions::TimeoutAction::AutoApprove,
                             fmt::format("Confirmation timed out, action: {}", action_text)});
  }
  co_return expired.size();
}

boost::asio::awaitable<std::size_t> ConfirmationManager::cancel_all() {
  std::unordered_map<std::string, Pending> taken;
  {
    auto table = table_;
    auto guard = co_await table->lock.write();
    // The swap empties the table in one step; a request that arrives later lands in the empty
    // table and is not cancelled.
    taken.swap(table->entries);
  }
  std::size_t answered = 0;
  for (auto& [id, e] : taken) {
    if (abandoned(e)) continue;
    (void)e.answer.send(ConfirmationResponse{false, "Confirmation cancelled"});
    ++answered;
  }
  co_return answered;
}

boost::asio::awaitable<bool> ConfirmationManager::withdraw(std::string tool_id) {
  auto table = table_;
  auto guard = co_await table->lock.write();
  auto it = table->entries.find(tool_id);
  // A live entry under the id is a newer call's request (or one that refused
  // this call's): it is not this caller's to take back.
  if (it == table->entries.end() || !abandoned(it->second)) co_return false;
  table->entries.erase(it);
  co_return true;
}

boost::asio::awaitable<std::vector<permissions::PendingConfirmationInfo>>
ConfirmationManager::pending_confirmations() {
  std::vector<permissions::PendingConfirmationInfo> out;
  auto table = table_;
  auto guard = co_await table->lock.read();
  const auto now = clock_->now();
  for (const auto& [id, e] : table->entries) {
    if (abandoned(e)) continue;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - e.requested).count();
    // A clock reading before the request time would give a negative age, which the unsigned cast
    // would turn into a huge one; it counts as 0.
    const auto elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
    // Compared before subtracting, because the values are unsigned: 100 ms with 99 elapsed leaves
    // 1, with 250 elapsed it leaves 0.
    out.push_back({id, e.tool_name, e.arguments, e.timeout_ms > elapsed_ms ? e.timeout_ms - elapsed_ms : 0});
  }
  co_return out;
}

}  // namespace nyx::hitl
