#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "async/broadcast.hpp"
#include "async/clock.hpp"
#include "core/config/session_queue_config.hpp"
#include "core/events/agent_event.hpp"
#include "core/queue/pending_external_tasks.hpp"
#include "core/queue/session_command.hpp"
#include "lane/command.hpp"
#include "lane/lane_error.hpp"

namespace nyx::queue {

// One submission of a session command to a lane, run as its lane handler
// says: inside the session (Internal), by the host (External), or inside the
// session with the host told before and after (Hybrid). The lane runs the
// same adapter for every retry, so every attempt has the same task id.
class SessionCommandAdapter final : public lane::Command {
 public:
  struct Submission {
    std::string task_id;
    std::string session_id;
    SessionLane lane = SessionLane::Execute;
    LaneHandlerConfig handler;
  };

  SessionCommandAdapter(Submission submission, std::unique_ptr<SessionCommand> command,
                        std::shared_ptr<PendingExternalTasks> pending,
                        async::broadcast::Sender<events::AgentEvent> events,
                        std::shared_ptr<async::Clock> clock);

  // Fails with LaneError: CommandError with the command's or the host's
  // message (UnrecoverableJob with the same text once the command is not
  // repeatable), or Timeout when the host did not answer in time. The lane's
  // own cancellation of an attempt is never turned into a failure.
  async::Awaitable<json::Value> execute() override;
  std::string command_type() const override { return command_type_; }
  bool repeatable_after_timeout() const override;
  bool abandoned() const override { return command_->abandoned(); }

 private:
  async::Awaitable<json::Value> run_internal();
  async::Awaitable<json::Value> register_and_wait();
  async::Awaitable<json::Value> execute_with_notification();
  ExternalTask describe() const;
  lane::LaneError failure_of(const std::exception_ptr& error) const;

  Submission submission_;
  std::unique_ptr<SessionCommand> command_;
  std::string command_type_;
  std::shared_ptr<PendingExternalTasks> pending_;
  async::broadcast::Sender<events::AgentEvent> events_;
  std::shared_ptr<async::Clock> clock_;
};

}  // namespace nyx::queue
