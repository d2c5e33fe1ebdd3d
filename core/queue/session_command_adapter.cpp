#include "core/queue/session_command_adapter.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "async/own_cancellation.hpp"
#include "async/select.hpp"
#include "base/error.hpp"
#include "lane/lane_error.hpp"

namespace nyx::queue {
namespace {

using Answer = std::optional<CommandReply>;  // nullopt: the host's side was dropped unanswered

// Receives into `out` rather than returning, so an answer that arrives while
// the deadline wins the race is kept, not dropped with the losing branch.
async::Awaitable<void> receive_into(async::oneshot::Receiver<CommandReply>* rx, std::optional<Answer>* out) {
  Answer a = co_await rx->recv();
  *out = std::move(a);
}

// Drops the entry of a waiter that leaves without settling it (the lane's own
// time-out or the runtime dropped the attempt): a dropped waiter can take no
// answer, so the host must not see it listed or be told it was delivered.
class RegistrationGuard {
 public:
  RegistrationGuard(std::shared_ptr<PendingExternalTasks> pending, std::string task_id,
                    std::uint64_t registration)
      : pending_(std::move(pending)), task_id_(std::move(task_id)), registration_(registration) {}
  RegistrationGuard(const RegistrationGuard&) = delete;
  RegistrationGuard& operator=(const RegistrationGuard&) = delete;
  ~RegistrationGuard() {
    if (armed_) pending_->remove_registration(task_id_, registration_);
  }
  void settled() { armed_ = false; }

 private:
  std::shared_ptr<PendingExternalTasks> pending_;
  std::string task_id_;
  std::uint64_t registration_;
  bool armed_ = true;
};

json::Value settle(Answer answer) {
  if (!answer) throw lane::LaneError::command_error("Channel closed");
  if (auto* failure = std::get_if<CommandFailure>(&*answer))
    throw lane::LaneError::command_error(failure->message);
  return std::move(std::get<json::Value>(*answer));
}

}  // namespace

SessionCommandAdapter::SessionCommandAdapter(Submission submission, std::unique_ptr<SessionCommand> command,
                                             std::shared_ptr<PendingExternalTasks> pending,
                                             async::broadcast::Sender<events::AgentEvent> events,
                                             std::shared_ptr<async::Clock> clock)
    : submission_(std::move(submission)),
      command_(std::move(command)),
      command_type_(command_->command_type()),
      pending_(std::move(pending)),
      events_(std::move(events)),
      clock_(std::move(clock)) {}

async::Awaitable<json::Value> SessionCommandAdapter::execute() {
  switch (submission_.handler.mode) {
    case TaskHandlerMode::External: return register_and_wait();
    case TaskHandlerMode::Hybrid: return execute_with_notification();
    case TaskHandlerMode::Internal: break;
  }
  return run_internal();
}

bool SessionCommandAdapter::repeatable_after_timeout() const {
  // The host runs an External command; each attempt is announced afresh.
  return submission_.handler.mode == TaskHandlerMode::External || command_->repeatable();
}

lane::LaneError SessionCommandAdapter::failure_of(const std::exception_ptr& error) const {
  auto failure = lane::LaneError::command_error(outermost_message(error));
  // Same text, but final: the command's work may already have had effects.
  if (!command_->repeatable()) return lane::LaneError::unrecoverable_job(failure.what());
  return failure;
}

async::Awaitable<json::Value> SessionCommandAdapter::run_internal() {
  std::exception_ptr failure;
  try {
    co_return co_await command_->execute();
  } catch (...) {
    failure = std::current_exception();
  }
  // The lane's own cancellation of the attempt (its time-out) stays one, so
  // the lane sees a time-out and not a failure of the command.
  co_await async::throw_if_cancelled();
  throw failure_of(failure);
}

ExternalTask SessionCommandAdapter::describe() const {
  return ExternalTask{submission_.task_id, submission_.session_id,         submission_.lane, command_type_,
                      command_->payload(), submission_.handler.timeout_ms, clock_->now()};
}

async::Awaitable<json::Value> SessionCommandAdapter::register_and_wait() {
  auto [tx, rx] = async::oneshot::channel<CommandReply>();
  ExternalTask task = describe();
  events::ExternalTaskPending announced{task.task_id,      task.session_id, task.lane,
                                        task.command_type, task.payload,    task.timeout_ms};
  auto registration = pending_->insert(std::move(task), std::move(tx));
  if (!registration) throw lane::LaneError::command_error("Session queue is shutting down");
  RegistrationGuard guard(pending_, submission_.task_id, *registration);
  events_.send(events::AgentEvent(std::move(announced)));

  const std::uint64_t timeout_ms = submission_.handler.timeout_ms;
  const auto limit = async::saturating_duration(timeout_ms);
  const auto deadline = clock_->deadline_after(limit);
  std::optional<Answer> answer;
  if (limit == async::Clock::Duration::max() || deadline == async::Clock::TimePoint::max()) {
    answer = co_await rx.recv();
  } else {
    (void)co_await async::select_biased(receive_into(&rx, &answer), clock_->sleep_until(deadline));
    if (!answer) {
      if (pending_->remove_registration(submission_.task_id, *registration)) {
        guard.settled();
        throw lane::LaneError::timeout(std::chrono::milliseconds(timeout_ms));
      }
      // Completion or shutdown took the entry first: its answer is on the way
      // and is the outcome, as the host was told.
      answer = co_await rx.recv();
    }
  }
  guard.settled();
  co_return settle(std::move(*answer));
}

async::Awaitable<json::Value> SessionCommandAdapter::execute_with_notification() {
  ExternalTask task = describe();
  events_.send(events::AgentEvent(events::ExternalTaskPending{
      task.task_id, task.session_id, task.lane, task.command_type, task.payload, task.timeout_ms}));
  std::exception_ptr failure;
  std::optional<json::Value> value;
  try {
    value.emplace(co_await command_->execute());
  } catch (...) {
    failure = std::current_exception();
  }
  events_.send(
      events::AgentEvent(events::ExternalTaskCompleted{task.task_id, task.session_id, value.has_value()}));
  if (failure) {
    co_await async::throw_if_cancelled();
    throw failure_of(failure);
  }
  co_return std::move(*value);
}

}  // namespace nyx::queue
